"""Registers the environment's id with Gymnasium as soon as Gymnasium is imported.

Gymnasium 1.x no longer reads plugin entry points, so without help `gymnasium.make(
"marlinth/SpillResponse-v0")` would find the id only after `import marlinth_tools.envs`. The
installed `marlinth_gymnasium.pth` imports this package at interpreter start, which calls
`install()`: when Gymnasium is not imported yet, a finder on `sys.meta_path` waits for its registry
(the package `gymnasium.envs`), lets the usual finders load it and registers the id right after,
then steps aside. Gymnasium is never imported at start, so a program that does not use it pays
only for importing these few lines."""

from __future__ import annotations

import sys

_WATCHED = "gymnasium.envs"


class _RegisterAfterGymnasium:
    def find_spec(self, name, path, target=None):
        if name != _WATCHED:
            return None
        sys.meta_path.remove(self)
        for finder in sys.meta_path:
            module_spec = finder.find_spec(name, path, target) if hasattr(finder, "find_spec") else None
            if module_spec is not None:
                break
        else:
            return None
        loader = module_spec.loader
        original = loader.exec_module

        def exec_then_register(module):
            original(module)
            try:
                from .registration import register_envs
                register_envs()
            except Exception:  # noqa: BLE001  a broken install must never break Gymnasium itself
                pass
        loader.exec_module = exec_then_register
        return module_spec


def install() -> None:
    if _WATCHED in sys.modules:
        from .registration import register_envs
        register_envs()
        return
    if not any(isinstance(finder, _RegisterAfterGymnasium) for finder in sys.meta_path):
        sys.meta_path.insert(0, _RegisterAfterGymnasium())
