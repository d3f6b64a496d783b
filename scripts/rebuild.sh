#!/usr/bin/env bash
# Brings .venv up to date without running anything else: sets it up if needed and builds the
# extension again after a change to the C++ sources (the two commands do the same before they run).
# An import never builds: a Python started on its own uses the extension as it was last built.
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
ensure_environment
echo "${VENV#"$ROOT"/} is up to date with the sources" >&2
