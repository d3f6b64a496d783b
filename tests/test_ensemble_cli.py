"""`marlinth-sim ensemble` on the small synthetic bay: the files it writes, the options it passes on,
its summary and its errors."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

from cli_runner import run_command
from marlinth_tools.ensemble import run_ensemble
from marlinth_tools.ensemble.results import EnsembleResult
from marlinth_tools.scenario import Parameters, ResetInputs

from test_ensemble import unused_loopback_port

X_SIZE, Y_SIZE = 24, 32
OPTIONS = ["synthetic_bay", "--members", "6", "--steps", "10", "--base-seed", "4", "--source", "10,12",
           "--source", "18,10", "--wind", "0.6", "0.8", "--wind-spread", "0.3", "--dt", "1", "--flow", "1.5",
           "--fuel", "5000", "--capacity", "3", "--no-progress"]


def run_cli(*args):
    return run_command("ensemble", *args)


@pytest.fixture(scope="module")
def cli_run(tmp_path_factory):
    out = tmp_path_factory.mktemp("ensemble")
    code, stdout, stderr = run_cli(*OPTIONS, "--workers", 2, "--out", out)
    assert code == 0, stderr
    return out, stdout


def test_npz_holds_what_the_api_computes_from_the_same_options(cli_run):
    out, _ = cli_run
    saved = EnsembleResult.load_npz(out / "ensemble.npz")
    expected = run_ensemble("synthetic_bay", 6, 10, base_seed=4, wind_spread=0.3,
                            params=Parameters(dt=1.0, flow=1.5, source_fuel=5000, max_contamination_value=3,
                                              number_of_sources=2),
                            inputs=ResetInputs(sources=np.array([[10, 18], [12, 10]], np.int32),
                                               wind=np.array([0.6, 0.8])))
    for name, array in expected.arrays().items():
        assert saved.arrays()[name].tobytes() == array.tobytes(), name
    assert saved.probability.shape == (X_SIZE, Y_SIZE) and saved.member_wind.shape == (6, 2)
    assert (saved.members, saved.steps, saved.base_seed, saved.wind_spread) == (6, 10, 4, 0.3)
    np.testing.assert_array_equal(saved.sources, [[10, 18], [12, 10]])


def test_pngs_show_the_probability_and_the_arrival_on_the_coast(cli_run):
    out, _ = cli_run
    for name in ("probability.png", "arrival.png"):
        with Image.open(out / name) as png:
            png.load()
            assert png.format == "PNG" and png.width > 300 and png.height > 200
            # Not a blank canvas: the map and a colour scale are drawn.
            assert len(png.getcolors(maxcolors=1 << 16) or range(1 << 16)) > 20


def test_summary_names_the_run_and_the_files(cli_run):
    out, stdout = cli_run
    saved = EnsembleResult.load_npz(out / "ensemble.npz")
    assert re.search(r"^members\s+6 x 10 steps \(dt 1\), base seed 4$", stdout, re.MULTILINE)
    assert re.search(r"^ran on\s+2 threads$", stdout, re.MULTILINE)
    reached = int((saved.hits > 0).sum())
    assert re.search(rf"^oil reached\s+{reached} cells in at least one member", stdout, re.MULTILINE)
    afloat = saved.member_afloat
    assert f"particles afloat     mean {afloat.mean():.1f}, min {afloat.min()}, max {afloat.max()}" in stdout
    for name in ("ensemble.npz", "probability.png", "arrival.png"):
        assert str(out / name) in stdout


def test_netcdf_on_request(tmp_path):
    pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    code, _, stderr = run_cli(*OPTIONS, "--members", 2, "--workers", 1, "--netcdf", "--out", tmp_path)
    assert code == 0, stderr
    assert (tmp_path / "ensemble.nc").stat().st_size > 0


@pytest.mark.parametrize("arguments, code, message", [
    (["--members", "0"], 2, "argument --members: expected a whole number from 1 to"),
    (["--base-seed", "-3"], 2, "argument --base-seed: expected a whole number from 0 to"),
    (["--wind-spread", "-1"], 2, "argument --wind-spread: expected a number of at least 0"),
    (["--workers", "2", "--scheduler", "tcp://127.0.0.1:1"], 2, "not allowed with argument"),
    (["--seed", "3"], 2, "unrecognized arguments: --seed 3"),
    (["--steps", "0"], 2, "argument --steps: expected a whole number from 1 to"),
    (["--out", ""], 2, "argument --out: expected a folder name"),
    (["--source", "0,0"], 1, "scenario rejected: bad source point position 0,0 is not visitable"),
])
def test_bad_options_are_one_line(arguments, code, message, tmp_path):
    got, stdout, stderr = run_cli(*OPTIONS, *arguments, "--out", tmp_path / "out")
    assert got == code
    assert message in stderr and stderr.count("\n") == 1, stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("case", ["no map", "map rejected", "spread without wind", "unreachable scheduler"])
def test_bad_input_is_one_line_and_writes_nothing(case, tmp_path):
    options = ["synthetic_bay", "--members", "3", "--steps", "2", "--no-progress", "--out", tmp_path / "out"]
    if case == "no map":
        options[0], message = str(tmp_path / "missing.csv"), "is neither a file nor a bundled map"
    elif case == "map rejected":
        (tmp_path / "bad.csv").write_text("1,1,1\n1,1\n")
        options[0], message = str(tmp_path / "bad.csv"), "map 'bad.csv' rejected: map line 2 has 2 values"
    elif case == "spread without wind":
        options += ["--wind-spread", "0.5"]
        message = "--wind-spread needs --wind"
    else:
        pytest.importorskip("distributed")
        address = f"tcp://127.0.0.1:{unused_loopback_port()}"
        options += ["--scheduler", address, "--connect-timeout", "1"]
        message = f"cannot reach the Dask scheduler at '{address}' within 1 s"
    code, _, stderr = run_cli(*options)
    assert code == 1
    assert stderr.startswith("marlinth-sim: error: ") and message in stderr and stderr.count("\n") == 1, stderr
    assert not (tmp_path / "out").exists()


def test_more_workers_than_members_run_one_thread_per_member(tmp_path):
    code, stdout, stderr = run_cli(*OPTIONS, "--members", 3, "--workers", 64, "--out", tmp_path)
    assert code == 0, stderr
    assert re.search(r"^ran on\s+3 threads \(one per member; 64 asked for\)$", stdout, re.MULTILINE)


@pytest.mark.parametrize("address", ["foo", "tcp://nohost:notaport", "inproc://x", "xyz://host:1"])
def test_a_malformed_scheduler_address_is_one_line(address, tmp_path):
    pytest.importorskip("distributed")
    # In a process of its own: the complaint of a half-built client would come when it is collected.
    finished = subprocess.run([sys.executable, "-m", "marlinth_tools", "ensemble", *OPTIONS, "--scheduler", address,
                               "--connect-timeout", "1", "--out", str(tmp_path / "out")],
                              capture_output=True, text=True, timeout=120)
    assert finished.returncode == 1
    assert finished.stderr.startswith(f"marlinth-sim: error: {address!r} is not a Dask scheduler address")
    assert finished.stderr.count("\n") == 1, finished.stderr
    assert not (tmp_path / "out").exists()


def test_an_interrupt_while_writing_leaves_the_folder_as_it_was(tmp_path, monkeypatch):
    from marlinth_tools.drawing import ensemble as ensemble_drawing

    out = tmp_path / "out"
    out.mkdir()
    (out / "ensemble.npz").write_bytes(b"an earlier ensemble")

    def interrupted(result, path):
        path.write_bytes(b"half a picture")
        raise KeyboardInterrupt

    monkeypatch.setattr(ensemble_drawing, "save_arrival_png", interrupted)
    code, stdout, stderr = run_cli(*OPTIONS, "--members", 2, "--workers", 1, "--out", out)
    assert code == 130 and stderr == "marlinth-sim: interrupted\n" and stdout == ""
    assert os.listdir(out) == ["ensemble.npz"] and (out / "ensemble.npz").read_bytes() == b"an earlier ensemble"


def test_a_rejected_scenario_is_printed_once(tmp_path, capfd):
    code, stdout, stderr = run_cli(*OPTIONS, "--source", "0,0", "--out", tmp_path / "out")
    assert code == 1 and "bad source point position 0,0 is not visitable" in stderr
    assert "not visitable" not in capfd.readouterr().out + stdout
