"""The evaluation protocol: a policy's return on a level's fixed seeds, with its uncertainty, and
the paired comparison of two policies on the same seeds.

    from marlinth_tools.envs import compare, evaluate
    a = evaluate(policy, "Bay-Easy", episodes=100)     # the validation seeds
    b = evaluate(other, "Bay-Easy", episodes=100)
    print(a)             # mean ± standard error [95 % bootstrap interval]
    print(compare(a, b)) # paired mean difference [95 % bootstrap interval], wins / ties / losses

Episode i runs on seed i of the chosen set (the first `episodes` of them): the level's public
validation seeds, or with `seeds="test"` its test seeds, kept for published tables. Two policies
therefore meet the same episodes, and `compare` sets their returns against each other seed by
seed: the spread between episodes (a standard deviation of 30-60 on the bay) cancels, so a paired
difference is far sharper than two intervals side by side. A figure is reproduced anywhere: the
episodes' draws and the bootstrap's resampling both come from portable streams (portable.py)."""

from __future__ import annotations

import inspect
import math
from dataclasses import dataclass

import numpy as np

from .levels import level as find_level
from .portable import bit_stream, draw_below, draws_below

BOOTSTRAP_RESAMPLES = 10_000
BOOTSTRAP_SEED = 20_260_101


@dataclass(frozen=True)
class Evaluation:
    level: str
    returns: np.ndarray        # one per episode, in the order of `seeds`
    seeds: tuple
    mean: float
    standard_error: float
    interval: tuple           # the 95 % bootstrap interval of the mean (percentile method)

    def __str__(self) -> str:
        low, high = self.interval
        return (f"{self.mean:.1f} ± {self.standard_error:.1f} [{low:.1f}, {high:.1f}] "
                f"over {len(self.returns)} episodes of {self.level}")


@dataclass(frozen=True)
class Comparison:
    """Policy a against policy b on the same episodes: the differences a - b seed by seed."""

    level: str
    differences: np.ndarray
    seeds: tuple
    mean: float                # the mean paired difference
    standard_error: float
    interval: tuple            # its 95 % bootstrap interval (the episodes resampled as pairs)
    wins: int                  # episodes where a returned more than b
    ties: int
    losses: int

    def __str__(self) -> str:
        low, high = self.interval
        return (f"{self.mean:+.1f} ± {self.standard_error:.1f} [{low:+.1f}, {high:+.1f}], "
                f"{self.wins} wins, {self.ties} ties, {self.losses} losses over {len(self.differences)} "
                f"paired episodes of {self.level}")


def _seed_range(seeds: tuple) -> str:
    return f"{seeds[0]}..{seeds[-1]} ({len(seeds)})" if seeds else "none"


def _mean_error_interval(values: np.ndarray) -> tuple[float, float, tuple]:
    n = len(values)
    mean = float(values.mean())
    error = float(values.std(ddof=1) / math.sqrt(n)) if n > 1 else math.nan
    indices = draws_below(bit_stream(BOOTSTRAP_SEED), n, BOOTSTRAP_RESAMPLES * n).reshape(BOOTSTRAP_RESAMPLES, n)
    means = values[indices].mean(axis=1)
    low, high = np.percentile(means, [2.5, 97.5])
    return mean, error, (float(low), float(high))


def summarize(returns, level_id: str = "", seeds: tuple = ()) -> Evaluation:
    """Mean, standard error and the 95 % bootstrap interval of episode returns."""
    returns = np.asarray(returns, dtype=np.float64)
    if len(returns) == 0:
        raise ValueError("no returns to summarize")
    mean, error, interval = _mean_error_interval(returns)
    return Evaluation(level_id, returns, tuple(seeds), mean, error, interval)


def compare(a: Evaluation, b: Evaluation) -> Comparison:
    """The paired comparison of two evaluations of one level on the same seeds: the mean of the
    differences a - b episode by episode, its bootstrap interval, and how often a won, tied, lost."""
    if a.level != b.level or a.seeds != b.seeds or len(a.returns) != len(b.returns):
        raise ValueError(f"compare needs two evaluations of one level on the same seeds, got {a.level} on "
                         f"seeds {_seed_range(a.seeds)} and {b.level} on seeds {_seed_range(b.seeds)}")
    differences = np.asarray(a.returns, dtype=np.float64) - np.asarray(b.returns, dtype=np.float64)
    mean, error, interval = _mean_error_interval(differences)
    return Comparison(a.level, differences, a.seeds, mean, error, interval, int(np.count_nonzero(differences > 0)),
                      int(np.count_nonzero(differences == 0)), int(np.count_nonzero(differences < 0)))


class RandomPolicy:
    """Uniformly random moves from a portable stream, the same on every machine."""

    def __init__(self, action_space, seed: int = 0):
        self.nvec = np.atleast_1d(action_space.nvec if hasattr(action_space, "nvec") else action_space.n).tolist()
        self.multi = hasattr(action_space, "nvec")
        self.bits = bit_stream(seed)

    def __call__(self, observation):
        moves = np.array([draw_below(self.bits, n) for n in self.nvec], dtype=np.int64)
        return moves if self.multi else int(moves[0])


def _start_episode(policy, seed: int) -> None:
    """Tells the policy an episode begins, with its seed if its start_episode takes one."""
    try:
        parameters = inspect.signature(policy.start_episode).parameters
    except (TypeError, ValueError):
        parameters = {}
    if parameters:
        policy.start_episode(seed)
    else:
        policy.start_episode()


def _act(policy, observation):
    if hasattr(policy, "predict"):  # a stable-baselines3 model
        action, _ = policy.predict(observation, deterministic=True)
        return action
    return policy(observation)


def evaluate(policy, level: str, episodes: int | None = None, *, seeds: str = "validation", processes: int = 1,
             **overrides) -> Evaluation:
    """Runs `policy` (a function of the observation returning the action, a model with SB3's
    `predict`, or "random") on the level's first `episodes` evaluation seeds (all of them by
    default). A policy with a `bind(env)` method gets the environment first (a heuristic that reads
    more than the observation, such as the greedy baseline, says so there); one with a
    `start_episode()` method is told when each episode begins (a policy with a memory, such as one
    that stacks the last frames, clears it there). Keyword
    `overrides` change the level's environment arguments, for studies beside the protocol; a
    published figure uses none. `seeds`: "validation" (the public seeds) or "test" (the seeds of
    the published table; choose nothing by them). `processes` > 1 runs the episodes in that many
    processes (the policy must pickle; each process gets a copy), with the same returns as one."""
    chosen = find_level(level)
    seeds = chosen.seeds(seeds)
    if episodes is not None:
        if not 1 <= episodes <= len(seeds):
            raise ValueError(f"episodes must be from 1 to {len(seeds)}, got {episodes}")
        seeds = seeds[:episodes]
    if isinstance(processes, bool) or not isinstance(processes, int) or processes < 1:
        raise ValueError(f"processes must be a whole number of at least 1, got {processes!r}")
    if processes == 1:
        returns = episode_returns(policy, chosen.id, seeds, overrides)
    else:
        import concurrent.futures
        import multiprocessing

        # Spawned, not forked: a forked copy of a process with threads (a batch's) may hang.
        chunks = [seeds[k::processes] for k in range(processes) if seeds[k::processes]]
        with concurrent.futures.ProcessPoolExecutor(len(chunks), mp_context=multiprocessing.get_context("spawn")) as pool:
            parts = list(pool.map(episode_returns, [policy] * len(chunks), [chosen.id] * len(chunks), chunks,
                                  [overrides] * len(chunks)))
        by_seed = {seed: value for chunk, part in zip(chunks, parts) for seed, value in zip(chunk, part)}
        returns = [by_seed[seed] for seed in seeds]
    return summarize(returns, chosen.id, seeds)


def episode_returns(policy, level_id: str, seeds, overrides: dict) -> list:
    """The returns of `policy` on the episodes of these seeds, one after the other."""
    import gymnasium

    chosen = find_level(level_id)
    env = gymnasium.make(chosen.id, **overrides)
    if isinstance(policy, str):
        if policy != "random":
            raise ValueError(f"the one policy given by name is 'random', got {policy!r}")
        policy = RandomPolicy(env.action_space)
    if hasattr(policy, "bind"):
        policy.bind(env)
    returns = []
    try:
        for seed in seeds:
            observation, _ = env.reset(seed=seed)
            if hasattr(policy, "start_episode"):
                _start_episode(policy, seed)
            total, done = 0.0, False
            while not done:
                observation, reward, terminated, truncated, _ = env.step(_act(policy, observation))
                total += float(reward)
                done = terminated or truncated
            returns.append(total)
    finally:
        env.close()
    return returns
