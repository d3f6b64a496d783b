# Sourced by the other scripts: finds a Python interpreter (3.13 unless PYTHON names another, 3.11 or
# later) and keeps the project's virtual environment in .venv up to date with pyproject.toml and with
# that choice (the extension rebuilds itself on import).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

# The project runs on CPython 3.11 and later. Without PYTHON the scripts take 3.13, the version the
# suite runs on in CI, or else the newest of the others found.
DEFAULT_VERSIONS=(3.13 3.12 3.11)

# Prints the major.minor version of the interpreter $1 ("3.12"); fails when $1 does not run (a pyenv
# shim without a selected version, for one).
python_version() {
  "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null
}

# Succeeds when $1 is a working CPython 3.11 or later.
is_supported_python() {
  "$1" -c 'import sys; sys.exit(0 if sys.implementation.name == "cpython" and sys.version_info >= (3, 11) else 1)' \
    >/dev/null 2>&1
}

# Prints the path of a Python of version $1 (e.g. 3.12): python3.12 on PATH, pyenv's 3.12 or
# /usr/bin's (or /usr/local/bin's); fails quietly when there is none.
find_python_version() {
  local version="$1"
  local pyenv_root="${PYENV_ROOT:-$HOME/.pyenv}"
  if command -v pyenv >/dev/null 2>&1; then pyenv_root="$(pyenv root)"; fi
  local candidate
  # A pyenv shim named python3.12 may exist without a selected 3.12, so every candidate is run.
  for candidate in "$(command -v "python$version" || true)" "$pyenv_root"/versions/"$version"*/bin/"python$version" \
                   "/usr/bin/python$version" "/usr/local/bin/python$version"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ] && [ "$(python_version "$candidate")" = "$version" ]; then
      echo "$candidate"; return 0
    fi
  done
  return 1
}

# Prints the interpreter to build an environment with: $PYTHON if set, else the first of
# DEFAULT_VERSIONS found. PYTHON=python3.12 that does not run as a command (a pyenv shim without a
# selected 3.12) is looked for like the defaults, so that it names the version wherever it lives.
find_python() {
  local python version
  if [ -n "${PYTHON:-}" ]; then
    python="$PYTHON"
    if ! python_version "$python" >/dev/null && [[ "$PYTHON" =~ ^python(3\.[0-9]+)$ ]]; then
      python="$(find_python_version "${BASH_REMATCH[1]}")" || python="$PYTHON"
    fi
    if is_supported_python "$python"; then echo "$python"; return 0; fi
    if version="$(python_version "$python")"; then
      [ "$python" = "$PYTHON" ] || version="$version ($python)"
      echo "error: PYTHON=$PYTHON is Python $version; marlinth needs CPython 3.11 or later" >&2
    else
      echo "error: PYTHON=$PYTHON is not a working Python interpreter (looked for as a command, and for" \
        "python3.X also as pyenv's and /usr/bin's)" >&2
    fi
    return 1
  fi
  for version in "${DEFAULT_VERSIONS[@]}"; do
    if python="$(find_python_version "$version")"; then
      if [ "$version" != "${DEFAULT_VERSIONS[0]}" ]; then
        echo "note: no Python ${DEFAULT_VERSIONS[0]} found; using Python $version ($python)" >&2
      fi
      echo "$python"; return 0
    fi
  done
  echo "error: no Python 3.13, 3.12 or 3.11 interpreter found; install one (python3.13 on PATH, pyenv's" \
    "or /usr/bin/python3.13) or point PYTHON at one, e.g. PYTHON=python3.11" >&2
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
# follows, unless the environment already exists with a stamp matching pyproject.toml, CMakeLists.txt
# and the scripts (the files that decide what gets installed: a module added to CMakeLists.txt needs a
# new install, which the rebuild on import does not do).
prepare_environment() {
  local venv="$1"
  shift
  local stamp python="" had=""
  stamp="$(cat "$ROOT/pyproject.toml" "$ROOT/CMakeLists.txt" "$ROOT"/scripts/*.sh | sha256sum | cut -d' ' -f1)"
  # PYTHON, when set, decides the version. Otherwise the environment keeps the version it has, also
  # when it is made again: the one chosen last stays until PYTHON names another.
  if [ -n "${PYTHON:-}" ]; then python="$(find_python)"; fi
  if [ -x "$venv/bin/python" ] && is_supported_python "$venv/bin/python"; then
    had="$(python_version "$venv/bin/python")"
    if { [ -z "$python" ] || [ "$had" = "$(python_version "$python")" ]; } \
       && [ "$(cat "$venv/.marlinth-stamp" 2>/dev/null)" = "$stamp" ]; then
      return 0
    fi
  fi
  local start=$SECONDS
  if [ -z "$python" ] && [ -n "$had" ]; then python="$(find_python_version "$had" || true)"; fi
  if [ -z "$python" ]; then python="$(find_python)"; fi
  local version
  version="$(python_version "$python")"
  if [ -e "$venv" ] && [ -n "$had" ] && [ "$had" != "$version" ]; then
    echo "setting up ${venv#"$ROOT"/} again with Python $version ($python) instead of its Python $had;" \
      "this takes a few minutes, later runs start at once" >&2
  elif [ -e "$venv" ]; then
    echo "setting up ${venv#"$ROOT"/} again (pyproject.toml or the scripts changed) with Python $version ($python);" \
      "this takes a few minutes, later runs start at once" >&2
  else
    echo "setting up ${venv#"$ROOT"/} with Python $version ($python) (first run only);" \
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
    -Ceditable.rebuild=true -Ceditable.verbose=false -e "$ROOT[tools,test,ensemble,rl,geo,docs,oil,html]" || return
  # run_step runs this as a condition, where set -e stops at no failed command: hence the returns.
  local site_packages
  site_packages="$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')" || return
  cp "$ROOT/tools/marlinth_gymnasium.pth" "$site_packages/"
}

ensure_environment() {
  prepare_environment "$VENV" install_editable
}
