"""`marlinth-sim run --oil`: the budget in the summary, in run.nc and as budget.png, and the oil's
options refused in one line where they cannot be used."""

import numpy as np
import PIL.Image
import pytest

from cli_runner import run_command

pytest.importorskip("adios_db")  # the oil extra
xarray = pytest.importorskip("xarray")  # the geo extra
pytest.importorskip("netCDF4")

SPILL = ["gulf_of_mexico", "--source-lonlat=-88.6,28.9", "--step-minutes", "30", "--steps", "24", "--fuel", "60",
         "--wind-ms", "-6", "5", "--spill-tonnes", "50", "--seed", "3", "--no-progress", "--frames", "5"]


@pytest.fixture(scope="module")
def oil_run(tmp_path_factory):
    out = tmp_path_factory.mktemp("oil_run")
    code, stdout, stderr = run_command("run", *SPILL, "--oil", "AD01987", "--water-temperature", "12", "--netcdf",
                                       "--out", out)
    return code, stdout, stderr, out


def test_a_run_with_an_oil_prints_its_budget_and_writes_it(oil_run):
    code, stdout, _, out = oil_run
    assert code == 0
    lines = {line[:21].strip(): line[21:] for line in stdout.splitlines() if line[:1] != " "}
    assert lines["oil"].startswith("AD01987 Alaska North Slope (Middle Pipeline) (Crude Oil NOS, API 29.9): 50 t released")
    assert lines["budget"].startswith("afloat ") and "evaporated" in lines["budget"] and "dispersed" in lines["budget"]
    assert lines["water"] == "12 °C, 35 PSU, waves from the wind"
    ds = xarray.open_dataset(out / "run.nc")
    parts = sum(ds[name].values for name in ("mass_afloat", "mass_evaporated", "mass_dispersed", "mass_stranded",
                                              "mass_outside"))
    np.testing.assert_allclose(parts, ds["mass_released"].values, rtol=1e-9)
    assert ds["mass_released"].values[-1] == pytest.approx(50_000.0)
    assert float(ds["mass_evaporated"][-1]) / 1000 == pytest.approx(float(lines["budget"].split("evaporated ")[1]
                                                                            .split(" t")[0]), rel=1e-3)
    with PIL.Image.open(out / "budget.png") as image:
        assert image.format == "PNG" and image.size[0] == 800


def test_a_run_without_an_oil_has_no_budget(tmp_path):
    code, stdout, _ = run_command("run", *SPILL, "--out", tmp_path)
    assert code == 0 and "budget" not in stdout and not (tmp_path / "budget.png").exists()


@pytest.mark.parametrize("extra, message", [
    (["--oil", "AD01987"], "--oil needs the sea's temperature: --water-temperature C"),
    (["--water-temperature", "10"], "--water-temperature, --water-salinity and --wave-height describe the water an "
                                    "oil weathers in: give --oil OIL too"),
    (["--oil", "no such oil", "--water-temperature", "10"], "no oil record matches 'no such oil'"),
    (["--oil", "AD00009", "--water-temperature", "10"], "its record has no density measurement"),
])
def test_the_oils_options_are_refused_in_one_line(tmp_path, extra, message):
    code, stdout, stderr = run_command("run", *SPILL, *extra, "--out", tmp_path / "out")
    assert code == 1 and message in stderr and len(stderr.strip().splitlines()) == 1
    assert not (tmp_path / "out").exists()


def test_an_oil_without_an_amount_is_refused(tmp_path):
    spill = [word for word in SPILL if word not in ("--spill-tonnes", "50")]
    code, _, stderr = run_command("run", *spill, "--oil", "AD01987", "--water-temperature", "10", "--out", tmp_path)
    assert code == 1 and "--oil needs the amount spilled: --spill-tonnes T or --oil-m3 V" in stderr


def test_a_water_temperature_out_of_the_seas_range_is_an_argument_error(tmp_path):
    code, _, stderr = run_command("run", *SPILL, "--oil", "AD01987", "--water-temperature", "80", "--out", tmp_path)
    assert code == 2 and "expected a sea temperature from -5 to 40 C" in stderr
