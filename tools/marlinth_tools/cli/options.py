"""The scenario options shared by `run` and `ensemble` (the option types are in option_types).

Every value is checked here, at parse time, so a bad option ends in argparse's one-line error."""

from __future__ import annotations

import argparse
from pathlib import Path

import numpy as np

from ..maps import bundled_map_names
from ..scenario import Parameters, ResetInputs
from .option_types import (  # noqa: F401  (the option types, for the commands that import them from here)
    INT32_MAX,
    INT32_MIN,
    OneLineErrorParser,
    finite_float,
    float_in,
    folder,
    int_in,
    nonnegative_float,
    pair_of,
    positive_float,
    step_length,
)

DEFAULTS = Parameters()


def add_scenario_options(command: argparse.ArgumentParser, seed_option: bool) -> None:
    """The map, the simulator's parameters and the reset's inputs, shared by `run` and `ensemble`.
    Each group is added by a function of its own, so that a command can take more groups beside
    them (or fewer)."""
    add_map_argument(command)
    add_parameter_options(command, seed_option)
    add_reset_options(command)


def add_map_argument(command: argparse.ArgumentParser) -> None:
    command.add_argument("map", help="a map file (lines of 1 = water, 0 = land, separated by ',', ' ' or ';') "
                                     f"or a bundled map: {', '.join(bundled_map_names())}")


def add_parameter_options(command: argparse.ArgumentParser, seed_option: bool) -> None:
    sim = command.add_argument_group("simulator parameters (the module's defaults)")
    sim.add_argument("--dt", type=finite_float, default=DEFAULTS.dt, help="length of one time step (default: %(default)s)")
    sim.add_argument("--kw", type=finite_float, default=DEFAULTS.kw, help="wind factor (default: %(default)s)")
    sim.add_argument("--kc", type=finite_float, default=DEFAULTS.kc, help="sea-current factor (default: %(default)s)")
    sim.add_argument("--gamma", type=finite_float, default=None,
                     help=f"scale of the random jitter of every move and release, in cells per step "
                          f"(default: {DEFAULTS.gamma}; in real units set by --diffusivity instead)")
    sim.add_argument("--flow", type=finite_float, default=DEFAULTS.flow,
                     help="release rate of every source (added to the shared budget per source and step) (default: %(default)s)")
    sim.add_argument("--sources", type=int_in(0, INT32_MAX), default=None,
                     help=f"number of sources (default: the number of --source points if given, "
                          f"else {DEFAULTS.number_of_sources})")
    sim.add_argument("--capacity", type=int_in(1, INT32_MAX), default=None,
                     help=f"particles a cell holds before it is full (max_contamination_value); a particle "
                          f"headed for a full cell is moved to a free one (default: "
                          f"{DEFAULTS.max_contamination_value}; in real units {INT32_MAX}, no cap, so that "
                          f"no particle is moved)")
    sim.add_argument("--fuel", type=int_in(0, INT32_MAX), default=DEFAULTS.source_fuel,
                     help="particles all sources together may release (default: %(default)s)")
    if seed_option:
        sim.add_argument("--seed", type=int_in(INT32_MIN, INT32_MAX), default=DEFAULTS.random_seed,
                         help="random seed of construction and reset; -1 draws a fresh one, printed in the summary so that the run can be repeated (default: %(default)s)")
    sim.add_argument("--triangular", action="store_true",
                     help="generate currents flowing away from the first source instead of the "
                          "sinusoidal pattern")


def add_reset_options(command: argparse.ArgumentParser) -> None:
    reset = command.add_argument_group("scenario (whatever is left out, the simulator draws at random)")
    reset.add_argument("--source", dest="source_points", type=pair_of(int_in(INT32_MIN, INT32_MAX)),
                       action="append", metavar="X,Y",
                       help="a source cell (water); repeat once per source (default: drawn among the water cells)")
    reset.add_argument("--wind", type=finite_float, nargs=2, metavar=("WX", "WY"),
                       help="wind along x and along y (default: drawn, each in [-1, 1))")
    reset.add_argument("--particle", dest="particles", type=pair_of(finite_float), action="append",
                       metavar="X,Y", help="an initial particle position; repeat per particle "
                                           "(default: one particle on every source)")
    reset.add_argument("--currents", type=Path, metavar="FILE.npz",
                       help="sea currents: an .npz with float arrays 'v' (along x) and 'u' (along y), "
                            "y_size x x_size, element [y, x] for cell (x, y) (default: generated; "
                            "see --triangular)")


def parameters_from(args: argparse.Namespace) -> Parameters:
    sources = args.sources
    if sources is None:
        sources = len(args.source_points) if args.source_points else DEFAULTS.number_of_sources
    gamma = DEFAULTS.gamma if args.gamma is None else args.gamma
    capacity = DEFAULTS.max_contamination_value if args.capacity is None else args.capacity
    return Parameters(dt=args.dt, kw=args.kw, kc=args.kc, gamma=gamma, flow=args.flow,
                      number_of_sources=sources, max_contamination_value=capacity,
                      source_fuel=args.fuel, random_seed=args.seed, triangular=args.triangular)


def reset_inputs_from(args: argparse.Namespace) -> ResetInputs:
    sources = np.array(args.source_points, dtype=np.int32).T if args.source_points else None
    wind = np.array(args.wind, dtype=np.float64) if args.wind else None
    particles = np.array(args.particles, dtype=np.float64).T if args.particles else None
    u = v = None
    if args.currents is not None:
        from .currents_file import load_currents

        v, u = load_currents(args.currents)
    return ResetInputs(sources=sources, wind=wind, particles=particles, v=v, u=u)
