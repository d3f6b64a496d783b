#!/usr/bin/env bash
# Sets up the environment if needed (finding Python 3.13, building the extension) and runs the tests.
# In CI (CI=true, no arguments) the suite then runs again against the sanitizer build.
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
ensure_environment
cd "$ROOT"
"$VENV/bin/python" -m pytest -q "$@"
if [ "${CI:-}" = "true" ] && [ $# -eq 0 ]; then
  bash "$ROOT/scripts/sanitize.sh"
fi
