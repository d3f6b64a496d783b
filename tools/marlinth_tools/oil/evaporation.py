"""Evaporation of each pseudo-component from the slick's surface (Stiver & Mackay 1984).

Stiver, W. & Mackay, D. (1984), Evaporation rate of spills of hydrocarbons and petroleum mixtures,
Environ. Sci. Technol. 18, 834-840: component i leaves at dn_i/dt = -K A P_i x_i / (R T) (mol/s), with
K the mass-transfer coefficient (m/s), A the area (m2), P_i its vapour pressure (Pa), x_i = n_i / N
its mole fraction in the oil (Raoult's law), R = 8.314 J/(mol K) and T the temperature (K).

With K, A and T held over a step, the system has an exact solution: writing a_i = K A P_i / (R T),
n_i = n_i0 exp(-a_i tau), where the 'reduced time' tau grows as dtau/dt = 1/N, so that
t(tau) = sum_i n_i0 (1 - exp(-a_i tau)) / a_i. Each step solves t(tau) = dt for tau (Newton from
below, which never overshoots since t is concave), so the loss is the same whether a period is
stepped once or in many steps.
"""

from __future__ import annotations

import numpy as np

from .. import portable_math

GAS_CONSTANT = 8.314  # J/(mol K)
ATMOSPHERE_PA = 101325.0
# Mackay & Matsugu's Schmidt number of the vapour (cumene)
SCHMIDT_NUMBER = 2.7
NEWTON_TOLERANCE = 1e-13
NEWTON_ITERATIONS = 200


def vapour_pressure(boiling_point_k, temperature_k) -> np.ndarray:
    """Pa: the Antoine equation ln(P/P0) = B (1/(Tb - C) - 1/(T - C)) through the normal boiling point,
    with Thompson's rule C = 0.19 Tb - 18 and B = dS_b (Tb - C)**2 / (dZ_b R Tb) from Fishtine's
    entropy of vaporisation dS_b / R = 4.4 + ln Tb and dZ_b = 0.97 (Lyman, Reehl & Rosenblatt 1990,
    Handbook of Chemical Property Estimation Methods, ch. 14). Tb and T in K."""
    tb = np.asarray(boiling_point_k, dtype=np.float64)
    t = np.asarray(temperature_k, dtype=np.float64)
    c = 0.19 * tb - 18.0
    b = (4.4 + portable_math.log(tb)) * (tb - c) * (tb - c) / (0.97 * tb)
    return ATMOSPHERE_PA * portable_math.exp(b * (1.0 / (tb - c) - 1.0 / (t - c)))


def mass_transfer_coefficient(wind_ms, slick_diameter_m) -> np.ndarray:
    """m/s: K = 0.0292 U**0.78 X**-0.11 Sc**-0.67 with K and U in m/h and X, the slick's size along
    the wind, in m (Mackay & Matsugu 1973, Can. J. Chem. Eng. 51, 434-439); U the 10 m wind."""
    u = np.asarray(wind_ms, dtype=np.float64) * 3600.0
    x = np.asarray(slick_diameter_m, dtype=np.float64)
    per_hour = (0.0292 * portable_math.power(u, 0.78) * portable_math.power(x, -0.11)
                * portable_math.power(SCHMIDT_NUMBER, -0.67))
    return per_hour / 3600.0


def decay_and_mean(x) -> tuple[np.ndarray, np.ndarray]:
    """exp(-x) and (1 - exp(-x)) / x for x >= 0, the latter accurate also where x is tiny (a series
    there, where exp is not needed: most heavy components, whose x stays tiny all along)."""
    small = x < 1e-3
    decay = np.ones_like(x)
    large = ~small
    decay[large] = portable_math.exp(-x[large])
    series = 1.0 - x * (0.5 - x * (1.0 / 6.0 - x * (1.0 / 24.0 - x * (1.0 / 120.0))))
    decay[small] = 1.0 - x[small] * series[small]
    mean = series
    mean[large] = (1.0 - decay[large]) / x[large]
    return decay, mean


def elapsed(tau, moles, rates) -> np.ndarray:
    """t(tau) = sum_i n_i0 (1 - exp(-a_i tau)) / a_i per particle (rows), in s."""
    _, mean = decay_and_mean(rates * tau[:, None])
    return tau * portable_math.row_sum(moles * mean)


def reduced_time(seconds, moles, rates) -> np.ndarray:
    """tau with t(tau) = seconds for every row; inf where all the oil evaporates sooner.

    moles (particles x components) n_i0 in mol, rates a_i in mol/s, seconds per particle."""
    seconds = np.broadcast_to(np.asarray(seconds, dtype=np.float64), moles.shape[:1])
    with np.errstate(divide="ignore", invalid="ignore"):
        all_gone_after = portable_math.row_sum(np.where(rates > 0, moles / rates, np.inf))
    gone = (all_gone_after <= seconds) | (portable_math.row_sum(moles) <= 0)
    tau = np.zeros(moles.shape[0])
    todo = np.flatnonzero(~gone & (seconds > 0))
    for _ in range(NEWTON_ITERATIONS):
        if todo.size == 0:
            break
        t = tau[todo]
        n, a = moles[todo], rates[todo]
        decay, mean = decay_and_mean(a * t[:, None])
        short = seconds[todo] - t * portable_math.row_sum(n * mean)
        left = portable_math.row_sum(n * decay)  # dt/dtau = N(tau)
        tau[todo] = t + short / left
        todo = todo[short > NEWTON_TOLERANCE * seconds[todo]]
    return np.where(gone, np.inf, tau)


def time_to_evaporate(target_left, remaining, rates_per_mole, moles_per_fraction, tau_end) -> np.ndarray:
    """Seconds into the step at which the fraction left, sum_i c_i exp(-a_i tau), falls to target_left,
    for rows that cross it within the step (tau_end); Newton from below on a convex decreasing function.

    remaining c_i are fractions of the fresh oil, rates a_i per row and component, moles_per_fraction
    turns c_i into n_i0 (mol)."""
    tau = np.zeros(remaining.shape[0])
    todo = np.arange(remaining.shape[0])
    for _ in range(NEWTON_ITERATIONS):
        if todo.size == 0:
            break
        t = tau[todo]
        decay, _ = decay_and_mean(rates_per_mole[todo] * t[:, None])
        left = portable_math.row_sum(remaining[todo] * decay)
        slope = portable_math.row_sum(remaining[todo] * rates_per_mole[todo] * decay)
        excess = left - target_left[todo]
        step = np.where(slope > 0, excess / np.where(slope > 0, slope, 1.0), 0.0)
        tau[todo] = np.minimum(t + step, tau_end[todo])
        todo = todo[(excess > NEWTON_TOLERANCE) & (step > 0) & (tau[todo] < tau_end[todo])]
    return elapsed(tau, moles_per_fraction, rates_per_mole)
