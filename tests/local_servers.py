"""Servers the forcing tests start on 127.0.0.1, in a thread of their own process: plain files from a
folder (a zarr store over HTTP), and a NetCDF file over OPeNDAP (DAP2) through pydap's WSGI handler.

The OPeNDAP server hands pydap the file's variables as arrays in memory, each with its raw values
and attributes as stored (the client decodes units, fill values and times itself, as it would from
any server): pydap's own NetCDF handler cuts hyperslabs of its variables wrongly."""

from __future__ import annotations

import contextlib
import functools
import http.server
import threading


class _QuietFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@contextlib.contextmanager
def _running(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_port}"
    finally:
        server.shutdown()
        server.server_close()
        thread.join(5)


def serving_files(folder):
    """Plain HTTP files from `folder`; yields the base URL."""
    handler = functools.partial(_QuietFiles, directory=str(folder))
    return _running(http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler))


def opendap_dataset(path):
    """The NetCDF file at `path` as a pydap dataset of arrays in memory."""
    import netCDF4
    import numpy as np
    from pydap.model import BaseType, DatasetType

    with netCDF4.Dataset(path) as raw:
        raw.set_auto_maskandscale(False)
        dataset = DatasetType(str(path), attributes={"NC_GLOBAL": {k: raw.getncattr(k) for k in raw.ncattrs()}})
        for name, variable in raw.variables.items():
            attributes = {k: variable.getncattr(k) for k in variable.ncattrs()}
            values = np.asarray(variable[...])
            dataset[name] = BaseType(name, values, dims=variable.dimensions, attributes=attributes)
    return dataset


@contextlib.contextmanager
def serving_opendap(path, requests: list | None = None):
    """The NetCDF file at `path` over OPeNDAP; yields its URL. `requests` gets the path and query of
    every request."""
    from wsgiref.simple_server import WSGIRequestHandler, WSGIServer, make_server

    from pydap.handlers.lib import BaseHandler

    class Quiet(WSGIRequestHandler):
        def log_message(self, *args):
            pass

    class Threaded(http.server.ThreadingHTTPServer, WSGIServer):
        pass

    handler = BaseHandler(opendap_dataset(path))

    def app(environ, start_response):
        if requests is not None:
            requests.append(environ.get("PATH_INFO", "") + "?" + environ.get("QUERY_STRING", ""))
        return handler(environ, start_response)

    server = make_server("127.0.0.1", 0, app, server_class=Threaded, handler_class=Quiet)
    with _running(server) as base:
        yield f"{base}/{path.name}"
