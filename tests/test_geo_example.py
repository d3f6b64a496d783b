"""The coastline example runs offline end to end and writes a run that xarray reads back."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

xarray = pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")
pytest.importorskip("global_land_mask")

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "spill_on_your_coastline.py"


def test_spill_on_your_coastline_runs_with_stand_in_forcing(tmp_path):
    done = subprocess.run([sys.executable, str(EXAMPLE), "--hours", "3", "--out", str(tmp_path)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    found = re.findall(r"^after +([\d.]+) h: +(\d+) particles afloat, +(\d+) stranded, centre ([\d.]+) ([EW]), "
                       r"([\d.]+) ([NS])$", done.stdout, re.M)
    hours = [(h, afloat, float(lon) * (-1 if ew == "W" else 1), float(lat) * (-1 if ns == "S" else 1))
             for h, afloat, _, lon, ew, lat, ns in found]
    # Released over the first hour: none afloat at the start, all of it from then on.
    assert "after   0.0 h: no oil afloat" in done.stdout and hours[0][0] == "1.0" and hours[-1][0] == "3.0"
    assert all(-9.6 < lon < -8.9 and 38.4 < lat < 38.9 for *_, lon, lat in hours)
    with xarray.open_dataset(tmp_path / "run.nc") as run:
        assert run.attrs["Conventions"] == "CF-1.10" and run.attrs["setting_spill"] == "-9.3,38.62"
        assert run.sizes["time"] == 4 and run["particles_afloat"].values[-1] == int(hours[-1][1])
    assert (tmp_path / "coast.geo.json").is_file()
