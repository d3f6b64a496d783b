# Sourced by the other scripts: finds a Python 3.13 interpreter and keeps the project's virtual
# environment in .venv up to date with pyproject.toml (the extension rebuilds itself on import).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

is_python_313() {
  "$1" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 13) else 1)' >/dev/null 2>&1
}

find_python_313() {
  if [ -n "${PYTHON:-}" ]; then
    if is_python_313 "$PYTHON"; then echo "$PYTHON"; return 0; fi
    echo "error: PYTHON=$PYTHON is not a working Python 3.13 interpreter" >&2
    return 1
  fi
  local pyenv_root="${PYENV_ROOT:-$HOME/.pyenv}"
  if command -v pyenv >/dev/null 2>&1; then pyenv_root="$(pyenv root)"; fi
  local candidate
  # A pyenv shim named python3.13 may exist without a selected 3.13, so every candidate is run.
  for candidate in "$(command -v python3.13 || true)" "$pyenv_root"/versions/3.13*/bin/python3.13 \
                   /usr/bin/python3.13 /usr/local/bin/python3.13; do
    if [ -n "$candidate" ] && [ -x "$candidate" ] && is_python_313 "$candidate"; then
      echo "$candidate"; return 0
    fi
  done
  echo "error: no Python 3.13 interpreter found; install one (python3.13 on PATH, pyenv's 3.13 or /usr/bin/python3.13) or point PYTHON at it" >&2
  return 1
}

# Creates the virtual environment $1 with the build requirements and runs the install command that
# follows, unless the environment already exists with a stamp matching pyproject.toml and the
# scripts (the files that decide what gets installed).
prepare_environment() {
  local venv="$1"
  shift
  local stamp
  stamp="$(cat "$ROOT/pyproject.toml" "$ROOT"/scripts/*.sh | sha256sum | cut -d' ' -f1)"
  if [ -x "$venv/bin/python" ] && is_python_313 "$venv/bin/python" \
     && [ "$(cat "$venv/.marlinth-stamp" 2>/dev/null)" = "$stamp" ]; then
    return 0
  fi
  local python
  python="$(find_python_313)"
  echo "setting up $venv with $python" >&2
  rm -rf "$venv"
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check \
    "scikit-build-core>=0.10" "pybind11>=3.0,<4" "cmeel-eigen>=3.4,<3.5" cmake ninja
  "$@"
  echo "$stamp" > "$venv/.marlinth-stamp"
}

# An editable install that rebuilds the extension whenever it is imported after a C++ change.
install_editable() {
  "$VENV/bin/python" -m pip install --quiet --disable-pip-version-check --no-build-isolation \
    -Ceditable.rebuild=true -Ceditable.verbose=false -e "$ROOT[tools,test,ensemble,geo]"
}

ensure_environment() {
  prepare_environment "$VENV" install_editable
}
