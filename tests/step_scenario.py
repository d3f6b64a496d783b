"""A scenario with every input given, built both as a simulator and as the reference model.

A reset that is given its sources, currents, wind and particles draws nothing, so the simulator's
engine stands exactly where the seed put it, and the model can start from the same seed.
"""

from dataclasses import dataclass, field

import numpy as np

import marlinth
from reference_model import Model


@dataclass
class Scenario:
    base: np.ndarray  # (x_size, y_size) cell values
    sources: np.ndarray  # (2, S) int32
    positions: np.ndarray  # (2, N) float64, every particle on the map
    wind: tuple = (0.0, 0.0)
    u: np.ndarray = None  # (y_size, x_size); zeros when None
    v: np.ndarray = None
    seed: int = 1
    params: dict = field(default_factory=dict)  # constructor keywords without the leading underscore

    def __post_init__(self):
        self.base = np.asarray(self.base, dtype=np.int32)
        x_size, y_size = self.base.shape
        self.sources = np.asarray(self.sources, dtype=np.int32).reshape(2, -1)
        self.positions = np.asarray(self.positions, dtype=np.float64).reshape(2, -1)
        zeros = np.zeros((y_size, x_size))
        self.u = zeros.copy() if self.u is None else np.asarray(self.u, dtype=np.float64)
        self.v = zeros.copy() if self.v is None else np.asarray(self.v, dtype=np.float64)
        self.params = {"dt": 1.0, "kw": 0.5, "kc": 1.0, "gamma": 1.0, "flow": 1.0,
                       "max_contamination_value": 5, "source_fuel": 100, **self.params}

    def simulator(self):
        keywords = {"_" + name: value for name, value in self.params.items()}
        sim = marlinth.marlinth(self.base, _number_of_sources=self.sources.shape[1], _random_seed=self.seed,
                                **keywords)
        sim.reset(self.seed, self.sources, self.v, self.u, np.asarray(self.wind, dtype=np.float64), self.positions)
        return sim

    def model(self, **state):
        return Model(self.base, seed=self.seed, sources=self.sources, u=self.u, v=self.v, wind=self.wind,
                     positions=self.positions, **self.params, **state)


def notices(capfd):
    """The lines written to the process's standard output since the last call."""
    return capfd.readouterr().out.splitlines()
