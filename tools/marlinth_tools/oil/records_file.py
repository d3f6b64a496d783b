"""The oil records shipped with the package (records/adios_oils.zip, see records/NOTICE.md), found by
ADIOS id or by name, and records read from a JSON file of the user's.

Nothing here needs the network, nor adios-db: a record is a dict in the ADIOS data model."""

from __future__ import annotations

import dataclasses
import functools
import json
import pathlib
import zipfile

RECORDS_ZIP = pathlib.Path(__file__).resolve().parent / "records" / "adios_oils.zip"


class OilError(ValueError):
    """An oil that cannot be found or used; the message is one line for the user."""


@dataclasses.dataclass(frozen=True)
class OilEntry:
    """One line of the records' index."""

    id: str
    name: str
    api: float | None
    product_type: str
    alternate_names: tuple[str, ...]
    source: str

    def line(self) -> str:
        api = "-" if self.api is None else f"{self.api:g}"
        return f"{self.id}  {self.name}  (API {api}, {self.product_type or 'no product type'})"


@functools.cache
def shipped_index() -> tuple[OilEntry, ...]:
    with zipfile.ZipFile(RECORDS_ZIP) as archive:
        index = json.loads(archive.read("index.json"))
    return tuple(OilEntry(id=entry["id"], name=entry["name"], api=entry["api"], product_type=entry["product_type"],
                          alternate_names=tuple(entry["alternate_names"]), source=entry["source"])
                 for entry in index["oils"])


def shipped_record(oil_id: str) -> dict:
    with zipfile.ZipFile(RECORDS_ZIP) as archive:
        return json.loads(archive.read(f"{oil_id}.json"))


def _folded(text: str) -> str:
    return " ".join(text.casefold().split())


def matching(text: str = "") -> list[OilEntry]:
    """The records whose id, name or an alternate name contains TEXT (case and spacing aside),
    in id order; every record for an empty TEXT."""
    wanted = _folded(text)
    return [entry for entry in shipped_index()
            if wanted in _folded(entry.id) or wanted in _folded(entry.name)
            or any(wanted in _folded(name) for name in entry.alternate_names)]


def find_entry(text: str) -> OilEntry:
    """The one record TEXT names: its ADIOS id, else its name or an alternate name exactly (case and
    spacing aside), else the one record whose names contain TEXT. No match and several matches are
    refused, the latter listing the candidates."""
    wanted = _folded(text)
    if not wanted:
        raise OilError("no oil given: name one by its ADIOS id (AD01987) or its name (see marlinth-sim oils)")
    index = shipped_index()
    for entry in index:
        if _folded(entry.id) == wanted:
            return entry
    exact = [entry for entry in index
             if _folded(entry.name) == wanted or any(_folded(name) == wanted for name in entry.alternate_names)]
    candidates = exact or matching(text)
    if len(candidates) == 1:
        return candidates[0]
    if not candidates:
        raise OilError(f"no oil record matches {text!r}: give an ADIOS id (AD01987) or a part of a name "
                       f"(marlinth-sim oils TEXT lists them)")
    shown = "; ".join(f"{entry.id} {entry.name}" for entry in candidates[:12])
    more = f"; and {len(candidates) - 12} more" if len(candidates) > 12 else ""
    raise OilError(f"{text!r} matches {len(candidates)} oil records: {shown}{more}; give the id of one")


def read_record_file(path: pathlib.Path) -> dict:
    """An ADIOS oil record of the user's, as the database exports it (one JSON object)."""
    try:
        with open(path, encoding="utf-8") as file:
            record = json.load(file)
    except json.JSONDecodeError as error:
        raise OilError(f"{str(path)!r} is not an oil record: not JSON ({error.msg} at line {error.lineno})") from None
    if not isinstance(record, dict) or "sub_samples" not in record or "metadata" not in record:
        raise OilError(f"{str(path)!r} is not an oil record of the ADIOS Oil Database (no metadata and sub_samples)")
    return record


def find_record(oil: str) -> dict:
    """The record OIL names: a JSON file of the user's (a path ending in .json), else a shipped
    record by id or name (find_entry)."""
    if oil.casefold().endswith(".json"):
        path = pathlib.Path(oil)
        if not path.is_file():
            raise OilError(f"no oil record file {oil!r}")
        return read_record_file(path)
    return shipped_record(find_entry(oil).id)
