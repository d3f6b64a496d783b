"""The sea's temperature and salinity from a currents file, beside its currents, on the map's cells.

Ocean models write them with their currents (Copernicus' thetao/so, NEMO's votemper/vosaline, ROMS'
temp/salt, HYCOM's water_temp/salinity); the oil's fate weathers in them when the file has them and
no constant is given. The temperature is read in its file's units (degrees Celsius or kelvin), the
salinity in PSU (or g/kg, or the practical-salinity "1e-3" and "1" units); a variable whose units say
otherwise, or say nothing, is left out with a note (give --water-temperature or --water-salinity)."""

from __future__ import annotations

from .wave_fields import WaveScalar

KELVIN = 273.15
TEMPERATURE = (("sea_water_temperature", "sea_water_potential_temperature", "sea_surface_temperature",
                "sea_water_conservative_temperature"),
               ("thetao", "votemper", "temp", "water_temp", "temperature", "TEMP", "sst"))
SALINITY = (("sea_water_salinity", "sea_water_practical_salinity", "sea_water_absolute_salinity",
             "sea_surface_salinity"),
            ("so", "vosaline", "salt", "salinity", "SALT", "sss"))
CELSIUS_UNITS = ("degc", "deg_c", "degrees_c", "degree_c", "celsius", "degree_celsius", "degrees_celsius", "°c", "c")
KELVIN_UNITS = ("k", "kelvin", "degk", "deg_k", "degrees_k")
SALINITY_UNITS = ("psu", "pss-78", "pss78", "1e-3", "0.001", "1", "g/kg", "g kg-1", "g kg**-1", "‰", "ppt")


class WaterScalar(WaveScalar):
    """A temperature in °C (`offset` taken off kelvin) or a salinity, read as the wave scalars are."""

    def __init__(self, reader, offset: float):
        super().__init__(reader, 1.0)
        self.offset = offset

    def record(self, index):
        values = super().record(index)
        return values if self.offset == 0.0 else values - self.offset


def _candidates(dataset, standard_names, names) -> list[str]:
    by_standard = [n for n in dataset.data_vars if dataset[n].attrs.get("standard_name") in standard_names]
    return by_standard + [n for n in names if n in dataset.data_vars]


def find_water_scalars(dataset, label: str, time: str | None, cells, notes: list) -> dict:
    """{"temperature" (°C) | "salinity" (PSU): WaterScalar} for those the currents file holds on the
    currents' time axis, at the surface as the currents are read."""
    from .forcing_grids import reader_for
    from .forcing_time import find_time_dim

    found = {}
    for key, (standard_names, names), accepted in (("temperature", TEMPERATURE, CELSIUS_UNITS + KELVIN_UNITS),
                                                   ("salinity", SALINITY, SALINITY_UNITS)):
        candidates = _candidates(dataset, standard_names, names)
        if not candidates:
            continue
        name = candidates[0]
        variable = dataset[name]
        units = str(variable.attrs.get("units", "")).strip().lower()
        if units not in accepted:
            what = "no units" if not units else f"its units {variable.attrs.get('units')!r}"
            notes.append(f"{name!r} left out: {what}, not those of a {key}")
            continue
        if find_time_dim(dataset, variable) != time:
            notes.append(f"{name!r} left out: it is not on the currents' time axis")
            continue
        try:
            reader = reader_for(dataset, variable, "currents", label, cells)
        except Exception as error:  # a layout the readers refuse for this variable: the run goes on without it
            notes.append(f"{name!r} left out: {str(error).splitlines()[0]}")
            continue
        found[key] = WaterScalar(reader, KELVIN if units in KELVIN_UNITS else 0.0)
        notes.append(f"the sea's {key} from {name!r}")
    return found
