"""Regression pins of whole seeded runs.

Each scenario runs the simulator for many steps and reduces what it produced (positions, counts,
normalized density plain and smoothed, and the notices printed to standard output) to sha256
digests of the arrays' bytes plus a few readable numbers. The pinned values were recorded from the
core as it stood before any performance work, so that no optimisation can change a single bit of a
run: a seed must reproduce the same run, whatever the speed of the code behind it.

The maps and particle clouds are built with integer arithmetic only (no NumPy random generator, no
transcendental functions), so they are the same on every machine and NumPy version.
"""

import hashlib

import numpy as np
import pytest

import marlinth


def integer_sequence(seed):
    """A 64-bit linear congruential sequence: reproducible pseudo-random integers for building maps."""
    state = seed
    while True:
        state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
        yield state >> 33


def coastline_map(x_size, y_size, seed):
    """Water along low y, a ragged coast, land beyond it, and a few islands of values 0 and 2."""
    draws = integer_sequence(seed)
    cells = np.zeros((x_size, y_size), dtype=np.int32)
    coast = y_size * 3 // 5
    for x in range(x_size):
        coast = min(y_size - 3, max(y_size // 3, coast + int(next(draws) % 5) - 2))
        cells[x, :coast] = 1
    for k in range(6):
        cx, cy = int(next(draws) % x_size), int(next(draws) % (y_size // 2))
        cells[max(cx - 2, 0) : cx + 2, max(cy - 1, 0) : cy + 3] = 2 if k % 2 else 0
    return cells


def particle_block(count, x0, y0, columns, row_step):
    """count particles in a dense block from (x0, y0), with fractional parts spread over the cells."""
    k = np.arange(count)
    xs = x0 + (k % columns) + (k * 37 % 100) / 100.0
    ys = y0 + (k // columns) * row_step + (k * 53 % 100) / 1000.0
    return np.vstack([xs, ys])


def digest(array):
    array = np.ascontiguousarray(array)
    header = f"{array.dtype.str}{array.shape}".encode()
    return hashlib.sha256(header + array.tobytes()).hexdigest()


NOTICES = {
    "gave_up": "looked for too long",
    "spawned_outside": "something really bad happened with simulator, particle spawned outside map",
    "erased": "something weird happened",
}


def summary(sim, output):
    """Digests of everything a run produced, and a few numbers a reader can check at a glance."""
    positions = np.array(sim.contamination_position)
    density = np.array(sim.density)
    lines = output.splitlines()
    return {
        "positions": digest(positions),
        "density": digest(density),
        "plain": digest(sim.get_normalized_density(False)),
        "smoothed": digest(sim.get_normalized_density(True)),
        "notices": hashlib.sha256(output.encode()).hexdigest(),
        "particles": positions.shape[1],
        "density_max": int(density.max()),
        "notice_counts": {name: sum(line.startswith(text) for line in lines) for name, text in NOTICES.items()},
        "mean_position": [round(float(v), 6) for v in positions.mean(axis=1)] if positions.shape[1] else [],
    }


def run(sim, steps, between_steps=None):
    for step in range(steps):
        sim.step()
        if between_steps is not None:
            between_steps(step)


def coastline_crowded():
    """Capacity 2 on a ragged coast with a dense cloud blown towards the land: most moves search."""
    sim = marlinth.marlinth(coastline_map(96, 128, 5), _dt=1.0, _kw=2.0, _max_contamination_value=2,
                            _number_of_sources=3, _source_fuel=600, _random_seed=3)
    sim.reset(_seed=3, _wind_speed=np.array([0.1, 0.6]), _contamination_position=particle_block(4000, 30, 40, 40, 0.3))
    return sim, 30


def coastline_capacity_one():
    """Capacity 1, triangular currents around the first source, everything else drawn from the seed."""
    sim = marlinth.marlinth(coastline_map(80, 60, 17), _dt=2.0, _max_contamination_value=1, _number_of_sources=4,
                            _source_fuel=900, _flow=20.0, _random_seed=17, _triangular=True)
    sim.reset(_seed=17, _contamination_position=particle_block(1200, 10, 5, 60, 0.05))
    return sim, 40


def lagoon_gives_up():
    """A full 4 x 4 lagoon enclosed by land on a 60 x 60 map: searches give up ring after ring."""
    cells = np.zeros((60, 60), dtype=np.int32)
    cells[30:34, 20:24] = 1
    cells[10, 50] = 2
    sources = np.array([[30, 33], [20, 23]], dtype=np.int32)
    sim = marlinth.marlinth(cells, _dt=1.0, _gamma=0.7, _flow=3.0, _number_of_sources=2, _max_contamination_value=1,
                            _source_fuel=40, _random_seed=8)
    still = np.zeros((60, 60))
    sim.reset(_seed=8, _source_points_pos=sources, _u=still, _v=still, _wind_speed=np.array([0.02, -0.01]),
              _contamination_position=particle_block(30, 30, 20, 4, 0.12))
    return sim, 12


def exits_and_fuel_running_out():
    """Strong wind blows particles off the map; wide jitter at edge sources spawns off the map; the fuel
    runs out in the middle of a source."""
    cells = np.ones((40, 50), dtype=np.int32)
    cells[12:16, 30:45] = 0
    cells[25, :] = 3
    sources = np.array([[0, 39, 20], [5, 49, 25]], dtype=np.int32)
    sim = marlinth.marlinth(cells, _dt=1.0, _kw=3.0, _gamma=6.0, _flow=37.5, _number_of_sources=3,
                            _max_contamination_value=3, _source_fuel=700, _random_seed=21, _triangular=True)
    sim.reset(_seed=21, _source_points_pos=sources, _wind_speed=np.array([1.0, -0.7]))
    return sim, 25


def sinusoidal_wide_map():
    """The default parameters on a map longer in x than in y, with generated sinusoidal currents."""
    cells = np.ones((150, 70), dtype=np.int32)
    cells[:, 60:] = 0
    cells[100:120, 10:20] = 2
    sim = marlinth.marlinth(cells, _random_seed=11)
    sim.reset(_seed=11)
    return sim, 60


def heaped_counts():
    """Cells holding far more particles than any count the smoothing keeps ready, next to land of
    values 0 and 2 and to the map's edges; the outputs straight after the reset."""
    cells = np.ones((14, 12), dtype=np.int32)
    cells[0:3, 5] = 0
    cells[9, 2:7] = 2
    cells[6, 8] = 0
    heaps = [((5, 5), 70), ((6, 6), 200), ((2, 2), 65), ((11, 9), 1000), ((4, 10), 64), ((7, 3), 63)]
    columns = [np.tile([[x + 0.25], [y + 0.5]], n) for (x, y), n in heaps]
    sim = marlinth.marlinth(cells, _max_contamination_value=5, _number_of_sources=1, _random_seed=4)
    sim.reset(_seed=4, _contamination_position=np.hstack(columns + [particle_block(300, 0, 0, 14, 0.5)]))
    return sim, 0


def far_free_water():
    """Searches that must cross about a hundred rings of land, beyond the rings a search keeps ready:
    a full strip of water at one end of a long map, free water a hundred cells away."""
    cells = np.zeros((20, 300), dtype=np.int32)
    cells[:, 0:2] = 1
    cells[:, 100:105] = 1
    cells[3:6, 150] = 1
    crowd = np.vstack([np.tile(np.arange(20) + 0.5, 3)[:55], np.tile([0.3, 1.6, 0.9], 20)[:55]])
    sim = marlinth.marlinth(cells, _dt=1.0, _gamma=0.4, _max_contamination_value=1, _number_of_sources=1,
                            _source_fuel=30, _flow=6.0, _random_seed=12)
    sim.reset(_seed=12, _source_points_pos=np.array([[10], [1]], dtype=np.int32), _wind_speed=np.zeros(2),
              _contamination_position=crowd)
    return sim, 6


SCENARIOS = {
    "coastline_crowded": coastline_crowded,
    "coastline_capacity_one": coastline_capacity_one,
    "lagoon_gives_up": lagoon_gives_up,
    "exits_and_fuel_running_out": exits_and_fuel_running_out,
    "sinusoidal_wide_map": sinusoidal_wide_map,
    "heaped_counts": heaped_counts,
    "far_free_water": far_free_water,
}

# Recorded from the core before the performance work; see the module docstring.
PINS = {
    'far_free_water': {
        'positions': '3f1153595e649639ad907efd49d4859e4fe3b513f4fcf36167a36c0a84ee5665',
        'density': 'a4a8384b5c9ff6c50aa6385fdfb0e87f515e58e2a5359cf36f7f8834a47030f8',
        'plain': 'd2c9d39f759fc08cc259968239753e06f6307f901929203ca27c2b6b9bd94707',
        'smoothed': '458e12ea6f1c0b0fc67feeb96972805faf9af17bf541743a8bb7c5eb2934cff9',
        'notices': 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855',
        'particles': 80,
        'density_max': 1,
        'notice_counts': {'gave_up': 0, 'spawned_outside': 0, 'erased': 0},
        'mean_position': [9.86155, 50.935783],
    },
    'heaped_counts': {
        'positions': '185f277bf453ca0c9970bfa6c8c68a8154855dae73a2b957ae3ac6b479cab190',
        'density': '674595db422f050454efab73e5aeafb6e866ae1ab6747f0dfd1f0e63069ace62',
        'plain': 'ff0c2d680a8a77369521de56d21ab4c09028768793bf83fbc5b939b269b17652',
        'smoothed': 'beeb29950bede58b09298106907d745dccb849d95024102d6ee78480b7d74c2a',
        'notices': 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855',
        'particles': 1762,
        'density_max': 1002,
        'notice_counts': {'gave_up': 0, 'spawned_outside': 0, 'erased': 0},
        'mean_position': [8.976731, 7.825114],
    },
    'coastline_capacity_one': {
        'positions': 'ac300291cde28ae599ea468e807262d9da5f7e11e4d01efeeac2d7642e7db1b5',
        'density': '54d09c1d2b15554b53a98dcb87255e06692b916eba038653add4eb593f7a12e2',
        'plain': 'fca224ec1cca96bbdb8d8d1f6a05cd124c5f88b0fa2ef6fdc6e89e6b2ee0bd6e',
        'smoothed': 'd448bf16c33f7d7f32d1383780d2470071413686d4295c41ab24a84b72e5b449',
        'notices': 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855',
        'particles': 1455,
        'density_max': 1,
        'notice_counts': {'gave_up': 0, 'spawned_outside': 0, 'erased': 0},
        'mean_position': [37.413357, 15.952388],
    },
    'coastline_crowded': {
        'positions': 'cd906dbffd2d9fe4f4792f3346bab9e4af684cf8f7891dfce4c217058c286044',
        'density': '329ee46bb058661b5b2ea9073f199e0dfd38c015bdb814a71fcf3e9707de051c',
        'plain': '664532d1efd6fe25c336a480f868279da17e145fc9d514a77f000b0ec16414dc',
        'smoothed': '36f0e65b712ab989225203d00a6759f3db00ac000d0fb39b47db4fa8388143c2',
        'notices': 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855',
        'particles': 4592,
        'density_max': 2,
        'notice_counts': {'gave_up': 0, 'spawned_outside': 0, 'erased': 0},
        'mean_position': [48.099479, 62.073656],
    },
    'exits_and_fuel_running_out': {
        'positions': '205253c8a4e9ed91880a51f2baacdd809971f6609a75c56ee8e1da4d6d3906a5',
        'density': '8eded0142205cc4490534975ecebbc06e648d98ff65e6ea2031687c8ec2c5370',
        'plain': '63e4d09aa32c9beef6018ad0f2d74a4104837c1f2a39da7174bd28cc5342eb9d',
        'smoothed': '362077cd90303054c840baa8c7f2c6b5bc56d03f7b04c19309fb64525f4f4d0c',
        'notices': '0c819961fb25cf9b89860fbefb4a4af9001de8c7342f976c622552affa2779db',
        'particles': 3,
        'density_max': 1,
        'notice_counts': {'gave_up': 0, 'spawned_outside': 542, 'erased': 0},
        'mean_position': [27.504747, 25.95688],
    },
    'lagoon_gives_up': {
        'positions': 'ed23b38c6ab2ecbdc5b7380e264989920adfd0539220b8ca3eb44b12280e81ce',
        'density': 'dd2956d1c8d0f98f5d90edfc002cb20666db61beb162afe3ee7527f559948f30',
        'plain': 'cc4437e323581ecbd768ad77cd334f72caa14307f2447ba2f290a92e53035a33',
        'smoothed': '1bb38446185ce995b61ae9928e61b506848448a7c37f8a8e61c3b6cb42918228',
        'notices': 'cb683260fde834dfb5d36bc0d24a03f8095d4eb0055cf55da9c6e19b696d2704',
        'particles': 70,
        'density_max': 11,
        'notice_counts': {'gave_up': 421, 'spawned_outside': 0, 'erased': 0},
        'mean_position': [31.759919, 21.733101],
    },
    'sinusoidal_wide_map': {
        'positions': 'f212810351f638c22fcb871f8d421983591ed48a6bbc853878a5e2456d46cff6',
        'density': 'd8b1e87640d126bda314bc6f6e46658e4fd1f89cf125c01ec1cecb068d1a8c3e',
        'plain': 'b56ab44991f4daa1eb0aaa90fd594a84c57a582547ab42f4218a5597ad9b7971',
        'smoothed': '173d37cc1f7bfc56808849cce950bc2b9b873b6575d6f4ba7b2811a76d5afec4',
        'notices': 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855',
        'particles': 201,
        'density_max': 5,
        'notice_counts': {'gave_up': 0, 'spawned_outside': 0, 'erased': 0},
        'mean_position': [88.182122, 51.762912],
    },
}


@pytest.mark.parametrize("name", sorted(SCENARIOS))
def test_run_reproduces_pinned_outputs(name, capfd):
    capfd.readouterr()
    sim, steps = SCENARIOS[name]()
    run(sim, steps)
    result = summary(sim, capfd.readouterr().out)
    assert result == PINS[name]


@pytest.mark.parametrize("name", sorted(SCENARIOS))
def test_counts_agree_with_positions_after_the_run(name, capfd):
    sim, steps = SCENARIOS[name]()
    run(sim, steps)
    positions = np.array(sim.contamination_position)
    recount = np.zeros_like(sim.density)
    np.add.at(recount, (positions[0].astype(np.int32), positions[1].astype(np.int32)), 1)
    np.testing.assert_array_equal(sim.density, recount)


def test_views_held_during_steps_change_nothing_and_keep_their_values(capfd):
    """Views taken between steps force the step to write positions into fresh storage; the run must
    still be the pinned one, old position views keep their values and density views follow."""
    capfd.readouterr()
    sim, steps = coastline_crowded()
    held = []

    def take_views(step):
        if step % 4 == 0:
            positions = sim.contamination_position
            held.append((positions, np.array(positions), sim.density))

    run(sim, steps, take_views)
    result = summary(sim, capfd.readouterr().out)
    assert result == PINS["coastline_crowded"]
    assert len(held) == 8
    for positions_view, positions_copy, density_view in held:
        np.testing.assert_array_equal(positions_view, positions_copy)
        np.testing.assert_array_equal(density_view, sim.density)
