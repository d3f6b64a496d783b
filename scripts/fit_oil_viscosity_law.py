"""Fits the two constants of the oil's viscosity law (marlinth_tools/oil/properties.py) to the
weathered samples that Environment Canada measured, and checks the law on the oils left out.

    .venv/bin/python scripts/fit_oil_viscosity_law.py

The law is Mackay et al.'s (1980) nu = nu0(T) exp(C4 F), F the fraction evaporated, whose C4 they
put between 1 (light oils) and 10 (heavy ones); here C4 = p + q ln(nu15), nu15 the fresh oil's
kinematic viscosity at 15 C in m2/s, at least 1. p and q are the least-squares fit of
ln(nu / nu0) = F (p + q ln nu15) over the samples of the oils with an even id number, measured at
15 C; the odd ones are the check. A single C4 = 10 puts fewer than half the samples within a factor
of 2.
"""

import math
import sys

import numpy as np

from marlinth_tools.oil.oil_type import REFERENCE_TEMPERATURE_K
from marlinth_tools.oil.records_file import OilError, shipped_index, shipped_record
from marlinth_tools.oil.oil_type import OilType
from marlinth_tools.oil.weathered_samples import weathered_samples


def samples_at_15c():
    """(oil id, F, nu15 fresh, nu measured) for every weathered sample measured at 15 C."""
    rows = []
    for entry in shipped_index():
        record = shipped_record(entry.id)
        samples = weathered_samples(record)
        if not any(sample.viscosities for sample in samples):
            continue
        try:
            oil = OilType.from_record(record)
        except OilError:
            continue
        fresh = float(oil.fresh_viscosity(REFERENCE_TEMPERATURE_K))
        for sample in samples:
            for viscosity, temperature in sample.viscosities:
                if abs(temperature - REFERENCE_TEMPERATURE_K) < 1.0:
                    rows.append((entry.id, sample.fraction_evaporated, fresh, viscosity))
    return rows


def main():
    rows = samples_at_15c()
    ids = np.array([int(row[0][2:]) for row in rows])
    f = np.array([row[1] for row in rows])
    fresh = np.array([row[2] for row in rows])
    y = np.log(np.array([row[3] for row in rows]) / fresh)
    train = ids % 2 == 0
    design = np.c_[f, f * np.log(fresh)]
    (p, q), *_ = np.linalg.lstsq(design[train], y[train], rcond=None)
    c4 = np.maximum(1.0, p + q * np.log(fresh))
    within = np.abs(y - c4 * f) < math.log(2.0)
    flat = np.abs(y - 10.0 * f) < math.log(2.0)
    print(f"p = {p:.4f}, q = {q:.4f} from {train.sum()} samples of {len(set(ids[train]))} oils")
    print(f"within a factor of 2: {within[~train].mean():.0%} of the {(~train).sum()} samples of the "
          f"{len(set(ids[~train]))} oils left out ({within[train].mean():.0%} of those fitted); "
          f"C4 = 10 for all: {flat.mean():.0%} of all {len(rows)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
