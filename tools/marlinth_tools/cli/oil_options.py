"""The options of the oil's fate in a real-unit run: the oil, and the water it weathers in."""

from __future__ import annotations

import argparse

from .option_types import finite_float, nonnegative_float

OIL_OPTIONS = ("oil", "water_temperature", "water_salinity", "wave_height")


def water_temperature(text: str) -> float:
    value = finite_float(text)
    if value < -5.0 or value > 40.0:
        raise argparse.ArgumentTypeError(f"expected a sea temperature from -5 to 40 C, got {text!r}")
    return value


def add_oil_options(command: argparse.ArgumentParser) -> None:
    oil = command.add_argument_group(
        "the oil's fate (real units; needs --spill-tonnes or --oil-m3, and --water-temperature unless "
        "--currents-nc holds the sea's temperature)")
    oil.add_argument("--oil", metavar="OIL",
                     help="weather the oil as it floats (evaporation, emulsification, natural dispersion, "
                          "spreading): an ADIOS id (AD01987), a name matching one record (marlinth-sim oils "
                          "TEXT lists them) or an ADIOS record file (.json); without it the oil does not change")
    oil.add_argument("--water-temperature", type=water_temperature, metavar="C",
                     help="the sea's temperature in C, for the whole run (default: that of --currents-nc at each "
                          "particle's cell, when the file holds it)")
    oil.add_argument("--water-salinity", type=nonnegative_float, metavar="PSU",
                     help="the sea's salinity in PSU (default: that of --currents-nc when the file holds it, else 35)")
    oil.add_argument("--wave-height", type=nonnegative_float, metavar="M",
                     help="significant wave height in m (default: that of --waves-nc when the file holds it, else "
                          "that of a fully developed sea under the wind)")
