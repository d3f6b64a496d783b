"""The window observations of a batch of environments of the same settings, one environment at a
time, written by a compiled kernel (`_batch_kernels`, tools/batch_kernels/windows.h) straight into
the batch's observation array, without the interpreter lock.

Every episode's unchanging layers (land, the sources, the drift) are laid out once per episode, in
the observation's dtype, in `records`: the map with the window's margin around it, one record of
all the window's layers per cell, as a window cell's pixel holds them (the oil's and the other
vessels' layers 0: the kernel writes those). The sources' layer always marks the sources; the
kernel leaves it dark once their fuel is spent. The oil is read from the simulator's density cell
by cell under the windows."""

from __future__ import annotations

import numpy as np

from ._batch_kernels import WindowsFloat32, WindowsUint8


class BatchWindows:
    def __init__(self, builders: list, vessels: np.ndarray, fuel: np.ndarray):
        first = builders[0]
        settings = first.settings
        self.builders = builders
        self.margin = first.margin
        self.high = first.high
        names = first.static_names
        self.source_layer = names.index("sources") if "sources" in names else -1
        padded = first._static.shape[1:]
        self.records = np.zeros((len(builders), *padded, len(first.layer_names)), dtype=first.dtype)
        kernel = WindowsUint8 if first.dtype == np.uint8 else WindowsFloat32
        self.first_static = first.layer_names.index(names[0])
        self.kernel = kernel(self.records, vessels, fuel, settings.view, settings.cell_pixels, settings.last,
                             self.source_layer, settings.overview)

    def start(self, i: int) -> None:
        """Takes environment i's unchanging layers (its builder has just laid them out)."""
        builder = self.builders[i]
        records = self.records[i]
        records[:, :, self.first_static:-1] = builder._static.transpose(1, 2, 0)
        if self.source_layer >= 0:
            layer = records[:, :, self.first_static + self.source_layer]
            layer[...] = 0
            sources = np.asarray(builder.task.sim.source_points)
            layer[sources[0] + self.margin, sources[1] + self.margin] = self.high

    def gather(self, i: int, density: np.ndarray | None) -> None:
        """Reads the oil under environment i's windows from its density (None: no oil afloat), for
        the next `write`."""
        self.kernel.gather(i, density)

    def write(self, share: list[int], out: np.ndarray) -> None:
        """The observations of the environments `share` into their rows of `out`; safe on a thread of
        its own for each share."""
        self.kernel.write(share, out)
