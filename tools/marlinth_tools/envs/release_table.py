"""The sources' releases step by step, read from one table by every episode of the same parameters.

The sources lie far enough from the map's edge that no release falls off the map, so what they
release in a step depends only on the step count: the particles afloat, the vessels and the random
draws do not change it. A batch of episodes of the same parameters therefore shares one replay,
advanced once per new step count, instead of one replay per episode and step."""

from __future__ import annotations

import numpy as np

from ..scenario.accounting import ReleaseReplay


class ReleaseTable:
    """Row s: the fuel left, the emission budget and the particles released in all after s steps."""

    def __init__(self, params):
        self._replay = ReleaseReplay(params.dt, params.flow, params.source_fuel, params.number_of_sources)
        self.fuel = np.array([self._replay.fuel], dtype=np.int64)
        self.budget = [self._replay.budget]
        self.released = np.zeros(1, dtype=np.int64)

    def cover(self, steps: int) -> None:
        """Makes sure the table has a row for `steps` steps."""
        known = len(self.fuel) - 1
        if steps <= known:
            return
        fuel, released = self.fuel.tolist(), self.released.tolist()
        for _ in range(max(steps, 2 * known) - known):  # doubling: a long episode extends it rarely
            released.append(released[-1] + self._replay.step())
            fuel.append(self._replay.fuel)
            self.budget.append(self._replay.budget)
        self.fuel = np.array(fuel, dtype=np.int64)
        self.released = np.array(released, dtype=np.int64)
