"""The oil's 24-hour budget beside OpenDrift's OpenOil, for the same oil records: a light product, a
medium crude and a heavy fuel oil, at 5 and 25 C, in winds of 5 and 10 m/s.

    .venv/bin/python benchmarks/oil_budgets_openoil.py [--elements 500] [--step-minutes 15]

OpenDrift runs in an environment of its own (build/openoil-venv, made with `pip install opendrift`
when missing); this script runs itself there with --peer and reads its figures back as JSON. Both
sides get the shipped record of each oil as JSON (OpenOil through its set_oiltype_by_json), 100 m3
released at once at a point in open water (no coast), no current, a steady wind, sea water of 35 PSU,
waves of a fully developed sea under the wind on both sides, biodegradation off. The table gives
the fractions of the oil released that evaporated and dispersed after 24 hours.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PEER_VENV = ROOT / "build" / "openoil-venv"
OILS = {"EC00567": "light product (diesel)", "AD01987": "medium crude (ANS)", "EC00540": "heavy fuel oil (IFO-300)"}
CELSIUS = (5.0, 25.0)
WINDS = (5.0, 10.0)
VOLUME_M3 = 100.0
HOURS = 24


def cases():
    return [(oil, celsius, wind) for oil in OILS for celsius in CELSIUS for wind in WINDS]


def ours(elements: int, step_minutes: float) -> dict:
    from marlinth_tools.oil import FateState, OilType

    figures = {}
    for oil_id, celsius, wind in cases():
        oil = OilType.from_name(oil_id)
        mass = VOLUME_M3 * float(oil.fresh_density(288.15))
        fate = FateState(oil)
        fate.release(elements, mass / elements)
        for _ in range(round(HOURS * 60 / step_minutes)):
            fate.step(step_minutes * 60.0, wind, 273.15 + celsius, 35.0)
        budget = fate.budget()
        figures[f"{oil_id} {celsius} {wind}"] = (budget.evaporated / budget.released, budget.dispersed / budget.released)
    return figures


def peer(elements: int, step_minutes: float) -> dict:
    from datetime import datetime, timedelta

    import numpy as np
    from opendrift.models.openoil import OpenOil
    from opendrift.readers.reader_constant import Reader as ConstantReader

    from marlinth_records import record  # noqa: F401  (set up by main: the shipped records)

    figures = {}
    for oil_id, celsius, wind in cases():
        model = OpenOil(loglevel=50, weathering_model="noaa")
        model.set_config("general:use_auto_landmask", False)
        model.set_config("general:coastline_action", "none")
        for process in ("evaporation", "emulsification", "dispersion"):
            model.set_config(f"processes:{process}", True)
        model.set_config("processes:biodegradation", False)
        model.add_reader(ConstantReader({
            "x_wind": wind, "y_wind": 0.0, "x_sea_water_velocity": 0.0, "y_sea_water_velocity": 0.0,
            "sea_water_temperature": celsius, "sea_water_salinity": 35.0, "land_binary_mask": 0}))
        start = datetime(2024, 6, 1)
        model.seed_elements(lon=0.0, lat=0.0, time=start, number=elements, m3_per_hour=VOLUME_M3,
                            oil_type=record(oil_id))
        model.run(duration=timedelta(hours=HOURS), time_step=timedelta(minutes=step_minutes),
                  time_step_output=timedelta(hours=1))
        result = model.result.isel(time=-1)
        evaporated = float(np.nansum(result["mass_evaporated"]))
        dispersed = float(np.nansum(result["mass_dispersed"]))
        floating = float(np.nansum(result["mass_oil"]))
        released = evaporated + dispersed + floating
        figures[f"{oil_id} {celsius} {wind}"] = (evaporated / released, dispersed / released)
    return figures


def run_peer(elements: int, step_minutes: float) -> dict:
    python = PEER_VENV / "bin" / "python"
    if not python.exists():
        print("setting up build/openoil-venv with OpenDrift (a few minutes, once)", file=sys.stderr)
        subprocess.run([sys.executable, "-m", "venv", str(PEER_VENV)], check=True)
        subprocess.run([str(python), "-m", "pip", "install", "--quiet", "opendrift"], check=True)
    done = subprocess.run([str(python), __file__, "--peer", "--elements", str(elements),
                           "--step-minutes", str(step_minutes)], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": str(ROOT / "benchmarks" / "oil_records_for_peer")})
    if done.returncode != 0:
        raise SystemExit(f"OpenOil's side failed:\n{done.stderr[-3000:]}")
    return json.loads(done.stdout.splitlines()[-1])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elements", type=int, default=500)
    parser.add_argument("--step-minutes", type=float, default=15.0)
    parser.add_argument("--peer", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.peer:
        print(json.dumps(peer(args.elements, args.step_minutes)))
        return 0
    mine = ours(args.elements, args.step_minutes)
    theirs = run_peer(args.elements, args.step_minutes)
    print(f"24 h after {VOLUME_M3:g} m3 released at once, {args.elements} particles, {args.step_minutes:g}-minute steps")
    print("| oil | water | wind | evaporated: marlinth | OpenOil | dispersed: marlinth | OpenOil |")
    print("|---|---|---|---|---|---|---|")
    for oil_id, celsius, wind in cases():
        key = f"{oil_id} {celsius} {wind}"
        (e1, d1), (e2, d2) = mine[key], theirs[key]
        print(f"| {oil_id} {OILS[oil_id]} | {celsius:g} °C | {wind:g} m/s | {e1:.0%} | {e2:.0%} | {d1:.0%} | {d2:.0%} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
