"""Reference policies for the spill-response levels: a greedy heuristic and rollout planners.

    from marlinth_tools.envs import evaluate
    from marlinth_tools.envs.baselines import GreedyPolicy, RolloutPlanner
    evaluate(GreedyPolicy(), "Bay-Easy-v2")
    evaluate(RolloutPlanner(), "Bay-Easy-v2", processes=4)                 # fresh noise: no clairvoyance
    evaluate(RolloutPlanner(clairvoyant=True), "Bay-Easy-v2", processes=4) # exact copies: the upper reference

The greedy heuristic reads the whole map's oil, more than a level shows its agent. The planners
search on copies of the episode (cloning.py): each move tried, then greedy to a horizon; with fresh
noise (the default) the copies draw their own jitter, as an agent that cannot see the future must
plan, and with `clairvoyant=True` they are exact copies that know the real jitter to come."""

from .greedy import GreedyPolicy
from .rollout import RolloutPlanner

__all__ = ["GreedyPolicy", "RolloutPlanner"]
