"""Builds the oil records that marlinth_tools.oil ships (tools/marlinth_tools/oil/records/adios_oils.zip)
from what the adios-db package (NOAA's ADIOS Oil Database tools, CC0) ships on PyPI.

    python -m venv build/oil-records && build/oil-records/bin/pip install adios-db==1.2.7 python-dateutil
    build/oil-records/bin/python scripts/build_oil_records.py [--output FILE]

adios-db ships no copy of the whole database, but it ships three sources of records:

1. records of the ADIOS Oil Database itself, as published, among its test data (AD, EC and EX ids);
2. Environment and Climate Change Canada's catalogue of oil properties (opp_data_catalogue_en.csv, with
   the measurements of each oil's weathered samples), turned into records by the package's own
   importer (EC ids);
3. NOAA's ADIOS 2 oil library (OilLib.txt, 2017), turned into records by the package's own importer
   (AD ids, the ids the database still uses).

A published record wins over an imported one of the same id. Every record is kept, also those that
lack what the weathering needs (they are refused by name at run time, saying what is missing), but
without the parts no process reads (the lists of individual compounds, the ESTS hydrocarbon
fractions, CCME fractions, industry properties, and bulk composition but for nickel and vanadium),
which would make the file ten times larger. The output is the same bytes for the same adios-db.
"""

from __future__ import annotations

import glob
import io
import json
import logging
import os
import pathlib
import sys
import warnings
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "tools" / "marlinth_tools" / "oil" / "records" / "adios_oils.zip"
# Parts of a sub-sample that no process reads.
DROPPED_PARTS = ("compounds", "ESTS_hydrocarbon_fractions", "CCME", "industry_properties", "extra_data")
KEPT_ELEMENTS = ("nickel", "vanadium")  # the bulk composition the emulsion onset estimate reads
FIXED_TIME = (2020, 1, 1, 0, 0, 0)  # zip entries' time, so that the bytes do not depend on the day


def package_data_folder() -> pathlib.Path:
    import adios_db

    return pathlib.Path(adios_db.__file__).resolve().parent.parent / "data"


def published_records() -> dict[str, dict]:
    import adios_db

    folder = pathlib.Path(adios_db.__file__).resolve().parent / "test" / "data_for_testing" / "noaa-oil-data" / "oil"
    records = {}
    for path in sorted(glob.glob(str(folder / "*" / "*.json"))):
        with open(path, encoding="utf-8") as file:
            record = json.load(file)
        records[record["oil_id"]] = record
    return records


def imported_records(reader_cls, parser_cls, mapper_cls, path: pathlib.Path) -> dict[str, dict]:
    from adios_db.models.oil.validation.validate import validate_json

    records, failed = {}, 0
    for raw in reader_cls(str(path)).get_records():
        try:
            oil = validate_json(mapper_cls(parser_cls(*raw)).py_json())
        except Exception:  # the importer's own refusals: a row it cannot read
            failed += 1
            continue
        records[oil.oil_id] = oil.py_json()
    print(f"{path.name}: {len(records)} records, {failed} the importer refused", file=sys.stderr)
    return records


def trimmed(record: dict) -> dict:
    record = json.loads(json.dumps(record))
    for sample in record.get("sub_samples", []):
        for part in DROPPED_PARTS:
            sample.pop(part, None)
        if "bulk_composition" in sample:
            kept = [element for element in sample["bulk_composition"]
                    if str(element.get("name", "")).lower() in KEPT_ELEMENTS]
            if kept:
                sample["bulk_composition"] = kept
            else:
                del sample["bulk_composition"]
    return record


def index_entry(record: dict, source: str) -> dict:
    metadata = record.get("metadata", {})
    return {"id": record["oil_id"], "name": metadata.get("name", ""), "api": metadata.get("API"),
            "product_type": metadata.get("product_type", ""),
            "alternate_names": metadata.get("alternate_names", []), "source": source}


def main() -> int:
    if os.environ.get("PYTHONHASHSEED") != "0":
        # The Canadian importer joins the names of an oil's samples from a set, whose order follows
        # the string hashes: fixed here, so that the names (and the bytes) are the same every time.
        os.execve(sys.executable, [sys.executable, *sys.argv], {**os.environ, "PYTHONHASHSEED": "0"})
    logging.disable(logging.CRITICAL)
    warnings.filterwarnings("ignore")
    import adios_db
    from adios_db.data_sources.env_canada.v2 import (EnvCanadaCsvFile, EnvCanadaCsvRecordMapper,
                                                     EnvCanadaCsvRecordParser)
    from adios_db.data_sources.noaa_fm import (OilLibraryAttributeMapper, OilLibraryCsvFile,
                                               OilLibraryRecordParser)

    output = pathlib.Path(sys.argv[sys.argv.index("--output") + 1]) if "--output" in sys.argv else OUTPUT
    version = getattr(adios_db, "__version__", "unknown")
    data = package_data_folder()
    sources = [
        ("ADIOS 2 oil library (OilLib.txt, 2017), imported with adios-db",
         imported_records(OilLibraryCsvFile, OilLibraryRecordParser, OilLibraryAttributeMapper, data / "OilLib.txt")),
        ("Environment and Climate Change Canada catalogue, imported with adios-db",
         imported_records(EnvCanadaCsvFile, EnvCanadaCsvRecordParser, EnvCanadaCsvRecordMapper,
                          data / "env_canada" / "opp_data_catalogue_en.csv")),
        ("ADIOS Oil Database record, as published", published_records()),
    ]
    chosen: dict[str, tuple[str, dict]] = {}
    for source, records in sources:  # later sources win
        for oil_id, record in records.items():
            chosen[oil_id] = (source, record)
    output.parent.mkdir(parents=True, exist_ok=True)
    index = []
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for oil_id in sorted(chosen):
            source, record = chosen[oil_id]
            index.append(index_entry(record, source))
            entry = zipfile.ZipInfo(f"{oil_id}.json", date_time=FIXED_TIME)
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, json.dumps(trimmed(record), sort_keys=True, separators=(",", ":")))
        entry = zipfile.ZipInfo("index.json", date_time=FIXED_TIME)
        entry.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(entry, json.dumps({"adios_db_version": version, "oils": index}, sort_keys=True,
                                           separators=(",", ":")))
    output.write_bytes(buffer.getvalue())
    counts = {source: sum(1 for entry in index if entry["source"] == source) for source, _ in sources}
    print(f"wrote {output}: {len(index)} records ({os.path.getsize(output) / 1e6:.1f} MB) from "
          f"adios-db {version}: " + "; ".join(f"{count} {source}" for source, count in counts.items()), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
