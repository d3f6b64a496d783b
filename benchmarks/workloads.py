"""The benchmark workloads. Each runs in a process of its own (so memory peaks and caches do not carry
over from one to the next): `python benchmarks/workloads.py NAME` prints one JSON object of figures.

The simulator writes its notices to the process's standard output; they are sent to a temporary file
(and counted where the figure needs them), and the JSON goes to the original standard output.
"""

import gc
import json
import os
import sys
import tempfile
import threading
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import maps  # noqa: E402

import marlinth  # noqa: E402

HIGH_CAPACITY = 2**31 - 1  # no cell ever fills: no free-cell search
NOTICE_FILE = tempfile.TemporaryFile()


def notice_lines(text):
    """Number of notices with this text written since the process started."""
    sys.stdout.flush()
    NOTICE_FILE.seek(0)
    count = sum(1 for line in NOTICE_FILE.read().decode().splitlines() if line == text)
    NOTICE_FILE.seek(0, os.SEEK_END)
    return count


def simulator(cells, **parameters):
    settings = dict(_dt=1.0, _kw=0.5, _kc=1.0, _gamma=1.0, _flow=0.0, _number_of_sources=0,
                    _max_contamination_value=HIGH_CAPACITY, _source_fuel=0, _random_seed=1)
    settings.update(parameters)
    return marlinth.marlinth(cells, **settings)


def particle_count(sim):
    return sim.contamination_position.shape[1]


def timed_steps(sim, steps):
    """Seconds and particles visited (the count at the start of each step) over `steps` steps."""
    seconds, visited = 0.0, 0
    for _ in range(steps):
        visited += particle_count(sim)
        start = time.perf_counter()
        sim.step()
        seconds += time.perf_counter() - start
    return seconds, visited


def fastest_step_ns(sim, steps):
    """Nanoseconds per particle of the fastest of `steps` steps: the figure least disturbed by other
    work on the machine."""
    best = 1e300
    for _ in range(steps):
        visited = particle_count(sim)
        start = time.perf_counter()
        sim.step()
        best = min(best, (time.perf_counter() - start) / visited)
    return best * 1e9


def transport(size, particles=1_000_000, steps=5):
    """1. Transport: an all-water map, wind, generated currents, gamma 1, no sources, no searches."""
    sim = simulator(maps.all_water(size, size))
    sim.reset(_seed=1, _wind_speed=np.array([0.3, -0.2]),
              _contamination_position=maps.uniform_particles(particles, size, size, seed=1))
    sim.step()  # first touch of the pages
    return {"ns_per_particle_step": fastest_step_ns(sim, steps), "particles": particles, "steps": steps}


def transport_256():
    return transport(256)


def transport_2000():
    return transport(2000)


def exits(particles, repeats):
    """2. Exits: every particle is pushed 128 cells along x on a 256-cell-long map, so about half leave."""
    size = 256
    sim = simulator(maps.all_water(size, size), _kw=1.0, _kc=0.0)
    positions = maps.uniform_particles(particles, size, size, seed=2)
    best, left = 1e300, 0
    for _ in range(repeats):
        sim.reset(_seed=2, _wind_speed=np.array([128.0, 0.0]), _contamination_position=positions)
        start = time.perf_counter()
        sim.step()
        best = min(best, time.perf_counter() - start)
        left = particles - particle_count(sim)
    return {"ns_per_particle": best / particles * 1e9, "particles": particles, "share_left": left / particles}


def exits_1m():
    return exits(1_000_000, 3)


def exits_100k():
    return exits(100_000, 15)


def releases():
    """3. Releases: 10 sources release 100,000 particles per step in all into a growing population.
    The step also moves the particles already out; their cost, measured by a last step that releases
    nothing (the fuel is spent), is taken off to leave the cost of the releases."""
    size, sources = 512, 10
    points = np.array([[100 + 30 * s for s in range(sources)], [150 + 20 * s for s in range(sources)]], dtype=np.int32)
    sim = simulator(maps.all_water(size, size), _flow=10_000.0, _number_of_sources=sources, _source_fuel=1_000_000)
    sim.reset(_seed=3, _source_points_pos=points, _wind_speed=np.array([0.1, 0.1]),
              _contamination_position=np.zeros((2, 0)))
    per_step = []
    while True:
        before = particle_count(sim)
        start = time.perf_counter()
        sim.step()
        seconds = time.perf_counter() - start
        released = particle_count(sim) - before  # no particle gets near the edge
        per_step.append((before, released, seconds))
        if released == 0:
            break
    transport_ns = per_step[-1][2] / per_step[-1][0] * 1e9
    # The fuel runs out part-way through the last steps: compare the first full step with the last one.
    full = [entry for entry in per_step if entry[1] > 90_000]

    def release_ns(entry):
        before, released, seconds = entry
        return (seconds * 1e9 - before * transport_ns) / released

    return {"release_ns_first_step": release_ns(full[0]), "release_ns_last_step": release_ns(full[-1]),
            "population_at_last_step": full[-1][0], "released_per_step": full[-1][1],
            "transport_ns": transport_ns}


def crowding(size, capacity, fill=0.8, steps=3):
    """4. Crowding: a coastline map filled to `fill` of its capacity, so most moves meet a full cell.
    The particles are listed cell by cell in the order of the map's memory, so that the larger map
    does not also pay for cache misses (workload 1 measures those): what is compared is the work."""
    cells = maps.coastline(size, size, seed=4)
    water = int((cells == maps.WATER).sum())
    particles = int(fill * capacity * water)
    positions = maps.particles_on_water(cells, particles, seed=4)
    positions = positions[:, np.lexsort((positions[0].astype(int), positions[1].astype(int)))]
    sim = simulator(cells, _max_contamination_value=capacity)
    sim.reset(_seed=4, _wind_speed=np.array([0.2, 0.4]), _contamination_position=positions)
    return {"ns_per_particle_step": fastest_step_ns(sim, steps), "particles": particles}


def crowding_all():
    return {f"{size}_c{capacity}": crowding(size, capacity) for size in (256, 512) for capacity in (1, 2, 3)}


def search_depth():
    """4. Search cost against the rings scanned: a still block of full cells (side 2R + 1, capacity 1)
    with 8 extra particles on its centre cell, which search out to ring R + 1. The search cost is the
    step with the 8 probes minus the step without them."""
    results = {}
    for half in (4, 16, 64):
        size = 2 * half + 41
        sim = simulator(maps.all_water(size, size), _max_contamination_value=1, _gamma=0.0, _kw=0.0, _kc=0.0)
        low = size // 2 - half
        xs, ys = np.meshgrid(np.arange(low, low + 2 * half + 1), np.arange(low, low + 2 * half + 1), indexing="ij")
        block = np.vstack([xs.ravel() + 0.5, ys.ravel() + 0.5])
        probes = np.full((2, 8), size // 2 + 0.5)
        timings = {}
        for name, positions in (("with", np.hstack([probes, block])), ("without", block)):
            best = 1e300
            for _ in range(max(5, 4000 // half)):
                sim.reset(_seed=5, _wind_speed=np.zeros(2), _contamination_position=positions)
                start = time.perf_counter()
                sim.step()
                best = min(best, time.perf_counter() - start)
            timings[name] = best
        offsets = sum(ring_size(r) for r in range(1, half + 2))
        search_ns = (timings["with"] - timings["without"]) / 8 * 1e9
        results[f"R{half}"] = {"search_ns": search_ns, "offsets_scanned": offsets,
                               "ns_per_offset": search_ns / offsets}
    return results


def ring_size(r):
    return sum(1 for i in range(-r, r + 1) for j in range(-r, r + 1) if int((i * i + j * j) ** 0.5) == r)


def give_up():
    """4. Searches that give up: a full 8 x 8 lagoon enclosed by land in the middle of a 1000 x 1000 map,
    capacity 1, with 36 particles more than cells. Every move into the lagoon searches every ring."""
    size, lagoon = 1000, 8
    cells, low = maps.enclosed_lagoon(size, lagoon)
    inside = lagoon * lagoon + 36
    draws = np.random.default_rng(6)
    positions = low + draws.uniform(0, lagoon - 1e-6, size=(2, inside))
    sim = simulator(cells, _max_contamination_value=1, _gamma=0.5, _kw=0.0, _kc=0.0)
    sim.reset(_seed=6, _wind_speed=np.zeros(2), _contamination_position=positions)
    before = notice_lines("looked for too long")
    seconds, visited = timed_steps(sim, 2)
    searches = notice_lines("looked for too long") - before
    limit = size // 3 + size // 3
    # No ring beyond the far corner of the lagoon, seen from inside it, can hold a water cell.
    water_rings = int(np.ceil(np.hypot(lagoon + 1, lagoon + 1))) + 1
    return {"us_per_give_up": seconds / max(searches, 1) * 1e6, "searches": searches, "search_limit_rings": limit,
            "water_rings_at_most": water_rings}


def density(gaussian):
    """5. get_normalized_density on a 2000 x 2000 coastline map holding 1,000,000 particles."""
    size = 2000
    cells = maps.coastline(size, size, seed=7)
    sim = simulator(cells)
    sim.reset(_seed=7, _wind_speed=np.zeros(2), _contamination_position=maps.particles_on_water(cells, 1_000_000, 7))
    visitable = int((cells == maps.WATER).sum())
    best = 1e300
    for _ in range(4):
        start = time.perf_counter()
        result = sim.get_normalized_density(gaussian)
        best = min(best, time.perf_counter() - start)
        del result
    return {"ns_per_visitable_cell": best / visitable * 1e9, "visitable_share": visitable / size**2}


def density_smoothed():
    return density(True)


def density_plain():
    return density(False)


def density_covered():
    """5. get_normalized_density on all-water maps with a count in every cell (1 or 2 particles each)."""
    results = {}
    for size in (256, 2000):
        xs, ys = np.meshgrid(np.arange(size), np.arange(size), indexing="ij")
        second = (xs + ys) % 2 == 0
        positions = np.hstack([np.vstack([xs.ravel(), ys.ravel()]) + 0.5, np.vstack([xs[second], ys[second]]) + 0.25])
        sim = simulator(maps.all_water(size, size), _max_contamination_value=5)
        sim.reset(_seed=8, _wind_speed=np.zeros(2), _contamination_position=positions)
        del positions
        figures = {}
        for gaussian, name in ((True, "smoothed"), (False, "plain")):
            best = 1e300
            for _ in range(8 if size == 256 else 4):
                start = time.perf_counter()
                result = sim.get_normalized_density(gaussian)
                best = min(best, time.perf_counter() - start)
                del result
            figures[f"{name}_ns_per_cell"] = best / size**2 * 1e9
        results[str(size)] = figures
    return results


def observation_run(cells, source, particles, seed, spread_steps=10, iterations=20):
    """An RL-style loop: one source releases `particles` over about 20 steps, the spill drifts on for
    `spread_steps`, then `iterations` times step() and get_normalized_density(), each timed. The
    medians are taken: a busy moment on the machine spoils single iterations."""
    sim = marlinth.marlinth(cells, _dt=1.0, _kw=0.5, _kc=1.0, _gamma=1.0, _flow=particles / 20.0,
                            _number_of_sources=1, _max_contamination_value=5, _source_fuel=particles,
                            _random_seed=seed)
    sim.reset(_seed=seed, _source_points_pos=np.array([[source[0]], [source[1]]], dtype=np.int32),
              _wind_speed=np.array([0.05, 0.03]))
    for _ in range(21 + spread_steps):
        sim.step()
    step_s, smoothed_s, plain_s = [], [], []
    observation = None
    for _ in range(iterations):
        start = time.perf_counter()
        sim.step()
        stepped = time.perf_counter()
        observation = sim.get_normalized_density()  # the previous one is freed here, as in a loop
        observed = time.perf_counter()
        step_s.append(stepped - start)
        smoothed_s.append(observed - stepped)
    for _ in range(5):
        start = time.perf_counter()
        observation = sim.get_normalized_density(False)
        plain_s.append(time.perf_counter() - start)
    del observation
    density = np.array(sim.density)
    particles = particle_count(sim)
    step_us = float(np.median(step_s)) * 1e6
    return {"step_us": step_us, "smoothed_us": float(np.median(smoothed_s)) * 1e6,
            "plain_us": float(np.median(plain_s)) * 1e6, "particles": particles,
            "step_ns_per_particle": step_us * 1e3 / max(particles, 1),
            "cover": float(np.count_nonzero(density)) / density.size, "cells": int(density.size)}


def nearest_water(cells, x, y):
    water_x, water_y = np.nonzero(cells == maps.WATER)
    k = int(np.argmin((water_x - x) ** 2 + (water_y - y) ** 2))
    return int(water_x[k]), int(water_y[k])


def observation_loop():
    """9. The observation at the speed of the step: step() + get_normalized_density() per iteration on
    the 256 x 256 map with 1,000 / 10,000 / 100,000 particles from one source, on the bundled maps with
    10,000 (1,000 on the small bay), and on 2000 x 2000 with 100,000, which cover under 1 % of it."""
    from marlinth_tools.maps import read_map_grid, resolve_map

    results = {}
    for particles in (1_000, 10_000, 100_000):
        results[f"256 x 256, {particles:,}"] = observation_run(maps.all_water(256, 256), (128, 128), particles, 9)
    for name in ("gulf_of_mexico", "strait_of_gibraltar", "cyclades", "synthetic_bay"):
        cells = read_map_grid(resolve_map(name).path)
        source = nearest_water(cells, cells.shape[0] // 2, cells.shape[1] // 2)
        particles = 1_000 if name == "synthetic_bay" else 10_000
        results[f"{name}, {particles:,}"] = observation_run(cells, source, particles, 9)
    results["2000 x 2000, 100,000"] = observation_run(maps.all_water(2000, 2000), (1000, 1000), 100_000, 9)
    return results


def reset_sinusoidal():
    """6. reset with generated sinusoidal currents (and everything else drawn) on a 2000 x 2000 map."""
    size = 2000
    sim = simulator(maps.all_water(size, size), _number_of_sources=3)
    best = 1e300
    for seed in range(3):
        start = time.perf_counter()
        sim.reset(_seed=seed)
        best = min(best, time.perf_counter() - start)
    return {"ms_per_reset": best * 1e3, "ns_per_cell": best / size**2 * 1e9}


def threads():
    """7. Throughput of 2 simulators stepped in 2 Python threads against 1 simulator in 1 thread."""
    size, particles, steps = 256, 500_000, 8
    sims = []
    for seed in (1, 2):
        sim = simulator(maps.all_water(size, size), _random_seed=seed)
        sim.reset(_seed=seed, _wind_speed=np.array([0.3, -0.2]),
                  _contamination_position=maps.uniform_particles(particles, size, size, seed))
        sim.step()
        sims.append(sim)

    def run(sim, visited):
        for _ in range(steps):
            visited.append(particle_count(sim))
            sim.step()

    def one_thread():
        visited = []
        start = time.perf_counter()
        run(sims[0], visited)
        return sum(visited) / (time.perf_counter() - start)

    def two_threads():
        visited_a, visited_b = [], []
        workers = [threading.Thread(target=run, args=(sims[0], visited_a)),
                   threading.Thread(target=run, args=(sims[1], visited_b))]
        start = time.perf_counter()
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        return (sum(visited_a) + sum(visited_b)) / (time.perf_counter() - start)

    # Alternated and repeated, the best of each: other work on the machine only lowers throughput.
    one = two = 0.0
    for _ in range(4):
        one = max(one, one_thread())
        two = max(two, two_threads())
    return {"particle_steps_per_s_1": one, "particle_steps_per_s_2": two, "scaling": two / one}


def memory_status(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"{field} not in /proc/self/status")


def memory():
    """8. Memory per particle for workload 1 (256 x 256 map, 1,000,000 particles). Measured from the
    resident set (VmRSS, VmHWM) because the matrices live in C++; the runner starts this process
    with a fixed malloc mmap threshold so that freed blocks go back to the system at once."""
    size, particles = 256, 1_000_000
    sim = simulator(maps.all_water(size, size))
    sim.reset(_seed=1, _wind_speed=np.array([0.3, -0.2]), _contamination_position=np.zeros((2, 0)))
    sim.step()
    # NumPy keeps some memory after its first large arrays: make them once before the baseline.
    maps.uniform_particles(particles, size, size, seed=1)
    gc.collect()
    empty = memory_status("VmRSS")
    positions = maps.uniform_particles(particles, size, size, seed=1)
    sim.reset(_seed=1, _wind_speed=np.array([0.3, -0.2]), _contamination_position=positions)
    del positions
    gc.collect()
    held = memory_status("VmRSS")
    with open("/proc/self/clear_refs", "w") as clear:  # restarts VmHWM at the current resident set
        clear.write("5")
    for _ in range(3):
        sim.step()
    peak = memory_status("VmHWM")
    return {"bytes_per_particle_peak": (peak - empty) / particles,
            "bytes_per_particle_held": (held - empty) / particles,
            "bytes_per_particle_step_extra": (peak - held) / particles}


def attributes():
    """Reading an attribute costs the same whatever the size of the matrix behind it."""
    small = simulator(maps.all_water(16, 16))
    small.reset(_seed=1, _contamination_position=maps.uniform_particles(10, 16, 16, 1))
    large = simulator(maps.all_water(2000, 2000))
    large.reset(_seed=1, _contamination_position=maps.uniform_particles(1_000_000, 2000, 2000, 1))
    reads = 20000

    def per_read(sim):
        best = 1e300
        for _ in range(3):
            start = time.perf_counter()
            for _ in range(reads):
                sim.contamination_position
                sim.density
                sim.u
            best = min(best, (time.perf_counter() - start) / (3 * reads))
        return best * 1e9

    small_ns, large_ns = per_read(small), per_read(large)
    return {"ns_per_read_small": small_ns, "ns_per_read_large": large_ns, "ratio": large_ns / small_ns}


def step_overhead():
    """The fixed cost of one step() call from Python: no particles, no sources."""
    sim = simulator(maps.all_water(16, 16))
    sim.reset(_seed=1, _contamination_position=np.zeros((2, 0)))
    calls = 100_000
    best = 1e300
    for _ in range(3):
        start = time.perf_counter()
        for _ in range(calls):
            sim.step()
        best = min(best, (time.perf_counter() - start) / calls)
    return {"ns_per_call": best * 1e9}


def interrupt_checks():
    """Ctrl-C checks: the same step in the main thread, which asks Python for pending signals every
    16,384 particles (taking the interpreter lock briefly), and in another thread, which never asks.
    Both count down to the next check. Two workloads: plain transport (1,000,000 particles on
    256 x 256, 61 asks per step) and a release whose every attempt searches a full map and gives up
    (the issue's case; an ask about every attempt)."""
    results = {}

    def transport_case():
        sim = simulator(maps.all_water(256, 256))
        positions = maps.uniform_particles(1_000_000, 256, 256, seed=1)

        def run():
            sim.reset(_seed=1, _wind_speed=np.array([0.3, -0.2]), _contamination_position=positions)
            start = time.perf_counter()
            sim.step()
            return time.perf_counter() - start

        return run, 1_000_000

    def give_up_case():
        # 100 x 100 full at capacity 5 (50,000 particles), so every one of the 200 releases searches all
        # its rings and gives up.
        cells = maps.all_water(100, 100)
        xs, ys = np.meshgrid(np.arange(100), np.arange(100), indexing="ij")
        full = np.repeat(np.vstack([xs.ravel(), ys.ravel()]) + 0.5, 5, axis=1)
        sim = marlinth.marlinth(cells, _dt=1.0, _kw=0.0, _kc=0.0, _gamma=0.0, _flow=200.0, _number_of_sources=1,
                                _max_contamination_value=5, _source_fuel=2**31 - 1, _random_seed=1)

        def run():
            sim.reset(_seed=1, _source_points_pos=np.array([[50], [50]], dtype=np.int32),
                      _wind_speed=np.zeros(2), _contamination_position=full)
            start = time.perf_counter()
            sim.step()
            return time.perf_counter() - start

        return run, 200

    for name, case in (("transport_1m", transport_case), ("give_up_releases", give_up_case)):
        run, units = case()
        run()  # first touch of the pages

        def in_thread():
            result = []
            worker = threading.Thread(target=lambda: result.append(run()))
            worker.start()
            worker.join()
            return result[0]

        # Interleaved, the fastest of each: other work on the machine only slows a run down.
        main = other = 1e300
        for _ in range(7):
            main = min(main, run())
            other = min(other, in_thread())
        results[name] = {"main_thread_ns_per_unit": main / units * 1e9, "other_thread_ns_per_unit": other / units * 1e9,
                         "ratio": main / other}
    results["transport_1m"]["asks_per_step"] = 1_000_000 / 16384
    results["give_up_releases"]["asks_per_step"] = 200  # about one per release
    return results


WORKLOADS = {name: globals()[name] for name in (
    "transport_256", "transport_2000", "exits_1m", "exits_100k", "releases", "crowding_all", "search_depth",
    "give_up", "density_smoothed", "density_plain", "density_covered", "observation_loop", "reset_sinusoidal",
    "threads", "memory", "attributes", "step_overhead", "interrupt_checks")}


def forcing_update():
    """An update of the fields from forcing files against a step: benchmarks/forcing_updates.py, which
    also times every bundled coastline on its own."""
    import forcing_updates

    return forcing_updates.workload()


WORKLOADS["forcing_update"] = forcing_update


def main():
    name = sys.argv[1]
    result_stream = os.fdopen(os.dup(1), "w")
    sys.stdout.flush()
    os.dup2(NOTICE_FILE.fileno(), 1)  # the simulator's notices
    result = WORKLOADS[name]()
    json.dump(result, result_stream)
    result_stream.write("\n")
    result_stream.flush()


if __name__ == "__main__":
    main()
