"""The spill-response task's step for a batch of episodes of the same settings and map, done with
whole-array operations across the batch (all vessels moved at once, the particles of all
simulators swept and counted together), so that the Python per episode and step is a few calls on
its simulator. It gives exactly what `SpillResponseTask.advance` gives episode by episode.

A step is split where the simulators work, so that the caller can run those calls (which release
the interpreter lock) on threads: `move`, then every simulator listed by `stepping` steps, then
`recover`, then the particles recovered leave the simulators listed in `removals` (see
`removal.py`). Between `adopt` (after a task started its episode) and `sync`, the batch's arrays
hold the episode; the tasks hold only their simulators."""

from __future__ import annotations

import numpy as np

from .release_table import ReleaseTable

# The most entries (map cells x cells of a sweep) of the table of every cell's sweep.
SWEEP_TABLE_LIMIT = 2**22


class BatchTask:
    def __init__(self, tasks: list):
        first = tasks[0]
        self.tasks = tasks
        self.settings = s = first.settings
        count, vessels = len(tasks), s.vessels
        self.moves = first.moves
        # Water with a border of land: a vessel one cell off the map stands on "land" and stops.
        self.water = np.pad(first.water, 1, constant_values=False)
        self.coastal = first.coastal.T.ravel()               # by flat index, see `_flat`
        self.y_size = first.y_size
        self.releases = ReleaseTable(first.params)
        self.vessels = np.zeros((count, vessels, 2), dtype=np.int64)
        self.steps = np.zeros(count, dtype=np.int64)
        self.emptied = np.zeros(count, dtype=np.bool_)
        self.particles = np.zeros(count, dtype=np.int64)       # the simulator's particle count
        self.coastal_before = np.zeros(count, dtype=np.int64)
        self.recovered_total = np.zeros(count, dtype=np.int64)
        self.arrived_total = np.zeros(count, dtype=np.int64)
        # The last step's outcome, one row per episode.
        self.recovered = np.zeros((count, vessels), dtype=np.int64)
        self.arrived = np.zeros(count, dtype=np.int64)
        self.rewards = np.zeros(count, dtype=np.float64)
        self.terminated = np.zeros(count, dtype=np.bool_)
        self.truncated = np.zeros(count, dtype=np.bool_)
        self.removals: dict[int, np.ndarray] = {}           # episode -> the particles it keeps
        self.most_steps = 0
        # The cells read from every simulator's particle counts (its `density` view, kept per
        # episode) after its step: the coastal cells, then every vessel's sweep. The coast's load and
        # whether any oil lies in a sweep come from these: only an episode with oil in a sweep needs
        # its particles' positions.
        self.x_size = first.x_size
        coast_x, coast_y = np.nonzero(first.coastal)
        self.coast = len(coast_x)
        # A sweep reaching further than the map is as wide as it: the same cells of the map.
        r = min(s.sweep_radius, self.x_size + self.y_size)
        dx, dy = np.meshgrid(np.arange(-r, r + 1), np.arange(-r, r + 1), indexing="ij")
        in_shape = (np.abs(dx) <= r) & (np.abs(dy) <= r) if s.sweep_shape == "square" else dx * dx + dy * dy <= r * r
        self.sweep_offsets = np.stack([dx[in_shape], dy[in_shape]])               # (2, cells of a sweep)
        sweep = self.sweep_offsets.shape[1]
        # For every cell a vessel can be on: the flat index of each cell of its sweep (0 off the
        # map) and whether that cell lies on the map, looked up at every step.
        # Wide sweeps on large maps would make that table too large: then computed at every step.
        self.sweep_cells = None
        if self.x_size * self.y_size * sweep <= SWEEP_TABLE_LIMIT:
            x, y = np.nonzero(np.ones_like(first.water))
            self.sweep_on_map, self.sweep_cells = self._sweeps(x, y)
        self.cells = np.zeros((count, self.coast + vessels * sweep), dtype=np.int64)
        self.cells[:, :self.coast] = self._flat(coast_x, coast_y)
        self.on_map = np.zeros((count, vessels * sweep), dtype=np.bool_)
        self.moving_actions = np.any(self.moves != 0, axis=1)
        self.counts = np.zeros((count, self.cells.shape[1]), dtype=np.int32)
        # For the particles: 1 on the cells some vessel sweeps; the last column stands for every
        # cell off the map. Cleared again after every use.
        self.labels = np.zeros((count, self.x_size * self.y_size + 1), dtype=np.bool_)
        self._row_index = np.arange(count)[:, None]
        self.densities: list = [None] * count
        self.positions: list = [None] * count                # each simulator's particles after its step

    # Episodes -------------------------------------------------------------------------------------

    def _flat(self, x, y):
        # The `density` view is (x_size, y_size) in column order: its transpose's rows are flat.
        return y * self.x_size + x

    def adopt(self, i: int) -> None:
        """Takes over episode i from its task, which has just started it."""
        task = self.tasks[i]
        density = task.sim.density
        flat = density.T.reshape(-1)
        if not np.shares_memory(flat, density):  # pragma: no cover - the module's views are in column order
            raise RuntimeError("the simulator's density is not laid out in column order")
        self.densities[i] = flat
        self.vessels[i] = task.vessels
        self.steps[i] = task.steps
        self.emptied[i] = task.emptied
        self.particles[i] = task._afloat
        self.coastal_before[i] = task.coastal_before
        self.recovered_total[i] = task.recovered_total
        self.arrived_total[i] = task.arrived_total

    def sync(self, i: int) -> None:
        """Hands episode i back to its task, as its own steps would have left it."""
        task, steps = self.tasks[i], int(self.steps[i])
        task.vessels = self.vessels[i].copy()
        task.steps = steps
        task.emptied = bool(self.emptied[i])
        task._afloat = int(self.particles[i])
        task.coastal_before = int(self.coastal_before[i])
        task.recovered_total = int(self.recovered_total[i])
        task.arrived_total = int(self.arrived_total[i])
        task.released_total = int(self.releases.released[steps])
        task.replay.fuel = int(self.releases.fuel[steps])
        task.replay.budget = self.releases.budget[steps]

    @property
    def afloat(self) -> np.ndarray:
        return np.where(self.emptied, 0, self.particles)

    @property
    def fuel_left(self) -> np.ndarray:
        return self.releases.fuel[self.steps]

    @property
    def released_total(self) -> np.ndarray:
        return self.releases.released[self.steps]

    # One step -------------------------------------------------------------------------------------

    def move(self, actions: np.ndarray, going: np.ndarray) -> None:
        """Every vessel of the episodes where `going` goes up to `vessel_speed` cells in its
        action's direction, one cell at a time, stopping before land or the map's edge."""
        step = self.moves[actions]                                      # (batch, vessel, 2)
        moving = self.moving_actions[actions]
        moving &= going[:, None]
        positions = self.vessels
        for _ in range(self.settings.vessel_speed):
            ahead = positions + step
            moving &= self.water[ahead[..., 0] + 1, ahead[..., 1] + 1]
            positions += step * moving[..., None]
        # The cells of every vessel's sweep, for `step_one` to read (those off the map read cell 0
        # and do not count).
        if self.sweep_cells is not None:
            at = positions[..., 0] * self.y_size + positions[..., 1]
            on_map, cells = self.sweep_on_map[at], self.sweep_cells[at]
        else:
            on_map, cells = self._sweeps(positions[..., 0], positions[..., 1])
        self.cells[:, self.coast:] = cells.reshape(len(positions), -1)
        self.on_map[...] = on_map.reshape(len(positions), -1)

    def _sweeps(self, x: np.ndarray, y: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """For vessels on cells (x, y): whether each cell of their sweeps lies on the map, and its
        flat index (0 off the map), along a last axis."""
        around_x = x[..., None] + self.sweep_offsets[0]
        around_y = y[..., None] + self.sweep_offsets[1]
        on_map = (around_x >= 0) & (around_x < self.x_size) & (around_y >= 0) & (around_y < self.y_size)
        return on_map, np.where(on_map, self._flat(around_x, around_y), 0)

    def stepping(self, going: np.ndarray) -> np.ndarray:
        """The episodes whose simulator steps: those going on that still have oil to simulate."""
        return np.flatnonzero(going & ~self.emptied)

    def step_one(self, i: int) -> None:
        """Steps episode i's simulator and reads its particle counts on the coast and the sweeps
        (one of the `stepping` episodes, after `move`; safe on a thread of its own)."""
        sim = self.tasks[i].sim
        sim.step()
        self.densities[i].take(self.cells[i], out=self.counts[i])
        positions = sim.contamination_position
        self.positions[i] = positions
        self.particles[i] = positions.shape[1]

    def recover(self, going: np.ndarray) -> None:
        """After the simulators stepped: the vessels recover, the coast is charged, the episodes end.
        Fills the outcome rows of the episodes going on (the others get an empty outcome) and
        `removals`, the particles each simulator keeps, to be put back by the caller."""
        s = self.settings
        live = self.stepping(going)
        self.steps[going] += 1
        self.most_steps += 1                    # an upper bound of self.steps, cheaper than its max
        self.releases.cover(self.most_steps)
        fuel = self.releases.fuel[self.steps]
        self.recovered[...] = 0
        self.arrived[...] = 0
        self.removals = {}
        if len(live):
            counts = self.counts[live]
            load = counts[:, :self.coast].sum(axis=1, dtype=np.int64)
            self.arrived[live] = np.maximum(0, load - self.coastal_before[live])
            swept = (counts[:, self.coast:] * self.on_map[live]).any(axis=1)
            self.coastal_before[live] = load
            if s.recovery_capacity > 0 and swept.any():
                self._recover(live[swept], fuel[live[swept]] > 0)
        totals = self.recovered.sum(axis=1)
        self.recovered_total += totals
        self.arrived_total += self.arrived
        self.rewards[...] = totals.astype(np.float64) - s.shoreline_penalty * self.arrived.astype(np.float64)
        afloat = self.afloat
        ended = afloat == 0
        if s.end_when_ashore:
            # Every particle left lies on a coastal cell: coastal_before counts them.
            ended |= self.coastal_before == afloat
        self.terminated[...] = (fuel == 0) & ended
        self.truncated[...] = ~self.terminated & (self.steps >= s.max_steps)
        idle = ~going
        self.rewards[idle] = 0.0
        self.terminated[idle] = self.truncated[idle] = False

    def _recover(self, live: np.ndarray, releasing: np.ndarray) -> None:
        """The vessels of the episodes `live` (each with oil in a sweep) take their particles.

        Only the particles in some sweep are looked at one by one: a particle's cell is looked up
        in its episode's marks of the swept cells."""
        s, vessels, rows = self.settings, self.settings.vessels, len(live)
        positions = [self.positions[i] for i in live.tolist()]
        counts = self.particles[live]
        everything = np.concatenate(positions, axis=1) if rows > 1 else np.asarray(positions[0])
        cells = everything.astype(np.int64)                   # truncated toward zero, as a cell is
        flat = self._flat(cells[0], cells[1])
        episode = np.repeat(np.arange(rows), counts)           # each particle's row in `live`
        sweeps = np.where(self.on_map[live], self.cells[live, self.coast:], self.labels.shape[1] - 1)
        labels = self.labels[:rows]
        labels[self._row_index[:rows], sweeps] = True
        swept = np.flatnonzero(labels[episode, flat])         # in column order, episode by episode
        labels[self._row_index[:rows], sweeps] = False
        row = episode[swept]
        first = np.searchsorted(row, np.arange(rows))          # each episode's first swept particle
        # Which vessels sweep each of those particles (vessels x swept particles).
        offset = cells[:, swept][:, None, :] - self.vessels[live][row].transpose(2, 1, 0)
        if s.sweep_shape == "square":
            inside = np.all(np.abs(offset) <= s.sweep_radius, axis=0)
        else:
            inside = (offset * offset).sum(axis=0) <= s.sweep_radius * s.sweep_radius
        # Vessel 0 first, then 1 on what is left, ...: each takes the first `recovery_capacity`
        # particles of its sweep in its simulator's column order.
        owner = np.full(len(swept), -1, dtype=np.int64)
        for k in range(vessels):
            candidates = inside[k] & (owner < 0)
            rank = np.cumsum(candidates)
            rank -= np.concatenate(([0], rank))[first][row]
            owner[candidates & (rank <= s.recovery_capacity)] = k
        taken = owner >= 0
        taken_count = np.bincount(row[taken], minlength=rows)
        every = (taken_count == counts) & (counts > 0)
        keep_one = every & releasing
        if keep_one.any():
            # The sources will release again, so the simulator must go on, and a reset without
            # particles would put new ones on the sources: the last particle taken stays (every
            # particle of such an episode was swept, so its last is its last swept one).
            last = np.searchsorted(row, np.flatnonzero(keep_one), side="right") - 1
            owner[last] = -1
            taken[last] = False
            taken_count[keep_one] -= 1
            every &= ~keep_one
        self.emptied[live[every]] = True
        removing = (taken_count > 0) & ~every
        if removing.any():
            keep = np.ones(len(flat), dtype=np.bool_)
            keep[swept[taken]] = False
            kept = everything[:, keep]
            kept_ends = np.cumsum(counts - taken_count)
            kept_starts = kept_ends - (counts - taken_count)
            for r in np.flatnonzero(removing).tolist():
                self.removals[int(live[r])] = kept[:, kept_starts[r]:kept_ends[r]]
            self.particles[live[removing]] -= taken_count[removing]
        self.recovered[live] = np.bincount(row[taken] * vessels + owner[taken],
                                           minlength=rows * vessels).reshape(rows, vessels)
        load = self.coastal_before[live]
        load -= np.bincount(row[taken], weights=self.coastal[flat[swept[taken]]],
                            minlength=rows).astype(np.int64)
        load[every] = 0
        self.coastal_before[live] = load
