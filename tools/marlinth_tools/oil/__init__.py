"""The oil's fate: evaporation, emulsification, natural dispersion and spreading of a real oil, from
the records of the ADIOS Oil Database that ship with the package, particle by particle.

- `OilType.from_name("AD01987")` (or a name, or an ADIOS JSON record file) and `matching(text)`;
- `FateState(oil)`: `release`, `end`, `step`, `budget`, and the particles' masses and properties.
"""

from .fate import AFLOAT, OUTSIDE, RECOVERED, STRANDED, WEATHERED, Budget, FateState
from .oil_type import OilType, load_oil
from .records_file import OilEntry, OilError, find_entry, matching

__all__ = ["AFLOAT", "STRANDED", "OUTSIDE", "RECOVERED", "WEATHERED", "Budget", "FateState", "OilType",
           "OilEntry", "OilError", "find_entry", "load_oil", "matching"]
