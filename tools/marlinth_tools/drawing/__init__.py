"""Pictures of runs and ensembles, drawn with matplotlib without a screen (needs the tools extra)."""
