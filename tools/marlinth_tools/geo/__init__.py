"""Maps in longitude and latitude: georeferences, and (with the geo extra) maps built for any
coastline, forcing read from CF NetCDF files and runs written as CF NetCDF.

A georeference needs nothing beyond NumPy, so every map and picture can use one."""

from .georeference import Georeference, GeoreferenceError, georeference_path, load_georeference

__all__ = ["Georeference", "GeoreferenceError", "georeference_path", "load_georeference"]
