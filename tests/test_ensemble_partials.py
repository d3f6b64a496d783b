"""The fixed addition tree of ensemble sums: any block size, blocks arriving in any order, the same bits."""

import random

import numpy as np
import pytest

from marlinth_tools.ensemble.partials import MEMBER_FIELDS, BlockOrder, MemberOutcome, Partial, RunningSum

STEPS = 9


def member(index, value):
    """A one-cell member whose oil arrives at step index % 3, or never when that is 0."""
    first = index % 3 or STEPS + 1
    outcome = MemberOutcome(clean=np.array([int(first > STEPS)], np.int32), looks=np.array([first], np.int32),
                            final_density=np.array([value]), numbers=dict.fromkeys(MEMBER_FIELDS, index))
    return Partial.of_member(index, outcome)


def reference_tree(values, low, high):
    """The sum over [low, high): the first part is the largest power of two below the length."""
    if high - low == 1:
        return values[low]
    half = 1 << ((high - low - 1).bit_length() - 1)
    return reference_tree(values, low, low + half) + reference_tree(values, low + half, high)


def values_where_order_matters(count, seed):
    draws = random.Random(seed)
    return [draws.choice([1.0, -1.0]) * 10.0 ** draws.randint(-8, 16) * draws.random() for _ in range(count)]


@pytest.mark.parametrize("members", [1, 2, 5, 7, 8, 13, 33])
@pytest.mark.parametrize("block_size", [1, 2, 4, 16])
def test_blocks_in_any_order_add_up_along_the_same_tree(members, block_size):
    values = values_where_order_matters(members, members)
    blocks = []
    for index, start in enumerate(range(0, members, block_size)):
        block = RunningSum(start)
        for member_index in range(start, min(start + block_size, members)):
            block.add(member(member_index, values[member_index]))
        blocks.append((index, block.total()))
    random.Random(block_size).shuffle(blocks)
    in_order = BlockOrder(block_size, members)
    for index, partial in blocks:
        assert not in_order.complete
        in_order.add(index, partial)
    assert in_order.complete
    total = in_order.sum.total()

    assert total.density_sum[0] == reference_tree(values, 0, members)
    assert total.density_max[0] == max(values)
    firsts = [index % 3 or STEPS + 1 for index in range(members)]
    assert total.unreached[0] == firsts.count(STEPS + 1)
    assert total.looks_sum[0] == sum(firsts) and total.looks_min[0] == min(firsts)
    assert total.count == members and total.numbers["seed"] == list(range(members))


def test_the_tree_is_not_a_left_fold():
    # 1 + 1e16 and -1e16 + 1 both round the 1 away, so the bracketing shows in the result.
    running = RunningSum(0)
    for index, value in enumerate([1.0, 1e16, -1e16, 1.0, 3.0]):
        running.add(member(index, value))
    assert running.total().density_sum[0] == ((1.0 + 1e16) + (-1e16 + 1.0)) + 3.0 == 3.0
    assert (((1.0 + 1e16) - 1e16) + 1.0) + 3.0 == 4.0  # what adding in index order would give


def test_the_maximum_is_kept_apart_from_the_sum_it_started_from():
    running = RunningSum(0)
    running.add(member(0, 2.0))
    running.add(member(1, 1.0))
    total = running.total()
    assert (total.density_sum[0], total.density_max[0]) == (3.0, 2.0)


def test_partials_out_of_order_are_refused():
    running = RunningSum(0)
    running.add(member(0, 1.0))
    with pytest.raises(ValueError, match="partials added out of order: members from 2 after members 0 .. 0"):
        running.add(member(2, 1.0))
    with pytest.raises(ValueError, match="block 1 starts at member 4, expected 2"):
        BlockOrder(2, 6).add(1, member(4, 1.0))
