"""The oil-mass levels: the tonnes each particle still holds as its oil weathers, the recovery and the
coast's charge in those tonnes, and their bits.

The shadow run below follows an episode on a map walled in by land (no particle can leave it) with
particle identities of its own: a FateState of every particle released, weathered step by step in
the episode's conditions, and the columns the environment takes out read from its removal call. The
environment's tonnes must be that shadow's, which weathers each particle on its own instead of
reading a table by age."""

import itertools
import math

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
pytest.importorskip("adios_db")  # the oil extra's records

from marlinth_tools.envs import LATEST_LEVELS, SpillResponseEnv, SpillResponseVectorEnv
from marlinth_tools.envs import task as task_module
from marlinth_tools.envs.oil_mass import TABLE_WINDS, WIND_STEP_MS, FateTables, follow_release_steps, wind_row
from marlinth_tools.oil import RECOVERED, FateState

OIL_LEVELS = sorted(name for name in LATEST_LEVELS if name.endswith("-Oil"))
OIL = dict(oil="AD01987", water_temperature=15.0, step_hours=1.0, oil_tonnes=1.0, wind_ms=10.0)


@pytest.fixture
def walled_map(write_map):
    """18 x 18 cells: water inside a ring of land 3 cells thick, with a small island. The moves below
    stay under 3 cells, so no particle can jump the ring and leave the map."""
    rows = []
    for x in range(18):
        rows.append(",".join("0" if min(x, y, 17 - x, 17 - y) < 3 or (8 <= x <= 9 and 11 <= y <= 12) else "1"
                             for y in range(18)))
    return write_map("\n".join(rows) + "\n")


def test_a_row_of_the_tables_is_the_fate_of_particles_released_at_any_step():
    tables = FateTables("AD01987", 25.0, 1.0, 2.0, 300.0, 20)
    wind = 73  # 7.3 m/s
    row = tables.row(wind)
    assert row[0] == pytest.approx(1.0, abs=1e-15) and np.all(np.diff(row) <= 0) and row[-1] < 0.8  # the oil only goes
    # Particles released at steps 0, 3 and 7 of one slick, each weathered on its own state: after
    # every step each holds the row's fraction at its age, to the bit.
    fate = FateState("AD01987")
    start = {}
    for step in range(20):
        if step in (0, 3, 7):
            start[step] = fate.release(2, 2000.0, slick_mass_kg=300_000.0)
        for released, ids in start.items():
            assert np.array_equal(fate.mass_oil[ids] / 2000.0, [row[step - released]] * 2)
        fate.step(3600.0, wind * WIND_STEP_MS, 25.0 + 273.15, 35.0)
    # A wind beyond the rows made together is made alone, with the same bits as in a batch of its own.
    strong = tables.row(TABLE_WINDS + 40)
    alone = FateTables("AD01987", 25.0, 1.0, 2.0, 300.0, 20)
    alone._weather([TABLE_WINDS + 40, 5])
    assert np.array_equal(strong, alone._weather([5, TABLE_WINDS + 40])[1])


def test_the_wind_row_is_the_speed_to_the_nearest_tenth_of_a_metre_per_second():
    assert wind_row(np.array([0.3, 0.4]), 10.0) == 50
    assert wind_row(np.array([-0.0, 0.0]), 10.0) == 0
    assert wind_row(np.array([0.1234, 0.0]), 10.0) == 12


def candidates_truth(release_step, may, left):
    """Every way `left` of the particles marked in `may` can have left: the survivors' release steps."""
    survivors = []
    for gone in itertools.combinations(np.flatnonzero(may), left):
        keep = np.ones(len(release_step), dtype=bool)
        keep[list(gone)] = False
        survivors.append(release_step[keep])
    return survivors


@pytest.mark.parametrize("release_step, may, left", [
    ([0, 0, 1, 2, 2, 3], [0, 1, 0, 0, 1, 0], 1),
    ([0, 1, 1, 2, 3, 4, 4], [1, 1, 0, 1, 0, 0, 1], 2),
    ([0, 0, 0, 5], [0, 0, 0, 1], 1),
    ([1, 2, 3, 4, 5], [1, 1, 1, 1, 1], 3),
    ([0, 2, 4], [0, 1, 0], 0),
])
def test_release_steps_follow_the_particles_and_never_make_one_younger(release_step, may, left):
    release_step, may = np.array(release_step), np.array(may, dtype=bool)
    survivors = len(release_step) - left
    after = follow_release_steps(release_step, may if left else None, survivors, 2, 9)
    assert after[survivors:].tolist() == [9, 9]
    ways = candidates_truth(release_step, may, left)
    for truth in ways:  # whichever particles left, no column is given a later release than its own
        assert (after[:survivors] <= truth).all()
    if all(np.array_equal(truth, ways[0]) for truth in ways):  # a single answer is found exactly
        assert np.array_equal(after[:survivors], ways[0])
    # More left than could have: each column keeps the earliest release step it can have.
    assert np.array_equal(follow_release_steps(release_step, np.zeros(len(release_step), bool),
                                               len(release_step) - 1, 0, 9), release_step[:-1])


def shadow_run(env, steps, seed, monkeypatch):
    """Steps the environment with random moves beside a shadow fate of its particles; returns the
    environment's infos and rewards and the shadow's per step."""
    removals = []
    original = task_module.keep_particles

    def recording(sim, keep):
        removals.append((np.array(sim.contamination_position), np.array(keep)))
        original(sim, keep)
    monkeypatch.setattr(task_module, "keep_particles", recording)

    _, info = env.reset(seed=seed)
    task = env.task
    s = task.settings
    speed = wind_row(np.asarray(task.sim.wind_speed), s.wind_ms) * WIND_STEP_MS
    kg = s.oil_tonnes * 1000.0
    slick = kg * (task.params.source_fuel + info["afloat"])
    fate = FateState(s.oil)
    columns = list(fate.release(info["afloat"], kg, slick_mass_kg=slick))
    charged = set(np.flatnonzero(task.coastal[tuple(np.trunc(task.sim.contamination_position).astype(int))]))
    released = info["released_total"]
    moves = np.random.RandomState(seed).randint(0, 9, size=(steps, s.vessels))
    rows = []
    for move in moves:
        removals.clear()
        _, reward, terminated, truncated, info = env.step(move)
        fate.step(s.step_hours * 3600.0, speed, s.water_temperature + 273.15, 35.0)
        columns += list(fate.release(info["released_total"] - released, kg, slick_mass_kg=slick))
        released = info["released_total"]
        positions, keep = removals[0] if removals else (np.array(task.sim.contamination_position), None)
        assert positions.shape[1] == len(columns)  # walled in: every particle is still on the map
        mass = fate.mass_oil / 1000.0
        cells = np.trunc(positions).astype(int)
        coastal = [c for c, on in zip(columns, task.coastal[cells[0], cells[1]]) if on and mass[c] > 0]
        arriving = [c for c in coastal if c not in charged]
        charged.update(coastal)
        taken = [] if keep is None else [c for c, kept in zip(columns, keep) if not kept]
        recovered = math.fsum(mass[taken])
        fate.end(taken, RECOVERED)
        columns = columns if keep is None else [c for c, kept in zip(columns, keep) if kept]
        rows.append(dict(info=info, reward=reward, arrived=math.fsum(mass[arriving]), recovered=recovered,
                         budget=fate.budget()))
        if terminated or truncated:
            break
    return rows


@pytest.mark.parametrize("overrides", [
    dict(vessels=1, wind=(0.5, -0.4)),                                        # 6.4 m/s
    dict(vessels=2, wind=(1.0, 0.8), release_steps=1, shoreline_penalty=2.0),  # 12.8 m/s: dispersion too
])
def test_the_tonnes_recovered_and_charged_are_those_the_particles_still_hold(walled_map, monkeypatch, overrides):
    # A weak wind drift (kw) and no current keep every move under the ring's 3 cells; the oil weathers
    # in the wind's speed all the same.
    options = dict(map=walled_map, source_fuel=60, release_steps=6, max_steps=40, sweep_radius=1,
                   recovery_capacity=4, kw=0.1, gamma=0.5, currents=(np.zeros((18, 18)), np.zeros((18, 18))),
                   **OIL)
    options.update(overrides)
    env = SpillResponseEnv(**options)
    rows = shadow_run(env, 40, 3, monkeypatch)
    total_recovered = total_arrived = 0.0
    for row in rows:
        info, budget = row["info"], row["budget"]
        assert info["arrived_tonnes"] == row["arrived"]
        assert math.fsum(info["recovered_tonnes"]) == pytest.approx(row["recovered"], rel=1e-13, abs=1e-13)
        assert row["reward"] == pytest.approx(math.fsum(info["recovered_tonnes"])
                                              - env.task.settings.shoreline_penalty * row["arrived"], rel=1e-12)
        assert info["afloat_tonnes"] == pytest.approx(budget.afloat / 1000.0, rel=1e-13)
        assert info["released_tonnes_total"] == budget.released / 1000.0
        # What evaporated or dispersed is neither afloat nor recovered: the oil released is the sum.
        assert budget.released == pytest.approx(budget.afloat + budget.evaporated + budget.dispersed
                                                + budget.recovered, rel=1e-12)
        total_recovered += row["recovered"]
        total_arrived += row["arrived"]
    last = rows[-1]["info"]
    assert last["recovered_tonnes_total"] == pytest.approx(rows[-1]["budget"].recovered / 1000.0, rel=1e-12)
    assert last["arrived_tonnes_total"] == pytest.approx(total_arrived, rel=1e-12)
    # The oil was weathering: the tonnes recovered are fewer than the particles, and some did reach
    # the coast.
    assert 0 < last["recovered_tonnes_total"] < last["recovered_total"] * 1.0
    assert rows[-1]["budget"].evaporated > 0 and total_arrived > 0


@pytest.mark.parametrize("name", OIL_LEVELS)
def test_no_oil_level_recovers_or_charges_more_than_the_oil_afloat(name):
    # Long runs with random moves past the levels' own ends, where oil leaves the Gulf's open edges.
    chosen = LATEST_LEVELS[name]
    tonnes = chosen.options["oil_tonnes"]
    env = gymnasium.make(chosen.id, max_episode_steps=200, max_steps=200, end_when_ashore=False)
    moves = np.random.RandomState(1).randint(0, 9, size=(200, chosen.options["vessels"]))
    recovered = particles = 0.0
    for seed in (5, 6):
        _, info = env.reset(seed=seed)
        for move in moves:
            afloat, released = info["afloat_tonnes"], info["released_total"]
            *_, terminated, truncated, info = env.step(move)
            taken = math.fsum(info["recovered_tonnes"])
            # The oil afloat after the drift, before the recovery: what is afloat now and what was
            # taken (a particle whose oil is all gone leaves holding nothing). It never grows beyond
            # what was afloat and what the step released, fresh.
            there = info["afloat_tonnes"] + taken
            assert there <= afloat + (info["released_total"] - released) * tonnes + 1e-9
            assert taken <= there + 1e-9 and info["arrived_tonnes"] <= there + 1e-9
            assert (info["recovered_tonnes"] <= info["recovered"] * tonnes * (1 + 1e-12)).all()
            assert info["arrived_tonnes"] <= info["arrived"] * tonnes * (1 + 1e-12)
            assert info["afloat_tonnes"] <= info["afloat"] * tonnes * (1 + 1e-12)
            assert info["arrived_tonnes_total"] <= info["released_tonnes_total"] * (1 + 1e-12)
            if terminated or truncated:
                break
        recovered += info["recovered_tonnes_total"]
        particles += info["recovered_total"] * tonnes
    env.close()
    assert 0 < recovered < particles  # the oil weathered before it was recovered


def test_the_same_seed_gives_the_same_bits_and_a_copy_goes_on_alike():
    chosen = LATEST_LEVELS["Gulf-Easy-3Vessels-Oil"]

    def episode(env, moves):
        return [(reward, info["afloat_tonnes"], info["recovered_tonnes"].tolist(), info["arrived_tonnes"])
                for _, reward, *_, info in (env.step(m) for m in moves)]
    moves = np.random.RandomState(2).randint(0, 9, size=(30, 3))
    first, second = (gymnasium.make(chosen.id).unwrapped for _ in range(2))
    first.reset(seed=11)
    second.reset(seed=11)
    assert episode(first, moves) == episode(second, moves)
    twin, again = first.clone(reseed=4), first.clone(reseed=4)
    state = first.get_state()
    ahead = episode(first, moves[:10])
    first.set_state(state)
    assert episode(first, moves[:10]) == ahead
    assert episode(twin, moves[:10]) == episode(again, moves[:10])


@pytest.mark.parametrize("overrides, message", [
    (dict(oil="no such oil at all"), "no such oil at all"),
    (dict(oil=7), "oil must name an ADIOS oil"),
    (dict(shore_charge="net"), "charges the coast once per particle"),
    (dict(water_temperature=80.0), "water_temperature must be a number of °C from -5 to 45"),
    (dict(step_hours=0.0), "step_hours must be a finite number above 0"),
    (dict(oil_tonnes=float("nan")), "oil_tonnes must be a finite number above 0"),
    (dict(wind_ms=-1.0), "wind_ms must be a finite number of at least 0"),
])
def test_bad_oil_settings_are_refused_in_one_line(overrides, message):
    with pytest.raises(ValueError, match=message) as refused:
        SpillResponseEnv(map="synthetic_bay", **{**OIL, **overrides})
    assert "\n" not in str(refused.value)


def test_the_batched_environment_refuses_an_oil():
    with pytest.raises(ValueError, match="the batched environment counts particles"):
        SpillResponseVectorEnv(num_envs=2, map="synthetic_bay", **OIL)
