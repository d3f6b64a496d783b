"""The environment's Gymnasium id."""

from __future__ import annotations

ENV_ID = "marlinth/SpillResponse-v0"
ENTRY_POINT = "marlinth_tools.envs.spill_response:SpillResponseEnv"


def register_envs() -> None:
    """Registers the id with Gymnasium (again is harmless)."""
    from gymnasium.envs.registration import register, registry

    if ENV_ID not in registry:
        register(id=ENV_ID, entry_point=ENTRY_POINT)
