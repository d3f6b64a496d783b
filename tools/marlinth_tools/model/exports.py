"""A run for GIS users: the final particles as GeoJSON points, and the final oil per km² as a
GeoTIFF in longitude/latitude (EPSG:4326), written with rasterio.

rasterio rather than rioxarray: rioxarray registers itself as a backend of xarray, which then
imports it (and Dask) whenever any file is opened, in every run that reads forcing."""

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

            if importlib.util.find_spec("rasterio") is None:
                raise ModelError("the GeoTIFF export needs rasterio: install the geo extra (pip install 'marlinth[geo]')")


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
    """The oil per km² of the last output time (tonnes, m³ or particles per km², as the run has),
    one band, row 0 north, on the map's cells."""
    try:
        import rasterio
        from rasterio.transform import from_origin
    except ModuleNotFoundError:
        raise ModelError("the GeoTIFF export needs rasterio: install the geo extra (pip install 'marlinth[geo]')") from None
    name = next(n for n in ("oil_mass_density", "oil_volume_density", "particle_density") if n in dataset)
    values = np.asarray(dataset[name].values[-1], dtype=np.float32)
    lat, lon = dataset["cell_lat"].values, dataset["cell_lon"].values
    lat_step = float(lat[0] - lat[1]) if lat.size > 1 else float(dataset.attrs["geospatial_lat_max"] - lat[0]) * 2
    lon_step = float(lon[1] - lon[0]) if lon.size > 1 else float(lon[0] - dataset.attrs["geospatial_lon_min"]) * 2
    transform = from_origin(float(dataset.attrs["geospatial_lon_min"]), float(dataset.attrs["geospatial_lat_max"]),
                            lon_step, lat_step)
    when = str(np.datetime_as_string(dataset["time"].values[-1], unit="s"))
    try:
        with replacing(Path(path)) as temporary:
            with rasterio.open(temporary, "w", driver="GTiff", height=values.shape[0], width=values.shape[1], count=1,
                               dtype="float32", crs="EPSG:4326", transform=transform) as raster:
                raster.write(values, 1)
                raster.update_tags(1, long_name=dataset[name].attrs.get("long_name", name),
                                   units=dataset[name].attrs.get("units", ""), time=when)
    except (OSError, ValueError, rasterio.errors.RasterioError) as error:
        raise ModelError(f"cannot write {str(path)!r}: {error}") from None
