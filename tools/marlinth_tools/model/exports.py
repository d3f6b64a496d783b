"""A run for GIS users: the final particles as GeoJSON points, and the final oil per km² as a
GeoTIFF in longitude/latitude (EPSG:4326), written with rioxarray."""

from __future__ import annotations

import json
from pathlib import Path

import numpy as np

from ..geo.atomic import replacing
from .errors import ModelError
from .identity import NOT_RELEASED, STATUS_MEANINGS

FORMATS = ("geojson", "geotiff")


def check_exports(formats) -> None:
    """Fails before a run when an export cannot be written (an unknown format, a missing library)."""
    for name in formats:
        if name not in FORMATS:
            raise ModelError(f"unknown export {name!r}: expected {', '.join(FORMATS)}")
        if name == "geotiff":
            import importlib.util

            if importlib.util.find_spec("rioxarray") is None:
                raise ModelError("the GeoTIFF export needs rioxarray: install the geo extra (pip install 'marlinth[geo]')")


def write_exports(dataset, prepared, targets: dict[str, Path]) -> None:
    for name, path in targets.items():
        if name == "geojson":
            write_particles_geojson(prepared, path)
        elif name == "geotiff":
            write_density_geotiff(dataset, path)
        else:
            raise ModelError(f"unknown export {name!r}: expected {', '.join(FORMATS)}")


def final_particles(prepared) -> dict:
    """Every particle released, where it is at the end (afloat) or where it ended (stranded, left
    the map), as a GeoJSON FeatureCollection with its id, status and oil."""
    record = prepared.record
    book, plan, geo = record.book, record.plan, prepared.model.map.geo
    positions = np.array(book.end_position)
    positions[:, record.final_ids] = record.final_positions
    lon, lat = geo.lonlat_of_positions(positions)
    released = np.flatnonzero(book.status != NOT_RELEASED)
    unit = {"t": "tonnes", "m3": "m3"}.get(plan.unit)
    features = []
    for k in released:
        properties = {"id": int(k), "status": STATUS_MEANINGS[book.status[k]], "seed": int(plan.seed_index[k]),
                      "entry_step": int(book.entry_step[k])}
        if book.end_step[k] >= 0:
            properties["end_step"] = int(book.end_step[k])
        if unit is not None:
            properties[unit] = float(plan.amount[k])
        features.append({"type": "Feature", "geometry": {"type": "Point", "coordinates": [float(lon[k]), float(lat[k])]},
                         "properties": properties})
    return {"type": "FeatureCollection", "features": features}


def write_particles_geojson(prepared, path: Path) -> None:
    text = json.dumps(final_particles(prepared), separators=(",", ":"))
    try:
        with replacing(Path(path)) as temporary:
            temporary.write_text(text + "\n", encoding="utf-8")
    except OSError as error:
        raise ModelError(f"cannot write {str(path)!r}: {error.strerror or error}") from None


def write_density_geotiff(dataset, path: Path) -> None:
    """The oil per km² of the last output time (tonnes, m³ or particles per km², as the run has)."""
    try:
        import rioxarray  # noqa: F401  (registers the .rio accessor)
    except ModuleNotFoundError:
        raise ModelError("the GeoTIFF export needs rioxarray: install the geo extra (pip install 'marlinth[geo]')") from None
    name = next(n for n in ("oil_mass_density", "oil_volume_density", "particle_density") if n in dataset)
    layer = dataset[name].isel(time=-1).rename({"cell_lat": "y", "cell_lon": "x"})
    layer = layer.drop_vars([c for c in layer.coords if c not in ("x", "y")])
    layer.attrs = {"long_name": dataset[name].attrs.get("long_name", name), "units": dataset[name].attrs.get("units", ""),
                   "time": str(np.datetime_as_string(dataset["time"].values[-1], unit="s"))}
    layer = layer.rio.write_crs("EPSG:4326").rio.set_spatial_dims(x_dim="x", y_dim="y")
    try:
        with replacing(Path(path)) as temporary:
            layer.rio.to_raster(temporary, driver="GTiff")
    except (OSError, ValueError, RuntimeError) as error:
        raise ModelError(f"cannot write {str(path)!r}: {error}") from None
