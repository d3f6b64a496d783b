"""PPO on a spill-response level
=============================

PPO (stable-baselines3) on a spill-response level, then the evaluation protocol on the trained policy.

Needs stable-baselines3 and PyTorch, which the project does not install (a CPU build of PyTorch is
enough: `pip install stable-baselines3` after installing torch from the CPU index). The level's
observation is a uint8 image (channels last, 46 x 46 pixels), so SB3's CnnPolicy (NatureCNN) takes
it as it is; SB3 transposes it to channels-first itself.

    python examples/spill_response_ppo.py --level Bay-Easy --steps 400000
    python examples/spill_response_ppo.py --level Bay-Easy --steps 4096 --episodes 5   # a smoke run

The defaults are the settings of the README's PPO figures. The rewards are normalized for training
(VecNormalize, rewards only): without it the value loss (hundreds, for returns of about a hundred
particles) drowns the policy's in the features both heads share, and on Bay-Easy the training
return stalled at about 70 after 120k steps, where it passed 100 after 40k steps with it.

Training uses seeds below the evaluation seeds (each environment i starts from seed + i and goes on
unseeded), the evaluation the level's fixed seeds, so the figure it prints is comparable with the
baselines' (examples/spill_response_baselines.py). With `--frames 4` the policy sees the last 4
observations, stacked along the channels, in training (SB3's VecFrameStack) and in the evaluation
(StackedFrames below, which the protocol tells where each episode begins). `--linear-lr` lowers the
learning rate linearly to 0 over the training.

`--network small` sees every cell as one pixel (`cell_pixels=1`: a 23 x 23 window instead of 46 x 46, a
quarter of the pixels) through a small CNN made for it (SmallCNN below; NatureCNN's first 8 x 8 filter of
stride 4 needs at least 36 pixels). `--batched` collects the experience with the batched environment
through its stable-baselines3 adapter (marlinth_tools.envs.sb3_vec_env), which gives the same
transitions as SB3's own vector environments, so the same training, in less time.

`--load MODEL --per-vessel` trains nothing: it steers every vessel of a level with a policy trained
on a level of one vessel (the same window, one vessel's channels), each vessel from its own window,
as the PettingZoo form of the task does with one agent per vessel:

    python examples/spill_response_ppo.py --level Gulf-Easy --save out/ppo/Gulf-Easy.zip
    python examples/spill_response_ppo.py --level Gulf-Easy-3Vessels --load out/ppo/Gulf-Easy.zip --per-vessel
"""

import argparse
import ast
import time
from pathlib import Path

import numpy as np

from marlinth_tools.envs import ALL_LEVELS, LEVELS, evaluate
from marlinth_tools.envs import level as find_level
from marlinth_tools.envs.levels import SEED_SETS


class PerVessel:
    """A model trained with one vessel as a policy for every vessel of a level: vessel k's window is
    its channels k * L to (k + 1) * L of the level's observation (channels last), L the channels of
    one window, which the model was trained on."""

    def __init__(self, model, vessels: int):
        from stable_baselines3.common.preprocessing import is_image_space_channels_first

        self.model = model
        self.vessels = vessels
        # SB3 keeps an image model's space channels first, whatever the level's order.
        space = model.observation_space
        self.channels = space.shape[0] if is_image_space_channels_first(space) else space.shape[-1]

    def __call__(self, observation):
        if observation.shape[-1] != self.vessels * self.channels:
            raise ValueError(f"the model sees {self.channels} channels, the level's {self.vessels} vessels "
                             f"{observation.shape[-1]}: not {self.vessels} windows of the model's kind")
        moves = []
        for k in range(self.vessels):
            window = observation[..., k * self.channels:(k + 1) * self.channels]
            action, _ = self.model.predict(window, deterministic=True)
            moves.append(int(np.asarray(action).ravel()[0]))
        return np.array(moves, dtype=np.int64)


class StackedFrames:
    """A frame-stacked model as a policy of the evaluation protocol: the last `frames` observations
    along the channels (the last axis), the oldest first and zeros before the episode's first, as
    SB3's VecFrameStack gives them in training."""

    def __init__(self, model, frames: int):
        self.model = model
        self.frames = frames
        self.stack = None

    def start_episode(self) -> None:
        self.stack = None

    def __call__(self, observation):
        if self.stack is None:
            self.stack = np.zeros((*observation.shape[:-1], observation.shape[-1] * self.frames), observation.dtype)
        width = observation.shape[-1]
        self.stack = np.roll(self.stack, -width, axis=-1)
        self.stack[..., -width:] = observation
        action, _ = self.model.predict(self.stack, deterministic=True)
        return action


def small_cnn():
    """A CNN for windows of one pixel per cell (23 x 23): 3 x 3 filters, the first of stride 1 so that
    a single cell's oil is not stepped over, then two of stride 2, and a layer of 256 features."""
    import torch
    from stable_baselines3.common.torch_layers import BaseFeaturesExtractor

    class SmallCNN(BaseFeaturesExtractor):
        def __init__(self, observation_space, features_dim: int = 256):
            super().__init__(observation_space, features_dim)
            channels = observation_space.shape[0]  # SB3 hands image models their input channels first
            self.cnn = torch.nn.Sequential(
                torch.nn.Conv2d(channels, 32, 3, stride=1), torch.nn.ReLU(),
                torch.nn.Conv2d(32, 64, 3, stride=2), torch.nn.ReLU(),
                torch.nn.Conv2d(64, 64, 3, stride=2), torch.nn.ReLU(),
                torch.nn.Flatten())
            with torch.no_grad():
                flat = self.cnn(torch.as_tensor(observation_space.sample()[None]).float()).shape[1]
            self.linear = torch.nn.Sequential(torch.nn.Linear(flat, features_dim), torch.nn.ReLU())

        def forward(self, observations):
            return self.linear(self.cnn(observations))

    return SmallCNN


def setting(text: str) -> tuple:
    """NAME=VALUE, the value a Python literal (a number, True, a string in quotes, ...)."""
    name, equals, value = text.partition("=")
    if not equals or not name.isidentifier():
        raise argparse.ArgumentTypeError(f"expected NAME=VALUE, got {text!r}")
    try:
        return name, ast.literal_eval(value)
    except (ValueError, SyntaxError):
        raise argparse.ArgumentTypeError(f"the value of {name} is not a Python literal: {value!r}") from None


def main():
    parser = argparse.ArgumentParser(description=(__doc__ or "").partition("\n")[0], allow_abbrev=False)
    parser.add_argument("--level", default="Bay-Easy", choices=list(LEVELS) + list(ALL_LEVELS),
                        help="a level by name (version 1) or name-vN")
    parser.add_argument("--steps", type=int, default=1_000_000, help="environment steps of training")
    parser.add_argument("--envs", type=int, default=8, help="environments collecting experience")
    parser.add_argument("--frames", type=int, default=1, help="observations stacked (1: none)")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--n-steps", type=int, default=128, help="steps per environment and rollout")
    parser.add_argument("--batch-size", type=int, default=256)
    parser.add_argument("--epochs", type=int, default=4, help="passes over each rollout")
    parser.add_argument("--learning-rate", type=float, default=3e-4)
    parser.add_argument("--linear-lr", action=argparse.BooleanOptionalAction, default=False,
                        help="lower the learning rate linearly to 0 over the training")
    parser.add_argument("--clip-range", type=float, default=0.2)
    parser.add_argument("--gamma", type=float, default=0.98)
    parser.add_argument("--ent-coef", type=float, default=0.01)
    parser.add_argument("--normalize-reward", action=argparse.BooleanOptionalAction, default=True,
                        help="scale the training rewards by a running estimate of the return's spread")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE", type=setting,
                        help="change one of the level's environment arguments (a study beside the protocol, "
                             "in training and evaluation; e.g. --set view=47)")
    parser.add_argument("--network", default="nature", choices=("nature", "small"),
                        help="nature: SB3's CnnPolicy on the level's 2 x 2 pixels per cell; small: one pixel "
                             "per cell (cell_pixels=1) and SmallCNN")
    parser.add_argument("--batched", action="store_true",
                        help="collect the experience with the batched environment (the same transitions, faster)")
    parser.add_argument("--episodes", type=int, default=100, help="evaluation episodes afterwards")
    parser.add_argument("--seeds", default="validation", choices=SEED_SETS,
                        help="the evaluation's seeds: the level's validation seeds, or its test seeds (the published table)")
    parser.add_argument("--save", type=Path, default=None, help="where to save the trained model")
    parser.add_argument("--load", type=Path, nargs="+", default=None,
                        help="evaluate these saved models instead of training one (several: the models of "
                             "several training seeds, summed up in a last row)")
    parser.add_argument("--per-vessel", action="store_true",
                        help="with --load: the model, trained with one vessel, steers each vessel from its window")
    args = parser.parse_args()
    if args.per_vessel and (args.load is None or args.frames > 1):
        parser.error("--per-vessel needs --load and takes no --frames")

    try:
        import torch
        from stable_baselines3 import PPO
        from stable_baselines3.common.env_util import make_vec_env
        from stable_baselines3.common.vec_env import VecFrameStack, VecNormalize
    except ModuleNotFoundError as missing:
        parser.exit(1, f"{parser.prog}: error: PPO needs stable-baselines3 and PyTorch, and {missing.name} is not "
                       "installed: install a PyTorch of your choice (a CPU build is enough), then the rl-train "
                       "extra: pip install '.[rl-train]'\n")

    torch.set_num_threads(1)  # the environments and the network share two cores; threads would fight
    level = find_level(args.level)
    overrides = dict(args.set)
    if args.network == "small":
        overrides.setdefault("cell_pixels", 1)
    if args.load is not None:
        results = []
        for path in args.load:
            model = PPO.load(path)
            policy = PerVessel(model, level.options["vessels"]) if args.per_vessel else model
            results.append(report(args, level, policy, overrides,
                                  f"PPO ({path.name}{', per vessel' if args.per_vessel else ''})"))
        if len(results) > 1:
            report_seeds(args, level, results, overrides)
        return
    if args.batched:
        from stable_baselines3.common.vec_env import VecMonitor

        from marlinth_tools.envs.sb3_vec_env import SB3VecEnv

        envs = VecMonitor(SB3VecEnv(level.id, n_envs=args.envs, seed=args.seed, env_kwargs=overrides))
    else:
        envs = make_vec_env(level.id, n_envs=args.envs, seed=args.seed, env_kwargs=overrides)
    if args.frames > 1:
        envs = VecFrameStack(envs, args.frames)  # channels last: the frames go along the channels
    if args.normalize_reward:
        # Returns run to about a hundred particles, so the value loss dwarfs the policy's in the
        # features both heads share; scaling the rewards keeps the two in proportion. Only training
        # sees the scaled rewards: the evaluation below runs the level as it is.
        envs = VecNormalize(envs, norm_obs=False, norm_reward=True, gamma=args.gamma)
    learning_rate = (lambda remaining: remaining * args.learning_rate) if args.linear_lr else args.learning_rate
    policy_kwargs = dict(features_extractor_class=small_cnn()) if args.network == "small" else None
    model = PPO("CnnPolicy", envs, policy_kwargs=policy_kwargs, n_steps=args.n_steps, batch_size=args.batch_size, n_epochs=args.epochs,
                learning_rate=learning_rate, gamma=args.gamma, gae_lambda=0.95, clip_range=args.clip_range,
                ent_coef=args.ent_coef, seed=args.seed, verbose=1)
    started = time.perf_counter()
    model.learn(total_timesteps=args.steps)
    print(f"trained {args.steps} steps in {time.perf_counter() - started:.0f} s")
    if args.save:
        model.save(args.save)
    policy = StackedFrames(model, args.frames) if args.frames > 1 else model
    report(args, level, policy, overrides, f"PPO ({args.steps} steps)")


def greedy_result(args, overrides: dict):
    from marlinth_tools.envs.baselines import GreedyPolicy

    return evaluate(GreedyPolicy(), args.level, episodes=args.episodes, seeds=args.seeds, **overrides)


def report(args, level, policy, overrides: dict, name: str):
    """The evaluation protocol on the policy, as a row of the baselines' table: its return, and its
    paired difference from the greedy heuristic on the same seeds."""
    from marlinth_tools.envs import compare

    result = evaluate(policy, args.level, episodes=args.episodes, seeds=args.seeds, **overrides)
    low, high = result.interval
    difference = compare(result, greedy_result(args, overrides))
    changed = "".join(f", {key}={value!r}" for key, value in overrides.items())
    print(f"| {args.level}{changed} | {name} | {result.mean:.1f} ± {result.standard_error:.1f} "
          f"| [{low:.1f}, {high:.1f}] | {difference.mean:+.1f} [{difference.interval[0]:+.1f}, "
          f"{difference.interval[1]:+.1f}] | {difference.wins}/{difference.ties}/{difference.losses} "
          f"| {level.reward_threshold:g} |", flush=True)
    return result


def report_seeds(args, level, results: list, overrides: dict) -> None:
    """Several training seeds' models: the mean of their means with the spread between seeds
    (the standard deviation of the seeds' means), and the paired difference from greedy of their
    returns averaged episode by episode."""
    from marlinth_tools.envs import compare
    from marlinth_tools.envs.evaluation import summarize

    means = np.array([result.mean for result in results])
    averaged = summarize(np.mean([result.returns for result in results], axis=0), results[0].level, results[0].seeds)
    difference = compare(averaged, greedy_result(args, overrides))
    print(f"| {args.level} | PPO, {len(results)} training seeds | {means.mean():.1f} (seeds' spread "
          f"{means.std(ddof=1):.1f}: {', '.join(f'{m:.1f}' for m in means)}) | [{averaged.interval[0]:.1f}, "
          f"{averaged.interval[1]:.1f}] | {difference.mean:+.1f} [{difference.interval[0]:+.1f}, "
          f"{difference.interval[1]:+.1f}] | {difference.wins}/{difference.ties}/{difference.losses} "
          f"| {level.reward_threshold:g} |", flush=True)


if __name__ == "__main__":
    main()
