# Sourced by the other scripts: finds a Python interpreter (3.13 unless PYTHON names another, 3.11 or
# later) and keeps the project's virtual environment in .venv up to date with pyproject.toml, with
# that choice and with the C++ sources (rebuild_extension; nothing is ever built at import).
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

# The log of the step running now, removed on Ctrl-C as when the step ends.
STEP_LOG=""

# Ctrl-C during a step of the set-up: the step's command (pip, CMake, Ninja) has stopped by then,
# and its complaints about being stopped stay in its log, which is dropped. One line instead, on the
# stderr the step started with (file descriptor 9: the trap runs inside the step's redirections); the
# set-up starts again at the next run (the environment's stamp is written only once it is ready).
stop_set_up() {
  trap - INT
  [ -z "$STEP_LOG" ] || rm -f "$STEP_LOG"
  printf '\ninterrupted; the set-up is taken up again at the next run\n' >&9
  exit 130
}

# Runs one step of a set-up quietly: prints what it does, keeps the command's output (pip's
# notices about this machine's configuration among it) in a log, and shows that log only when the
# command fails. Usage: run_step "what is happening" command args...
run_step() {
  local message="$1"
  shift
  local start status=0
  STEP_LOG="$(mktemp)"
  start=$SECONDS
  printf '  %s ... ' "$message" >&2
  exec 9>&2
  trap stop_set_up INT
  "$@" >"$STEP_LOG" 2>&1 || status=$?
  trap - INT
  exec 9>&-
  if [ "$status" -eq 0 ]; then
    echo "done ($((SECONDS - start)) s)" >&2
    rm -f "$STEP_LOG"
    STEP_LOG=""
    return 0
  fi
  echo "failed (exit status $status); its output:" >&2
  cat "$STEP_LOG" >&2
  rm -f "$STEP_LOG"
  STEP_LOG=""
  return "$status"
}

# The build requirements named in pyproject.toml, one a line, read with the interpreter $1.
build_requirements() {
  "$1" -c 'import sys, tomllib; print("\n".join(tomllib.load(open(sys.argv[1], "rb"))["build-system"]["requires"]))' \
    "$ROOT/pyproject.toml"
}

# What an environment is set up from, as one digest: written into it once it is ready.
environment_stamp() {
  cat "$ROOT/pyproject.toml" "$ROOT/CMakeLists.txt" "$ROOT"/scripts/*.sh | sha256sum | cut -d' ' -f1
}

# Creates the virtual environment $1 with the build requirements and runs the install command that
# follows, unless the environment already exists with a stamp matching pyproject.toml, CMakeLists.txt
# and the scripts (the files that decide what gets installed: a module added to CMakeLists.txt needs a
# new install, which rebuild_extension does not do).
prepare_environment() {
  local venv="$1"
  shift
  local stamp python="" had=""
  stamp="$(environment_stamp)"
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

# An editable install: the Python files are those of the clone, the extension modules are built into
# site-packages as a wheel would put them. It never builds at import (no build tool runs while Python
# starts or imports, and an import costs what it costs from a wheel); rebuild_extension brings the
# extension up to date. It leaves out the .pth that a wheel puts at the top of site-packages
# (Gymnasium registration), hence the copy.
install_editable() {
  "$VENV/bin/python" -m pip install --disable-pip-version-check --no-build-isolation \
    -Ceditable.rebuild=false -e "$ROOT[tools,test,ensemble,rl,geo,docs,oil,html]" || return
  # run_step runs this as a condition, where set -e stops at no failed command: hence the returns.
  local site_packages
  site_packages="$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')" || return
  cp "$ROOT/tools/marlinth_gymnasium.pth" "$site_packages/"
}

# The build tree of the editable install, the one pyproject.toml's build-dir names for .venv's Python
# (build/editable/cp313-cp313-linux_x86_64 for 3.13).
editable_build_tree() {
  local version tree
  version="$(python_version "$VENV/bin/python")"
  for tree in "$ROOT"/build/editable/cp"${version/./}"-cp"${version/./}"-*; do
    if [ -f "$tree/CMakeCache.txt" ]; then echo "$tree"; return 0; fi
  done
  echo "error: no build tree of the editable install in build/editable for Python $version;" \
    "remove .venv to set it up again" >&2
  return 1
}

# Builds the extension modules again after a change to the C++ sources and installs them where the
# editable install keeps them (site-packages, laid out as in the wheel), with the stubs and the .pth
# beside them, with the CMake and Ninja installed into .venv from PyPI: a cmake or ninja on PATH (a
# pyenv shim, an old system one) is never used. Nothing is printed when nothing changed (Ninja's own
# check and a comparison of the installed stubs, a fraction of a second).
rebuild_extension() {
  local tree planned site_packages
  tree="$(editable_build_tree)"
  planned="$("$VENV/bin/cmake" --build "$tree" -- -n 2>/dev/null || true)"
  site_packages="$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')"
  if [[ "$planned" == *"ninja: no work to do"* ]] \
     && cmp -s "$ROOT/python/marlinth.pyi" "$site_packages/marlinth.pyi" \
     && cmp -s "$ROOT/python/marlinth.pyi" "$site_packages/marlinth-stubs/__init__.pyi" \
     && cmp -s "$ROOT/tools/marlinth_gymnasium.pth" "$site_packages/marlinth_gymnasium.pth"; then
    return 0
  fi
  run_step "building the extension again after a change to the C++ sources or the stubs" \
    build_and_install_extension "$tree"
}

# Installed beside site-packages first, then each file renamed into place: a process that has the old
# module loaded keeps its file, where copying over it would change the code under it.
build_and_install_extension() {
  local site_packages staging file
  site_packages="$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')" || return
  "$VENV/bin/cmake" --build "$1" || return
  rm -rf "$site_packages"/.marlinth-install-*  # left by an install that was interrupted
  staging="$(mktemp -d "$site_packages/.marlinth-install-XXXXXX")" || return
  "$VENV/bin/cmake" --install "$1" --prefix "$staging" || { rm -rf "$staging"; return 1; }
  while IFS= read -r -d '' file; do
    mkdir -p "$site_packages/$(dirname "$file")" && mv -f "$staging/$file" "$site_packages/$file" \
      || { rm -rf "$staging"; return 1; }
  done < <(cd "$staging" && find . -type f -print0)
  rm -rf "$staging"
}

ensure_environment() {
  prepare_environment "$VENV" install_editable
  rebuild_extension
}
