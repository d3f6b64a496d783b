"""The batched environment as a stable-baselines3 vector environment (needs stable-baselines3).

    from stable_baselines3 import PPO
    from stable_baselines3.common.vec_env import VecMonitor
    from marlinth_tools.envs.sb3_vec_env import SB3VecEnv
    envs = VecMonitor(SB3VecEnv("marlinth/SpillResponse-Bay-Easy-v2", n_envs=8, seed=0))
    PPO("CnnPolicy", envs).learn(100_000)

SB3's own vector environments step one Gymnasium environment after another; this one steps the
batch (vector.py) on its threads and compiled kernels. It gives what `make_vec_env(env_id, n_envs,
seed)` gives, transition for transition: environment i starts from seed + i and goes on unseeded,
an episode that ends is restarted at once (SB3's convention, where the batch would restart it on
the next step), its last observation in the info's "terminal_observation", and "TimeLimit.truncated"
says whether it was cut by the time limit. `make_vec_env` also wraps each environment in a Monitor
for the episodes' statistics: wrap this one in VecMonitor for the same."""

from __future__ import annotations

import gymnasium
import numpy as np
from stable_baselines3.common.vec_env.base_vec_env import VecEnv

from .levels import level as find_level

# The numbers of the batch's infos each environment's info dict gets, as the single environment has them.
INFO_NUMBERS = ("afloat", "fuel_left", "recovered_total", "arrived_total", "released_total", "arrived", "recovered",
                "vessel_positions")


class SB3VecEnv(VecEnv):
    def __init__(self, env_id: str, n_envs: int = 8, seed: int | None = None, threads: int | None = None,
                 env_kwargs: dict | None = None):
        if not env_id.startswith("marlinth/"):
            env_id = find_level(env_id).id
        self.batch = gymnasium.make_vec(env_id, num_envs=n_envs, vectorization_mode="vector_entry_point",
                                        threads=threads, **(env_kwargs or {}))
        unwrapped = self.batch.unwrapped
        super().__init__(n_envs, unwrapped.single_observation_space, unwrapped.single_action_space)
        self._actions = None
        if seed is not None:
            self.seed(seed)

    def reset(self):
        seeds = list(self._seeds)
        observations, infos = self.batch.reset(seed=None if all(s is None for s in seeds) else
                                               [None if s is None else int(s) for s in seeds])
        self._reset_seeds()
        self._reset_options()
        self.reset_infos = self._per_environment(infos)
        return observations.copy()

    def step_async(self, actions: np.ndarray) -> None:
        self._actions = np.asarray(actions)

    def step_wait(self):
        observations, rewards, terminated, truncated, infos = self.batch.step(self._actions)
        dones = terminated | truncated
        per_environment = self._per_environment(infos)
        for i, info in enumerate(per_environment):
            info["TimeLimit.truncated"] = bool(truncated[i] and not terminated[i])
            if dones[i]:
                info["terminal_observation"] = observations[i].copy()
        if dones.any():
            self.batch.unwrapped.restart_ended()  # the new episodes' first observations, in the same rows
        return observations.copy(), rewards.astype(np.float32), dones, per_environment

    def _per_environment(self, infos: dict) -> list:
        return [{name: _plain(infos[name][i]) for name in INFO_NUMBERS if name in infos} for i in range(self.num_envs)]

    def close(self) -> None:
        self.batch.close()

    def get_attr(self, attr_name: str, indices=None) -> list:
        return [getattr(self.batch.unwrapped.envs[i], attr_name) for i in self._get_indices(indices)]

    def set_attr(self, attr_name: str, value, indices=None) -> None:
        for i in self._get_indices(indices):
            setattr(self.batch.unwrapped.envs[i], attr_name, value)

    def env_method(self, method_name: str, *method_args, indices=None, **method_kwargs) -> list:
        return [getattr(self.batch.unwrapped.envs[i], method_name)(*method_args, **method_kwargs)
                for i in self._get_indices(indices)]

    def env_is_wrapped(self, wrapper_class, indices=None) -> list:
        return [False for _ in self._get_indices(indices)]


def _plain(value):
    value = np.asarray(value)
    return value.copy() if value.ndim else value.item()
