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

# Runs one step of a set-up quietly: prints what it does, keeps the command's output (pip's
# notices about this machine's configuration among it) in a log, and shows that log only when the
# command fails. Usage: run_step "what is happening" command args...
run_step() {
  local message="$1"
  shift
  local log start status=0
  log="$(mktemp)"
  start=$SECONDS
  printf '  %s ... ' "$message" >&2
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    echo "done ($((SECONDS - start)) s)" >&2
    rm -f "$log"
    return 0
  fi
  echo "failed (exit status $status); its output:" >&2
  cat "$log" >&2
  rm -f "$log"
  return "$status"
}

# The build requirements named in pyproject.toml, one a line, read with the interpreter $1.
build_requirements() {
  "$1" -c 'import sys, tomllib; print("\n".join(tomllib.load(open(sys.argv[1], "rb"))["build-system"]["requires"]))' \
    "$ROOT/pyproject.toml"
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
  local python start=$SECONDS
  python="$(find_python_313)"
  if [ -e "$venv" ]; then
    echo "setting up ${venv#"$ROOT"/} again (pyproject.toml or the scripts changed) with $python;" \
      "this takes a few minutes, later runs start at once" >&2
  else
    echo "setting up ${venv#"$ROOT"/} with $python (first run only);" \
      "this takes a few minutes, later runs start at once" >&2
  fi
  if [ -e "$venv" ]; then run_step "removing the old environment" rm -rf "$venv"; fi
  run_step "creating the virtual environment" "$python" -m venv "$venv"
  local listed requirements
  listed="$(build_requirements "$venv/bin/python")"
  mapfile -t requirements <<<"$listed"
  run_step "installing the build requirements (scikit-build-core, pybind11, Eigen, CMake, Ninja)" \
    "$venv/bin/python" -m pip install --disable-pip-version-check "${requirements[@]}" cmake ninja
  run_step "building the extension and installing the package with its dependencies (2 to 3 minutes on two cores)" "$@"
  echo "$stamp" > "$venv/.marlinth-stamp"
  echo "${venv#"$ROOT"/} is ready ($((SECONDS - start)) s)" >&2
}

# An editable install that rebuilds the extension whenever it is imported after a C++ change. It leaves
# out the .pth that a wheel puts at the top of site-packages (Gymnasium registration), hence the copy.
install_editable() {
  "$VENV/bin/python" -m pip install --disable-pip-version-check --no-build-isolation \
    -Ceditable.rebuild=true -Ceditable.verbose=false -e "$ROOT[tools,test,ensemble,rl,geo]" || return
  # run_step runs this as a condition, where set -e stops at no failed command: hence the returns.
  local site_packages
  site_packages="$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')" || return
  cp "$ROOT/tools/marlinth_gymnasium.pth" "$site_packages/"
}

ensure_environment() {
  prepare_environment "$VENV" install_editable
}
