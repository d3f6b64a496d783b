"""Reinforcement-learning environments on the simulator (needs the rl extra: gymnasium, pettingzoo).

    import gymnasium
    env = gymnasium.make("marlinth/SpillResponse-v0", map="gulf_of_mexico", vessels=2)

    from marlinth_tools.envs import parallel_env
    env = parallel_env(map="gulf_of_mexico", vessels=2)   # PettingZoo, one agent per vessel

Importing this package registers the Gymnasium id, at once if Gymnasium is imported already,
otherwise as soon as it is (so importing it never imports Gymnasium)."""

from . import gymnasium_hook
from .registration import ENV_ID, register_envs

gymnasium_hook.install()

__all__ = ["ENV_ID", "SpillResponseEnv", "SpillResponseParallelEnv", "parallel_env", "register_envs"]


def __getattr__(name):
    # The environments are imported on first use, so registering (which happens whenever gymnasium
    # finds this package) does not import pettingzoo or matplotlib.
    if name == "SpillResponseEnv":
        from .spill_response import SpillResponseEnv
        return SpillResponseEnv
    if name in ("SpillResponseParallelEnv", "parallel_env"):
        from . import parallel
        return getattr(parallel, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
