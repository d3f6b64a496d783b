"""The records marlinth ships, read in OpenDrift's environment (which has no marlinth) for the
benchmark next door: the same zip, read directly."""

import json
import pathlib
import zipfile

RECORDS = pathlib.Path(__file__).resolve().parents[2] / "tools" / "marlinth_tools" / "oil" / "records" / "adios_oils.zip"


def record(oil_id: str) -> dict:
    with zipfile.ZipFile(RECORDS) as archive:
        return json.loads(archive.read(f"{oil_id}.json"))
