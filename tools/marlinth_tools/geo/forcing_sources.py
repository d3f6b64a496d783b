"""Where forcing comes from: a NetCDF file, a zarr store (a folder or a URL), an OPeNDAP or HTTP URL,
or an xarray Dataset already open (as the Copernicus Marine toolbox hands one).

Every source is opened lazily: only the coordinates are read here, and the readers select the map's
window before any value is loaded, so that a remote source sends only that window. A server that
does not answer within the timeout is refused in one line, as is a file that is not NetCDF. A NetCDF
file that xarray cannot decode as it stands is opened without what stops it (its dates, or a scalar
variable named like a dimension), and the readers then refuse or read what is left, naming why."""

from __future__ import annotations

import os
import socket
import urllib.error
import urllib.parse
import urllib.request
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

# Seconds a server may take to answer before the source is refused.
REMOTE_TIMEOUT_S = 30.0
NETCDF_SIGNATURES = (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF\r\n\x1a\n")
ZARR_MARKERS = (".zmetadata", ".zgroup", "zarr.json")
NETCDF_SUFFIXES = (".nc", ".nc4", ".cdf", ".netcdf", ".ncml")


class SourceError(ValueError):
    """A source that cannot be opened; the message is for the user."""


@dataclass
class OpenedSource:
    dataset: object
    name: str              # printable, for summaries: a file's name, a URL, a Dataset's title
    what: str              # "file", "store", "URL" or "dataset", for the messages
    owned: bool = True     # opened here, hence closed here
    notes: list[str] = field(default_factory=list)

    def close(self) -> None:
        if self.owned:
            self.dataset.close()


def is_url(source) -> bool:
    return isinstance(source, str) and "://" in source.split("?")[0][:16]


def describe_source(source) -> tuple[str, str]:
    """(what, name) of a source before it is opened."""
    if is_url(source):
        return "URL", source
    if isinstance(source, (str, os.PathLike)):
        path = Path(source)
        return ("store" if _is_zarr_path(path) else "file"), path.name
    title = getattr(source, "attrs", {}).get("title") if hasattr(source, "attrs") else None
    return "dataset", str(title) if title else "in memory"


def _is_zarr_path(path: Path) -> bool:
    return path.suffix == ".zarr" or (path.is_dir() and any((path / marker).exists() for marker in ZARR_MARKERS))


def open_source(source, label: str, timeout: float = REMOTE_TIMEOUT_S) -> OpenedSource:
    """The source as a lazily loaded xarray Dataset; SourceError with one line when it cannot be opened."""
    import xarray

    what, name = describe_source(source)
    if isinstance(source, xarray.Dataset):
        return OpenedSource(source, name, what, owned=False)
    if is_url(source):
        return _open_url(source, label, timeout)
    if not isinstance(source, (str, os.PathLike)):
        raise SourceError(f"{label}: expected a file, a zarr store, a URL or an xarray Dataset, got "
                          f"{type(source).__name__}")
    path = Path(source)
    if not path.exists():
        raise SourceError(f"{label} does not exist")
    if _is_zarr_path(path):
        return _open_zarr(str(path), label, name, "store")
    return _open_netcdf(path, label, name)


def _open_netcdf(path: Path, label: str, name: str) -> OpenedSource:
    try:
        with open(path, "rb") as file:
            head = file.read(8)
    except IsADirectoryError:
        raise SourceError(f"{label} is a folder, not a NetCDF file or a zarr store") from None
    except OSError as error:
        raise SourceError(f"cannot read {label} as NetCDF: {error.strerror or error}") from None
    if not any(head.startswith(signature) for signature in NETCDF_SIGNATURES):
        raise SourceError(f"cannot read {label}: it is not a NetCDF file")
    dataset, notes = _open_decoded(path, label, engine="netcdf4")
    return OpenedSource(dataset, name, "file", notes=notes)


def _open_decoded(target, label: str, engine: str, **options):
    """Opens with times decoded; what stops xarray is left out, with a note, or refused in its words."""
    import xarray
    from xarray.core.variable import MissingDimensionsError

    notes: list[str] = []
    drop: list[str] = []
    decode_times = True
    extra_coords: dict = {}
    for _ in range(4):
        try:
            dataset = xarray.open_dataset(target, engine=engine, decode_times=decode_times, drop_variables=drop,
                                          decode_timedelta=False, **options)
            if extra_coords:
                dataset = dataset.assign_coords(extra_coords)
            return dataset, notes
        except MissingDimensionsError:
            # FVCOM writes its sigma levels as siglay(siglay, node): given back as the levels of the first node.
            extra_coords.update(_levels_per_node(target))
            drop = sorted(set(drop) | set(extra_coords))
        except OSError as error:
            raise SourceError(f"cannot read {label} as NetCDF: {error.strerror or error}") from None
        except ValueError as error:
            text = str(error).split("\n")[0]
            scalar = _dimension_named_scalars(target) if engine == "netcdf4" else []
            if "already exists as a scalar variable" in text and scalar and not set(scalar) <= set(drop):
                drop = sorted(set(drop) | set(scalar))
                notes.append(f"left out {', '.join(map(repr, scalar))}: a scalar variable named like a dimension")
            elif "time" in text.lower() and decode_times:
                decode_times = False  # the time axis' own check names the units it cannot read
            else:
                raise SourceError(f"cannot read {label}: xarray cannot open it: {text}") from None
    raise SourceError(f"cannot read {label}: xarray cannot open it")


def _dimension_named_scalars(path) -> list[str]:
    import netCDF4

    with netCDF4.Dataset(path) as raw:
        return [name for name, var in raw.variables.items() if name in raw.dimensions and var.ndim == 0]


def _levels_per_node(path) -> dict:
    import netCDF4

    with netCDF4.Dataset(path) as raw:
        return {name: (name, np.asarray(var[:], dtype=np.float64).reshape(var.shape[0], -1)[:, 0],
                       {key: var.getncattr(key) for key in var.ncattrs() if not key.startswith("_")})
                for name, var in raw.variables.items()
                if name in var.dimensions and len(var.dimensions) > 1 and var.dimensions[0] == name}


# Remote sources ---------------------------------------------------------------------------------------
def _probe(url: str, label: str, timeout: float) -> int | None:
    """The HTTP status of `url`, or None when the server answered with an error page; refused in one
    line when nothing answers within `timeout`."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme not in ("http", "https"):
        raise SourceError(f"{label}: only http and https URLs are read, not {parts.scheme}://")
    request = urllib.request.Request(url, method="GET", headers={"Range": "bytes=0-0"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code
    except (TimeoutError, socket.timeout):
        raise SourceError(f"{label}: the server did not answer within {timeout:g} s; check the URL or try "
                          "again later") from None
    except urllib.error.URLError as error:
        reason = error.reason
        if isinstance(reason, (TimeoutError, socket.timeout)):
            raise SourceError(f"{label}: the server did not answer within {timeout:g} s; check the URL or try "
                              "again later") from None
        raise SourceError(f"{label}: cannot reach the server: {getattr(reason, 'strerror', None) or reason}") from None
    except (ConnectionError, OSError) as error:
        raise SourceError(f"{label}: cannot reach the server: {error.strerror or error}") from None


def _is_zarr_url(url: str, label: str, timeout: float) -> bool:
    path = urllib.parse.urlsplit(url).path.rstrip("/")
    if path.endswith(".zarr"):
        return True
    if path.endswith(NETCDF_SUFFIXES):
        return False
    base = url.rstrip("/")
    return any(_probe(f"{base}/{marker}", label, timeout) == 200 for marker in ("zarr.json", ".zmetadata"))


def _open_url(url: str, label: str, timeout: float) -> OpenedSource:
    if _is_zarr_url(url, label, timeout):
        return _open_zarr(url, label, url, "URL", timeout=timeout)
    status = _probe(url + ".dds", label, timeout)
    if status is not None and status >= 400:
        status = _probe(url, label, timeout)
        if status is not None and status >= 400:
            raise SourceError(f"{label}: the server answers HTTP {status}; check the URL (an OPeNDAP dataset "
                              "or a zarr store)")
        # The URL is there, but not as OPeNDAP: netCDF's client would print the server's page on stderr.
        raise SourceError(f"{label}: the server holds a plain file there, not an OPeNDAP dataset or a zarr store; "
                          "download the file and give its path, or serve it by OPeNDAP")
    import netCDF4

    if hasattr(netCDF4, "rc_set"):
        # libcurl's own limits, for the requests that follow the first answer.
        netCDF4.rc_set("HTTP.TIMEOUT", str(max(1, int(np.ceil(timeout)))))
        netCDF4.rc_set("HTTP.CONNECTTIMEOUT", str(max(1, int(np.ceil(timeout)))))
    dataset, notes = _open_decoded(url, label, engine="netcdf4")
    return OpenedSource(dataset, url, "URL", notes=notes)


def _open_zarr(target: str, label: str, name: str, what: str, timeout: float = REMOTE_TIMEOUT_S) -> OpenedSource:
    import importlib.util

    import xarray

    if importlib.util.find_spec("zarr") is None:
        raise SourceError(f"{label} is a zarr store, which needs zarr: install the geo extra "
                          "(pip install 'marlinth[geo]')")
    options = {}
    if is_url(target):
        options["storage_options"] = {"client_kwargs": {"timeout": _client_timeout(timeout)}}
    try:
        dataset = xarray.open_dataset(target, engine="zarr", chunks=None, decode_timedelta=False, **options)
    except (FileNotFoundError, KeyError):
        raise SourceError(f"cannot read {label}: it is not a zarr store") from None
    except (OSError, ValueError, TimeoutError) as error:
        text = str(error).split("\n")[0] or type(error).__name__
        if "time" in text.lower():
            dataset = xarray.open_dataset(target, engine="zarr", chunks=None, decode_times=False,
                                          decode_timedelta=False, **options)
        else:
            raise SourceError(f"cannot read {label} as a zarr store: {text}") from None
    except Exception as error:  # aiohttp's and zarr's own errors, of many types
        text = str(error).split("\n")[0] or type(error).__name__
        raise SourceError(f"cannot read {label} as a zarr store: {text}") from None
    return OpenedSource(dataset, name, what)


def _client_timeout(seconds: float):
    import aiohttp

    return aiohttp.ClientTimeout(total=seconds, sock_connect=seconds, sock_read=seconds)
