"""Arrays read from attributes stay valid while the simulator replaces its storage, and after the
simulator itself is gone.

Random sequences of steps and resets (which add and remove particles and so give positions new
storage) run while views of every attribute are read, kept, sliced and dropped in random order; at
the end the simulator is deleted and the allocator churned. Every view must then show values its
member really held:
  - a view of contamination_position read since the last reset keeps exactly the values it showed
    when it was read (a step writes positions into fresh storage while a view exists);
  - a view of density shows the current counts (density is updated in place), and after the simulator
    is gone the last counts;
  - any view shows, in any case, one of the values its member held from the read on; never released
    memory.
Under the sanitizer build (scripts/sanitize.sh) a read of released storage stops the run with a report
of where the storage was freed, but only for reads the sanitizer sees: NumPy's own loops are not
instrumented, so every kept view's storage is also read with a plain memory copy (see touch), which is.
Results of get_normalized_density belong to the caller and never change.
"""

import gc

import numpy as np
from hypothesis import given
from hypothesis import strategies as st

import marlinth
from hypothesis_profile import fuzz_settings

ATTRIBUTES = ["source_points", "contamination_position", "density", "x", "y", "u", "v", "wind_speed"]

# Operation kinds, weighted by repetition; their details (how many steps, particles, which view to
# drop) come from a generator seeded by the example.
OPERATIONS = st.sampled_from(["step", "step", "step", "read", "read", "slice", "reset", "drop", "density result"])


def snapshot(sim):
    return {name: np.array(getattr(sim, name)) for name in ATTRIBUTES}


def touch(view):
    """Reads the whole storage under a view with one memory copy, which the sanitizer checks: the
    attribute's own array is the first in the view's chain of bases whose base is not an array."""
    while isinstance(view.base, np.ndarray):
        view = view.base
    return view.tobytes(order="A")


def flipped(array):
    """The NumPy view that the "slice" operation takes of a two-dimensional attribute."""
    return array.T[::-1] if array.ndim == 2 else array


def one_of_since(view, values_in_turn, transform):
    return any(view.shape == transform(values).shape and np.array_equal(view, transform(values), equal_nan=True)
               for values in values_in_turn)


@fuzz_settings(max_examples=60)
@given(read_first=st.booleans(), operations=st.lists(OPERATIONS, min_size=1, max_size=30), delete_first=st.booleans(),
       seed=st.integers(0, 2**32 - 1))
def test_views_outlive_storage_changes_and_the_simulator(capfd, read_first, operations, delete_first, seed):
    # Wind blows particles off a small map and sources release new ones: the particle count changes.
    sim = marlinth.marlinth(np.ones((6, 5), np.int32), _dt=1.0, _kw=1.5, _gamma=0.8, _flow=2.5,
                            _number_of_sources=2, _max_contamination_value=3, _source_fuel=200, _random_seed=6)
    history = [snapshot(sim)]
    last_reset = 0
    views = []  # (attribute, view, index in history when read, copy of the view when read, how it was taken)
    results = []  # (result of get_normalized_density, its copy)
    rng = np.random.default_rng(seed)
    initiated = False
    first_reset = None

    # Mostly a scenario is laid out first; sometimes views of the fresh simulator are read before.
    operations = (["read"] if read_first else []) + ["reset"] + operations
    for op in operations:
        if op == "step" and initiated:
            for _ in range(rng.integers(1, 4)):
                sim.step()
        elif op == "reset":
            particles = None
            count = rng.integers(0, 7)  # 0 puts one particle on each source
            if count:
                particles = np.vstack([rng.uniform(0, 6, count), rng.uniform(0, 5, count)])
            sim.reset(_wind_speed=np.array([rng.uniform(-1, 1), rng.uniform(-1, 1)]),
                      **({"_contamination_position": particles} if particles is not None else {}))
            initiated = True
            last_reset = len(history)
            first_reset = last_reset if first_reset is None else first_reset
        elif op in ("read", "slice"):
            # A slice is a NumPy view of the view: only its base chain holds the storage.
            transform = flipped if op == "slice" else (lambda array: array)
            for name in ATTRIBUTES:
                view = transform(getattr(sim, name))
                views.append((name, view, len(history), view.copy(), transform))
        elif op == "drop" and views:
            del views[rng.integers(len(views))]
        elif op == "density result":
            result = sim.get_normalized_density(bool(rng.integers(2)))
            results.append((result, result.copy()))
        history.append(snapshot(sim))

    final = history[-1]
    if delete_first:
        del sim
        gc.collect()
        # Churn the allocator: released storage would likely hold other values by now.
        churn = [marlinth.marlinth(np.ones((6, 5), np.int32), _random_seed=k) for k in range(3)]
        for other in churn:
            other.reset()
            other.step()

    for name, view, read_at, copied, transform in views:
        touch(view)
        # history[read_at - 1] is the state the view was read from.
        if name == "contamination_position" and read_at > last_reset:
            np.testing.assert_array_equal(view, copied)
        elif name == "density" and first_reset is not None and read_at > first_reset:
            np.testing.assert_array_equal(view, transform(final["density"]))
        else:
            held = [state[name] for state in history[read_at - 1 :]]
            assert one_of_since(view, held, transform), f"{name} read at {read_at} shows values it never held"
    for result, copied in results:
        assert result.flags.writeable
        np.testing.assert_array_equal(result, copied)
    capfd.readouterr()


def test_views_survive_many_storage_changes_after_the_simulator_is_gone(capfd):
    """A view of the positions after every one of 60 steps, with particles leaving and arriving all the
    time: each view keeps its step's positions after the simulator and every later storage are gone."""
    sim = marlinth.marlinth(np.ones((10, 10), np.int32), _dt=1.0, _kw=2.0, _gamma=1.0, _flow=3.0,
                            _number_of_sources=3, _source_fuel=10_000, _random_seed=12)
    sim.reset(_seed=12, _wind_speed=np.array([0.9, -0.4]))
    kept = []
    for _ in range(60):
        sim.step()
        view = sim.contamination_position
        kept.append((view, view.copy(), sim.density))
    counts = sim.density.copy()
    assert len({view.shape[1] for view, _, _ in kept}) > 1  # the number of particles did change
    del sim, view
    gc.collect()
    garbage = [np.full((2, 64), -1.0) for _ in range(200)]
    for view, copied, density in kept:
        touch(view)
        touch(density)
        np.testing.assert_array_equal(view, copied)
        np.testing.assert_array_equal(density, counts)
    del garbage
    capfd.readouterr()
