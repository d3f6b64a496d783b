// sin, cos, exp and pow computed by the core itself, so that a seed gives the same bits on every
// machine. The C library picks its own versions of these at run time by CPU features (with or
// without fused multiply-add, for instance), and those differ in the last bit; these do not.
//
// Each function evaluates in double-double arithmetic (about 2^-100 relative error) built from IEEE
// additions, subtractions, multiplications, divisions and square roots only (exact products by
// Veltkamp/Dekker splitting, never a fused multiply-add), and rounds once to double, to nearest
// with ties to even. The result is therefore the correctly rounded value, except when the exact
// value lies within about 2^-95 (relative) of the midpoint between two doubles: such inputs are
// astronomically rare, and none is known for the arguments the simulator uses. The exact midpoints
// that pow can produce (94906267^2, for instance) are detected and rounded to even.
//
// The code needs double expressions to be evaluated in double precision (not x87 extended
// precision) and no contraction into fused multiply-adds: the build passes -ffp-contract=off.
#pragma once

namespace marlinth {

// sin(x) for every finite x, with exact argument reduction (Cody-Waite with pi/2 in four parts
// below 2^32, Payne-Hanek with a stored 2/pi table above). sin(+-0) = +-0; NaN for NaN and +-inf.
double exact_sin(double x);

// cos(x) for every finite x, reduced like exact_sin. NaN for NaN and +-inf.
double exact_cos(double x);

// e^x, subnormal results included. +inf above about 709.78 and for +inf, +0 below about -745.13
// and for -inf, NaN for NaN.
double exact_exp(double x);

// x^y. The accurate domain is x > 0 finite (subnormal included) with y finite, through
// exp(y * log(x)) in double-double; results out of range overflow to +inf or underflow (gradually)
// to +0. Its error grows with |y * log(x)|, staying near 2^-93 relative at the overflow threshold.
// Negative finite x with an integer y gives the power of |x| with the sign of an odd power, and
// NaN with a non-integer y. The other special inputs follow C99 Annex F: pow(x, +-0) = 1 and
// pow(1, y) = 1 even for NaN, NaN otherwise gives NaN, pow(+-0, y) and pow(+-inf, y) give +-0 or
// +-inf by the sign of y and the parity of an integer y, and pow(x, +-inf) gives 0, 1 or +inf by
// |x| against 1.
double exact_pow(double x, double y);

}  // namespace marlinth
