"""A run's frames at the cost of its oil, not of its map: the frames kept as the cells that hold a
value (SparseFrames, and how an archive holds them), and the simulator's normalized densities worked
out for the cells near oil alone, bit for bit (NormalizedDensity).

    from marlinth_tools.frames import dense_frames
    frames = dense_frames(np.load("out/run/final_state.npz"))   # frames x x_size x y_size"""

from .normalized_density import NormalizedDensity, smoothing_kernel, smoothing_window
from .sparse_frames import SparseFrames, dense_frames, per_area

__all__ = ["NormalizedDensity", "SparseFrames", "dense_frames", "per_area", "smoothing_kernel", "smoothing_window"]
