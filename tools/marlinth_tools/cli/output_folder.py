"""All of a command's files, or none: they are written under temporary names and moved into the
output folder together, once every one of them is complete.

    folder = OutputFolder(Path("out/run"), ["final_density.png", "spill.gif", "final_state.npz"])
    folder.check()                      # before the run: a folder that cannot take the files fails here
    with folder.staging() as staging:   # a hidden folder inside the output folder
        write(staging / "final_density.png") ...
    # on leaving without an error the files replace those of the same names; on an error or an
    # interrupt the staging folder is removed, and so is the output folder if it was made for the run

The files are moved with `os.replace`, within one folder (so within one file system), each move
atomic; an interrupt (SIGINT) is held back until every file has been moved, and from then on it no
longer stops the command (see interrupts.outputs_in_place).
"""

from __future__ import annotations

import os
import shutil
import tempfile
from contextlib import contextmanager
from pathlib import Path
from typing import Iterator, Sequence

from ..scenario import ScenarioError
from .creatable import creation_problem
from .interrupts import interrupts_held, outputs_in_place, raise_if_interrupted


class OutputFolder:
    def __init__(self, folder: Path, names: Sequence[str]):
        self.folder = Path(folder)
        self.names = list(names)

    def check(self) -> None:
        """Fails (ScenarioError) when the folder is not a folder, cannot be made, or a file to write
        is a folder there; nothing is left behind."""
        for parent in [self.folder, *self.folder.parents]:
            if parent.exists() and not parent.is_dir():
                where = "" if parent == self.folder else f": {str(parent)!r}"
                raise ScenarioError(f"output folder {str(self.folder)!r}{where} is a file")
        for name in self.names:
            target = self.folder / name
            if target.is_dir():
                raise ScenarioError(f"cannot write {str(target)!r}: a folder of that name is in the way")
        problem = creation_problem(self.folder)
        if problem is not None:
            raise ScenarioError(f"cannot write into output folder {str(self.folder)!r}: {problem}")

    @contextmanager
    def staging(self) -> Iterator[Path]:
        self.check()
        created: list[Path] = []
        staging = None
        try:
            with interrupts_held():  # what is made here is known, to be removed again
                created = self._make_folder()
                staging = Path(tempfile.mkdtemp(prefix=".partial-", dir=self.folder))
            yield staging
            raise_if_interrupted()  # one swallowed by a finaliser while the files were written
            with interrupts_held():
                for name in self.names:
                    if (staging / name).exists():
                        os.replace(staging / name, self.folder / name)
                shutil.rmtree(staging, ignore_errors=True)
                outputs_in_place()
        except BaseException:
            with interrupts_held():  # a second Ctrl-C must not cut the cleanup short
                if staging is not None:
                    shutil.rmtree(staging, ignore_errors=True)
                self._remove_created(created)
            raise

    def _make_folder(self) -> list[Path]:
        """Makes the folder and any missing parents; returns those it made, deepest first."""
        missing = [p for p in [self.folder, *self.folder.parents] if not p.exists()]
        try:
            self.folder.mkdir(parents=True, exist_ok=True)
        except OSError:
            self._remove_created(missing)
            raise
        return missing

    @staticmethod
    def _remove_created(created: list[Path]) -> None:
        for folder in created:
            try:
                folder.rmdir()
            except OSError:
                break  # not empty (someone else wrote there) or gone: leave it and its parents
