"""One scenario on the simulator: its parameters and reset inputs, a run, and what a run writes.

    from marlinth_tools.scenario import Parameters, ResetInputs, build_simulator, reset_simulator"""

from .running import (
                      SIMULATOR_ERRORS,
                      Parameters,
                      ResetInputs,
                      RunResult,
                      ScenarioError,
                      build_simulator,
                      draw_seed,
                      frame_steps_for,
                      reset_simulator,
                      run_scenario,
                      shown_density,
                      simulator_on,
                      smoothing_window,
)
from .notices import NoticeCapture, capture_notices

__all__ = ["SIMULATOR_ERRORS", "NoticeCapture", "Parameters", "ResetInputs", "RunResult", "ScenarioError",
           "build_simulator", "capture_notices", "draw_seed", "frame_steps_for", "reset_simulator", "run_scenario",
           "shown_density", "simulator_on", "smoothing_window"]
