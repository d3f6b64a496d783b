"""`marlinth-sim oils [TEXT]`: the oil records that ship with the tools, by id, name or part of a name."""

from __future__ import annotations

import argparse


def add_oils_command(commands) -> None:
    oils = commands.add_parser(
        "oils", help="list the oil records (ADIOS Oil Database) that --oil can name",
        description="List the oil records that ship with the tools (from the ADIOS Oil Database's package "
                    "adios-db; nothing is downloaded) whose id, name or an alternate name contains TEXT, case "
                    "aside: id, name, API gravity and product type, one a line, and how many there are. Without "
                    "TEXT every record is listed. --usable keeps only the records that have what the "
                    "weathering needs (a density, a viscosity and, but for crude oils, distillation data).",
        epilog="Example: marlinth-sim oils 'north slope'; then marlinth-sim run ... --oil AD01987",
    )
    oils.add_argument("text", nargs="?", default="", metavar="TEXT", help="a part of an id or a name")
    oils.add_argument("--usable", action="store_true",
                      help="only the records the weathering can use (reads each record: a few seconds for all)")


def oils_command(args: argparse.Namespace) -> int:
    from ..oil import OilError, matching
    from ..oil.oil_type import OilType

    entries = matching(args.text)
    if args.usable:
        usable = []
        for entry in entries:
            try:
                OilType.from_name(entry.id)
            except OilError as error:
                if "install the oil extra" in str(error):
                    raise
                continue
            usable.append(entry)
        entries = usable
    for entry in entries:
        print(entry.line())
    kind = "usable oil records" if args.usable else "oil records"
    where = f" matching {args.text!r}" if args.text else ""
    print(f"{len(entries)} {kind}{where}")
    return 0
