"""The measurements of an oil's weathered samples in its record: for each sample evaporated in the
laboratory, the fraction evaporated and the densities and kinematic viscosities measured.

Environment Canada publishes these with its oil records (EC ids); they are what the density and
viscosity laws are checked against (and what the viscosity law's two constants were fitted to, on
half of the oils: scripts/fit_oil_viscosity_law.py)."""

from __future__ import annotations

import dataclasses
import warnings


@dataclasses.dataclass(frozen=True)
class WeatheredSample:
    fraction_evaporated: float
    densities: tuple[tuple[float, float], ...]  # (kg/m3, K)
    viscosities: tuple[tuple[float, float], ...]  # (m2/s, K)


def weathered_samples(record: dict) -> list[WeatheredSample]:
    """The record's samples with a fraction evaporated strictly between 0 and 1, with what was
    measured on each (possibly nothing)."""
    from adios_db.computation import physical_properties as pp
    from adios_db.models.oil.oil import Oil

    samples = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        oil = Oil.from_py_json(record)
        for sample in oil.sub_samples[1:]:
            evaporated = sample.metadata.fraction_evaporated
            if evaporated is None:
                continue
            fraction = evaporated.converted_to("fraction").value
            if fraction is None or not 0 < fraction < 1:
                continue
            alone = Oil.from_py_json({"oil_id": "XX00000", "metadata": {"name": "sample"},
                                      "sub_samples": [sample.py_json()]})
            try:
                viscosities = pp.get_kinematic_viscosity_data(alone)
            except Exception:  # dynamic viscosities without a density to convert them
                viscosities = []
            samples.append(WeatheredSample(fraction, tuple(pp.get_density_data(alone)), tuple(viscosities)))
    return samples
