"""Rollout planners: every move tried on copies of the episode, each copy then played by the greedy
heuristic to a horizon; the move of the best mean return is taken.

With fresh noise (the default) the copies are reseeded (cloning.py): they keep the episode's state
and draw their own jitter, as any agent that cannot see the future must plan; `samples` copies per
move, the same fresh seeds for every move of a decision (so the moves are compared on the same
noise). With `clairvoyant=True` the copies are exact and know the real jitter to come: the upper
reference a policy cannot reach without that knowledge.

A fleet chooses vessel by vessel: vessel k tries its moves with the moves already chosen for the
vessels before it and greedy's for those after it. Ties go to greedy's own move, then to the lowest
move. The fresh seeds come from the planner's seed, the episode's seed (which the evaluation gives
`start_episode`) and the step, so a figure is the same however the episodes are split among
processes."""

from __future__ import annotations

import numpy as np

from ..cloning import restore_task
from ..portable import draw_below
from .greedy import GreedyPolicy


class RolloutPlanner:
    def __init__(self, horizon: int = 10, samples: int = 2, clairvoyant: bool = False, seed: int = 0):
        for name, value, low in (("horizon", horizon, 1), ("samples", samples, 1), ("seed", seed, 0)):
            if isinstance(value, bool) or not isinstance(value, int) or value < low:
                raise ValueError(f"{name} must be a whole number of at least {low}, got {value!r}")
        self.horizon = horizon
        self.samples = 1 if clairvoyant else samples  # exact copies all play out alike
        self.clairvoyant = clairvoyant
        self.seed = seed
        self.episode = 0

    def bind(self, env) -> None:
        self.env = env.unwrapped
        self.greedy = GreedyPolicy()
        self.greedy.use(self.env.task)
        # The copies are played on a task of their own, without observations.
        self.scratch = self.env.clone().task
        self.playout = GreedyPolicy()
        self.playout.use(self.scratch)

    def start_episode(self, seed: int | None = None) -> None:
        self.episode = self.episode + 1 if seed is None else seed

    def __call__(self, observation) -> np.ndarray:
        task = self.env.task
        state = self.env.get_state()
        actions = self.greedy.act_on_task()
        suggested = actions.copy()
        seeds = [self._fresh_seed(task.steps, c) for c in range(self.samples)]
        for k in range(len(actions)):
            scores = np.empty(len(task.moves))
            for move in range(len(task.moves)):
                trial = actions.copy()
                trial[k] = move
                scores[move] = sum(self._play(state, trial, seed) for seed in seeds) / len(seeds)
            best = np.flatnonzero(scores == scores.max())
            actions[k] = suggested[k] if suggested[k] in best else best[0]
        return actions

    def _fresh_seed(self, step: int, sample: int) -> int | None:
        if self.clairvoyant:
            return None
        words = np.random.PCG64(np.random.SeedSequence([self.seed, self.episode, step, sample]))
        return draw_below(words, 2**62)

    def _play(self, state: dict, first: np.ndarray, seed: int | None) -> float:
        task = self.scratch
        restore_task(task, state, seed)
        total, actions = 0.0, first
        for _ in range(self.horizon):
            outcome = task.advance(actions)
            total += outcome.reward
            if outcome.terminated or outcome.truncated:
                break
            actions = self.playout.act_on_task()
        return total
