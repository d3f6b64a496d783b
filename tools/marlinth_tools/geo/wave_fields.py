"""Wave height and period from a wave model's file, beside its Stokes drift, on the map's cells.

The oil's fate uses them for dispersion when the file has them: the significant wave height (m),
the peak period and a mean period (s), found by standard name or by the names wave models write
(Copernicus' VHM0/VTPK/VTM10, WAVEWATCH III's hs/tp/t0m1, ERA5's swh/pp1d/mwp)."""

from __future__ import annotations

SCALARS = {
    "height": (("sea_surface_wave_significant_height",), ("VHM0", "hs", "swh", "HS", "Hs", "hsig"), "m"),
    "peak_period": (("sea_surface_wave_period_at_variance_spectral_density_maximum",),
                    ("VTPK", "tp", "pp1d", "TP", "Tp"), "s"),
    "mean_period": (("sea_surface_wave_mean_period_from_variance_spectral_density_inverse_frequency_moment",
                     "sea_surface_wave_mean_period_from_variance_spectral_density_first_frequency_moment",
                     "sea_surface_wave_mean_period_from_variance_spectral_density_second_frequency_moment",
                     "sea_surface_wave_mean_period"),
                    ("VTM10", "VTM01", "VTM02", "t0m1", "t01", "t02", "mwp", "tm"), "s"),
}


class WaveScalar:
    """One scalar of the wave file on the map's cells, the two records around the run's time kept."""

    def __init__(self, reader, factor: float):
        self.reader, self.factor, self.time = reader, factor, reader.time
        self._held: dict = {}

    def record(self, index):
        if index not in self._held:
            values, _ = self.reader.read_block([index])[0]
            if self.factor != 1.0:
                values = values * self.factor
            self._held = {k: v for k, v in self._held.items() if k is not None and index is not None
                          and abs(k - index) == 1}
            self._held[index] = values
        return self._held[index]


def _factor(variable, unit: str) -> float | None:
    text = str(variable.attrs.get("units", "")).strip()
    if not text:
        return 1.0
    from .velocity_units import unit_registry

    try:
        return float(unit_registry().Quantity(1.0, text).to(unit).magnitude)
    except Exception:  # pint raises several unrelated types for unknown or mismatched units
        return None


def find_wave_scalars(dataset, label: str, time: str | None, cells, notes: list) -> dict:
    """{"height"|"peak_period"|"mean_period": WaveScalar} for those the file holds on the Stokes
    drift's time axis."""
    from .forcing_grids import reader_for
    from .forcing_time import find_time_dim

    found = {}
    for key, (standard_names, names, unit) in SCALARS.items():
        by_standard = [n for n in dataset.data_vars if dataset[n].attrs.get("standard_name") in standard_names]
        candidates = by_standard + [n for n in names if n in dataset.data_vars]
        if not candidates:
            continue
        variable = dataset[candidates[0]]
        factor = _factor(variable, unit)
        if factor is None:
            notes.append(f"{candidates[0]!r} left out: its units {variable.attrs.get('units')!r} are not {unit}")
            continue
        own_time = find_time_dim(dataset, variable)
        if own_time != time:
            notes.append(f"{candidates[0]!r} left out: it is not on the Stokes drift's time axis")
            continue
        found[key] = WaveScalar(reader_for(dataset, variable, "waves", label, cells), factor)
    return found
