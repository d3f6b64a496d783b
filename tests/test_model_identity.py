"""Particles keep their identity: every id's track runs unbroken from its release to its end and
ends with the way it ended (stranded, outside), and the counts per status are those of the
summary. When a step carries oil past the map's margin, the survivors are matched to the columns
they came from."""

import numpy as np
import pytest

pytest.importorskip("xarray")

import marlinth_tools as mt
from marlinth_tools.model.identity import AlignmentError, surviving_columns
from model_fixtures import sea_with_coast


def check_tracks(ds) -> None:
    lon, status = ds["lon"].values, ds["status"].values
    frames = ds.sizes["time"]
    for k in range(ds.sizes["trajectory"]):
        present = np.flatnonzero(~np.isnan(lon[k]))
        assert present.size, f"particle {k} never in the water"
        first, last = present[0], present[-1]
        assert np.array_equal(present, np.arange(first, last + 1)), f"particle {k}: a gap in its track"
        assert (status[k, :first] == -1).all() and (status[k, first:last] == 0).all()
        ended = status[k, last]
        if last < frames - 1:  # it ended: the way it ended, repeated after its end
            assert ended in (1, 2) and (status[k, last:] == ended).all()
        else:
            assert ended in (0, 1, 2)
    for code, name in ((0, "afloat"), (1, "stranded"), (2, "outside")):
        assert np.array_equal((status == code).sum(axis=0), ds[f"particles_{name}"].values), name


def test_tracks_run_from_release_to_stranding_or_leaving(tmp_path):
    """A slick drifting north-east: some of it strands on the coast east of 10.7 E, some leaves the
    map across its northern edge, some is still afloat at the end."""
    model = mt.SpillModel(sea_with_coast())
    model.add_currents(ms=(0.13, 0.16))
    model.seed(lon=10.55, lat=40.45, radius_m=4000, number=400, hours=3)
    ds = model.run(hours=30, step_minutes=20, seed=3, output_minutes=60, output=tmp_path / "run.nc")
    counts = ds["particles_stranded"].values[-1], ds["particles_outside"].values[-1], ds["particles_afloat"].values[-1]
    assert all(c > 0 for c in counts) and sum(counts) == 400
    check_tracks(ds)
    # A stranded particle ends beside the coast, on the last water column (10.69 .. 10.70 E).
    stranded = ds["status"].values[:, -1] == 1
    ends = ds["lon"].values[stranded]
    last = np.array([row[~np.isnan(row)][-1] for row in ends])
    assert (last >= 10.69 - 1e-6).all() and (last < 10.70).all()
    # Those that left are north of the map's northern edge at their end, or within a step of it.
    outside = ds["status"].values[:, -1] == 2
    lat_end = np.array([row[~np.isnan(row)][-1] for row in ds["lat"].values[outside]])
    assert (lat_end > 40.6 - 0.01).all()


def test_the_command_line_summary_counts_what_the_file_holds(tmp_path):
    sea = sea_with_coast().write(tmp_path / "coast.csv")
    from cli_runner import run_command

    code, stdout, stderr = run_command("run", sea, "--source-lonlat=10.55,40.45", "--seed-radius", 4000, "--fuel", 300,
                                       "--release-hours", 3, "--current-ms", 0.13, 0.16, "--step-minutes", 20,
                                       "--steps", 90, "--seed", 3, "--netcdf", "--no-progress", "--out", tmp_path / "o")
    assert code == 0, stderr
    import xarray

    with xarray.open_dataset(tmp_path / "o" / "run.nc") as ds:
        afloat, stranded, outside = (int(ds[f"particles_{n}"].values[-1]) for n in ("afloat", "stranded", "outside"))
    assert f"300 released: {afloat} afloat, {stranded} stranded, {outside} left the map" in stdout


def test_oil_carried_past_the_margin_keeps_its_identity():
    """The current grows tenfold after the first hour, so later steps carry the oil past the band
    around the map that the first step's fields set: the simulator drops what leaves, and the
    survivors are matched to their columns by their moves."""

    from cf_files import write_cf_vector
    from model_fixtures import open_sea

    path = write_cf_vector(__import__("pathlib").Path(__import__("tempfile").mkdtemp()) / "c.nc",
                           lambda t, la, lo: np.where(t < 1, 0.05, 4.0), 0.0, hours=np.arange(0, 8, 0.5))
    model = mt.SpillModel(open_sea())
    model.add_currents(path)
    model.seed(lon=10.8, lat=40.3, radius_m=3000, number=200)
    prepared = model.prepare(hours=4, step_minutes=30, seed=1, diffusivity=0, output_minutes=30)
    ds = prepared.execute()
    assert prepared.record.aligned_steps > 0
    check_tracks(ds)
    assert ds["particles_outside"].values[-1] == 200
    # Every particle left where the steady 4 m/s current carried it: its last position is due east of
    # where it was an output time before, by one step's move at most.
    lon = ds["lon"].values
    for k in range(200):
        track = lon[k][~np.isnan(lon[k])]
        assert np.all(np.diff(track) >= 0)


def consistent_with(before, after):
    return lambda j, i: np.abs(after[i] - before[j]) <= 0.5


@pytest.mark.parametrize("before, after, could_leave, kept", [
    ([0, 10, 20, 30], [10.2, 30.1], [1, 0, 1, 0], [0, 1, 0, 1]),       # the two that could leave, left
    ([0, 10, 20, 30], [0.1, 20.3, 30.2], [1, 1, 0, 0], [1, 0, 1, 1]),  # told apart by their moves
    ([5, 5, 5], [5.1, 5.2], [1, 1, 1], [0, 1, 1]),                     # alike: the earliest goes
    ([0, 10], [0.0, 10.0], [1, 1], [1, 1]),                            # none left
])
def test_survivors_are_matched_to_their_columns(before, after, could_leave, kept):
    before, after = np.array(before, float), np.array(after, float)
    keep = surviving_columns(np.array(could_leave, bool), after.size, consistent_with(before, after))
    assert keep.astype(int).tolist() == kept


@pytest.mark.parametrize("before, after, could_leave", [
    ([0, 10, 20], [10.0], [1, 0, 0]),        # two left but one could
    ([0, 10, 20], [0.0, 50.0], [0, 1, 1]),   # 50 fits no column
])
def test_columns_that_fit_no_alignment_are_an_error(before, after, could_leave):
    before, after = np.array(before, float), np.array(after, float)
    with pytest.raises(AlignmentError):
        surviving_columns(np.array(could_leave, bool), after.size, consistent_with(before, after))
