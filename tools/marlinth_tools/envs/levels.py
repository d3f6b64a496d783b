"""Named levels of the spill-response task: fixed settings, an episode length, a return that counts
as solved, and the seeds every evaluation uses.

A level is registered as `marlinth/SpillResponse-<name>-v<version>` (e.g.
`marlinth/SpillResponse-Bay-Easy-v2`). Version 2 charges the coast once per particle (shore_charge.py)
and is solved at the fresh-noise rollout planner's mean return (baselines/rollout.py): a policy that
matches, without searching, what a planner that cannot see the future reaches by searching. Version 1
keeps what it was registered with: the net charge, and thresholds at the greedy heuristic's return.
All levels share what made learning work in trials: a window of 23 cells centred on each vessel
(uint8, channels last, every cell 2 x 2 pixels so that SB3's CnnPolicy fits), with the sources
and the drift in view, short episodes and a release spread over a few steps. On the Gulf's map,
much wider than the window, the window also has an overview of the oil three times as far (blocks
of 3 x 3 cells): with it PPO matched the greedy heuristic on Gulf-Easy, without it it stayed below.
The levels differ in the map, the number of sources and vessels, the oil, how long the release
lasts and how strong the wind and the currents are.

The oil-mass family (version 2, `-Oil` before the version: `Bay-Easy-Oil-v2`, `Gulf-Hard-3Vessels-Oil-v2`)
plays the same levels with a real oil (oil_mass.py): a particle is released holding a tonne of Alaska
North Slope crude, which weathers while it floats, an hour per step, in the episode's wind (the
simulator's wind, 10 m/s per unit: up to 7 m/s on the easy levels and 14 m/s on the hard ones) and
water of 15 °C in the bay and 25 °C in the Gulf; the vessels recover, and the coast is charged, the
tonnes the particles still hold, so oil that evaporated cannot be recovered. Their thresholds are
set as the other version 2 levels' are.

Seeds: train on any seed below EVALUATION_SEED_START (or none). Two sets of 100 seeds evaluate: the
public validation seeds (`validation_seeds`, also `evaluation_seeds`), for choosing settings and
checkpoints as often as wanted, and the test seeds (`test_seeds`), kept for the published table of
baselines only, so that its figures are not tuned to the episodes they are measured on (see
evaluation.py)."""

from __future__ import annotations

from dataclasses import dataclass, field

VERSIONS = (1, 2)
LATEST = 2
EVALUATION_SEED_START = 1_000_000
TEST_SEED_START = 2_000_000
EVALUATION_EPISODES = 100
SEED_SETS = ("validation", "test")

# The observation every level uses.
LEVEL_OBSERVATION = dict(observation="local", view=23, obs_dtype="uint8", cell_pixels=2, source_channel=True,
                         drift_channels=True)
# What the Gulf's levels add to it: the oil three times as far around, in blocks of 3 x 3 cells.
GULF_OBSERVATION = dict(overview=3)


@dataclass(frozen=True)
class Level:
    name: str                  # e.g. "Bay-Easy", "Gulf-Hard-3Vessels"
    map: str
    max_episode_steps: int
    threshold_share: float     # solved at a mean return of this share of all oil released
    options: dict = field(default_factory=dict)
    version: int = 1

    @property
    def id(self) -> str:
        return f"marlinth/SpillResponse-{self.name}-v{self.version}"

    @property
    def key(self) -> str:
        """The level's name with its version, as `level()` also finds it: "Bay-Easy-v2"."""
        return f"{self.name}-v{self.version}"

    @property
    def kwargs(self) -> dict:
        """The environment's keyword arguments (what `gymnasium.make(level.id)` passes)."""
        where = {} if "coastlines" in self.options else dict(map=self.map)
        return dict(**where, max_steps=self.max_episode_steps, **LEVEL_OBSERVATION, **self.options)

    @property
    def batched(self) -> bool:
        """Whether the batched environment steps it (a coastline level's maps change every episode;
        the batch counts particles, not an oil's tonnes)."""
        return "coastlines" not in self.options and "oil" not in self.options

    @property
    def oil(self) -> int:
        """The particles the level's sources release over an episode (its fuel)."""
        return self.options["source_fuel"]

    @property
    def released_amount(self) -> float:
        """What the returns are counted in, released over an episode: particles, or on the oil-mass
        levels tonnes of fresh oil."""
        return self.oil * self.options["oil_tonnes"] if "oil" in self.options else float(self.oil)

    @property
    def reward_threshold(self) -> float:
        return round(self.threshold_share * self.released_amount, 1)

    @property
    def validation_seeds(self) -> tuple[int, ...]:
        return tuple(range(EVALUATION_SEED_START, EVALUATION_SEED_START + EVALUATION_EPISODES))

    # The seeds `evaluate()` takes unless told otherwise.
    evaluation_seeds = validation_seeds

    @property
    def test_seeds(self) -> tuple[int, ...]:
        return tuple(range(TEST_SEED_START, TEST_SEED_START + EVALUATION_EPISODES))

    def seeds(self, which: str) -> tuple[int, ...]:
        """The level's "validation" or "test" seeds."""
        if which not in SEED_SETS:
            raise ValueError(f"seeds must be one of {', '.join(SEED_SETS)}, got {which!r}")
        return self.validation_seeds if which == "validation" else self.test_seeds


# Version 2's thresholds: the fresh-noise rollout planner's mean return on the validation seeds
# (examples/spill_response_baselines.py --versions 2 --policies greedy rollout, horizon 10 and 2 copies
# per move), as a share of the oil rounded down to the 0.005 below. Per level name.
V2_SHARES = {"Bay-Easy": 0.540, "Bay-Easy-2Vessels": 0.765, "Bay-Hard": 0.325, "Bay-Hard-2Vessels": 0.640,
             "Gulf-Easy": 0.765, "Gulf-Easy-3Vessels": 0.940, "Gulf-Hard": 0.215, "Gulf-Hard-3Vessels": 0.800,
             "Coast-Easy-Train": 0.525, "Coast-Easy-Test": 0.535, "Coast-Hard-Train": 0.370,
             "Coast-Hard-Test": 0.385}
# The oil-mass family's, the same way, as shares of the tonnes released.
V2_SHARES.update({"Bay-Easy-Oil": 0.440, "Bay-Easy-2Vessels-Oil": 0.720, "Bay-Hard-Oil": 0.285,
                  "Bay-Hard-2Vessels-Oil": 0.630, "Gulf-Easy-Oil": 0.675, "Gulf-Easy-3Vessels-Oil": 0.905,
                  "Gulf-Hard-Oil": 0.200, "Gulf-Hard-3Vessels-Oil": 0.765})

# The oil-mass family's oil and water (oil_mass.py), per place.
OIL = dict(oil="AD01987", oil_tonnes=1.0, step_hours=1.0, wind_ms=10.0)
WATER_TEMPERATURE_C = {"Bay": 15.0, "Gulf": 25.0}


def _levels(version: int) -> dict[str, Level]:
    # Version 1's thresholds: the greedy heuristic's mean return on the validation seeds, as a share
    # of the oil rounded up to the next 5 %.
    bases = [
        # place, map, difficulty, episode length, scenario, fleet, share with 1 vessel, with the fleet
        ("Bay", "synthetic_bay", "Easy", 40, dict(number_of_sources=1, source_fuel=200, release_steps=5,
                                                  wind_strength=0.5, current_strength=0.5), 2, 0.60, 0.80),
        ("Bay", "synthetic_bay", "Hard", 60, dict(number_of_sources=2, source_fuel=300, release_steps=15,
                                                  wind_strength=1.0, current_strength=1.0), 2, 0.45, 0.70),
        ("Gulf", "gulf_of_mexico", "Easy", 80, dict(number_of_sources=1, source_fuel=300, release_steps=10,
                                                    wind_strength=0.5, current_strength=0.5, **GULF_OBSERVATION),
         3, 0.75, 0.95),
        ("Gulf", "gulf_of_mexico", "Hard", 120, dict(number_of_sources=3, source_fuel=1000, release_steps=25,
                                                     wind_strength=1.0, current_strength=1.0, **GULF_OBSERVATION),
         3, 0.25, 0.80),
    ]
    levels = {}
    for place, map_name, difficulty, steps, scenario, fleet, *shares in bases:
        for vessels, share in zip((1, fleet), shares):
            name = f"{place}-{difficulty}" + ("" if vessels == 1 else f"-{vessels}Vessels")
            charge = "net" if version == 1 else "once"
            level = Level(name, map_name, steps, share if version == 1 else V2_SHARES[name],
                          dict(vessels=vessels, end_when_ashore=True, shore_charge=charge, **scenario), version)
            levels[name] = level
    if version >= 2:
        # The oil-mass family: the same levels in tonnes of a weathering oil.
        for place, map_name, difficulty, steps, scenario, fleet, *_ in bases:
            for vessels in (1, fleet):
                name = f"{place}-{difficulty}" + ("" if vessels == 1 else f"-{vessels}Vessels") + "-Oil"
                levels[name] = Level(name, map_name, steps, V2_SHARES[name],
                                     dict(vessels=vessels, end_when_ashore=True, shore_charge="once", **scenario,
                                          **OIL, water_temperature=WATER_TEMPERATURE_C[place]), version)
        # The generalisation track: the bay's rules on real coastlines drawn per episode, a set to
        # train on and a held-out one (coastlines.py).
        for place, map_name, difficulty, steps, scenario, *_ in bases[:2]:
            for split in ("Train", "Test"):
                name = f"Coast-{difficulty}-{split}"
                levels[name] = Level(name, "coastlines", steps, V2_SHARES[name],
                                     dict(vessels=1, end_when_ashore=True, shore_charge="once",
                                          coastlines=split.lower(), **scenario), version)
    return levels


LEVELS_BY_VERSION = {version: _levels(version) for version in VERSIONS}
# The names alone are version 1's levels, as they always were; the newest are LATEST_LEVELS.
LEVELS = LEVELS_BY_VERSION[1]
LATEST_LEVELS = LEVELS_BY_VERSION[LATEST]
ALL_LEVELS = {level.key: level for levels in LEVELS_BY_VERSION.values() for level in levels.values()}


def level(name_or_id: str) -> Level:
    """A level by its name with its version ("Bay-Easy-v2"), its id ("marlinth/SpillResponse-Bay-Easy-v2")
    or its name alone ("Bay-Easy": version 1, as before versions were named)."""
    if name_or_id in LEVELS:
        return LEVELS[name_or_id]
    for candidate in ALL_LEVELS.values():
        if name_or_id in (candidate.key, candidate.id):
            return candidate
    raise ValueError(f"unknown level {name_or_id!r}; levels are {', '.join(ALL_LEVELS)}")
