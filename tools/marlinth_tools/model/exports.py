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


def particles_collection(lon, lat, status, seed, entry_step, end_step, amount=None, unit=None) -> dict:
    """A GeoJSON FeatureCollection of particles: one point each, with its id, status, seed, the
    steps it entered and ended at, and its oil."""
    unit_name = {"t": "tonnes", "m3": "m3"}.get(unit)
    features = []
    for k in range(len(lon)):
        if status[k] == NOT_RELEASED:
            continue
        properties = {"id": int(k), "status": STATUS_MEANINGS[int(status[k])], "seed": int(seed[k]),
                      "entry_step": int(entry_step[k])}
        if end_step[k] >= 0:
            properties["end_step"] = int(end_step[k])
        if unit_name is not None and amount is not None:
            properties[unit_name] = float(amount[k])
        features.append({"type": "Feature", "properties": properties,
                         "geometry": {"type": "Point", "coordinates": [float(lon[k]), float(lat[k])]}})
    return {"type": "FeatureCollection", "features": features}


def final_particles(prepared) -> dict:
    """Every particle released, where it is at the end (afloat) or where it ended (stranded, left
    the map), from a prepared run's record (exact positions, no xarray)."""
    record = prepared.record
    book, plan, geo = record.book, record.plan, prepared.model.map.geo
    positions = np.array(book.end_position)
    positions[:, record.final_ids] = record.final_positions
    lon, lat = geo.lonlat_of_positions(positions)
    amount = plan.amount
    if record.weathering is not None:  # with an oil, what is left of each particle's oil at the end
        amount = np.full(plan.count, np.nan)
        held = record.weathering.fate.count
        amount[:held] = record.weathering.amounts(np.arange(held))
    return particles_collection(lon, lat, book.status, plan.seed_index, book.entry_step, book.end_step,
                                amount, plan.unit)


def final_particles_of_dataset(dataset) -> dict:
    """The same from a run's dataset (positions as the dataset holds them, float32 while afloat)."""
    status = dataset["status"].values
    last = np.nan_to_num(status[:, -1], nan=NOT_RELEASED).astype(np.int8)
    ended = ~np.isnan(dataset["end_lon"].values)
    lon = np.where(ended, dataset["end_lon"].values, dataset["lon"].values[:, -1])
    lat = np.where(ended, dataset["end_lat"].values, dataset["lat"].values[:, -1])
    start = dataset["time"].values[0]
    step_seconds = float(dataset.attrs.get("setting_step_seconds", 1.0))

    def step_of(times) -> np.ndarray:
        seconds = np.abs((times - start) / np.timedelta64(1, "s"))
        return np.where(np.isnat(times), -1, np.round(seconds / step_seconds)).astype(np.int64)

    unit = dataset.attrs.get("setting_amount_unit")
    amount = None
    if "mass_oil" in dataset:
        amount = dataset["mass_oil"].values / 1000.0
        if amount.ndim == 2:  # a run with an oil: what is left of each particle's oil at the end
            amount = amount[:, -1]
    elif "volume_oil" in dataset:
        amount = dataset["volume_oil"].values
    return particles_collection(lon, lat, last, dataset["seed_index"].values, step_of(dataset["release_time"].values),
                                step_of(dataset["end_time"].values), amount, unit)


def write_geojson(collection: dict, path: Path) -> None:
    text = json.dumps(collection, separators=(",", ":"))
    try:
        with replacing(Path(path)) as temporary:
            temporary.write_text(text + "\n", encoding="utf-8")
    except OSError as error:
        raise ModelError(f"cannot write {str(path)!r}: {error.strerror or error}") from None


def write_particles_geojson(prepared, path: Path) -> None:
    write_geojson(final_particles(prepared), path)


def particles_geojson(dataset, path) -> Path:
    """Writes the final particles of a run's dataset as GeoJSON points (see final_particles)."""
    write_geojson(final_particles_of_dataset(dataset), path)
    return Path(path)


def density_geotiff(dataset, path) -> Path:
    """Writes the oil per km² of a run's last output time as a GeoTIFF (EPSG:4326)."""
    check_exports(("geotiff",))
    write_density_geotiff(dataset, path)
    return Path(path)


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
