"""The coast's charge once per particle: flags carried through the simulator's steps, never a
particle charged twice, and the total charge never above the oil there has been; the net charge
kept for the levels that registered it."""

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")

from marlinth_tools.envs import LATEST_LEVELS, LEVELS, SpillResponseEnv, SpillResponseVectorEnv
from marlinth_tools.envs.shore_charge import follow_flags, may_leave

T, F = True, False


@pytest.mark.parametrize("flags, leaving, survivors, released, expected", [
    # Nobody left: the flags stay in their columns, the releases behind them unflagged.
    ([T, F, T], None, 3, 2, [T, F, T, F, F]),
    # As many left as could: exactly those went.
    ([T, F, T, F], [F, T, F, F], 3, 0, [T, T, F]),
    ([F, T, F, T], [T, F, F, T], 2, 1, [T, F, F]),
    # One of two that could leave went: the columns between them may be either of two particles,
    # and take the flag if either had it; before the first and after the last they are known.
    ([T, F, F, T, F, F], [F, T, F, F, T, F], 5, 0, [T, F, T, T, F]),
    # More left than could: no flag is trusted to be unset.
    ([F, F, F], [F, T, F], 1, 1, [T, F]),
])
def test_flags_follow_the_particles_through_a_step(flags, leaving, survivors, released, expected):
    leaving = None if leaving is None else np.array(leaving)
    assert follow_flags(np.array(flags), leaving, survivors, released).tolist() == expected


def test_a_particle_may_leave_only_when_its_move_can_reach_past_the_edge():
    positions = np.array([[0.2, 5.0, 9.7, 5.0, 5.0],
                          [5.0, 5.0, 5.0, 0.1, 5.0]])
    still = np.zeros((10, 10))
    east = np.full((10, 10), 3.0)  # v drives x: 3 cells a step along +x
    args = dict(wind=np.zeros(2), kw=0.0, kc=1.0, dt=1.0, x_size=10, y_size=10)
    # A jitter of up to 2 |gamma| along each axis; a position is off the map once its cell is, and
    # a cell is the position truncated toward zero: -0.8 still lies in cell 0.
    assert may_leave(positions, still, still, gamma=0.5, **args).tolist() == [F, F, T, F, F]
    assert may_leave(positions, still, still, gamma=0.6, **args).tolist() == [T, F, T, T, F]
    assert may_leave(positions, still, still, gamma=0.1, **args).tolist() == [F, F, F, F, F]
    assert may_leave(positions, east, still, gamma=0.1, **args).tolist() == [F, F, T, F, F]
    assert may_leave(positions, -east, still, gamma=0.1, **args).tolist() == [T, F, F, F, F]


@pytest.fixture
def coast_map(write_map):
    """16 x 16 water cells with a land column at y = 8: oil jittering beside it goes in and out of
    the coastal band, and off the map at its edges."""
    rows = [",".join("0" if y == 8 else "1" for y in range(16)) for _ in range(16)]
    return write_map("\n".join(rows) + "\n")


def wandering_options(map_path, charge="once", **overrides):
    """Oil with a strong jitter and no drift, from a source beside the coast: particles cross the
    coastal band many times, and some leave the map."""
    options = dict(map=map_path, vessels=1, sources=[(8, 6)], wind=(0.0, 0.0),
                   currents=(np.zeros((16, 16)), np.zeros((16, 16))), vessel_positions=[(0, 0)],
                   recovery_capacity=0, gamma=0.5, kw=0.0, kc=0.0, dt=1.0, source_fuel=60, release_steps=10,
                   max_steps=150, shore_charge=charge)
    options.update(overrides)
    return options


def wandering(map_path, charge, **overrides):
    return SpillResponseEnv(**wandering_options(map_path, charge, **overrides))


def totals(env, seed, steps=150):
    env.reset(seed=seed)
    arrived = []
    for _ in range(steps):
        *_, terminated, truncated, info = env.step(np.zeros(1, np.int64))
        arrived.append(info["arrived"])
        if terminated or truncated:
            break
    return np.array(arrived), info


def test_oil_that_leaves_the_coast_and_comes_back_is_charged_once(coast_map):
    once, info = totals(wandering(coast_map, "once"), seed=3)
    net, _ = totals(wandering(coast_map, "net"), seed=3)
    oil = info["released_total"] + 1   # the first particle, on the source, and the releases
    assert once.sum() <= oil < net.sum()        # the net charge counts returns again
    assert once.sum() >= 0.5 * oil              # much of the oil comes ashore, and is charged
    # The same run, oil for oil: the charge differs only in what it counts.
    assert info["arrived_total"] == once.sum()


@pytest.mark.parametrize("threads", [1, 2])
def test_a_batch_charges_every_particle_as_its_single_environments_do(coast_map, threads):
    # Particles leave the map in these runs, so the flags are carried through uncertain steps too.
    seeds, steps = [3, 4, 5, 6], 60
    expected = [totals(wandering(coast_map, "once", max_steps=steps), seed, steps)[0] for seed in seeds]
    envs = SpillResponseVectorEnv(num_envs=4, threads=threads, **wandering_options(coast_map, max_steps=steps))
    try:
        envs.reset(seed=seeds)
        infos = [envs.step(np.zeros((4, 1), np.int64))[4] for _ in range(steps)]
    finally:
        envs.close()
    assert np.array_equal(np.array([info["arrived"] for info in infos]).T, np.array(expected))
    assert (infos[-1]["afloat"] < infos[-1]["released_total"] + 1).all()  # oil left the map in every run


# The oil-mass levels share their particles' charge with the plain ones; their tonnes are checked
# in test_env_oil_mass.py.
@pytest.mark.parametrize("name", sorted(name for name in LATEST_LEVELS if not name.endswith("-Oil")))
def test_no_level_charges_more_than_the_oil_there_has_been(name):
    # Long runs with random moves (200 steps, past the levels' own ends) on 16 episodes of each level.
    chosen = LATEST_LEVELS[name]
    options = {**chosen.kwargs, "max_steps": 200, "end_when_ashore": False}
    if chosen.batched:
        envs = SpillResponseVectorEnv(num_envs=16, **options)
    else:  # a coastline level: its maps change per episode, so single environments side by side
        pytest.importorskip("global_land_mask")
        envs = gymnasium.make_vec(chosen.id, num_envs=16, vectorization_mode="sync", max_episode_steps=200,
                                  end_when_ashore=False)
    moves = np.random.RandomState(0).randint(0, 9, size=(200, 16, chosen.options["vessels"]))
    try:
        _, infos = envs.reset(seed=0)
        initial = infos["afloat"].copy()   # the particles put on the sources before any release
        worst = 0.0
        for step in moves:
            *_, terminated, truncated, infos = envs.step(step)
            oil = initial + infos["released_total"]
            worst = max(worst, float((infos["arrived_total"] / oil).max()))
            assert (infos["arrived_total"] <= oil).all()
    finally:
        envs.close()
    assert worst > 0  # oil did reach the coast


def test_the_first_levels_keep_their_net_charge():
    for chosen in LEVELS.values():
        assert chosen.kwargs["shore_charge"] == "net"
    with pytest.raises(ValueError, match="shore_charge must be one of once, net"):
        SpillResponseEnv(map="synthetic_bay", shore_charge="twice")
