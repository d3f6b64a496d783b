"""Checks what the source distribution and the wheel hold, against the files under version control.

    python scripts/distribution_contents.py SDIST WHEEL

The sdist must hold every file under version control that a build or a user needs (the build
files, README, licence, core, bindings, stubs and tools with their maps) and nothing that is not
under version control (a virtual environment, a build tree, outputs). The wheel must hold the
extension and the tools' kernels module, the stubs in both places, every file of the tools package and the licence. Prints one
line per problem and exits with status 1 if there is any.
"""

import pathlib
import subprocess
import sys
import tarfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

# What a build or a user of the sdist needs: everything tracked under these paths.
NEEDED_IN_SDIST = ["CMakeLists.txt", "pyproject.toml", "README.md", "LICENSE", "python", "simulator", "tools"]
# Tracked, but only for this repository's CI.
LEFT_OUT_OF_SDIST = [".ci/", ".gitignore"]


def tracked(*paths):
    listed = subprocess.run(["git", "ls-files", "--", *paths], cwd=ROOT, capture_output=True, text=True, check=True)
    return set(listed.stdout.splitlines())


def sdist_problems(sdist):
    with tarfile.open(sdist) as archive:
        names = {member.name.split("/", 1)[1] for member in archive.getmembers() if member.isfile()}
    problems = [f"sdist lacks {name}" for name in sorted(tracked(*NEEDED_IN_SDIST) - names)]
    allowed = tracked() | {"PKG-INFO"}
    problems += [f"sdist holds {name}, which is not under version control" for name in sorted(names - allowed)]
    problems += [f"sdist holds {name}" for name in sorted(names) if name.startswith(tuple(LEFT_OUT_OF_SDIST))]
    return problems


def wheel_problems(wheel):
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
    needed = {"marlinth.pyi", "marlinth-stubs/__init__.pyi"}
    needed |= {name.removeprefix("tools/") for name in tracked("tools/marlinth_tools")}
    problems = [f"wheel lacks {name}" for name in sorted(needed - names)]
    # The extension is built for the interpreter the wheel's tag names: cp311 holds marlinth.cpython-311-*.so.
    # So is the batched environment's kernels module inside the tools package.
    python_tag = pathlib.Path(wheel).name.split("-")[2]
    for module in (f"marlinth.cpython-{python_tag.removeprefix('cp')}",
                   f"marlinth_tools/envs/_batch_kernels.cpython-{python_tag.removeprefix('cp')}"):
        if not any(name.startswith(module + "-") and name.endswith(".so") for name in names):
            problems.append(f"wheel lacks the extension module {module}-*.so")
    if not any(name.endswith(".dist-info/licenses/LICENSE") for name in names):
        problems.append("wheel lacks the licence in its .dist-info")
    return problems


def main():
    sdist, wheel = sys.argv[1:3]
    problems = sdist_problems(sdist) + wheel_problems(wheel)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
