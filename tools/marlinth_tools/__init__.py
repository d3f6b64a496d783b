"""Tools around the marlinth oil-spill simulator, one subpackage per capability: the model layer
(`model`: a spill in real units, scripted), the command line (`cli`), one scenario run in cells
(`scenario`), ensembles (`ensemble`), bundled maps (`maps`), pictures (`drawing`), longitude/latitude
and forcing files (`geo`), the oil's fate (`oil`) and reinforcement-learning environments (`envs`).

    import marlinth_tools as mt
    model = mt.SpillModel(mt.Map.read("gulf_of_mexico"))

The simulator itself is the extension module `marlinth`; this package only drives it. The names
below are imported when first used, so that `import marlinth_tools` stays light."""

__all__ = ["Map", "ModelError", "ModelWarning", "SpillModel"]


def __getattr__(name: str):
    if name in __all__:
        from . import model

        return getattr(model, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))
