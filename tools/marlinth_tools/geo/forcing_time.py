"""The time axis of a forcing file, and the moment a run starts.

A time axis is found by what its coordinate says (CF time units, `axis: T`, `standard_name: time`),
whatever its name. Its units give dates ("hours since 2024-01-01"), or only a time unit ("seconds",
as CROCO writes the time since the model's start): such an axis has no date, and its records are
counted from the model's start, as np.timedelta64. A run on dateless files starts at their first
record unless an offset such as `+6h` is given."""

from __future__ import annotations

import re
import warnings

import numpy as np

from .forcing_metadata import MetadataError

# Units of a time axis without a date, as files write them, in seconds.
DATELESS_UNITS = {"s": 1, "sec": 1, "secs": 1, "second": 1, "seconds": 1, "min": 60, "mins": 60,
                  "minute": 60, "minutes": 60, "h": 3600, "hr": 3600, "hrs": 3600, "hour": 3600,
                  "hours": 3600, "d": 86400, "day": 86400, "days": 86400}
OFFSET_PATTERN = re.compile(r"^\+\s*(\d+(?:\.\d*)?|\.\d+)\s*(s|min|m|h|d)$")
OFFSET_SECONDS = {"s": 1, "min": 60, "m": 60, "h": 3600, "d": 86400}
TIME_NAMES = ("time", "t", "ocean_time", "time_counter", "valid_time", "xtime", "times")


class TimeOffsetError(ValueError):
    """An offset that is not a time after the start; the message is for the user."""


def parse_offset(text: str) -> np.timedelta64:
    """'+6h', '+90min', '+30 s', '+1.5d': a time after the first record, as whole seconds."""
    match = OFFSET_PATTERN.match(str(text).strip().lower())
    if match is None:
        raise TimeOffsetError(f"expected an offset such as +6h, +90min or +1d, got {text!r}")
    seconds = float(match.group(1)) * OFFSET_SECONDS[match.group(2)]
    if seconds != round(seconds):
        raise TimeOffsetError(f"the offset {text!r} is not a whole number of seconds")
    return np.timedelta64(int(round(seconds)), "s")


def parse_moment(value) -> np.datetime64:
    """A date such as 2024-03-01T06:00 to the second; a ValueError, for the user, otherwise."""
    try:
        moment = np.datetime64(value, "s")
    except (TypeError, ValueError):
        moment = np.datetime64("NaT")
    if np.isnat(moment):
        raise ValueError(f"expected a time such as 2024-03-01T06:00, got {value!r}")
    return moment


def is_offset(text: str) -> bool:
    return str(text).strip().startswith("+")


def format_moment(moment) -> str:
    """A date as 2024-03-01T06:00:00, a time without a date as +6h 0min 0s (since the model's start)."""
    if isinstance(moment, np.timedelta64):
        seconds = int(moment / np.timedelta64(1, "s"))
        sign, seconds = ("-" if seconds < 0 else "+"), abs(seconds)
        return f"{sign}{seconds // 3600}h{seconds % 3600 // 60:02d}min{seconds % 60:02d}s"
    return str(np.datetime_as_string(moment, unit="s"))


def dateless_unit(units) -> int | None:
    """Seconds per unit of a time unit without a date ('seconds', 'hour', ...), else None."""
    text = str(units or "").strip().lower()
    return DATELESS_UNITS.get(text)


def _is_time_values(values: np.ndarray) -> bool:
    return np.issubdtype(values.dtype, np.datetime64) or np.issubdtype(values.dtype, np.timedelta64) or (
        values.dtype == object and values.size > 0 and hasattr(values.flat[0], "calendar"))


def find_time_dim(dataset, variable) -> str | None:
    """The dimension of `variable` along which time runs: its coordinate has CF time units (decoded to
    dates), `axis: T` or `standard_name: time`, whatever its name (time, ocean_time, valid_time,
    time_counter, ...), or time units without a date and a time's name; a dimension named time or t
    without values also counts."""
    for dim in variable.dims:
        if dim in dataset.variables:
            coordinate = dataset[dim]
            attrs = coordinate.attrs
            units = str(attrs.get("units", coordinate.encoding.get("units", "")))
            if _is_time_values(coordinate.values) or attrs.get("axis") == "T" or \
                    attrs.get("standard_name") == "time" or " since " in units or \
                    (dateless_unit(units) and dim.lower() in TIME_NAMES):
                return dim
    for dim in variable.dims:
        if dim.lower() in ("time", "t"):
            return dim
    return None


def record_times(dataset, name: str, label: str) -> np.ndarray:
    """The time axis as datetime64, or as timedelta64 since the model's start for an axis without a
    date; refused when it has no time units, unreadable ones, a missing time or goes back.

    Model calendars (noleap, 360_day, ...) come decoded as cftime dates; they are taken as the same
    dates of the standard calendar when that keeps every interval between records (a run that crosses
    no date one calendar has and the other lacks)."""
    if name not in dataset.variables:
        raise MetadataError(f"{label}: the time axis {name!r} has no values; give it a coordinate variable "
                            "with CF time units (such as 'hours since 2024-01-01')")
    variable = dataset[name]
    times = variable.values
    units = variable.attrs.get("units", variable.encoding.get("units"))
    if times.dtype == object and times.size and hasattr(times.flat[0], "calendar"):
        times = _standard_calendar(dataset, name, label, times)
    elif times.dtype == object and times.size and any(t is None for t in times):
        raise MetadataError(f"{label}: the time axis {name!r} has missing times; fill them in or cut the file "
                            "to the records with times")
    elif np.issubdtype(times.dtype, np.number):
        per_unit = dateless_unit(units)
        if per_unit is not None:
            times = _dateless(times, per_unit, name, label)
        elif units is not None and " since " in str(units):
            raise MetadataError(f"{label}: the time units {str(units)!r} of {name!r} cannot be read as a date "
                                "(expected such as 'hours since 2024-01-01 00:00'); correct its units attribute")
    if not (np.issubdtype(times.dtype, np.datetime64) or np.issubdtype(times.dtype, np.timedelta64)):
        raise MetadataError(f"{label}: the time axis {name!r} has no CF time units (such as "
                            "'hours since 2024-01-01')")
    missing = np.flatnonzero(np.isnat(times))
    if missing.size:
        raise MetadataError(f"{label}: the time axis {name!r} has {missing.size} missing time(s) (at record "
                            f"{', '.join(map(str, missing[:5]))}); fill them in or cut the file to the records with "
                            "times")
    if np.any(np.diff(times) <= np.timedelta64(0, "ns")):
        raise MetadataError(f"{label}: the time axis {name!r} is not strictly increasing")
    return times


def _dateless(values: np.ndarray, per_unit: int, name: str, label: str) -> np.ndarray:
    values = np.asarray(values, dtype=np.float64)
    if not np.all(np.isfinite(values)):
        bad = np.flatnonzero(~np.isfinite(values))
        raise MetadataError(f"{label}: the time axis {name!r} has {bad.size} missing time(s) (at record "
                            f"{', '.join(map(str, bad[:5]))}); fill them in or cut the file to the records with times")
    nanoseconds = np.round(values * (per_unit * 1e9))
    if np.any(np.abs(nanoseconds) > 9.2e18):
        raise MetadataError(f"{label}: the time axis {name!r} holds times beyond 290 years; correct its units")
    return nanoseconds.astype(np.int64).astype("timedelta64[ns]")


def _standard_calendar(dataset, name: str, label: str, times: np.ndarray) -> np.ndarray:
    if any(t is None for t in times):
        raise MetadataError(f"{label}: the time axis {name!r} has missing times; fill them in or cut the file "
                            "to the records with times")
    calendar = times[0].calendar
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # the very conversion checked below
            converted = np.asarray(dataset.indexes[name].to_datetimeindex(time_unit="ns").values)
    except (ValueError, TypeError) as error:
        raise MetadataError(f"{label}: the dates of its {calendar} calendar are not dates of the standard "
                            f"calendar: {error}") from None
    model_seconds = np.array([(b - a).total_seconds() for a, b in zip(times[:-1], times[1:])])
    standard_seconds = np.diff(converted) / np.timedelta64(1, "s")
    if not np.allclose(model_seconds, standard_seconds, rtol=0, atol=1e-3):
        raise MetadataError(f"{label}: its records cross a date that its {calendar} calendar and the standard "
                            "calendar count differently (such as 29 February)")
    return converted


def run_start(first_times: list, start=None):
    """The moment a run starts, from the first records of its timed files and what the user gave.

    `start` None: the latest first record (the first moment every file has data); a datetime64: that
    date; a timedelta64 (an offset such as parse_offset('+6h')): that long after the latest first
    record. Dated and dateless files cannot be told apart in time and are refused together."""
    if not first_times:
        if start is not None and isinstance(start, np.timedelta64):
            raise TimeOffsetError("an offset start (such as +6h) needs a forcing file with a time axis")
        return start
    dateless = [isinstance(t, np.timedelta64) for t in first_times]
    if any(dateless) and not all(dateless):
        raise TimeOffsetError("one forcing file has dates and another only a time since its model's start; "
                              "give both files dates")
    latest = max(first_times)
    if start is None:
        return latest
    if isinstance(start, np.timedelta64):
        return latest + start
    if all(dateless):
        raise TimeOffsetError(f"the forcing's time axis has no date, so the run cannot start at "
                              f"{format_moment(start)}; give the start as an offset from its first record, "
                              "such as +6h")
    return start
