"""An ensemble on a Dask cluster of 2 worker processes, started here on the loopback interface,
gives the bits of a sequential run."""

import pytest

from marlinth_tools.ensemble import EnsembleError
from marlinth_tools.ensemble.executors import run_dask
from marlinth_tools.ensemble.setup import EnsembleMap, EnsembleSetup

from test_ensemble import assert_same_bits, ensemble

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as local:
        yield local


def test_a_cluster_gives_the_bits_of_a_sequential_run(cluster):
    reports = []
    sequential = ensemble(11)
    on_cluster = ensemble(11, scheduler=cluster.scheduler_address, task_size=4, on_members=reports.append)
    assert_same_bits(on_cluster, sequential)
    assert sorted(reports) == [3, 4, 4]  # one report per task, as it comes back
    for task_size in (1, 2, 16):
        assert_same_bits(ensemble(11, scheduler=cluster.scheduler_address, task_size=task_size), sequential)
    with distributed.Client(cluster.scheduler_address) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        # A client of the caller's is used as it is and left open.
        assert_same_bits(ensemble(11, scheduler=client), sequential)
        assert client.status == "running"


def test_a_member_failing_on_a_worker_is_one_clear_error(cluster):
    # The caller checks the map before it sends anything, so the executor is driven directly here,
    # with a map that only the workers get to read.
    setup = EnsembleSetup(map=EnsembleMap(name="short_line.csv", text=b"1,1,1\n1,1\n"), members=4, steps=2)
    with pytest.raises(EnsembleError, match=r"^member \d \(seed \d+\): map 'short_line.csv' rejected: "
                                            r"map line 2 has 2 values where the first line has 3$"):
        list(run_dask(setup, cluster.scheduler_address, lambda count: None, connect_timeout=5.0))
