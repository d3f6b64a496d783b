#!/usr/bin/env bash
# Sets up the environment if needed (finding Python: 3.13 unless PYTHON names another, 3.11 or later;
# building the extension) and runs the tests.
# In CI (CI=true, no arguments) the documentation is then built (scripts/docs.sh, warnings as
# errors), the suite runs again against the sanitizer build, and the
# ordinary install route is checked: sdist and wheel built with isolation, the wheel installed and
# run in a fresh environment, on every supported Python found (scripts/check_packaging.sh).
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
ensure_environment
cd "$ROOT"
"$VENV/bin/python" -m pytest -q "$@"
if [ "${CI:-}" = "true" ] && [ $# -eq 0 ]; then
  bash "$ROOT/scripts/docs.sh"
  bash "$ROOT/scripts/sanitize.sh"
  bash "$ROOT/scripts/check_packaging.sh"
fi
