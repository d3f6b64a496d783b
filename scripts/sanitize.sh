#!/usr/bin/env bash
# Runs the test suite against an extension built with AddressSanitizer and UndefinedBehaviorSanitizer,
# then checks that failing constructions leak nothing.
#
#   bash scripts/sanitize.sh            # the whole suite (extra arguments go to pytest)
#
# The sanitized build lives apart from the everyday one: its own virtual environment .venv-asan with
# a normal (not editable) install, built in build/asan. The editable install of .venv hooks imports
# and would load its own build instead. Every run reinstalls the package, which rebuilds only what
# changed.
#
# The interpreter itself is not instrumented, so the sanitizer runtimes that the module links are
# preloaded. CPython keeps memory until the process ends by design, so leak detection is off for the
# test run; leaks are checked separately by scripts/leak_check_constructions.py, which counts only
# leaks allocated through the marlinth module and compares two run lengths (see there).
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"

ASAN_VENV="$ROOT/.venv-asan"
ASAN_BUILD="build/asan"

ensure_asan_environment() {
  # The package with the extras the development environment has, so that the whole suite runs here
  # too: the batched environment's compiled kernels, the forcing readers (pint, pyproj, ...), the
  # oil's fate (adios_db) and the ensembles. Not the documentation's, nor html's: the interactive
  # map's test drives a browser, which would start with the sanitizer runtimes preloaded too (and
  # run out of memory). Later runs reinstall the package alone.
  prepare_environment "$ASAN_VENV" install_sanitized_module "$ROOT[tools,test,ensemble,rl,geo,oil]"
}

# Builds (incrementally, in build/asan) and installs the package with the sanitizers compiled in.
# RelWithDebInfo keeps the optimisation close to the release build and gives reports source lines.
install_sanitized_module() {
  (cd "$ROOT" && "$ASAN_VENV/bin/python" -m pip install --quiet --disable-pip-version-check \
    --no-build-isolation -Ccmake.define.MARLINTH_SANITIZE=ON -Ccmake.build-type=RelWithDebInfo \
    -Cbuild-dir="$ASAN_BUILD" "$@")
}

# The sanitizer runtimes that the installed module was linked against, to be preloaded: libasan
# first, as it requires, then libubsan, and libstdc++, which the interpreter does not load by itself.
# Without libstdc++ in place at start-up, ASan cannot find the real __cxa_throw behind its
# interceptor and aborts at the module's first exception.
sanitizer_runtimes() {
  local module libraries
  module="$("$ASAN_VENV/bin/python" -c 'import importlib.util as u; print(u.find_spec("marlinth").origin)')"
  libraries="$(ldd "$module")"
  local asan ubsan stdcxx
  asan="$(awk '/libasan/ {print $3}' <<<"$libraries")"
  ubsan="$(awk '/libubsan/ {print $3}' <<<"$libraries")"
  stdcxx="$(awk '/libstdc\+\+/ {print $3}' <<<"$libraries")"
  if [ -z "$asan" ] || [ -z "$ubsan" ]; then
    echo "error: $module is not linked against libasan and libubsan; the sanitized build did not happen" >&2
    return 1
  fi
  echo "$asan:$ubsan${stdcxx:+:$stdcxx}"
}

ensure_asan_environment
run_step "building the sanitized extension (only what changed)" \
  install_sanitized_module --force-reinstall --no-deps "$ROOT"
PRELOAD="$(sanitizer_runtimes)"

# malloc lets the sanitizer see every Python object as its own allocation; the stack use-after-return
# check covers the module's locals; UBSan stops at the first finding (the build also asks for that).
# Reports go to files: pytest captures the standard error of a test, and a report written there
# would be lost with the process it stops.
export PYTHONMALLOC=malloc
REPORTS="$ROOT/$ASAN_BUILD/reports"
rm -rf "$REPORTS" && mkdir -p "$REPORTS"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$REPORTS/ubsan"
cd "$ROOT"

# Shows and clears the sanitizer reports written so far; succeeds when there was one.
show_reports() {
  local report any=1
  for report in "$REPORTS"/*; do
    [ -e "$report" ] || continue
    echo "== sanitizer report $(basename "$report")" >&2
    cat "$report" >&2
    rm -f "$report"
    any=0
  done
  return "$any"
}

# Both parts run even when the first fails; the exit status is that of the first failure.
status=0
echo "== test suite under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
start=$SECONDS
ASAN_OPTIONS="detect_leaks=0:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$REPORTS/asan" \
  LD_PRELOAD="$PRELOAD" "$ASAN_VENV/bin/python" -m pytest -q -p no:cacheprovider "$@" || status=$?
if show_reports; then [ "$status" -ne 0 ] || status=1; fi
echo "== test suite: $((SECONDS - start)) s" >&2

echo "== leak check of failing and successful constructions" >&2
start=$SECONDS
# The checking process itself leaves CPython's memory behind too; only its child checks for leaks.
ASAN_OPTIONS="detect_leaks=0:log_path=$REPORTS/asan" LD_PRELOAD="$PRELOAD" \
  "$ASAN_VENV/bin/python" scripts/leak_check_constructions.py || { rc=$?; [ "$status" -ne 0 ] || status=$rc; }
if show_reports; then [ "$status" -ne 0 ] || status=1; fi
echo "== leak check: $((SECONDS - start)) s" >&2
exit "$status"
