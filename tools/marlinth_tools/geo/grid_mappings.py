"""A CF `grid_mapping` as a pyproj CRS, its required parameters checked first.

pyproj fills in what a mapping leaves out in ways a user would not expect (or fails with a bare
KeyError): a polar stereographic plane without its origin or standard parallel, say. The parameters
each mapping needs (CF conventions, appendix F) are checked here, and a missing one is named."""

from __future__ import annotations

from .forcing_metadata import MetadataError

# Every entry: groups of attributes of which one must be given.
REQUIRED = {
    "polar_stereographic": (("straight_vertical_longitude_from_pole", "longitude_of_projection_origin"),
                            ("latitude_of_projection_origin",),
                            ("standard_parallel", "scale_factor_at_projection_origin")),
    "stereographic": (("longitude_of_projection_origin",), ("latitude_of_projection_origin",)),
    "lambert_conformal_conic": (("standard_parallel",), ("longitude_of_central_meridian",),
                                ("latitude_of_projection_origin",)),
    "rotated_latitude_longitude": (("grid_north_pole_latitude",), ("grid_north_pole_longitude",)),
    "transverse_mercator": (("longitude_of_central_meridian",), ("latitude_of_projection_origin",),
                            ("scale_factor_at_central_meridian",)),
    "mercator": (("longitude_of_projection_origin",), ("standard_parallel", "scale_factor_at_projection_origin")),
    "albers_conical_equal_area": (("standard_parallel",), ("longitude_of_central_meridian",),
                                  ("latitude_of_projection_origin",)),
    "lambert_azimuthal_equal_area": (("longitude_of_projection_origin",), ("latitude_of_projection_origin",)),
    "orthographic": (("longitude_of_projection_origin",), ("latitude_of_projection_origin",)),
}


def crs_of_mapping(attrs: dict, mapping: str, label: str):
    from pyproj import CRS
    from pyproj.exceptions import CRSError

    name = str(attrs.get("grid_mapping_name", ""))
    for group in REQUIRED.get(name, ()):
        if not any(key in attrs for key in group):
            raise MetadataError(f"{label}: its grid_mapping {mapping!r} ({name}) has no "
                                f"{' or '.join(group)}; add it to {mapping!r}")
    try:
        return CRS.from_cf(attrs)
    except (CRSError, KeyError, ValueError, TypeError) as error:
        reason = f"{type(error).__name__} {error}" if isinstance(error, KeyError) else str(error)
        raise MetadataError(f"{label}: its grid_mapping {mapping!r} ({name or 'no grid_mapping_name'}) is not a "
                            f"coordinate system pyproj reads: {reason.splitlines()[0] if reason else ''}") from None
