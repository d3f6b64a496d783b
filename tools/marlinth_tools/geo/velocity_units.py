"""Velocity units as files write them ("m s-1", "cm/s", "knot", "km h-1", ...) turned into a factor to m/s.

The units are parsed by cf_xarray's UDUNITS-aware pint registry, so every spelling CF allows is
understood; a unit that is not a speed, or no unit at all, is refused rather than taken for m/s."""

from __future__ import annotations


class VelocityUnitError(ValueError):
    """A unit that is not a speed; the message is for the user."""


# Spellings that files use but UDUNITS does not know (pint reads "kt" as a kilotonne).
ALIASES = {"kt": "knot", "kts": "knot", "knots": "knot", "kn": "knot", "meter second-1": "m s-1",
           "meters/second": "m/s", "metres/second": "m/s", "m.s-1": "m s-1", "cm.s-1": "cm s-1",
           "mm.s-1": "mm s-1"}


def unit_registry():
    import cf_xarray.units  # noqa: F401 - registers the CF/UDUNITS formats on its registry

    return cf_xarray.units.units


def metres_per_second(unit: str) -> float:
    """The factor that turns a velocity in `unit` into m/s."""
    text = str(unit).strip()
    registry = unit_registry()
    try:
        quantity = registry.Quantity(1.0, ALIASES.get(text.lower(), text))
        factor = quantity.to("m/s").magnitude
    except Exception:  # pint raises several unrelated types for unknown or mismatched units
        raise VelocityUnitError(text) from None
    return float(factor)
