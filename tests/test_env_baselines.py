"""The reference policies: greedy's quick reading of the task is its reading of the picture, the
planners search on copies (fresh noise or exact), choose greedy's move on ties, and give the same
figures in any number of processes."""

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")

from marlinth_tools.envs import evaluate
from marlinth_tools.envs.baselines import GreedyPolicy, RolloutPlanner


@pytest.mark.parametrize("level_id, options", [
    ("marlinth/SpillResponse-Bay-Hard-2Vessels-v2", {}),
    ("marlinth/SpillResponse-Bay-Easy-2Vessels-v2", {"sweep_shape": "disc", "sweep_radius": 3}),
])
def test_greedy_reads_the_task_as_it_reads_the_picture(level_id, options):
    env = gymnasium.make(level_id, **options)
    greedy = GreedyPolicy()
    greedy.bind(env)
    env.reset(seed=3)
    moves = []
    for _ in range(30):
        quick, pictured = greedy.act_on_task(), greedy.act(env.unwrapped.task.picture())
        assert np.array_equal(quick, pictured)
        moves.append(quick)
        *_, terminated, truncated, _ = env.step(quick)
        if terminated or truncated:
            break
    assert len({tuple(m) for m in moves}) > 1


def test_planners_search_on_copies_and_leave_the_episode_alone():
    env = gymnasium.make("marlinth/SpillResponse-Bay-Easy-v2")
    env.reset(seed=1_000_000)
    for _ in range(3):
        env.step(np.zeros(1, np.int64))
    before = env.unwrapped.get_state()
    planners = [RolloutPlanner(horizon=4), RolloutPlanner(horizon=4), RolloutPlanner(horizon=4, seed=9),
                RolloutPlanner(horizon=4, clairvoyant=True)]
    choices = []
    for planner in planners:
        planner.bind(env)
        planner.start_episode(1_000_000)
        choices.append(planner(None).tolist())
        after = env.unwrapped.get_state()
        assert np.array_equal(after["sim"].contamination_position, before["sim"].contamination_position)
        assert after["steps"] == before["steps"] and np.array_equal(after["vessels"], before["vessels"])
    assert choices[0] == choices[1]          # the same seeds, the same fresh noise, the same choice
    with pytest.raises(ValueError, match="horizon must be a whole number of at least 1"):
        RolloutPlanner(horizon=0)


def test_a_planner_gives_the_same_returns_in_one_process_or_two():
    planner = RolloutPlanner(horizon=3, samples=2)
    one = evaluate(planner, "Bay-Easy-v2", episodes=3)
    two = evaluate(RolloutPlanner(horizon=3, samples=2), "Bay-Easy-v2", episodes=3, processes=2)
    assert one.returns.tolist() == two.returns.tolist() and one.seeds == two.seeds
    with pytest.raises(ValueError, match="processes must be a whole number"):
        evaluate(planner, "Bay-Easy-v2", episodes=1, processes=0)
