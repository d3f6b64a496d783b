#!/usr/bin/env bash
# Builds the documentation site (docs/, Sphinx with MyST Markdown) into docs/_build/html, with
# warnings as errors: broken links between pages, pages outside every table of contents and
# docstrings that do not parse fail the build, and the gallery's quick examples run. Sets up .venv
# like the other scripts. Extra arguments go to sphinx-build (e.g. -E to read every page again).
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
ensure_environment
cd "$ROOT"
start=$SECONDS
"$VENV/bin/python" -m sphinx -W --keep-going -q -b html docs docs/_build/html "$@"
echo "documentation built in $((SECONDS - start)) s: open docs/_build/html/index.html" >&2
