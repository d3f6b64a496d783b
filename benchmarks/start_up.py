"""Start-up of the development environment against an installed wheel: the time to import the module
and the tools, and to run `marlinth-sim --help`, in each environment given (default: .venv).

    .venv/bin/python benchmarks/start_up.py                                  # .venv alone
    .venv/bin/python benchmarks/start_up.py .venv build/packaging/fresh-venv  # against the packaging check's wheel

Each figure is the median of --runs fresh processes (after one that warms the file cache and writes
the bytecode caches). The processes run with bytecode caching on, as Python's default is, whatever
PYTHONDONTWRITEBYTECODE says here: without it the tools' files of an editable install would be
compiled at every start, where a wheel's were compiled when it was installed. The editable install
in .venv never builds at import, so its figures should match the wheel's."""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

IMPORT = "import marlinth, marlinth_tools.cli"


def median_seconds(command: list[str], runs: int) -> float:
    env = {name: value for name, value in os.environ.items() if name != "PYTHONDONTWRITEBYTECODE"}
    subprocess.run(command, check=True, capture_output=True, env=env)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, capture_output=True, env=env)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], allow_abbrev=False)
    parser.add_argument("environments", nargs="*", type=Path, default=[Path(".venv")],
                        help="virtual environments with marlinth installed (default: .venv)")
    parser.add_argument("--runs", type=int, default=15, help="processes timed per figure (default: %(default)s)")
    args = parser.parse_args()
    print("| environment | import marlinth, marlinth_tools.cli | marlinth-sim --help |")
    print("|---|---|---|")
    for environment in args.environments:
        python, command = environment / "bin" / "python", environment / "bin" / "marlinth-sim"
        if not python.exists() or not command.exists():
            sys.exit(f"{environment}: no bin/python and bin/marlinth-sim there")
        imported = median_seconds([str(python), "-c", IMPORT], args.runs)
        helped = median_seconds([str(command), "--help"], args.runs)
        print(f"| {environment} | {imported:.3f} s | {helped:.3f} s |")


if __name__ == "__main__":
    main()
