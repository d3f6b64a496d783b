"""The oil's budget of a run as a picture: stacked areas over time of the oil afloat, evaporated,
dispersed, stranded and outside the map, in tonnes, titled with the oil and the conditions.

Drawn from the run dataset (its per-frame `mass_afloat`, `mass_evaporated`, `mass_dispersed`,
`mass_stranded`, `mass_outside` in kg, and the `setting_*` attributes that name the oil and the
water), on matplotlib's Agg canvas without pyplot, like the other pictures."""

from __future__ import annotations

from pathlib import Path

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

from .spill import DPI, STRANDED_COLOUR

# The parts of the budget, bottom to top, with their colours: what is still on the water at the
# bottom, where a responder looks first.
PARTS = (
    ("mass_afloat", "afloat", (0.15, 0.15, 0.15)),
    ("mass_stranded", "stranded", STRANDED_COLOUR),
    ("mass_outside", "outside the map", (0.55, 0.55, 0.62)),
    ("mass_dispersed", "dispersed into the water", (0.25, 0.45, 0.75)),
    ("mass_evaporated", "evaporated", (0.93, 0.72, 0.38)),
)
KG_PER_TONNE = 1000.0


class BudgetError(ValueError):
    """A dataset without the budget to draw; the message is one line."""


def budget_series(ds) -> tuple[np.ndarray, dict[str, np.ndarray]]:
    """Hours since the run's first frame, and each part of the budget in tonnes per frame."""
    missing = [name for name, _, _ in PARTS if name not in ds]
    if missing:
        raise BudgetError(f"the dataset has no oil budget ({', '.join(missing)} missing): runs with an oil have one")
    times = np.asarray(ds["time"].values)
    if np.issubdtype(times.dtype, np.datetime64):
        hours = (times - times[0]) / np.timedelta64(1, "s") / 3600.0
    else:
        hours = (times - times[0]) / 3600.0
    parts = {name: np.asarray(ds[name].values, dtype=np.float64) / KG_PER_TONNE for name, _, _ in PARTS}
    return np.abs(hours), parts


def _conditions(ds) -> str:
    attrs = ds.attrs
    said = []
    for key, text in (("setting_water_temperature_c", "water {:g} °C"), ("setting_water_salinity_psu", "{:g} PSU"),
                      ("setting_wave_height_m", "waves {:g} m")):
        value = attrs.get(key)
        if isinstance(value, (int, float, np.integer, np.floating)):
            said.append(text.format(float(value)))
        elif key == "setting_wave_height_m" and value:
            said.append(f"waves {value}")
    if "wind_east" in ds and "wind_north" in ds:
        speed = np.hypot(np.asarray(ds["wind_east"].values, float), np.asarray(ds["wind_north"].values, float))
        if np.isfinite(speed).any():
            said.append(f"wind {np.nanmean(speed):.1f} m/s on average")
    return ", ".join(said)


def budget(ds, path) -> None:
    """Writes the budget picture of the run dataset `ds` as the PNG `path`."""
    hours, parts = budget_series(ds)
    released = sum(parts.values())
    total = released[-1] if released[-1] > 0 else 1.0
    # Each part's label says its share at the end, the figure a responder asks for first.
    labels = [f"{label} ({parts[name][-1] / total:.0%})" for name, label, _ in PARTS]
    figure = Figure(figsize=(8.0, 4.6), dpi=DPI, layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    axes.stackplot(hours, *[parts[name] for name, _, _ in PARTS], labels=labels,
                   colors=[colour for _, _, colour in PARTS], alpha=0.9, linewidth=0)
    axes.plot(hours, released, color="black", linewidth=0.8, linestyle="--", label="released so far")
    axes.set_xlim(hours[0], hours[-1] if hours[-1] > hours[0] else hours[0] + 1)
    axes.set_ylim(0, max(float(np.nanmax(released)) * 1.05, 1e-9))
    axes.set_xlabel("hours since the start")
    axes.set_ylabel("oil, tonnes")
    oil = ds.attrs.get("setting_oil_name") or ds.attrs.get("setting_oil") or "oil"
    amount, unit = ds.attrs.get("setting_amount"), ds.attrs.get("setting_amount_unit")
    if isinstance(amount, (int, float, np.integer, np.floating)) and unit in ("t", "m3"):
        oil = f"{oil}, {float(amount):g} {'t' if unit == 't' else 'm³'}"
    conditions = _conditions(ds)
    axes.set_title(f"{oil}\n{conditions}" if conditions else str(oil), fontsize=10)
    handles, names = axes.get_legend_handles_labels()
    axes.legend(handles[::-1], names[::-1], loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8,
                frameon=False, title=f"after {hours[-1]:g} h", title_fontsize=8)
    axes.grid(alpha=0.3, linewidth=0.5)
    figure.savefig(Path(path), format="png")
