"""A run as its pictures show it: `SpillFrames`, a small plain structure of NumPy arrays that the
PNG, the GIF and the interactive map are drawn from.

A run's dataset (see dataset_frames), a prepared run's record (see record_frames) and a command-line
run in cells (see result_frames) are each turned into one, so that every picture is drawn the same
way whatever the run came from, and drawing needs neither xarray nor the model.

Positions are in cells, as the simulator keeps them (row 0 x, row 1 y; x the map's row, growing
southward on a georeferenced map); the georeference, when there is one, turns them into longitude
and latitude."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from ..frames import SparseFrames
from ..geo import Georeference


@dataclass(frozen=True, eq=False)
class SpillFrames:
    """Every output time (frame) of one run, in the units the pictures show."""

    name: str                             # the map's name, in every title
    grid: np.ndarray                      # cell values, x_size x y_size; 1 is water, anything else land
    georeference: Georeference | None     # None: the map is drawn in cells
    steps: np.ndarray                     # int, per frame: model steps since the start
    oil: np.ndarray | SparseFrames        # frames x x_size x y_size, in `oil_unit`: whole, or the cells with oil
    oil_unit: str                         # "particles per km²", "t per km²", "m3 per km²", "particles per cell"
    afloat: np.ndarray                    # int, per frame: particles afloat
    stranded: np.ndarray | None = None    # int, per frame: particles stranded so far (None: the coast does not strand)
    stranded_positions: np.ndarray | None = None  # 2 x K cells, where each stranded particle stopped
    stranded_steps: np.ndarray | None = None      # K: the step at which each stranded
    particles: list[np.ndarray] | None = None     # per frame, 2 x N cells of the particles afloat (None: not kept)
    particle_ids: list[np.ndarray] | None = None  # per frame, the ids of those particles
    sources: np.ndarray | None = None     # 2 x S cells: the sources (exact points, or cells' corners)
    source_cells: bool = False            # sources are cells (drawn at their centres), not exact points
    winds: np.ndarray | None = None       # frames x 2: (east, north) m/s in real units; the module's wind in cells
    wind_note: str = ""                   # how the wind was taken ("mean over the water")
    current_ms: tuple[np.ndarray, np.ndarray] | None = None  # real units: (east, north) m/s, x_size x y_size
    current_note: str = ""                # when the currents drawn hold
    start: np.datetime64 | None = None    # model time of the start (real units)
    step_seconds: float | None = None     # real units: a step, negative running backwards
    dt: float | None = None               # cell units: the module's dt, kw and kc
    kw: float | None = None
    kc: float | None = None
    u: np.ndarray | None = None           # cell units: the current fields, y_size x x_size
    v: np.ndarray | None = None
    per_particle: tuple[float, str] | None = None  # the oil of one particle and its unit ("t", "m3")
    smoothed: bool = False                # cell units: the oil is the smoothed density
    visible: float = 0.0                  # less oil than this is not drawn (0: any oil is)

    def __post_init__(self):
        frames = len(self.steps)
        if frames < 1:
            raise ValueError("a run to draw needs at least one frame")
        shape = (len(self.oil), *self.oil.shape) if isinstance(self.oil, SparseFrames) else np.shape(self.oil)
        if shape != (frames, *np.shape(self.grid)):
            raise ValueError(f"the oil of {frames} frames must be {frames} x {np.shape(self.grid)}, got {shape}")

    @property
    def frames(self) -> int:
        return len(self.steps)

    def oil_at(self, frame: int) -> np.ndarray:
        """The oil of one frame, x_size x y_size, whichever way the frames are kept."""
        if isinstance(self.oil, SparseFrames):
            return self.oil.dense(frame)
        return np.asarray(self.oil[frame])

    @property
    def in_real_units(self) -> bool:
        return self.step_seconds is not None

    def stranded_by(self, frame: int) -> np.ndarray:
        """Positions (2 x K cells) of the particles stranded up to and including `frame`."""
        if self.stranded_positions is None:
            return np.zeros((2, 0))
        return self.stranded_positions.reshape(2, -1)[:, self.stranded_steps <= self.steps[frame]]

    def time_of(self, frame: int) -> np.datetime64 | None:
        if self.step_seconds is None or self.start is None:
            return None
        seconds = int(round(float(self.steps[frame]) * self.step_seconds))
        return np.datetime64(self.start, "s") + np.timedelta64(seconds, "s")


def spill_frames(run) -> SpillFrames:
    """`run` as a SpillFrames: a run's dataset (what `SpillModel.run` returns, or run.nc opened with
    xarray), a prepared run that has been simulated, or a SpillFrames already."""
    if isinstance(run, SpillFrames):
        return run
    if hasattr(run, "data_vars"):
        from .dataset_frames import frames_of_dataset

        return frames_of_dataset(run)
    if getattr(run, "record", None) is not None and getattr(run, "context", None) is not None:
        from .record_frames import frames_of_record

        return frames_of_record(run.record, run.context)
    raise TypeError(f"cannot draw a {type(run).__name__}: give a run's dataset (xarray.Dataset), a prepared run "
                    "once simulated, or SpillFrames")
