#!/usr/bin/env bash
# Runs the benchmark suite: sets up the environment if needed, builds the limits program with the
# core's own flags, then runs every workload and prints the table; the figures are also written as
# JSON to out/benchmarks.json. Arguments, if any, name the workloads to run (see benchmarks/README.md).
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
ensure_environment
cd "$ROOT"

BUILD="$ROOT/build/benchmarks"
"$VENV/bin/cmake" -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARLINTH_BENCHMARKS=ON \
  -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" -DPython_EXECUTABLE="$VENV/bin/python" \
  -Dpybind11_DIR="$("$VENV/bin/python" -m pybind11 --cmakedir)" >/dev/null
"$VENV/bin/cmake" --build "$BUILD" --target machine_bounds >/dev/null
exec "$VENV/bin/python" benchmarks/run_benchmarks.py "$BUILD/machine_bounds" "$ROOT/out/benchmarks.json" "$@"
