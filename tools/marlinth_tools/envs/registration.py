"""The environments' Gymnasium ids: today's task and the named levels."""

from __future__ import annotations

from .levels import ALL_LEVELS

ENV_ID = "marlinth/SpillResponse-v0"
ENTRY_POINT = "marlinth_tools.envs.spill_response:SpillResponseEnv"
# gymnasium.make_vec(id, num_envs=N, vectorization_mode="vector_entry_point") steps N simulators in
# one call on threads (see vector.py).
VECTOR_ENTRY_POINT = "marlinth_tools.envs.vector:SpillResponseVectorEnv"


def register_envs() -> None:
    """Registers the ids with Gymnasium (again is harmless)."""
    from gymnasium.envs.registration import register, registry

    if ENV_ID not in registry:
        register(id=ENV_ID, entry_point=ENTRY_POINT, vector_entry_point=VECTOR_ENTRY_POINT)
    for level in ALL_LEVELS.values():
        if level.id not in registry:
            register(id=level.id, entry_point=ENTRY_POINT,
                     vector_entry_point=VECTOR_ENTRY_POINT if level.batched else None,
                     max_episode_steps=level.max_episode_steps, reward_threshold=level.reward_threshold,
                     kwargs=level.kwargs)
