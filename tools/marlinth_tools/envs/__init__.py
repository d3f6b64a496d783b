"""Reinforcement-learning environments on the simulator (needs the rl extra: gymnasium, pettingzoo).

    import gymnasium
    env = gymnasium.make("marlinth/SpillResponse-Bay-Easy-v1")      # a named level
    env = gymnasium.make("marlinth/SpillResponse-v0", map="gulf_of_mexico", vessels=2)
    envs = gymnasium.make_vec("marlinth/SpillResponse-Bay-Easy-v1", num_envs=8,
                              vectorization_mode="vector_entry_point")  # batched, on threads

    from marlinth_tools.envs import parallel_env, aec_env, compare, evaluate
    env = parallel_env(map="gulf_of_mexico", vessels=2)   # PettingZoo, one agent per vessel
    print(evaluate(policy, "Bay-Easy"))                   # the evaluation protocol
    print(compare(evaluate(a, "Bay-Easy"), evaluate(b, "Bay-Easy")))   # paired, seed by seed

Importing this package registers the Gymnasium ids, at once if Gymnasium is imported already,
otherwise as soon as it is (so importing it never imports Gymnasium)."""

from . import gymnasium_hook
from .levels import ALL_LEVELS, LATEST_LEVELS, LEVELS, Level, level
from .registration import ENV_ID, register_envs

gymnasium_hook.install()

__all__ = ["ALL_LEVELS", "ENV_ID", "LATEST_LEVELS", "LEVELS", "Level", "SpillResponseEnv", "SpillResponseParallelEnv", "SpillResponseVectorEnv",
           "aec_env", "compare", "env", "evaluate", "level", "parallel_env", "register_envs"]

_LAZY = {
    "SpillResponseEnv": "spill_response",
    "SpillResponseParallelEnv": "parallel",
    "parallel_env": "parallel",
    "aec_env": "parallel",
    "env": "parallel",
    "SpillResponseVectorEnv": "vector",
    "evaluate": "evaluation",
    "compare": "evaluation",
    "Evaluation": "evaluation",
    "Comparison": "evaluation",
}


def __getattr__(name):
    # The environments are imported on first use, so registering (which happens whenever gymnasium
    # finds this package) does not import pettingzoo or matplotlib.
    if name in _LAZY:
        from importlib import import_module
        return getattr(import_module(f".{_LAZY[name]}", __name__), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
