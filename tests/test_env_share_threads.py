"""The batched environment's threads: every share runs once per step, on its own thread; a failure
in a share comes back to the caller once all shares are done; and a pool that is closed or dropped
ends its threads."""

import gc
import threading

import pytest


from marlinth_tools.envs.share_threads import ShareThreads


def test_every_share_runs_once_per_round_on_a_thread_of_its_own():
    pool = ShareThreads([range(0, 2), range(2, 5), range(5, 6)])
    try:
        for _ in range(50):
            seen = []
            pool.run(lambda share: seen.append((share, threading.get_ident())))
            assert sorted(share.start for share, _ in seen) == [0, 2, 5]
            assert len({ident for _, ident in seen}) == 3
    finally:
        pool.close()


def test_a_failing_share_is_raised_after_the_others_finished_and_the_pool_goes_on():
    pool = ShareThreads([range(0, 1), range(1, 2)])
    finished = []

    def work(share):
        if share.start == 0:
            raise ZeroDivisionError("share 0")
        finished.append(share.start)
    try:
        with pytest.raises(ZeroDivisionError, match="share 0"):
            pool.run(work)
        assert finished == [1]
        pool.run(lambda share: finished.append(share.start))
        assert sorted(finished[1:]) == [0, 1]
    finally:
        pool.close()


def test_closed_or_dropped_pools_end_their_threads():
    pool = ShareThreads([range(0, 1), range(1, 2)])
    threads = list(pool._threads)
    pool.close()
    assert not any(thread.is_alive() for thread in threads)

    pool = ShareThreads([range(0, 1), range(1, 2)])
    pool.run(lambda share: None)
    threads = list(pool._threads)
    del pool
    gc.collect()
    for thread in threads:
        thread.join(timeout=10)
    assert not any(thread.is_alive() for thread in threads)


def test_one_share_runs_on_the_calling_thread():
    pool = ShareThreads([range(0, 3)])
    seen = []
    pool.run(lambda share: seen.append(threading.get_ident()))
    assert seen == [threading.get_ident()] and pool._threads == []


def test_a_forked_process_is_told_to_make_its_own_pool():
    pool = ShareThreads([range(0, 1), range(1, 2)])
    try:
        pool._process = -1  # as in a child forked from the process that made the pool
        with pytest.raises(RuntimeError, match="make the environments again in this process"):
            pool.run(lambda share: None)
    finally:
        pool.close()
