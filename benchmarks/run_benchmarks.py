"""Runs every benchmark workload in a process of its own, puts each figure beside the limit measured in
the same run, prints the table and writes it with all raw figures as JSON.

    python benchmarks/run_benchmarks.py MACHINE_BOUNDS_PROGRAM OUTPUT_JSON [WORKLOAD ...]
"""

import json
import os
import platform
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ORDER = ["transport_256", "transport_2000", "exits_1m", "exits_100k", "releases", "crowding_all", "search_depth",
         "give_up", "density_smoothed", "density_plain", "density_covered", "observation_loop", "reset_sinusoidal",
         "threads", "memory", "attributes", "step_overhead", "interrupt_checks"]
ORDER += ["forcing_update"]  # benchmarks/forcing_updates.py
# The memory workload reads the resident set: with a fixed mmap threshold, malloc hands every large
# block back to the system when it is freed, so freed matrices do not stay counted.
ENVIRONMENT = {"memory": {"MALLOC_MMAP_THRESHOLD_": "131072"}}
PARTICLES = 1_000_000
ROUNDS = 3


def run_workload(name):
    environment = dict(os.environ, **ENVIRONMENT.get(name, {}))
    start = time.perf_counter()
    finished = subprocess.run([sys.executable, os.path.join(HERE, "workloads.py"), name], env=environment,
                              capture_output=True, text=True, check=False)
    if finished.returncode != 0:
        raise RuntimeError(f"workload {name} failed:\n{finished.stderr}")
    result = json.loads(finished.stdout.strip().splitlines()[-1])
    result["wall_seconds"] = time.perf_counter() - start
    return result


def run_bounds(program):
    finished = subprocess.run([program, str(PARTICLES), "256", "2000"], capture_output=True, text=True, check=True)
    return json.loads(finished.stdout)


def fastest(first, second):
    """The smaller of each figure of two runs of the limits: other work on the machine only slows them."""
    if isinstance(first, dict):
        return {key: fastest(first[key], second[key]) for key in first}
    return min(first, second)


def best(first, second, key=""):
    """The better of each figure of two runs of a workload: the higher throughput or scaling, else the
    smaller time or size (counts and shares are the same in every run)."""
    if isinstance(first, dict):
        return {name: best(first[name], second[name], name) for name in first}
    if not isinstance(first, (int, float)) or isinstance(first, bool):
        return first
    return max(first, second) if ("per_s" in key or key == "scaling") else min(first, second)


def row(workload, figure, value, unit, limit=None, limit_name="", goal=None, met=None):
    ratio = value / limit if limit else None
    return {"workload": workload, "figure": figure, "value": value, "unit": unit, "limit": limit,
            "limit_name": limit_name, "ratio": ratio, "goal": goal, "met": met}


def table_rows(bounds, r):
    rows = []
    rng = bounds["rng_words_ns"]
    if "transport_256" in r:
        t = r["transport_256"]["ns_per_particle_step"]
        rows.append(row("1 transport 256x256", "step", t, "ns/particle-step", rng, "4 engine words",
                        "ratio <= 2", t / rng <= 2.0))
        rows.append(row("1 transport 256x256", "step", t, "ns/particle-step", bounds["std_mt19937_words_ns"],
                        "4 words of std::mt19937"))
        rows.append(row("1 transport 256x256", "step", t, "ns/particle-step", rng + bounds["accesses_ns"]["256"],
                        "words + accesses, in turn"))
    if "transport_2000" in r:
        t = r["transport_2000"]["ns_per_particle_step"]
        accesses = bounds["accesses_ns"]["2000"]
        rows.append(row("1 transport 2000x2000", "step", t, "ns/particle-step", rng, "4 engine words"))
        rows.append(row("1 transport 2000x2000", "step", t, "ns/particle-step", rng + accesses,
                        "words + accesses, in turn", "near the memory traffic"))
        rows.append(row("1 transport 2000x2000", "memory accesses alone", accesses, "ns/particle-step",
                        bounds["accesses_ns"]["256"], "same accesses on 256x256"))
    if "exits_1m" in r and "exits_100k" in r:
        big, small = r["exits_1m"]["ns_per_particle"], r["exits_100k"]["ns_per_particle"]
        share = r["exits_1m"]["share_left"]
        rows.append(row("2 exits", f"1M particles, {share:.0%} leave", big, "ns/particle", small, "same at 100k",
                        "flat (ratio <= 1.3)", big / small <= 1.3))
    if "releases" in r:
        first, last = r["releases"]["release_ns_first_step"], r["releases"]["release_ns_last_step"]
        population = r["releases"]["population_at_last_step"]
        rows.append(row("3 releases", f"100k per step into {population / 1e6:.1f}M", last, "ns/release", first,
                        "same into 0", "flat (ratio <= 1.3)", last / first <= 1.3))
    if "crowding_all" in r:
        c = r["crowding_all"]
        for capacity in (1, 2, 3):
            big, small = c[f"512_c{capacity}"], c[f"256_c{capacity}"]
            rows.append(row("4 crowding", f"capacity {capacity}, 512x512 ({big['particles'] // 1000}k)",
                            big["ns_per_particle_step"], "ns/particle-step", small["ns_per_particle_step"],
                            f"256x256 ({small['particles'] // 1000}k)", "flat (ratio <= 1.3)",
                            big["ns_per_particle_step"] / small["ns_per_particle_step"] <= 1.3))
    if "search_depth" in r:
        d = r["search_depth"]
        for key in ("R4", "R16", "R64"):
            rows.append(row("4 search depth", f"ring {int(key[1:]) + 1}: {d[key]['offsets_scanned']} offsets",
                            d[key]["ns_per_offset"], "ns/offset", d["R4"]["ns_per_offset"], "same at ring 5",
                            "proportional (ratio <= 2)", d[key]["ns_per_offset"] / d["R4"]["ns_per_offset"] <= 2.0))
    if "give_up" in r:
        g = r["give_up"]
        rows.append(row("4 give-up", f"8x8 lagoon on 1000x1000: rings that can hold water <= {g['water_rings_at_most']}"
                        f" of {g['search_limit_rings']}", g["us_per_give_up"], "us/search (notice included)"))
    for name, label in (("density_smoothed", "smoothed"), ("density_plain", "plain")):
        if name in r:
            share = r[name]["visitable_share"]
            limit = bounds["pass_ns"]["2000"] / share
            rows.append(row("5 density 2000x2000", label, r[name]["ns_per_visitable_cell"], "ns/visitable cell",
                            limit, "plain pass over the memory"))
    if "density_covered" in r:
        for size in ("256", "2000"):
            figures = r["density_covered"][size]
            for name in ("smoothed", "plain"):
                value = figures[f"{name}_ns_per_cell"]
                limit = bounds["pass_ns"][size]
                goal, met = ("ratio <= 3", value / limit <= 3.0) if name == "smoothed" else (None, None)
                rows.append(row(f"5 density {size}x{size}, every cell", name, value, "ns/cell", limit,
                                "plain pass over the memory", goal, met))
    if "observation_loop" in r:
        for case, figures in r["observation_loop"].items():
            if not isinstance(figures, dict):
                continue  # the run's own figures, such as its wall time
            cover = figures["cover"]
            goal, met = None, None
            if cover < 0.1:
                goal, met = "ratio <= 1 (cover < 10%)", figures["smoothed_us"] <= figures["step_us"]
            figure = f"{case} particles, cover {cover:.1%}, step {figures['step_ns_per_particle']:.0f} ns/particle"
            rows.append(row("9 observation loop", figure, figures["smoothed_us"], "us/observation", figures["step_us"],
                            "step() in the same loop", goal, met))
    if "reset_sinusoidal" in r:
        rows.append(row("6 reset 2000x2000", "sinusoidal currents", r["reset_sinusoidal"]["ms_per_reset"], "ms"))
    if "threads" in r:
        s = r["threads"]["scaling"]
        rows.append(row("7 threads", "2 simulators in 2 threads", s, "x throughput of 1", goal=">= 1.8",
                        met=s >= 1.8))
    if "memory" in r:
        m = r["memory"]
        rows.append(row("8 memory", "peak during steps", m["bytes_per_particle_peak"], "bytes/particle",
                        goal="<= 16 (+2%)", met=m["bytes_per_particle_peak"] <= 16.0 * 1.02))
    if "attributes" in r:
        a = r["attributes"]
        rows.append(row("attribute read", "2000x2000, 1M particles", a["ns_per_read_large"], "ns/read",
                        a["ns_per_read_small"], "16x16, 10 particles", "constant (ratio <= 1.5)", a["ratio"] <= 1.5))
    if "step_overhead" in r:
        rows.append(row("step() call", "no particles, no sources", r["step_overhead"]["ns_per_call"], "ns/call"))
    if "interrupt_checks" in r:
        for case, label in (("transport_1m", "transport, 1M particles"), ("give_up_releases", "releases that give up")):
            c = r["interrupt_checks"][case]
            unit = "ns/particle-step" if case == "transport_1m" else "ns/release"
            rows.append(row("Ctrl-C checks", f"{label}, main thread (asks)", c["main_thread_ns_per_unit"], unit,
                            c["other_thread_ns_per_unit"], "same in another thread (never asks)",
                            "ratio <= 1.02", c["ratio"] <= 1.02))
    if "forcing_update" in r:
        f = r["forcing_update"]
        rows.append(row("forcing update", "gulf, 100k particles, hourly records, 10-min steps", f["per_step_ms"],
                        "ms/step", f["step_ms"], "one step", "< one step", f["per_step_ms"] < f["step_ms"]))
    return rows


def number(value):
    if value is None:
        return ""
    return f"{value:.3g}" if abs(value) < 1000 else f"{value:,.0f}"


def print_table(rows):
    headers = ["workload", "figure", "value", "unit", "limit", "limit is", "ratio", "goal", "met"]
    cells = [[x["workload"], x["figure"], number(x["value"]), x["unit"], number(x["limit"]), x["limit_name"],
              number(x["ratio"]), x["goal"] or "", "" if x["met"] is None else ("yes" if x["met"] else "NO")]
             for x in rows]
    widths = [max(len(h), *(len(c[i]) for c in cells)) for i, h in enumerate(headers)]
    print("  ".join(h.ljust(w) for h, w in zip(headers, widths)))
    print("  ".join("-" * w for w in widths))
    for c in cells:
        print("  ".join(v.ljust(w) for v, w in zip(c, widths)))


def main():
    program, output = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or ORDER
    started = time.perf_counter()
    load_before = os.getloadavg()[0]
    bounds = run_bounds(program)
    results = {}
    # Every workload runs in each of a few rounds, the best figures kept: a busy moment on the machine
    # then spoils one round of a workload rather than its figure.
    for round_number in range(ROUNDS):
        for name in names:
            print(f"round {round_number + 1}/{ROUNDS}: {name} ...", file=sys.stderr, flush=True)
            result = run_workload(name)
            results[name] = best(results[name], result) if name in results else result
    # The limits are measured before and after the workloads, so that a busy moment does not set them.
    bounds = fastest(bounds, run_bounds(program))
    rows = table_rows(bounds, results)
    print_table(rows)
    # Other processes on the machine slow some workloads and not others, which skews the ratios.
    load = {"before": load_before, "after": os.getloadavg()[0]}
    # The run itself keeps about one processor busy.
    if load["before"] > 0.5 or load["after"] > 1.5:
        print(f"\nnote: the machine was busy (load average {load['before']:.1f} before, {load['after']:.1f} after);"
              " the ratios may be off")
    report = {"machine": {"platform": platform.platform(), "processor": platform.processor(), "cpus": os.cpu_count()},
              "load_average": load, "total_seconds": time.perf_counter() - started, "bounds": bounds,
              "workloads": results, "table": rows}
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output, "w") as stream:
        json.dump(report, stream, indent=2)
    print(f"\n{len(results)} workloads in {report['total_seconds']:.0f} s; written to {output}")


if __name__ == "__main__":
    main()
