#!/usr/bin/env bash
# Sets up the environment if needed (finding Python 3.13, building the extension) and runs the tests.
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
ensure_environment
cd "$ROOT"
exec "$VENV/bin/python" -m pytest -q "$@"
