"""An oil as the weathering processes need it, made from an ADIOS oil record by adios-db's own tools.

adios-db's `make_gnome_oil` splits the oil into pseudo-components (a boiling point, a mass fraction, a
molar mass and a density for the saturates, aromatics, resins and asphaltenes of each distillation
cut) and gives the emulsion limits: the fraction evaporated at which a stable emulsion forms and its
largest water content. Its `Density` (linear in temperature through the measured points) and
`KinematicViscosity` (fitted to nu = A exp(k / T), the Andrade form) give the fresh oil's density
and viscosity at any temperature; their fitted constants are read off once and evaluated here with
portable_math. They are rounded to 12 significant digits, so that
the last bits of the machine's LAPACK, with which adios-db fits some of them, do not reach a run. Where
the record lacks a value the package estimates it by its own published
correlations (`estimated` names which); a record lacking what even those need is refused in one line
naming what is missing: nothing is invented here.
"""

from __future__ import annotations

import dataclasses
import pathlib
import warnings

import numpy as np

from .. import portable_math
from .records_file import OilError, find_record

# The fresh oil's kinematic viscosity at this temperature sets how fast it thickens as it evaporates.
REFERENCE_TEMPERATURE_K = 288.15


@dataclasses.dataclass(frozen=True, eq=False)
class OilType:
    """One oil: its pseudo-components and the laws of its fresh density and viscosity.

    Arrays are per pseudo-component: `mass_fraction` (sums to 1), `boiling_point_k` (K),
    `molar_mass_kg_mol` (kg/mol), `component_density_kg_m3` (kg/m3)."""

    oil_id: str
    name: str
    product_type: str
    api: float
    mass_fraction: np.ndarray
    boiling_point_k: np.ndarray
    molar_mass_kg_mol: np.ndarray
    component_density_kg_m3: np.ndarray
    # the fresh oil's density: measured (K, kg/m3) pairs, linear between them and with this slope
    # (kg/m3 per K) beyond
    density_temperatures_k: np.ndarray
    density_values_kg_m3: np.ndarray
    density_slope_kg_m3_k: float
    # the fresh oil's kinematic viscosity: nu = viscosity_a_m2_s * exp(viscosity_k2_k / T)
    viscosity_a_m2_s: float
    viscosity_k2_k: float
    # emulsification: starts once this fraction has evaporated, takes up water up to this mass fraction
    emulsion_onset_evaporated: float
    max_water_fraction: float
    pour_point_k: float | None
    estimated: tuple[str, ...] = ()

    @property
    def components(self) -> int:
        return len(self.mass_fraction)

    def fresh_density(self, temperature_k) -> np.ndarray:
        """kg/m3 of the fresh oil at each temperature (K)."""
        t = np.asarray(temperature_k, dtype=np.float64)
        temps, values = self.density_temperatures_k, self.density_values_kg_m3
        if temps.size > 1:  # linear between the measurements, in ufunc steps of their own
            j = np.clip(np.searchsorted(temps, t, side="right") - 1, 0, temps.size - 2)
            slope = (values[j + 1] - values[j]) / (temps[j + 1] - temps[j])
            inside = values[j] + slope * (t - temps[j])
        else:
            inside = np.full(t.shape, values[0])
        below = values[0] + self.density_slope_kg_m3_k * (t - temps[0])
        above = values[-1] + self.density_slope_kg_m3_k * (t - temps[-1])
        return np.where(t < temps[0], below, np.where(t > temps[-1], above, inside))

    def fresh_viscosity(self, temperature_k) -> np.ndarray:
        """Kinematic viscosity (m2/s) of the fresh oil at each temperature (K)."""
        t = np.asarray(temperature_k, dtype=np.float64)
        return self.viscosity_a_m2_s * portable_math.exp(self.viscosity_k2_k / t)

    def fresh_mixture_density(self) -> float:
        """The ideal mixture of the pseudo-components' densities, kg/m3."""
        return float(1.0 / portable_math.row_sum((self.mass_fraction / self.component_density_kg_m3)[None, :])[0])

    def describe(self) -> str:
        return f"{self.oil_id} {self.name}"

    @classmethod
    def from_name(cls, oil: str) -> "OilType":
        """The oil OIL names: an ADIOS id (AD01987), a name matching one shipped record, or a path to
        an ADIOS record in JSON."""
        return cls.from_record(find_record(oil))

    @classmethod
    def from_record(cls, record: dict) -> "OilType":
        try:
            from adios_db.models.oil.oil import Oil
        except ModuleNotFoundError as missing:
            raise OilError(f"the oil's fate needs {missing.name}: install the oil extra "
                           f"(pip install 'marlinth[oil]')") from None
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                oil = Oil.from_py_json(record)
            except Exception as error:  # the data model's own refusal of a malformed record
                raise OilError(f"the oil record {record.get('oil_id', '?')} cannot be read: {error}") from None
            return _oil_type(oil)


def _refusal(oil, what: str) -> OilError:
    return OilError(f"oil {oil.oil_id} ({oil.metadata.name}) cannot be weathered: its record has {what}")


def _oil_type(oil) -> OilType:
    from adios_db.computation import physical_properties as pp
    from adios_db.computation.gnome_oil import make_gnome_oil

    if not oil.sub_samples:
        raise _refusal(oil, "no sample")
    if not pp.get_density_data(oil):
        raise _refusal(oil, "no density measurement")
    try:
        viscosities = pp.get_kinematic_viscosity_data(oil)
    except Exception:  # dynamic viscosities it cannot convert
        viscosities = []
    if not viscosities:
        raise _refusal(oil, "no viscosity measurement")
    product = oil.metadata.product_type or "product of no type"
    if not pp.get_distillation_cuts(oil) and oil.metadata.product_type != "Crude Oil NOS":
        raise _refusal(oil, f"no distillation data, which a {product} needs for its pseudo-components")
    try:
        made = make_gnome_oil(oil)
        density = pp.Density(oil)
        viscosity = pp.KinematicViscosity(oil)
    except (ValueError, TypeError) as error:
        text = str(error)
        if "kv2" in text:
            raise _refusal(oil, f"a single viscosity measurement, and the package has no temperature law for a "
                                f"{product} to go with it (a second viscosity at another temperature is "
                                f"needed)") from None
        if "decreasing with temp" in text:
            raise _refusal(oil, "viscosities that do not fall as the temperature rises") from None
        if "discreet" in text:
            raise _refusal(oil, "two different densities at one temperature") from None
        if "Fraction recovered" in text:
            raise _refusal(oil, "distillation data that does not recover the whole oil") from None
        raise _refusal(oil, f"data the package cannot use ({text})") from None
    fractions = np.asarray(made["mass_fraction"], dtype=np.float64)
    if fractions.size == 0 or not np.all(np.isfinite(fractions)) or abs(fractions.sum() - 1.0) > 1e-6:
        raise _refusal(oil, "distillation data that gives no pseudo-components summing to the whole oil")
    settled = portable_math.settled
    fractions = settled(fractions)
    fractions = fractions / portable_math.row_sum(fractions[None, :])[0]
    temps = np.asarray(density.temps, dtype=np.float64)
    order = np.argsort(temps)
    return OilType(
        oil_id=oil.oil_id, name=oil.metadata.name, product_type=oil.metadata.product_type or "",
        api=settled(made["api"]),
        mass_fraction=fractions,
        boiling_point_k=settled(made["boiling_point"]),
        molar_mass_kg_mol=settled(made["molecular_weight"]) / 1000.0,
        component_density_kg_m3=settled(made["component_density"]),
        density_temperatures_k=settled(temps[order]),
        density_values_kg_m3=settled(np.asarray(density.densities, dtype=np.float64)[order]),
        density_slope_kg_m3_k=settled(density.k_rho_default),
        viscosity_a_m2_s=settled(viscosity._visc_A), viscosity_k2_k=settled(viscosity._k_v2),
        emulsion_onset_evaporated=settled(made["bullwinkle_fraction"]),
        max_water_fraction=settled(made["emulsion_water_fraction_max"]),
        pour_point_k=None if made["pour_point"] is None else settled(made["pour_point"]),
        estimated=_estimated(oil, pp),
    )


def _estimated(oil, pp) -> tuple[str, ...]:
    """Which of the processes' inputs adios-db estimated rather than read from the record."""
    estimated = []
    onset_measured = any(
        sample.metadata.fraction_evaporated is not None
        and any(emulsion.visual_stability in ("Stable", "Mesostable")
                for emulsion in sample.environmental_behavior.emulsions)
        for sample in oil.sub_samples)
    if not onset_measured:
        estimated.append("emulsion onset")
    if pp.max_water_fraction_emulsion(oil) is None:
        estimated.append("maximum water content")
    sara = oil.sub_samples[0].SARA
    if sara.resins is None or sara.asphaltenes is None or sara.saturates is None:
        estimated.append("SARA split")
    if not pp.get_distillation_cuts(oil):
        estimated.append("distillation cuts")
    if len(pp.get_kinematic_viscosity_data(oil)) < 2:
        estimated.append("viscosity's temperature law")
    return tuple(estimated)


def load_oil(oil: "str | pathlib.Path | dict | OilType") -> OilType:
    """An OilType from whatever names one: an OilType, a record dict, a path or an id/name."""
    if isinstance(oil, OilType):
        return oil
    if isinstance(oil, dict):
        return OilType.from_record(oil)
    return OilType.from_name(str(oil))
