"""The release replay behind the exact counts, against a literal loop of the release rule in which
any attempt may fall off the map: given only how many fell off in each step, the replay must find
how many particles each step released."""

import random

import numpy as np
from hypothesis import given
from hypothesis import strategies as st

from hypothesis_profile import fuzz_settings
from marlinth_tools.scenario.accounting import ReleaseReplay


def f32(value):
    return float(np.float32(value))


class LiteralRelease:
    """The release phase as the simulator runs it, with `falls_off()` deciding each attempt."""

    def __init__(self, dt, flow, fuel, sources, hopeless, falls_off):
        self.dt, self.flow, self.fuel, self.sources, self.hopeless = dt, flow, fuel, sources, hopeless
        self.falls_off = falls_off
        self.budget = 0.0

    def step(self):
        released = off_map = 0
        gave_up = False
        for _ in range(self.sources):
            if self.fuel <= 0:
                continue
            self.budget = f32(self.budget + self.flow)
            while self.budget * self.dt > 1.0 and self.fuel > 0:
                if self.falls_off():
                    off_map += 1
                    before = self.budget
                    self.budget = f32(self.budget - 1.0)
                    if (self.budget == before or not self.dt > 0.0) and self.hopeless:
                        gave_up = True
                        break
                    continue
                self.fuel -= 1
                released += 1
                self.budget = f32(self.budget - 1.0)
        return released, off_map, gave_up


@fuzz_settings(300)
@given(dt=st.sampled_from([0.1, 0.7, 1.0, 10.0, 1e6, 0.0, -1.0]) | st.floats(0.05, 20.0),
       flow=st.sampled_from([0.5, 2.5, 7.3, 50.0, 1.7e7, 3e7, 1e30, -3.0]) | st.floats(0.0, 120.0),
       fuel=st.integers(0, 300), sources=st.integers(0, 4), steps=st.integers(1, 8),
       hopeless=st.booleans(), share_off=st.floats(0.0, 0.9), seed=st.integers(0, 2**32 - 1))
def test_replay_finds_every_steps_releases_from_its_off_map_count(dt, flow, fuel, sources, steps, hopeless,
                                                                   share_off, seed):
    draws = random.Random(seed)
    literal = LiteralRelease(dt, flow, fuel, sources, hopeless, lambda: draws.random() < share_off)
    replay = ReleaseReplay(dt, flow, fuel, sources, hopeless=hopeless)
    for _ in range(steps):
        released, off_map, gave_up = literal.step()
        found = replay.step(off_map)
        if found is None:
            # Only a give-up after an attempt off the map hides the releases.
            assert gave_up
            return
        assert found == released
        assert replay.fuel == literal.fuel


def test_a_budget_far_above_the_fuel_costs_no_loop_per_attempt():
    # Millions of attempts a step are jumped over, not counted one by one. The first source spends
    # the budget from 1e7 down to 1 (1 * dt is not above 1); the others start from 1e7 + 1.
    replay = ReleaseReplay(dt=1.0, flow=1e7, fuel=2**31 - 1, number_of_sources=3)
    assert replay.step(5) == 9_999_999 + 2 * 10_000_000 - 5
