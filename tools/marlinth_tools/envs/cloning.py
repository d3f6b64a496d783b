"""Copies of an episode in progress, for planning (rollouts and tree search from a state) and for
checkpoints.

    state = env.unwrapped.get_state()     # the episode now
    ...                                   # steps
    env.unwrapped.set_state(state)        # back: the same steps give the same observations, bit for bit
    twin = env.unwrapped.clone()          # an independent environment in the same episode
    copy.deepcopy(env), pickle.dumps(env) # also work (the picture window, if any, is not copied)
    twin = env.unwrapped.clone(reseed=7)  # the same episode with fresh noise (see reseeding.py)

For an environment from `gymnasium.make`, `get_state(env)` and `set_state(env, state)` here also
restore the time limit's step count (its wrappers are copied along by `copy.deepcopy(env)`).

A state holds the simulator (its particles, fuel, emission budget and random engine, through the
module's own copy), the vessels, the release count, the totals and the episode's generator, so the
run goes on exactly as the original would. It fits only an environment of the same settings and
map; `set_state` refuses others.

Such an exact copy knows the episode's random draws to come. To plan without that clairvoyance,
give `reseed=K` (to `clone`, `get_state` or `set_state`): the copy holds the same state with random
engines made from K, as an episode started with seed K would have them (reseeding.py); equal K give
equal copies, so a planner can compare its moves on the same fresh noise."""

from __future__ import annotations

import copy

import numpy as np

from .reseeding import episode_generator, reseeded_simulator, simulator_seed

# What changes in a task while an episode runs; the rest is fixed at construction.
EPISODE_FIELDS = ("sim", "vessels", "replay", "steps", "emptied", "recovered_total", "arrived_total",
                  "released_total", "initial", "coastal_before", "_afloat", "charged", "positions_before",
                  "map_index", "recovered_tonnes_total", "arrived_tonnes_total", "oil_left", "release_step")


class Clonable:
    """For an environment with `task`, `observer` and a generator (Gymnasium's `_np_random`)."""

    def _generator_attribute(self) -> str:
        return "_np_random"

    def _signature(self) -> tuple:
        task = self.task
        return (task.map_source.name, task.grid.shape, task.settings, task.params, self.observer.settings)

    def get_state(self, reseed: int | None = None) -> dict:
        """The episode as it stands, independent of this environment from now on; with `reseed`,
        its random engines made afresh from that seed."""
        task = self.task
        if task.sim is None:
            raise RuntimeError("call reset() before get_state()")
        generator = getattr(self, self._generator_attribute())
        state = {name: copy.deepcopy(getattr(task, name)) for name in EPISODE_FIELDS}
        state["generator"] = None if generator is None else copy.deepcopy(generator.bit_generator.state)
        state["extra"] = self._extra_state()
        state["signature"] = self._signature()
        if reseed is not None:
            fresh = episode_generator(reseed)
            state["sim"] = reseeded_simulator(state["sim"], simulator_seed(fresh), task.construct_simulator)
            state["generator"] = fresh.bit_generator.state
        return state

    def set_state(self, state: dict, reseed: int | None = None) -> None:
        """Puts this environment into the episode of `state` (which stays usable for more resets);
        with `reseed`, its random engines made afresh from that seed."""
        if not isinstance(state, dict) or state.get("signature") != self._signature():
            raise ValueError("this state comes from an environment of other settings or another map")
        if reseed is not None:
            episode_generator(reseed)  # a bad seed refused before anything changes
        task = self.task
        restore_task(task, state)
        if state["generator"] is not None:
            generator = np.random.Generator(np.random.PCG64())
            generator.bit_generator.state = copy.deepcopy(state["generator"])
            setattr(self, self._generator_attribute(), generator)
        self._restore_extra(copy.deepcopy(state["extra"]))
        if reseed is not None:
            self._reseed(reseed)
        self.observer.start()
        self.observer.refresh()

    def clone(self, reseed: int | None = None):
        """An independent copy of this environment, in the same episode; with `reseed`, with fresh
        noise: random engines made from that seed instead of the episode's."""
        if reseed is not None:
            episode_generator(reseed)
        twin = copy.deepcopy(self)
        if reseed is not None:
            twin._reseed(reseed)
        return twin

    def _reseed(self, seed: int) -> None:
        task = self.task
        if task.sim is None:
            raise RuntimeError("call reset() before reseeding an episode")
        fresh = episode_generator(seed)
        task.sim = reseeded_simulator(task.sim, simulator_seed(fresh), task.construct_simulator)
        setattr(self, self._generator_attribute(), fresh)

    def _extra_state(self):
        return None

    def _restore_extra(self, extra) -> None:
        pass

    def __getstate__(self) -> dict:
        state = dict(self.__dict__)
        state["_renderer"] = None  # a picture window is neither copied nor pickled
        return state


def restore_task(task, state: dict, reseed: int | None = None) -> None:
    """Puts a task into the episode of a state (of an environment of its settings), with the
    simulator's engine made afresh from `reseed` if given; the episode's generator and the
    observations are the environment's, left alone here (a planner's copies need neither)."""
    _check_vessels(task, state.get("vessels"), state.get("map_index", 0))
    task.use_map_of(state["map_index"])
    for name in EPISODE_FIELDS:
        setattr(task, name, copy.deepcopy(state[name]))
    if reseed is not None:
        task.sim = reseeded_simulator(task.sim, simulator_seed(episode_generator(reseed)), task.construct_simulator)


def _check_vessels(task, vessels, map_index: int) -> None:
    """A state's vessels must each stand on a water cell of its map: the moves, sweeps and windows
    read the map around them."""
    if task.maps is not None and not (isinstance(map_index, int) and 0 <= map_index < len(task.maps)):
        raise ValueError(f"this state's map {map_index!r} is not one of the {len(task.maps)} of {task.map_source.name}")
    water = task.water if task.maps is None else task.maps[map_index] == 1
    count = task.settings.vessels
    positions = np.asarray(vessels) if vessels is not None else np.empty(0)
    if positions.shape != (count, 2) or positions.dtype.kind not in "iu":
        raise ValueError(f"this state's vessels are not {count} whole-number (x, y) cells "
                         f"(got shape {positions.shape})")
    for k, (x, y) in enumerate(positions.tolist()):
        if not (0 <= x < task.x_size and 0 <= y < task.y_size and water[x, y]):
            raise ValueError(f"vessel {k} of this state lies at {x},{y}, not on a water cell of map "
                             f"{task.map_source.name!r} ({task.x_size} x {task.y_size} cells)")


def get_state(env, reseed: int | None = None) -> dict:
    """The episode of an environment, wrapped (as `gymnasium.make` returns it) or not."""
    return env.unwrapped.get_state(reseed)


def set_state(env, state: dict, reseed: int | None = None) -> None:
    """Puts an environment, wrapped or not, into the episode of `state`: also the step count of
    Gymnasium's time limit, so that the episode ends where the original's would."""
    env.unwrapped.set_state(state, reseed)
    layer = env
    while hasattr(layer, "env"):
        if hasattr(layer, "_elapsed_steps"):
            layer._elapsed_steps = state["steps"]
        if hasattr(layer, "_has_reset"):
            layer._has_reset = True
        layer = layer.env
