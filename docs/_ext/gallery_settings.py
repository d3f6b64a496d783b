"""What the gallery's examples run with at build time: small settings, so that the build takes minutes."""

from pathlib import Path

# Examples run at build time, with their arguments. The others are shown but not run: they train for
# hours (spill_response_ppo.py) or need forcing files and a land mask of their own.
QUICK_ARGUMENTS = {
    "minimal_run.py": [],
    "scripted_spill.py": [],
    "rl_style_loop.py": [],
    "threaded_simulators.py": [],
    "run_spill.py": ["--steps", "30"],
    "spill_response_baselines.py": ["--levels", "Bay-Easy", "--episodes", "2"],
}


def example_arguments(_gallery_conf, script_vars):
    """sphinx-gallery's reset_argv: the command-line arguments of one example."""
    return list(QUICK_ARGUMENTS.get(Path(script_vars["src_file"]).name, []))
