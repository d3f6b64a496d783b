"""Leak check of the simulator's constructors, under the AddressSanitizer build (scripts/sanitize.sh).

A constructor that fails (missing file, bad map, negative number of sources) must release what it
acquired; so must a simulator that is built, used, copied, given another's state and dropped. This
script runs a workload of such constructions in a child interpreter with LeakSanitizer on, twice: a
few rounds, then many more.

CPython and NumPy leave memory behind at exit by design, so the checker's raw report is never empty.
Two filters make it precise:
  - only leaks whose allocation stack passes through the marlinth module count;
  - a leak per construction grows with the number of rounds, while anything done once (the module's
    import, pybind11's registrations) does not: the bytes attributed to the module must be the same
    for both run lengths.
A deliberate 12345-byte allocation made with ctypes and dropped is the canary: when it is missing from
the report, the leak checker did not run and the check fails instead of passing silently.

Run it with LD_PRELOAD set to the sanitizer runtimes, as scripts/sanitize.sh does.
"""

import glob
import os
import re
import subprocess
import sys
import tempfile

SHORT_ROUNDS = 3
LONG_ROUNDS = 103
CANARY_BYTES = 12345
MODULE_FRAME = re.compile(r"marlinth\.cpython|marlinth::|simulator/\w+\.(?:cpp|h)|python/\w+\.(?:cpp|h)")
RECORD = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\) allocated from:$")


def workload(rounds, folder):
    import copy
    import ctypes

    import numpy as np

    import marlinth

    maps = {
        "missing.csv": None,
        "header.csv": b"a,b,c\n1,1,1\n",
        "empty.csv": b"",
        "short_line.csv": b"1,1,1\n1,1\n",
        "long_line.csv": b"1,1\n1,1,1\n",
        "bom_tabs.csv": b"\xef\xbb\xbf1\t1\n",
        "good.csv": b"\n".join(b",".join(b"1" for _ in range(40)) for _ in range(30)) + b"\n",
    }
    paths = {}
    for name, content in maps.items():
        paths[name] = os.path.join(folder, name)
        if content is not None:
            with open(paths[name], "wb") as file:
                file.write(content)
    water = np.ones((30, 40), dtype=np.int32)

    def expect_failure(error, *args, **kwargs):
        try:
            marlinth.marlinth(*args, **kwargs)
        except error:
            return
        raise AssertionError(f"construction {args[0]!r} {kwargs} did not fail with {error.__name__}")

    for _ in range(rounds):
        expect_failure(RuntimeError, paths["missing.csv"])
        expect_failure(RuntimeError, paths["header.csv"])
        expect_failure(RuntimeError, paths["empty.csv"])
        expect_failure(RuntimeError, paths["short_line.csv"])
        expect_failure(IndexError, paths["long_line.csv"])
        expect_failure(RuntimeError, paths["bom_tabs.csv"])
        # The map is complete when the negative count is refused.
        expect_failure(MemoryError, paths["good.csv"], _number_of_sources=-1, _random_seed=1)
        expect_failure(MemoryError, water, _number_of_sources=-5, _random_seed=1)
        expect_failure(TypeError, water, _number_of_sources=2**31)

        # A whole life: failing and good resets, steps, views that outlive the simulator.
        sim = marlinth.marlinth(water, _random_seed=2, _max_contamination_value=2, _source_fuel=60)
        try:
            sim.reset(_seed=2, _wind_speed=np.zeros(3))
        except RuntimeError:
            pass
        sim.reset(_seed=2)
        view = sim.contamination_position
        for _ in range(5):
            sim.step()
        density = sim.density
        smoothed = sim.get_normalized_density()
        # Copies, and states given to a live simulator: each replaced simulator is released, and so
        # is one built from a state that is then refused.
        twin = copy.deepcopy(sim)
        sim.__setstate__(marlinth.marlinth(water[:10], _random_seed=3).__getstate__())
        try:
            sim.__setstate__(twin.__getstate__()[:-1])
        except ValueError:
            pass
        sim.__setstate__(twin.__getstate__())
        del sim, twin
        assert view.shape[0] == 2 and density.shape == (30, 40) and smoothed.shape == (30, 40)
        del view, density, smoothed

    # The canary: an allocation that nothing frees or points to.
    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.malloc(CANARY_BYTES)


def leak_records(report):
    """(bytes, stack text) of every leak record in a LeakSanitizer report."""
    records, current = [], None
    for line in report.splitlines():
        match = RECORD.match(line.strip())
        if match:
            current = [int(match.group(2)), []]
            records.append(current)
        elif current is not None and line.strip().startswith("#"):
            current[1].append(line.strip())
        else:
            current = None
    return [(size, "\n".join(stack)) for size, stack in records]


def run_child(rounds):
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "lsan")
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = f"detect_leaks=1:log_path={log}:malloc_context_size=40:fast_unwind_on_malloc=0"
        env["PYTHONMALLOC"] = "malloc"
        child = subprocess.run([sys.executable, __file__, "--child", str(rounds), folder],
                               env=env, capture_output=True, text=True)
        reports = "".join(open(path).read() for path in sorted(glob.glob(log + ".*")))
    if child.returncode not in (0, 23) and "ERROR: LeakSanitizer" not in reports:
        sys.stderr.write(child.stdout[-3000:] + child.stderr[-3000:] + reports[-3000:])
        raise SystemExit(f"the workload failed with exit code {child.returncode}")
    records = leak_records(reports)
    if not any(size == CANARY_BYTES for size, _ in records):
        sys.stderr.write(reports[-3000:])
        raise SystemExit("no canary leak in the report: LeakSanitizer did not run (is libasan preloaded?)")
    ours = [(size, stack) for size, stack in records if MODULE_FRAME.search(stack)]
    return ours, len(records)


def main():
    short, short_total = run_child(SHORT_ROUNDS)
    long, long_total = run_child(LONG_ROUNDS)
    short_bytes = sum(size for size, _ in short)
    long_bytes = sum(size for size, _ in long)
    print(f"leak records: {short_total} after {SHORT_ROUNDS} rounds, {long_total} after {LONG_ROUNDS} rounds; "
          f"through the module: {short_bytes} bytes, then {long_bytes} bytes")
    if long_bytes != short_bytes:
        for size, stack in long:
            frames = [frame[:160] for frame in stack.splitlines()[:8]]
            print(f"--- {size} bytes\n" + "\n".join(frames))
        raise SystemExit("memory allocated through the module leaks with every round")
    print("no leak grows with the number of constructions")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        workload(int(sys.argv[2]), sys.argv[3])
    else:
        main()
