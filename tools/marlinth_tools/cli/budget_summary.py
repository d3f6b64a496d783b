"""The summary's lines about the oil's fate: where the oil released is at the end of the run, and
what the oil afloat has become."""

from __future__ import annotations

BUDGET_PICTURE = "budget.png"


def budget_lines(prepared) -> list[str]:
    weathering = prepared.record.weathering
    fate, oil, water = weathering.fate, weathering.setup.oil, weathering.setup.environment
    budget, means = fate.budget(), fate.afloat_means()
    released = budget.released if budget.released > 0 else 1.0

    def part(kg: float) -> str:
        return f"{kg / 1000:.4g} t ({kg / released:.0%})"

    waves = "from the wind" if water.wave_height_m is None else f"{water.wave_height_m:g} m"
    lines = [
        f"oil                  {oil.describe()} ({oil.product_type or 'no product type'}, API {oil.api:.3g}): "
        f"{budget.released / 1000:.4g} t released",
        f"budget               afloat {part(budget.afloat)}, evaporated {part(budget.evaporated)}, dispersed "
        f"{part(budget.dispersed)}, stranded {part(budget.stranded)}, left the map {part(budget.outside)}",
    ]
    if means["density"] == means["density"]:  # not NaN: some oil afloat
        lines.append(f"oil afloat           {means['water_fraction']:.0%} water, viscosity "
                     f"{means['viscosity'] * 1e6:.4g} cSt, density {means['density']:.1f} kg/m³ (means by mass)")
    lines.append(f"water                {water.water_temperature_c:g} °C, {water.salinity_psu:g} PSU, waves {waves}")
    if oil.estimated:
        lines.append(f"note                 the record lacks the oil's {', '.join(oil.estimated)}: adios-db estimated "
                     "them")
    return lines
