"""PPO (stable-baselines3) on a spill-response level, then the evaluation protocol on the trained policy.

Needs stable-baselines3 and PyTorch, which the project does not install (a CPU build of PyTorch is
enough: `pip install stable-baselines3` after installing torch from the CPU index). The level's
observation is a uint8 image (channels last, 46 x 46 pixels), so SB3's CnnPolicy (NatureCNN) takes
it as it is; SB3 transposes it to channels-first itself.

    python examples/spill_response_ppo.py --level Bay-Easy --steps 1000000
    python examples/spill_response_ppo.py --level Bay-Easy --steps 4096 --episodes 5   # a smoke run

Training uses seeds below the evaluation seeds (each environment i starts from seed + i and goes on
unseeded), the evaluation the level's fixed seeds, so the figure it prints is comparable with the
baselines' (examples/spill_response_baselines.py). With `--frames 4` the policy sees the last 4
observations, stacked along the channels.
"""

import argparse
import time
from pathlib import Path

from marlinth_tools.envs import LEVELS, evaluate


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--level", default="Bay-Easy", choices=list(LEVELS))
    parser.add_argument("--steps", type=int, default=1_000_000, help="environment steps of training")
    parser.add_argument("--envs", type=int, default=8, help="environments collecting experience")
    parser.add_argument("--frames", type=int, default=1, help="observations stacked (1: none)")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--episodes", type=int, default=100, help="evaluation episodes afterwards")
    parser.add_argument("--save", type=Path, default=None, help="where to save the trained model")
    args = parser.parse_args()

    import torch
    from stable_baselines3 import PPO
    from stable_baselines3.common.env_util import make_vec_env
    from stable_baselines3.common.vec_env import VecFrameStack

    torch.set_num_threads(1)  # the environments and the network share two cores; threads would fight
    level = LEVELS[args.level]
    envs = make_vec_env(level.id, n_envs=args.envs, seed=args.seed)
    if args.frames > 1:
        envs = VecFrameStack(envs, args.frames)  # channels last: the frames go along the channels
    model = PPO("CnnPolicy", envs, n_steps=256, batch_size=512, n_epochs=4, learning_rate=2.5e-4, gamma=0.98,
                gae_lambda=0.95, clip_range=0.2, ent_coef=0.01, seed=args.seed, verbose=1)
    started = time.perf_counter()
    model.learn(total_timesteps=args.steps)
    print(f"trained {args.steps} steps in {time.perf_counter() - started:.0f} s")
    if args.save:
        model.save(args.save)
    if args.frames > 1:
        print("the protocol's evaluate() feeds single observations; evaluate a frame-stacked policy "
              "through SB3's evaluate_policy on the level's evaluation seeds instead")
        return
    result = evaluate(model, args.level, episodes=args.episodes)
    low, high = result.interval
    print(f"| {args.level} | PPO ({args.steps} steps) | {result.mean:.1f} ± {result.standard_error:.1f} "
          f"| [{low:.1f}, {high:.1f}] | {level.reward_threshold:g} |")


if __name__ == "__main__":
    main()
