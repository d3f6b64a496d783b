"""Actions are checked as given, before any cast, in both environments: a float, a string or a bool
is refused with a clear ValueError instead of being cast to a move."""

import numpy as np
import pytest

pytest.importorskip("gymnasium")
pytest.importorskip("pettingzoo")

from marlinth_tools.envs import SpillResponseEnv, parallel_env

BAY = dict(map="synthetic_bay", max_steps=12, vessels=2)


@pytest.fixture(scope="module")
def agents():
    env = parallel_env(**BAY)
    env.reset(seed=1)
    return env


@pytest.mark.parametrize("action", [3.7, 3.0, "4", True, False, np.bool_(True), np.float64(2.0), 9, -1,
                                    None, [3], np.array([3])])
def test_parallel_env_refuses_what_is_not_a_move(agents, action):
    with pytest.raises(ValueError, match=r"^action of vessel_0 must be a move from 0 to 8, got "):
        agents.step({"vessel_0": action, "vessel_1": 0})


def test_parallel_env_takes_python_and_numpy_integers(agents):
    env = parallel_env(**BAY)
    env.reset(seed=1)
    for action in (3, np.int64(3), np.int32(8), np.uint8(0), np.array(2)):
        env.step({"vessel_0": action, "vessel_1": 0})


@pytest.mark.parametrize("action", [[True, False], np.array([True, True]), [1.5, 0], ["1", "0"]])
def test_gymnasium_env_refuses_bools_and_non_integers(action):
    env = SpillResponseEnv(**BAY)
    env.reset(seed=1)
    with pytest.raises(ValueError, match=r"^action must be 2 whole-number moves from 0 to 8, got "):
        env.step(action)
    env.step(np.array([1, 0]))  # and the episode goes on
