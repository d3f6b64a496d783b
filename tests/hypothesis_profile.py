"""Settings shared by the property and fuzz tests.

Every fuzz test has a fixed example budget, so a run is reproducible and its time predictable:
derandomize makes hypothesis derive the examples from the test itself instead of a random seed, so
every run, CI's included, tries the same inputs, and no example database is written into the
repository. The budgets keep all fuzz files together well under a minute on an ordinary build.

For a longer search on a developer's machine, MARLINTH_FUZZ_SCALE multiplies every budget
(MARLINTH_FUZZ_SCALE=20 bash scripts/test.sh tests/test_fuzz_map_file.py); CI leaves it at 1.
"""

import os

from hypothesis import HealthCheck, settings

SCALE = max(1, int(os.environ.get("MARLINTH_FUZZ_SCALE", "1")))


def fuzz_settings(max_examples):
    """Settings of one fuzz test trying max_examples inputs (times MARLINTH_FUZZ_SCALE)."""
    return settings(
        max_examples=max_examples * SCALE,
        derandomize=True,
        database=None,
        deadline=None,
        print_blob=False,
        # capfd and tmp folders are reused by every example on purpose: each example reads its own
        # output and writes its own file before it looks at them.
        suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow,
                               HealthCheck.data_too_large, HealthCheck.filter_too_much],
    )
