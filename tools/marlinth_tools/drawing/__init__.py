"""Pictures of runs and ensembles, drawn with matplotlib without a screen (needs the tools extra)."""


def __getattr__(name):
    # drawing.budget(ds, path), the budget picture of a run dataset, loaded (with matplotlib) when asked for.
    if name == "budget":
        from .budget_picture import budget

        return budget
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
