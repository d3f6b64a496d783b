"""The spill-response task, shared by the Gymnasium and the PettingZoo environment.

One episode is one simulator, built afresh (its fuel and release budget are never refilled), on the
map given at construction. Every step:

1. every vessel moves (up to `vessel_speed` cells in the direction of its action, never onto land
   or off the map);
2. the simulator steps (the oil drifts, the sources release);
3. every vessel recovers the particles in its sweep, at most `recovery_capacity` of them, and the
   recovered particles leave the simulator (see `scenario/removal.py`).

The reward is in `reward.py`. The episode terminates when no oil is afloat and the fuel is spent
(with `end_when_ashore`, also once the fuel is spent and all oil still afloat lies on the coast),
and is truncated after `max_steps` steps.

Difficulty: `release_steps` spreads the sources' fuel over about that many steps (1: all of it in
the first step) by setting the simulator's `flow`; `wind_strength` and `current_strength` scale the
wind and the currents (drawn or given) for the whole episode.

Random draws: the episode's generator (the environment's `np_random`) gives the simulator's seed,
the sources (unless given) and the vessels' starting cells (unless given), in that order, read from
its raw bit stream by `portable.py` so that they are the same with every NumPy version; the
simulator draws the wind and the currents (unless given) from its seed. So `reset(seed=s)` replays
an episode exactly, on any machine.

Sources are drawn, and given ones must lie, far enough from the map's edge that no release can fall
off the map (2 * |gamma| cells): then the fuel left is known exactly at every step (the simulator
does not show it) and the simulator never has to report a release outside the map."""

from __future__ import annotations

import math
from dataclasses import dataclass, fields
from types import SimpleNamespace

import marlinth
import numpy as np

from ..maps import MapError, read_map_grid, resolve_map
from ..scenario import SIMULATOR_ERRORS, Parameters
from ..scenario.accounting import JITTER_REACH, ReleaseReplay
from .portable import draw_below
from .oil_mass import check_oil_settings, fate_tables, follow_release_steps, tonnes, wind_row
from ..scenario.removal import keep_particles
from .reward import coastal_cells, coastal_load, step_reward
from .shore_charge import SHORE_CHARGES, follow_flags, may_leave
from .vessels import SWEEP_SHAPES, move_vessels, moves_for, particle_cells, select_recovered

INT32_MAX = 2**31 - 1
# The simulator's seed is drawn from [0, 2**31 - 1): never -1, which would ask for a random one.
SIMULATOR_SEED_LIMIT = 2**31 - 1
# The simulator parameters an environment accepts; the seed comes from the episode.
PARAMETER_NAMES = tuple(f.name for f in fields(Parameters) if f.name != "random_seed")


@dataclass(frozen=True)
class TaskSettings:
    """The vessels, the reward and the episode length."""

    vessels: int = 2
    vessel_speed: int = 2          # cells per step
    directions: int = 8            # 4: the sides only; 8: also the diagonals
    sweep_radius: int = 2          # cells around the vessel's cell
    sweep_shape: str = "square"    # "square" (side 2 r + 1) or "disc" (cells within r of the centre)
    recovery_capacity: int = 20    # particles per vessel and step
    shoreline_penalty: float = 1.0
    max_steps: int = 200
    smoothed_density: bool = True  # the observation's density: smoothed, or the plain share
    start_distance: int = 5        # vessels start within this many cells of a source
    release_steps: int | None = None  # the fuel released over about this many steps; None: `flow` as given
    wind_strength: float = 1.0     # factor on the wind
    current_strength: float = 1.0  # factor on the currents
    end_when_ashore: bool = False  # also terminated once the fuel is spent and all oil afloat is ashore
    shore_charge: str = "once"     # "once": a particle charged when it first reaches the coast; "net": the rise
                                   # of the coast's load each step (the -v1 levels)
    # The oil-mass levels (oil_mass.py): with an ADIOS oil the reward counts tonnes of oil afloat.
    oil: str | None = None         # None: the reward counts particles
    oil_tonnes: float = 1.0        # fresh oil per particle
    step_hours: float = 1.0        # the time a step stands for, as the oil weathers
    water_temperature: float = 15.0  # °C
    wind_ms: float = 10.0          # m/s of wind per unit of the simulator's wind

    def check(self) -> None:
        def whole(name, low):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not low <= value <= INT32_MAX:
                raise ValueError(f"{name} must be a whole number from {low} to {INT32_MAX}, got {value!r}")
        whole("vessels", 1)
        whole("vessel_speed", 0)
        whole("sweep_radius", 0)
        whole("recovery_capacity", 0)
        whole("max_steps", 1)
        whole("start_distance", 0)
        moves_for(self.directions)
        if self.release_steps is not None:
            whole("release_steps", 1)
        for name in ("wind_strength", "current_strength"):
            value = getattr(self, name)
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value < 0:
                raise ValueError(f"{name} must be a finite number of at least 0, got {value!r}")
        if not isinstance(self.end_when_ashore, bool):
            raise ValueError(f"end_when_ashore must be True or False, got {self.end_when_ashore!r}")
        if self.shore_charge not in SHORE_CHARGES:
            raise ValueError(f"shore_charge must be one of {', '.join(SHORE_CHARGES)}, got {self.shore_charge!r}")
        if self.sweep_shape not in SWEEP_SHAPES:
            raise ValueError(f"sweep_shape must be one of {', '.join(SWEEP_SHAPES)}, got {self.sweep_shape!r}")
        if not (isinstance(self.shoreline_penalty, (int, float)) and math.isfinite(self.shoreline_penalty)
                and self.shoreline_penalty >= 0):
            raise ValueError(f"shoreline_penalty must be a finite number of at least 0, got {self.shoreline_penalty!r}")
        if self.oil is not None:
            if self.shore_charge != "once":
                raise ValueError("the oil-mass reward charges the coast once per particle: give shore_charge='once' "
                                 "with an oil")
            check_oil_settings(self.oil, self.oil_tonnes, self.step_hours, self.water_temperature, self.wind_ms)


SETTING_NAMES = tuple(f.name for f in fields(TaskSettings))


@dataclass
class StepOutcome:
    recovered: np.ndarray   # per vessel
    arrived: int            # particles that reached the coast
    reward: float
    terminated: bool
    truncated: bool
    recovered_tonnes: np.ndarray | None = None  # per vessel, with an oil
    arrived_tonnes: float | None = None         # with an oil


def _parameters(given: dict) -> Parameters:
    unknown = sorted(set(given) - set(PARAMETER_NAMES))
    if unknown:
        raise TypeError(f"unknown argument(s) {', '.join(unknown)}; simulator parameters are "
                        f"{', '.join(PARAMETER_NAMES)}")
    params = Parameters(**given)
    for name in ("dt", "kw", "kc", "gamma", "flow"):
        value = getattr(params, name)
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
            raise ValueError(f"{name} must be a finite number, got {value!r}")
    for name, low in (("number_of_sources", 0), ("max_contamination_value", 1), ("source_fuel", 0)):
        value = getattr(params, name)
        if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not low <= value <= INT32_MAX:
            raise ValueError(f"{name} must be a whole number from {low} to {INT32_MAX}, got {value!r}")
    return params


class SpillResponseTask:
    def __init__(self, map: str = "gulf_of_mexico", *, settings: TaskSettings, sources=None, wind=None,
                 currents=None, particles=None, vessel_positions=None, coastlines: str | None = None,
                 **parameters):
        settings.check()
        self.settings = settings
        # With `coastlines` ("train" or "test", see coastlines.py) every episode draws its map from
        # that set of real coasts; otherwise every episode is on `map`.
        self.maps = None
        if coastlines is not None:
            from .coastlines import coastline_set

            given = [name for name, value in (("sources", sources), ("currents", currents),
                                              ("particles", particles), ("vessel_positions", vessel_positions))
                     if value is not None]
            if given:
                raise ValueError(f"{', '.join(given)} belong to one map; the coastline levels draw a map "
                                 "for every episode")
            self.maps = coastline_set(coastlines)
            self.map_source = SimpleNamespace(name=f"coastlines-{coastlines}", path=None)
            self._use_map(0)
        else:
            try:
                self.map_source = resolve_map(str(map))
                grid = read_map_grid(self.map_source.path)
            except MapError as error:
                raise ValueError(str(error)) from None
            self._set_grid(grid)
        self.map_index = 0
        self.x_size, self.y_size = self.grid.shape
        if not self.water.any():
            raise ValueError(f"map {self.map_source.name!r} has no water cell")
        self.moves = moves_for(settings.directions)

        if sources is not None:
            sources = np.array(sources, dtype=np.int64)
            if sources.ndim != 2 or sources.shape[1] != 2:
                raise ValueError(f"sources must be a list of (x, y) cells, got shape {sources.shape}")
            parameters.setdefault("number_of_sources", len(sources))
        if settings.release_steps is not None:
            if "flow" in parameters:
                raise ValueError("give either flow or release_steps, not both")
            parameters["flow"] = release_flow(parameters, settings.release_steps)
        self.params = _parameters(parameters)
        self._set_source_cells()
        self.sources = None if sources is None else self._checked_sources(sources)
        self.wind = None if wind is None else self._checked_wind(wind)
        self.currents = None if currents is None else self._checked_currents(currents)
        self.particles = None if particles is None else self._checked_particles(particles)
        self.start_positions = None if vessel_positions is None else self._checked_vessels(vessel_positions)
        if self.sources is None and self.params.number_of_sources > 0 and not self.source_area.any():
            raise ValueError(f"map {self.map_source.name!r} has no water cell {self._reach_cells()} or more "
                             "cells from its edge to draw a source on")
        self.sim = None

    # The map ------------------------------------------------------------------------------------------

    def _set_grid(self, grid: np.ndarray) -> None:
        self.grid = grid
        self.water = grid == 1
        self.land = (~self.water).astype(np.float32)  # the observations' land layer
        self.coastal = coastal_cells(self.water)

    def _set_source_cells(self) -> None:
        self.source_area = self._source_area()
        # The cells a source is drawn from, listed once: listing them costs more than the rest of an
        # episode's draws on the coastlines.
        self._source_cells = np.argwhere(self.source_area)

    def _use_map(self, index: int) -> None:
        """Map `index` of the coastline set for the episodes from now on."""
        self.map_index = index
        self._set_grid(self.maps[index])
        if hasattr(self, "params"):
            self._set_source_cells()

    def use_map_of(self, index: int) -> None:
        """The map of an episode (a state's): the coastline set's map `index`, or the one map."""
        if self.maps is not None and index != self.map_index:
            self._use_map(index)

    # Checks of the given scenario ------------------------------------------------------------------

    def _reach_cells(self) -> int:
        return math.floor(JITTER_REACH * abs(self.params.gamma)) + 1

    def _source_area(self) -> np.ndarray:
        """Water cells from which no release can land off the map: a release lands within
        2 * |gamma| of its source, and a position p is on the map when -1 < p < size."""
        reach = JITTER_REACH * abs(self.params.gamma)
        xs = np.arange(self.x_size, dtype=np.float64)
        ys = np.arange(self.y_size, dtype=np.float64)
        clear_x = (xs - reach > -1) & (xs + reach < self.x_size)
        clear_y = (ys - reach > -1) & (ys + reach < self.y_size)
        return self.water & clear_x[:, None] & clear_y[None, :]

    def _checked_sources(self, sources: np.ndarray) -> np.ndarray:
        if len(sources) != self.params.number_of_sources:
            raise ValueError(f"{len(sources)} sources given, but number_of_sources is {self.params.number_of_sources}")
        for x, y in sources:
            if not (0 <= x < self.x_size and 0 <= y < self.y_size and self.water[x, y]):
                raise ValueError(f"source {x},{y} is not a water cell of the map")
            if not self.source_area[x, y]:
                raise ValueError(f"source {x},{y} lies closer than {self._reach_cells()} cells to the map's edge, "
                                 "where releases could fall off the map")
        return sources.T.astype(np.int32)

    def _checked_wind(self, wind) -> np.ndarray:
        wind = np.array(wind, dtype=np.float64).ravel()
        if wind.shape != (2,) or not np.all(np.isfinite(wind)):
            raise ValueError(f"wind must be two finite numbers (along x, along y), got {wind.tolist()}")
        return wind

    def _checked_currents(self, currents) -> tuple[np.ndarray, np.ndarray]:
        if isinstance(currents, dict):
            currents = (currents.get("v"), currents.get("u"))
        try:
            v, u = (np.array(field, dtype=np.float64) for field in currents)
        except (TypeError, ValueError):
            raise ValueError("currents must be a pair (v, u) of float arrays or a dict with 'v' and 'u'") from None
        shape = (self.y_size, self.x_size)
        for name, field in (("v", v), ("u", u)):
            if field.shape != shape or not np.all(np.isfinite(field)):
                raise ValueError(f"current {name} must be a finite array of shape {shape} (y_size, x_size), "
                                 f"got shape {field.shape}")
        return v, u

    def _checked_particles(self, particles) -> np.ndarray:
        particles = np.array(particles, dtype=np.float64)
        if particles.ndim != 2 or particles.shape[1] != 2 or len(particles) == 0:
            raise ValueError(f"particles must be a non-empty list of (x, y) positions, got shape {particles.shape}")
        x, y = particles.T
        on_map = np.isfinite(particles).all(axis=1) & (x > -1) & (x < self.x_size) & (y > -1) & (y < self.y_size)
        if not on_map.all():
            raise ValueError(f"particle {int(np.argmin(on_map))} lies outside the map")
        return np.ascontiguousarray(particles.T)

    def _checked_vessels(self, positions) -> np.ndarray:
        positions = np.array(positions, dtype=np.int64)
        if positions.shape != (self.settings.vessels, 2):
            raise ValueError(f"vessel_positions must give (x, y) for each of the {self.settings.vessels} vessels, "
                             f"got shape {positions.shape}")
        for x, y in positions:
            if not (0 <= x < self.x_size and 0 <= y < self.y_size and self.water[x, y]):
                raise ValueError(f"vessel position {x},{y} is not a water cell of the map")
        return positions

    # Episodes ------------------------------------------------------------------------------------

    def start(self, rng: np.random.Generator) -> None:
        params = self.params
        bits = rng.bit_generator
        if self.maps is not None:
            self._use_map(draw_below(bits, len(self.maps)))  # first, so the rest is drawn on that map
        seed = draw_below(bits, SIMULATOR_SEED_LIMIT)
        sources = self.sources if self.sources is not None else self._draw_sources(bits)
        self.vessels = (self.start_positions.copy() if self.start_positions is not None
                        else self._draw_vessels(bits, sources))
        empty = np.empty((0, 0))
        v, u = self.currents if self.currents is not None else (empty, empty)
        try:
            self.sim = self.construct_simulator(seed)
            self.sim.reset(_seed=-1, _source_points_pos=sources, _v=v, _u=u,
                           _wind_speed=self.wind if self.wind is not None else np.empty(0),
                           _contamination_position=self.particles if self.particles is not None else empty)
            if self.settings.wind_strength != 1.0 or self.settings.current_strength != 1.0:
                self._scale_drift()
        except SIMULATOR_ERRORS as error:
            raise ValueError(f"scenario rejected: {error}") from None
        self.replay = ReleaseReplay(params.dt, params.flow, params.source_fuel, params.number_of_sources)
        self.steps = 0
        self.emptied = False  # every particle recovered after the fuel was spent
        self.recovered_total = 0
        self.arrived_total = 0
        self.released_total = 0
        # The particle count, kept here: reading the simulator's matrix costs more than the count.
        self._afloat = int(self.sim.contamination_position.shape[1])
        self.initial = self.afloat
        positions = np.asarray(self.sim.contamination_position)
        x, y = particle_cells(positions)
        self.coastal_before = coastal_load(self.coastal, x, y)
        # The particles charged already, column by column, and where they were after the last step
        # (to tell which may have left the map in the next); see shore_charge.py. Oil on the coast
        # when the episode begins did not reach it in the episode: it counts as charged, as the net
        # charge leaves it out too.
        self.charged = self.coastal[x, y].copy()
        self.positions_before = positions.copy()
        self.recovered_tonnes_total = 0.0
        self.arrived_tonnes_total = 0.0
        self.oil_left = None      # with an oil: the fraction of its fresh oil a particle holds, by age
        self.release_step = None  # with an oil: each particle's release step, column by column
        if self.settings.oil is not None:
            self.oil_left = self._oil_fractions(self.settings.max_steps + 1)
            self.release_step = np.zeros(self._afloat, dtype=np.int64)

    def _oil_fractions(self, ages: int) -> np.ndarray:
        """The episode's fractions of fresh oil left after 0 .. ages - 1 steps (oil_mass.py): the
        sources' particles and those the episode began with spread as one slick."""
        s = self.settings
        slick = s.oil_tonnes * (self.params.source_fuel + self.initial)
        tables = fate_tables(s.oil, float(s.water_temperature), float(s.step_hours), float(s.oil_tonnes),
                             float(slick), ages)
        return tables.row(wind_row(np.asarray(self.sim.wind_speed), float(s.wind_ms)))

    def construct_simulator(self, seed: int):
        """A new simulator on the task's map with its parameters, its engine seeded with `seed`."""
        params = self.params
        return marlinth.marlinth(self.grid, params.dt, params.kw, params.kc, params.gamma, params.flow,
                                 params.number_of_sources, params.max_contamination_value, params.source_fuel,
                                 seed, params.triangular)

    def _scale_drift(self) -> None:
        # A reset with every input given and the seed -1 draws nothing: the particles stay put and
        # only the wind and the currents change, for the rest of the episode.
        sim, s = self.sim, self.settings
        sim.reset(_seed=-1, _source_points_pos=sim.source_points, _v=np.asarray(sim.v) * s.current_strength,
                  _u=np.asarray(sim.u) * s.current_strength, _wind_speed=np.asarray(sim.wind_speed) * s.wind_strength,
                  _contamination_position=sim.contamination_position)

    def _draw_sources(self, bits: np.random.BitGenerator) -> np.ndarray:
        cells = self._source_cells
        chosen = cells[[draw_below(bits, len(cells)) for _ in range(self.params.number_of_sources)]]
        return chosen.T.astype(np.int32).reshape(2, -1)

    def _draw_vessels(self, bits: np.random.BitGenerator, sources: np.ndarray) -> np.ndarray:
        """Vessel k starts on a water cell within `start_distance` cells (along x and along y) of
        source k modulo the number of sources; without sources anywhere on the water."""
        reach = self.settings.start_distance
        positions = np.empty((self.settings.vessels, 2), dtype=np.int64)
        for k in range(self.settings.vessels):
            if sources.shape[1] == 0:
                cells = np.argwhere(self.water)
            else:
                sx, sy = (int(c) for c in sources[:, k % sources.shape[1]])
                x0, y0 = max(sx - reach, 0), max(sy - reach, 0)
                cells = np.argwhere(self.water[x0:sx + reach + 1, y0:sy + reach + 1]) + (x0, y0)
            positions[k] = cells[draw_below(bits, len(cells))]
        return positions

    @property
    def afloat(self) -> int:
        return 0 if self.emptied else self._afloat

    @property
    def fuel_left(self) -> int:
        return self.replay.fuel

    def advance(self, actions: np.ndarray) -> StepOutcome:
        s = self.settings
        self.vessels = move_vessels(self.vessels, actions, self.moves, self.water, s.vessel_speed)
        released = 0
        if not self.emptied:
            self.sim.step()
            released = self.replay.step()
            self.released_total += released
        recovered = np.zeros(s.vessels, dtype=np.int64)
        arrived = 0
        oil = s.oil is not None
        recovered_tonnes = np.zeros(s.vessels) if oil else None
        arrived_tonnes = 0.0 if oil else None
        if not self.emptied:
            positions = np.asarray(self.sim.contamination_position)
            before = self._afloat
            self._afloat = positions.shape[1]
            x, y = particle_cells(positions)
            coastal = self.coastal[x, y]
            weathered = None
            leaving = self._leaving(before, released) if s.shore_charge == "once" else None
            if oil:
                held = self._oil_held(leaving, before, released)
                # Oil all gone (evaporated and dispersed): the particle leaves the water, as in a run.
                weathered = held <= 0.0
                if weathered.any():
                    coastal = coastal & ~weathered
            load = int(np.count_nonzero(coastal))
            if s.shore_charge == "net":
                arrived = max(0, load - self.coastal_before)
            else:
                charged = follow_flags(self.charged, leaving, self._afloat - released, released)
                newly = coastal & ~charged
                arrived = int(np.count_nonzero(newly))
                charged |= coastal
                if oil:
                    arrived_tonnes = tonnes(held[newly])
            if weathered is not None and weathered.any():
                # Out of every sweep: a vessel's capacity goes to oil that is still there.
                owner = np.full(len(x), -1, dtype=np.int64)
                owner[~weathered] = select_recovered(x[~weathered], y[~weathered], self.vessels, s.sweep_radius,
                                                     s.sweep_shape, s.recovery_capacity)
            else:
                owner = select_recovered(x, y, self.vessels, s.sweep_radius, s.sweep_shape, s.recovery_capacity)
            taken = owner >= 0
            out = taken if weathered is None else taken | weathered
            kept = positions
            if out.any():
                if out.all() and self.replay.fuel > 0:
                    # The sources will release again, so the simulator must go on, and a reset
                    # without particles would put new ones on the sources: the last particle taken
                    # stays in the water until a later step.
                    owner[-1] = -1
                    taken[-1] = False
                    out[-1] = False
                if out.all():
                    self.emptied = True
                elif out.any():
                    kept = positions[:, ~out]
                    keep_particles(self.sim, ~out)
                    self._afloat -= int(np.count_nonzero(out))
                recovered = np.bincount(owner[taken], minlength=s.vessels)
                if oil:
                    recovered_tonnes = np.array([tonnes(held[owner == k]) for k in range(s.vessels)])
                load -= int(np.count_nonzero(coastal & taken))
            if s.shore_charge == "once" and not self.emptied:
                self.charged = charged[~out] if out.any() else charged
                self.positions_before = np.array(kept)
                if oil:
                    self.release_step = self.release_step[~out] if out.any() else self.release_step
            self.coastal_before = 0 if self.emptied else load
        total = int(recovered.sum())
        self.recovered_total += total
        self.arrived_total += arrived
        self.steps += 1
        if oil:
            total_tonnes = tonnes(recovered_tonnes)
            self.recovered_tonnes_total += total_tonnes
            self.arrived_tonnes_total += arrived_tonnes
            reward = step_reward(total_tonnes, arrived_tonnes, s.shoreline_penalty)
        else:
            reward = step_reward(total, arrived, s.shoreline_penalty)
        terminated = self.replay.fuel == 0 and (self.afloat == 0 or (s.end_when_ashore and self._all_ashore()))
        # The time limit is reached whether or not the episode also ended in this step, as
        # Gymnasium's TimeLimit says it: the same flags through gymnasium.make and in a batch.
        truncated = self.steps >= s.max_steps
        return StepOutcome(recovered=recovered, arrived=arrived, reward=reward, terminated=terminated,
                           truncated=truncated, recovered_tonnes=recovered_tonnes, arrived_tonnes=arrived_tonnes)

    def _leaving(self, before: int, released: int) -> np.ndarray | None:
        """Which of the `before` particles before the simulator's step may have left the map in it
        (None when none left; `released` new ones at the end)."""
        if self._afloat - released >= before:
            return None
        sim, p = self.sim, self.params
        return may_leave(self.positions_before, np.asarray(sim.v), np.asarray(sim.u), np.asarray(sim.wind_speed),
                         p.kw, p.kc, p.dt, p.gamma, self.x_size, self.y_size)

    def _oil_held(self, leaving: np.ndarray | None, before: int, released: int) -> np.ndarray:
        """The tonnes each of the simulator's particles holds right after its step, their release
        steps carried through it (oil_mass.py; `leaving` as `_leaving` gives it)."""
        step = self.steps + 1
        self.release_step = follow_release_steps(self.release_step, leaving, self._afloat - released, released, step)
        ages = step - self.release_step
        if len(ages) and int(ages[0]) >= len(self.oil_left):  # a raw environment stepped past its time limit
            self.oil_left = self._oil_fractions(2 * int(ages[0]) + 1)
        return self.settings.oil_tonnes * self.oil_left[ages]

    def oil_tonnes_afloat(self) -> np.ndarray:
        """With an oil, the tonnes each particle afloat holds now, in column order."""
        if self.emptied:
            return np.zeros(0)
        return self.settings.oil_tonnes * self.oil_left[self.steps - self.release_step]

    def _all_ashore(self) -> bool:
        """Whether every particle afloat lies on a coastal cell: oil there has been charged already
        and stays by the coast, so no vessel can stop it any more."""
        x, y = particle_cells(np.asarray(self.sim.contamination_position))
        return bool(self.coastal[x, y].all())

    # Observations --------------------------------------------------------------------------------

    def density_share(self, out: np.ndarray | None = None) -> np.ndarray:
        """The normalized density as float32, clipped to [0, 1] (a cell can hold more than its
        capacity only when no free cell was found around it), written into `out` if given."""
        if out is None:
            out = np.empty(self.grid.shape, dtype=np.float32)
        if self.emptied:
            out[...] = 0.0
            return out
        density = self.sim.get_normalized_density(self.settings.smoothed_density)
        return np.minimum(np.maximum(density, 0.0, out=density), 1.0, out=out, casting="same_kind")

    def oil_map(self) -> np.ndarray:
        """The oil per cell as float64, as the greedy heuristic weighs it: the density share, or on the
        oil-mass levels the tonnes afloat in each cell."""
        if self.settings.oil is None:
            return self.density_share().astype(np.float64)
        held = np.zeros(self.x_size * self.y_size)
        if not self.emptied:
            x, y = particle_cells(np.asarray(self.sim.contamination_position))
            held = np.bincount(x * self.y_size + y, weights=self.oil_tonnes_afloat(), minlength=len(held))
        return held.reshape(self.x_size, self.y_size)

    def picture(self) -> np.ndarray:
        """The whole picture as float32 (2 + vessels, x_size, y_size): the density share, the land,
        and one channel per vessel with 1 on its cell."""
        picture = np.zeros((2 + len(self.vessels), self.x_size, self.y_size), dtype=np.float32)
        self.density_share(out=picture[0])
        picture[1] = self.land
        picture[2 + np.arange(len(self.vessels)), self.vessels[:, 0], self.vessels[:, 1]] = 1.0
        return picture

    def info(self) -> dict:
        info = {
            "afloat": self.afloat,
            "fuel_left": self.fuel_left,
            "recovered_total": self.recovered_total,
            "arrived_total": self.arrived_total,
            "released_total": self.released_total,
            "vessel_positions": self.vessels.copy(),
        }
        if self.settings.oil is not None:
            info["afloat_tonnes"] = tonnes(self.oil_tonnes_afloat())
            info["released_tonnes_total"] = self.settings.oil_tonnes * (self.initial + self.released_total)
            info["recovered_tonnes_total"] = self.recovered_tonnes_total
            info["arrived_tonnes_total"] = self.arrived_tonnes_total
        return info


def release_flow(parameters: dict, steps: int) -> float:
    """The `flow` that releases the fuel over about `steps` steps.

    Every step each source adds `flow` to the emission budget shared by all sources and releases
    while budget * dt > 1, one particle per unit: so a step releases about flow particles per source
    and the fuel lasts fuel / (flow * sources) steps. The 1 / dt a source leaves in the budget is
    added, so that with `steps` 1 the whole fuel goes in the first step."""
    defaults = Parameters()
    fuel = parameters.get("source_fuel", defaults.source_fuel)
    sources = parameters.get("number_of_sources", defaults.number_of_sources)
    dt = parameters.get("dt", defaults.dt)
    if sources == 0 or not isinstance(dt, (int, float)) or not dt > 0:
        return defaults.flow
    return (fuel / sources + 1.0 / dt) / steps


def environment_task(render_mode: str | None, render_modes: list[str], map: str, options: dict):
    """The task and the observation settings of an environment built with these keyword arguments
    (the task settings and the observation's by their names, then the scenario and the simulator's
    parameters), after checking its render mode."""
    from .observations import OBSERVATION_NAMES, ObservationSettings

    if render_mode is not None and render_mode not in render_modes:
        raise ValueError(f"render_mode must be one of {render_modes} or None, got {render_mode!r}")
    options = dict(options)
    settings = TaskSettings(**{name: options.pop(name) for name in SETTING_NAMES if name in options})
    observation = ObservationSettings(**{name: options.pop(name) for name in OBSERVATION_NAMES if name in options})
    task = SpillResponseTask(map, settings=settings, **options)
    observation.check(task.x_size, task.y_size)
    return task, observation
