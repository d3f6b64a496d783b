"""What the agents see: vessel-centred windows, uint8 images, the drift and the sources, reduced
whole-map views, and the channels named in the reset's info."""

import numpy as np
import pytest

pytest.importorskip("gymnasium")
pytest.importorskip("pettingzoo")

from marlinth_tools.envs.observations import DRIFT_CELLS
from marlinth_tools.envs.parallel import parallel_env
from marlinth_tools.envs.spill_response import SpillResponseEnv

BAY = dict(map="synthetic_bay", max_steps=30, vessels=2, source_fuel=300, number_of_sources=2)
EXTRAS = dict(source_channel=True, drift_channels=True)


def played(env, steps=6, seed=3):
    """The environment after `steps` seeded steps (fixed actions), and its last observation and info."""
    observation, info = env.reset(seed=seed)
    channels = info["channels"]
    draws = np.random.RandomState(seed)
    for _ in range(steps):
        observation, *_, info = env.step(draws.randint(0, 9, size=env.task.settings.vessels))
    return observation, channels


def as_cells(observation, channels_last, pixels):
    """A (cells, cells, channels) float view of an observation, one pixel per cell."""
    array = observation if channels_last else np.moveaxis(observation, 0, -1)
    return array[::pixels, ::pixels].astype(np.float64)


def whole_map(env_options, seed=3, steps=6):
    """The whole map's float layers (x, y, channel) of the same episode, extras included."""
    env = SpillResponseEnv(**env_options, **EXTRAS)
    observation, channels = played(env, steps, seed)
    return np.moveaxis(observation, 0, -1), channels, env


@pytest.mark.parametrize("dtype, channels_last, pixels", [
    ("float32", False, 1), ("uint8", None, 1), ("uint8", True, 2), ("float32", True, 3)])
def test_local_windows_are_the_map_around_each_vessel_with_land_beyond_the_edge(dtype, channels_last, pixels):
    layers, names, reference = whole_map(BAY)
    env = SpillResponseEnv(**BAY, **EXTRAS, observation="local", view=23, obs_dtype=dtype,
                           channels_last=channels_last, cell_pixels=pixels)
    observation, channels = played(env)
    assert env.observation_space.contains(observation) and observation.dtype == np.dtype(dtype)
    last = dtype == "uint8" if channels_last is None else channels_last
    assert observation.shape == ((23 * pixels, 23 * pixels, 16) if last else (16, 23 * pixels, 23 * pixels))
    cells = as_cells(observation, last, pixels)
    if pixels > 1:  # every cell is a square of equal pixels
        blown = np.repeat(np.repeat(cells, pixels, 0), pixels, 1)
        assert np.array_equal(blown, (observation if last else np.moveaxis(observation, 0, -1)).astype(np.float64))
    scale = 255.0 if dtype == "uint8" else 1.0
    assert np.array_equal(env.task.vessels, reference.task.vessels)
    outside = np.pad(np.zeros(layers.shape[:2], bool), 11, constant_values=True)
    padded = np.pad(layers, ((11, 11), (11, 11), (0, 0)))
    # Beyond the map: land, no oil or source, the same wind, no current.
    padded[outside, names.index("land")] = 1.0
    for name in ("wind_x", "wind_y"):
        padded[outside, names.index(name)] = layers[0, 0, names.index(name)]
    for name in ("current_x", "current_y"):
        padded[outside, names.index(name)] = 0.5
    window_layers = ("oil", "land", "sources", "wind_x", "wind_y", "current_x", "current_y", "vessels")
    for k, (x, y) in enumerate(env.task.vessels):
        window = padded[x:x + 23, y:y + 23]
        own = cells[..., 8 * k:8 * (k + 1)] / scale
        assert channels[8 * k:8 * (k + 1)] == tuple(f"vessel_{k}/{name}" for name in window_layers)
        for c, name in enumerate(window_layers[:-1]):
            assert np.allclose(own[..., c], window[..., names.index(name)], atol=0.51 / 255 if scale > 1 else 0), name
        dx, dy = env.task.vessels[1 - k] - (x, y) + 11
        if 0 <= dx < 23 and 0 <= dy < 23:
            assert own[dx, dy, 7] == 1 and own[..., 7].sum() == 1
        else:
            assert own[..., 7].sum() == 0
    assert cells[..., 1].min() >= 0 and layers[..., 0].sum() > 0  # the episode has oil to see


def test_uint8_is_the_float_observation_rounded_to_255_steps():
    floats, *_ = played(SpillResponseEnv(**BAY, **EXTRAS))
    images, *_ = played(SpillResponseEnv(**BAY, **EXTRAS, obs_dtype="uint8", channels_last=False))
    assert images.dtype == np.uint8
    assert np.array_equal(images, np.floor(floats.astype(np.float64) * 255 + 0.5).astype(np.uint8))


@pytest.mark.parametrize("observation", ["global", "local"])
def test_drift_channels_show_wind_and_currents_in_cells_per_step(observation):
    x_size, y_size = 24, 32
    v = np.fromfunction(lambda yy, xx: (xx - yy) / 40.0, (y_size, x_size))  # (y, x) as the simulator reads it
    u = np.full((y_size, x_size), -0.01)
    options = dict(map="synthetic_bay", vessels=1, wind=(0.3, -2.0), currents=(v, u), dt=2.0, kw=0.5, kc=1.5,
                   drift_channels=True, observation=observation, vessel_positions=[(12, 14)], max_steps=3)
    env = SpillResponseEnv(**options)
    obs, info = env.reset(seed=0)
    channels = list(info["channels"])

    def layer(name):
        prefixed = [c for c in channels if c.split("/")[-1] == name]
        return obs[channels.index(prefixed[0])]

    def encoded(cells):
        return 0.5 + 0.5 * np.clip(cells / DRIFT_CELLS, -1, 1)
    assert np.allclose(layer("wind_x"), encoded(0.5 * 0.3 * 2.0))
    assert np.allclose(layer("wind_y"), 0.4)  # 2 cells a step against y: a fifth of the way to saturation
    current_x = encoded(1.5 * v.T * 2.0)
    current_y = encoded(1.5 * u.T * 2.0)
    if observation == "local":
        # The window of side 23 around (12, 14): map rows 1..23, columns 3..25.
        current_x, current_y = current_x[1:24, 3:26], current_y[1:24, 3:26]
    land = layer("land") == 1
    assert np.allclose(layer("current_x")[~land], current_x[~land], atol=1e-6)
    assert np.allclose(layer("current_y")[~land], current_y[~land], atol=1e-6)


def test_sources_are_lit_while_their_fuel_lasts():
    env = SpillResponseEnv(map="synthetic_bay", vessels=1, source_channel=True, source_fuel=30, release_steps=3,
                           sources=[(8, 10), (18, 20)], max_steps=10)
    observation, info = env.reset(seed=0)
    sources = observation[info["channels"].index("sources")]
    assert sources[8, 10] == sources[18, 20] == 1 and sources.sum() == 2
    lit = []
    for _ in range(6):
        observation, *_, step_info = env.step(np.array([0]))
        lit.append((observation[info["channels"].index("sources")].sum() == 2, step_info["fuel_left"] > 0))
    assert all(shown == fuel for shown, fuel in lit) and lit[0] == (True, True) and lit[-1] == (False, False)


@pytest.mark.parametrize("size", [(24, 32), (12, 16), (7, 10)])
def test_a_reduced_whole_map_averages_blocks_and_keeps_the_vessels_visible(size):
    full, names, _ = whole_map(BAY)
    env = SpillResponseEnv(**BAY, **EXTRAS, global_size=size, obs_dtype="uint8", channels_last=True)
    observation, channels = played(env)
    assert observation.shape == (*size, len(names)) and tuple(channels) == tuple(names)
    rows = (np.arange(size[0]) * 24) // size[0]
    cols = (np.arange(size[1]) * 32) // size[1]
    row_of, col_of = np.searchsorted(rows, np.arange(24), "right") - 1, np.searchsorted(cols, np.arange(32), "right") - 1
    for c, name in enumerate(names):
        expected = np.zeros(size)
        if name.startswith("vessel_") or name == "sources":
            np.maximum.at(expected, (row_of[:, None], col_of[None, :]), full[..., c])
        else:
            np.add.at(expected, (row_of[:, None], col_of[None, :]), full[..., c])
            expected /= np.bincount(row_of)[:, None] * np.bincount(col_of)[None, :]
        assert np.allclose(observation[..., c] / 255.0, expected, atol=1.01 / 255), name
    for k in range(2):
        assert observation[..., names.index(f"vessel_{k}")].max() == 255


def test_pettingzoo_agents_see_their_own_window_and_name_its_channels():
    agents = parallel_env(**BAY, **EXTRAS, observation="local", view=9, vessel_positions=[(10, 12), (13, 14)])
    observations, infos = agents.reset(seed=1)
    channels = infos["vessel_0"]["channels"]
    assert channels == ("oil", "land", "sources", "wind_x", "wind_y", "current_x", "current_y", "vessels")
    assert agents.observation_space("vessel_1").shape == (8, 9, 9)
    others = [observations[a][channels.index("vessels")] for a in ("vessel_0", "vessel_1")]
    # vessel_1 is 3 rows and 2 columns from vessel_0; each sees the other at that offset from its centre.
    assert others[0][4 + 3, 4 + 2] == 1 and others[1][4 - 3, 4 - 2] == 1
    assert others[0].sum() == others[1].sum() == 1


@pytest.mark.parametrize("wide, dtype", [(3, "float32"), (5, "uint8")])
def test_the_overview_shows_the_most_oil_of_blocks_around_the_vessel(wide, dtype):
    env = SpillResponseEnv(**BAY, observation="local", view=7, obs_dtype=dtype, channels_last=True, overview=wide)
    observation, channels = played(env)
    assert channels[:3] == ("vessel_0/oil", "vessel_0/oil_far", "vessel_0/land")
    density = env.task.sim.get_normalized_density(True)    # draws nothing: the step's own density
    scale = 255.0 if dtype == "uint8" else 1.0
    far = np.pad(np.minimum(density, 1.0), 3 * wide + wide // 2)   # no oil beyond the map
    for k, (x, y) in enumerate(env.task.vessels):
        # Window cell (a, b): the block of wide x wide cells centred wide * (a - 3, b - 3) cells off the vessel.
        blocks = far[x:x + 7 * wide, y:y + 7 * wide].reshape(7, wide, 7, wide).max(axis=(1, 3))
        got = observation[..., channels.index(f"vessel_{k}/oil_far")].astype(np.float64) / scale
        assert np.allclose(got, blocks, atol=0.51 / 255 if scale > 1 else 1e-7)
        centre = observation[3, 3, channels.index(f"vessel_{k}/oil")] / scale
        assert got[3, 3] >= centre - 1e-7   # its own block holds the centre cell
    assert observation[..., 1].max() > 0


@pytest.mark.parametrize("options, message", [
    (dict(observation="local", overview=4), "odd whole number"),
    (dict(observation="local", overview=1), "odd whole number"),
    (dict(observation="local", overview=True), "odd whole number"),
    (dict(overview=3), "observation='local' only"),
])
def test_bad_overviews_are_refused(options, message):
    with pytest.raises(ValueError, match=message):
        SpillResponseEnv(**BAY, **options)
