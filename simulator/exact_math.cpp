// sin, cos, exp and pow in double-double arithmetic, rounded once: the same bits on every machine.
//
// A double-double (DD) holds a value as the unevaluated sum hi + lo of two doubles with
// |lo| <= ulp(hi) / 2, about 106 significant bits. Every operation below is an IEEE basic
// operation on doubles, so it gives the same result wherever it runs; std::floor, std::ldexp,
// std::frexp, std::fabs and std::nextafter are exact and are used only as such.
#include "exact_math.h"

#include <cassert>
#include <cfloat>
#include <cmath>
#include <limits>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "exact_math.cpp needs double expressions evaluated in double precision (no x87 extended precision)"
#endif

namespace marlinth {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

struct DD {
    double hi, lo;
};

// a + b = hi + lo exactly, whatever the magnitudes (Knuth's two-sum).
inline DD two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b = hi + lo exactly, given |a| >= |b| or a == 0 (Dekker's fast two-sum).
inline DD fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a = hi + lo with each part on at most 26 significant bits (Veltkamp), for |a| < 2^995.
inline DD split(double a) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

// a * b = hi + lo exactly (Dekker), barring overflow and underflow: the four partial products
// of the halves are exact, which is what a fused multiply-add would otherwise provide.
inline DD two_prod(double a, double b) {
    const double p = a * b;
    const DD as = split(a), bs = split(b);
    return {p, ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo};
}

inline DD neg(DD a) { return {-a.hi, -a.lo}; }

// Sum of two double-doubles, relative error about 2^-105 (both parts added with two-sum).
inline DD add(DD a, DD b) {
    DD s = two_sum(a.hi, b.hi);
    const DD t = two_sum(a.lo, b.lo);
    s = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(s.hi, s.lo + t.lo);
}

inline DD add(DD a, double b) {
    const DD s = two_sum(a.hi, b);
    return fast_two_sum(s.hi, s.lo + a.lo);
}

inline DD mul(DD a, DD b) {
    const DD p = two_prod(a.hi, b.hi);
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DD mul(DD a, double b) {
    const DD p = two_prod(a.hi, b);
    return fast_two_sum(p.hi, p.lo + a.lo * b);
}

// a / d for a double d: one correction of the quotient by the exact remainder.
inline DD div(DD a, double d) {
    const double q1 = a.hi / d;
    const DD p = two_prod(q1, d);
    // q1 * d lies within a factor 2 of a.hi, so a.hi - p.hi is exact (Sterbenz).
    const double r = ((a.hi - p.hi) - p.lo) + a.lo;
    return fast_two_sum(q1, r / d);
}

// a / b: three quotient digits, each from the remainder left by the previous ones.
inline DD div(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    DD r = add(a, neg(mul(b, q1)));
    const double q2 = r.hi / b.hi;
    r = add(r, neg(mul(b, q2)));
    const double q3 = r.hi / b.hi;
    return add(fast_two_sum(q1, q2), q3);
}

// An exact sum of a few doubles: a nonoverlapping expansion in order of increasing magnitude
// (Shewchuk's grow-expansion with zero elimination), read out as a double-double at the end.
// Argument reductions add up terms that cancel to many bits; kept exact, the cancellation costs
// nothing.
class Expansion {
public:
    void add(double b) {
        double q = b;
        int n = 0;
        for (int i = 0; i < size_; ++i) {
            const DD s = two_sum(q, parts_[i]);
            q = s.hi;
            if (s.lo != 0.0) parts_[n++] = s.lo;
        }
        assert(n < capacity);
        parts_[n++] = q;
        size_ = n;
    }

    // The sum in plain double arithmetic: close to the value, for choosing an integer near it.
    double estimate() const {
        double s = 0.0;
        for (int i = 0; i < size_; ++i) s += parts_[i];
        return s;
    }

    // The value rounded to a double-double: a first sum from the smallest part up, then twice
    // the exact remainder (expansion minus that sum) summed and added on, which makes the result
    // accurate even if the parts cancel heavily.
    DD value() const {
        DD s = rough();
        for (int pass = 0; pass < 2; ++pass) {
            Expansion rest = *this;
            rest.add(-s.hi);
            rest.add(-s.lo);
            s = marlinth::add(s, rest.rough());
        }
        return s;
    }

private:
    DD rough() const {
        DD s{0.0, 0.0};
        for (int i = 0; i < size_; ++i) s = marlinth::add(s, parts_[i]);
        return s;
    }

    static constexpr int capacity = 48;
    double parts_[capacity];
    int size_ = 0;
};

// pi/2 = PIO2[0] + PIO2[1] + PIO2[2] + PIO2[3] + about 2^-218.
constexpr double PIO2[4] = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54, -0x1.f1976b7ed8fbcp-110,
                            0x1.4cf98e804177dp-164};
constexpr double TWO_OVER_PI = 0x1.45f306dc9c883p-1;
// ln 2 = LN2[0] + LN2[1] + LN2[2] + about 2^-165.
constexpr double LN2[3] = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56, 0x1.7b57a079a1934p-111};
constexpr double INV_LN2 = 0x1.71547652b82fep+0;
constexpr double SQRT_HALF = 0x1.6a09e667f3bcdp-1;

// The binary digits of 2/pi, 24 at a time: 2/pi = sum of TWO_OVER_PI_BITS[i] * 2^(-24 (i + 1)),
// 1296 bits, enough for the largest doubles (see reduce_large).
constexpr long TWO_OVER_PI_BITS[] = {
    0xA2F983, 0x6E4E44, 0x1529FC, 0x2757D1, 0xF534DD, 0xC0DB62, 0x95993C, 0x439041, 0xFE5163,
    0xABDEBB, 0xC561B7, 0x246E3A, 0x424DD2, 0xE00649, 0x2EEA09, 0xD1921C, 0xFE1DEB, 0x1CB129,
    0xA73EE8, 0x8235F5, 0x2EBB44, 0x84E99C, 0x7026B4, 0x5F7E41, 0x3991D6, 0x398353, 0x39F49C,
    0x845F8B, 0xBDF928, 0x3B1FF8, 0x97FFDE, 0x05980F, 0xEF2F11, 0x8B5A0A, 0x6D1F6D, 0x367ECF,
    0x27CB09, 0xB74F46, 0x3F669E, 0x5FEA2D, 0x7527BA, 0xC7EBE5, 0xF17B3D, 0x0739F7, 0x8A5292,
    0xEA6BFB, 0x5FB11F, 0x8D5D08, 0x560330, 0x46FC7B, 0x6BABF0, 0xCFBC20, 0x9AF436, 0x1DA9E3};
constexpr int TWO_OVER_PI_CHUNKS = sizeof(TWO_OVER_PI_BITS) / sizeof(TWO_OVER_PI_BITS[0]);

// Below this, Cody-Waite reduction with pi/2 in four parts is exact to about 2^-180 absolute;
// above it, Payne-Hanek.
constexpr double CODY_WAITE_LIMIT = 0x1p32;

// A double x with x = k pi/2 + r exactly up to about 2^-170 absolute: the quadrant k mod 4 and
// r with |r| <= pi/4 (a hair more) as a double-double. Doubles come no closer to a multiple of
// pi/2 than about 2^-61, so r keeps about 2^-106 relative accuracy.
struct Reduced {
    int quadrant;
    DD r;
};

// Cody-Waite for pi/4 < ax < 2^32: k (below 2^32) times each part of pi/2 is an exact two_prod,
// and x minus the eight pieces is summed exactly.
Reduced reduce_medium(double ax) {
    const double k = std::floor(ax * TWO_OVER_PI + 0.5);
    Expansion sum;
    sum.add(ax);
    for (double part : PIO2) {
        const DD p = two_prod(k, part);
        sum.add(-p.hi);
        sum.add(-p.lo);
    }
    return {static_cast<int>(k - 4.0 * std::floor(k / 4.0)), sum.value()};
}

// t less a multiple of 4, exactly, with the result in (-4, 4). From |t| >= 4 up, t is a multiple
// of 2^-50, so t mod 4 in [0, 4) is representable and the subtraction exact (t / 4, its floor and
// 4 times that are exact too); a smaller t stays as it is, since t + 4 may not be representable.
inline double mod4(double t) { return std::fabs(t) < 4.0 ? t : t - 4.0 * std::floor(t / 4.0); }

// Payne-Hanek for ax >= 2^32. With ax = m 2^e (m a 53-bit integer), x (2/pi) is the sum over the
// table of m c_i 2^(e - 24 (i + 1)). Only its value modulo 4 matters (the quadrant and the
// fraction): terms that are multiples of 4 are left out, and the tail beyond 2^-200 is
// negligible. Each term is an exact two_prod of integers, scaled by a power of two and reduced
// modulo 4 exactly, and the terms are summed exactly.
Reduced reduce_large(double ax) {
    int exponent;
    const double m = std::ldexp(std::frexp(ax, &exponent), 53);
    const int e = exponent - 53;
    Expansion sum;
    for (int i = 0; i < TWO_OVER_PI_CHUNKS; ++i) {
        const int shift = e - 24 * (i + 1);
        if (shift >= 2) continue;    // m c_i 2^shift is a multiple of 4
        if (shift < -280) break;     // below 2^(53 + 24 - 280) = 2^-203 in all
        const DD p = two_prod(m, static_cast<double>(TWO_OVER_PI_BITS[i]));
        sum.add(mod4(std::ldexp(p.hi, shift)));
        sum.add(mod4(std::ldexp(p.lo, shift)));
    }
    // x (2/pi) = k + f modulo 4, with k the integer nearest the sum and |f| <= 1/2 (a hair more).
    const double k = std::floor(sum.estimate() + 0.5);
    sum.add(-k);
    const DD f = sum.value();
    return {static_cast<int>(k - 4.0 * std::floor(k / 4.0)), mul(f, DD{PIO2[0], PIO2[1]})};
}

Reduced reduce(double ax) {
    if (ax <= 0x1.921fb54442d18p-1) return {0, {ax, 0.0}};  // pi/4
    if (ax < CODY_WAITE_LIMIT) return reduce_medium(ax);
    return reduce_large(ax);
}

// sin(r) for |r| <= pi/4: Taylor series to r^29 (the first term left out is below 2^-120
// relative), nested as r (1 - r^2/(2 3) (1 - r^2/(4 5) (1 - ...))).
DD sin_reduced(DD r) {
    const DD r2 = mul(r, r);
    DD t{1.0, 0.0};
    for (int n = 14; n >= 1; --n) t = add(neg(div(mul(r2, t), (2.0 * n) * (2.0 * n + 1.0))), 1.0);
    return mul(r, t);
}

// cos(r) for |r| <= pi/4: Taylor series to r^28 (the first term left out is below 2^-118), nested
// as 1 - r^2/(1 2) (1 - r^2/(3 4) (1 - ...)).
DD cos_reduced(DD r) {
    const DD r2 = mul(r, r);
    DD t{1.0, 0.0};
    for (int n = 14; n >= 1; --n) t = add(neg(div(mul(r2, t), (2.0 * n - 1.0) * (2.0 * n))), 1.0);
    return t;
}

inline double rounded(DD a) { return a.hi + a.lo; }

// A value m 2^k with m > 0 a double-double: the exponential's result before its final rounding.
struct Scaled {
    DD m;
    int k;
};

// e^y for a double-double y with -746 <= y.hi <= 710: y = k ln2 + r exactly (k ln2 from exact
// products with ln2 in three parts), then e^r for |r| <= ln2/2 by its Taylor series to r^23 (the
// first term left out is below 2^-115), nested as 1 + r (1 + r/2 (1 + r/3 (...))).
Scaled exp_scaled(DD y) {
    const double k = std::floor(y.hi * INV_LN2 + 0.5);
    Expansion sum;
    sum.add(y.hi);
    sum.add(y.lo);
    for (double part : LN2) {
        const DD p = two_prod(k, part);
        sum.add(-p.hi);
        sum.add(-p.lo);
    }
    const DD r = sum.value();
    DD t{1.0, 0.0};
    for (int n = 23; n >= 1; --n) t = add(div(mul(r, t), static_cast<double>(n)), 1.0);
    return {t, static_cast<int>(k)};
}

// Where the rounding of m 2^k passes to the subnormal spacing: from 2^-1021 down, doubles are
// multiples of 2^-1074.
inline bool in_subnormal_spacing(const Scaled& s) {
    int e;
    std::frexp(s.m.hi, &e);  // m.hi in [2^(e-1), 2^e)
    return e - 1 + s.k < -1021;
}

// m 2^-1074 units as an integer part n and the excess over n + 1/2 (its sign decides the rounding).
struct Units {
    double n;
    double excess;
};

// The value in units of 2^-1074 (below 2^53 there): n = floor(m 2^(k+1074)) and the sign of the
// remaining fraction minus 1/2, all exact.
inline Units subnormal_units(const Scaled& s) {
    const double wh = std::ldexp(s.m.hi, s.k + 1074), wl = std::ldexp(s.m.lo, s.k + 1074);
    const double n = std::floor(wh);
    return {n, ((wh - n) - 0.5) + wl};
}

// m 2^k rounded to the nearest double, ties to even: a rounding of hi + lo and an exact scaling
// in the normal range (an overflow gives +inf, as rounding to nearest does), and a rounding to a
// multiple of 2^-1074 below it.
double round_scaled(const Scaled& s) {
    if (!in_subnormal_spacing(s)) return std::ldexp(rounded(s.m), s.k);
    Units u = subnormal_units(s);
    const bool odd = u.n - 2.0 * std::floor(u.n / 2.0) != 0.0;
    if (u.excess > 0.0 || (u.excess == 0.0 && odd)) u.n += 1.0;
    return std::ldexp(u.n, -1074);
}

// Whether m 2^k lies within about 2^-90 (relative) of the midpoint between two doubles, where
// the error of the double-double evaluation could decide the rounding.
bool near_midpoint(const Scaled& s) {
    if (in_subnormal_spacing(s)) return std::fabs(subnormal_units(s).excess) < 0x1p-30;
    const double hi = rounded(s.m);
    const double lo = s.m.lo - (hi - s.m.hi);  // exact: m = hi + lo
    if (lo == 0.0) return false;
    const double half_gap = (std::nextafter(hi, lo > 0.0 ? infinity : -infinity) - hi) * 0.5;
    return std::fabs(lo - half_gap) < std::fabs(half_gap) * 0x1p-36;
}

// log(x) for a finite x > 0: x = 2^E f with f in [sqrt(1/2), sqrt(2)), then
// log f = 2 atanh(s) with s = (f - 1)/(f + 1), |s| <= 0.1716, by its series
// s (1 + s^2/3 + s^4/5 + ...) to s^43 (the first term left out is below 2^-117 relative).
DD log_dd(double x) {
    int exponent;
    double f = std::frexp(x, &exponent);  // exact, subnormal x included
    if (f < SQRT_HALF) {
        f *= 2.0;
        --exponent;
    }
    const DD s = div(DD{f - 1.0, 0.0}, two_sum(f, 1.0));  // f - 1 is exact (Sterbenz)
    const DD s2 = mul(s, s);
    DD t = div(DD{1.0, 0.0}, 43.0);
    for (int n = 20; n >= 0; --n) t = add(mul(s2, t), div(DD{1.0, 0.0}, 2.0 * n + 1.0));
    const DD log_f = mul(s, t);
    const double e = exponent;
    const DD e_ln2 = add(add(two_prod(e, LN2[0]), two_prod(e, LN2[1])), e * LN2[2]);
    return add(e_ln2, DD{2.0 * log_f.hi, 2.0 * log_f.lo});
}

inline bool is_integer(double y) { return std::floor(y) == y; }

inline bool is_odd_integer(double y) {
    return std::fabs(y) < 0x1p53 && is_integer(y) && y - 2.0 * std::floor(y / 2.0) != 0.0;
}

// x^y exactly when it is a dyadic number of few bits, as in the exact midpoints that the
// double-double evaluation cannot round by itself. With x = M 2^E (M odd) and y = Y / 2^j
// (Y odd), x^y is dyadic only if M = T^(2^j) for an odd integer T and 2^j divides E; then
// x^y = T^Y 2^(E Y / 2^j), and T^Y needs at most 54 bits to be a midpoint, so T^(Y-1) is an exact
// double and T^Y an exact two_prod. Returns false when x^y is not such a number.
bool exact_dyadic_power(double x, double y, double& result) {
    if (!(y > 0.0) || y > 64.0) return false;
    double Y = y;
    int j = 0;
    while (!is_integer(Y)) {
        if (++j > 6) return false;  // T^(2^j) < 2^53 with T >= 3 needs j <= 5
        Y *= 2.0;
    }
    int exponent;
    double M = std::ldexp(std::frexp(x, &exponent), 53);
    long E = exponent - 53;
    while (M - 2.0 * std::floor(M / 2.0) == 0.0) {
        M /= 2.0;
        ++E;
    }
    if (M == 1.0) return false;  // a power of two: x^y is within reach of the general path
    double T = M;
    for (int i = 0; i < j; ++i) {
        if (E % 2 != 0) return false;
        const double root = std::sqrt(T);  // exact if T is the square of an integer
        const DD square = two_prod(root, root);
        if (square.hi != T || square.lo != 0.0) return false;
        T = root;
        E /= 2;
    }
    double power = 1.0;  // T^(n) for n up to Y - 1, each exact or the power is too long
    for (double n = 1.0; n < Y; n += 1.0) {
        const DD p = two_prod(power, T);
        if (p.lo != 0.0) return false;
        power = p.hi;
    }
    const DD p = two_prod(power, T);  // T^Y exactly
    int e;
    std::frexp(p.hi, &e);
    const long k = E * static_cast<long>(Y) + e;
    result = round_scaled({{std::ldexp(p.hi, -e), std::ldexp(p.lo, -e)}, static_cast<int>(k)});
    return true;
}

// x^y for finite x > 0, x != 1, and finite y != 0.
double pow_positive(double x, double y) {
    const DD l = log_dd(x);
    const double estimate = l.hi * y;  // decides overflow and underflow before any splitting of y
    if (estimate > 710.0) return infinity;
    if (estimate < -746.0) return 0.0;
    const Scaled s = exp_scaled(mul(l, y));
    double exact;
    if (near_midpoint(s) && exact_dyadic_power(x, y, exact)) return exact;
    return round_scaled(s);
}

}  // namespace

double exact_sin(double x) {
    const double ax = std::fabs(x);
    if (!(ax < infinity)) return x - x;  // NaN for NaN and +-inf
    // Below 2^-26, sin x = x (1 - x^2/6) is closer to x than half the spacing of doubles below x.
    if (ax < 0x1p-26) return x;
    const Reduced red = reduce(ax);
    DD v;
    switch (red.quadrant) {
        case 0: v = sin_reduced(red.r); break;
        case 1: v = cos_reduced(red.r); break;
        case 2: v = neg(sin_reduced(red.r)); break;
        default: v = neg(cos_reduced(red.r)); break;
    }
    return x < 0.0 ? -rounded(v) : rounded(v);
}

double exact_cos(double x) {
    const double ax = std::fabs(x);
    if (!(ax < infinity)) return x - x;
    // Below 2^-27, cos x = 1 - x^2/2 is closer to 1 than half the spacing of doubles below 1.
    if (ax < 0x1p-27) return 1.0;
    const Reduced red = reduce(ax);
    DD v;
    switch (red.quadrant) {
        case 0: v = cos_reduced(red.r); break;
        case 1: v = neg(sin_reduced(red.r)); break;
        case 2: v = neg(cos_reduced(red.r)); break;
        default: v = sin_reduced(red.r); break;
    }
    return rounded(v);
}

double exact_exp(double x) {
    if (x != x) return x + x;
    if (x > 710.0) return infinity;  // e^710 > 2^1024, so +inf includes it
    if (x < -746.0) return 0.0;      // e^-746 < 2^-1075, which rounds to 0
    return round_scaled(exp_scaled({x, 0.0}));
}

double exact_pow(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (x != x || y != y) return x + y;
    const double ax = std::fabs(x);
    if (std::fabs(y) == infinity) {
        if (ax == 1.0) return 1.0;
        return (ax < 1.0) == (y > 0.0) ? 0.0 : infinity;
    }
    // A negative base keeps its sign only through an odd integer power; zero and infinity
    // carry their sign the same way.
    const bool negative = std::signbit(x) && is_odd_integer(y);
    if (x < 0.0 && ax < infinity && !is_integer(y)) return std::numeric_limits<double>::quiet_NaN();
    double magnitude;
    if (ax == 0.0)
        magnitude = y > 0.0 ? 0.0 : infinity;
    else if (ax == infinity)
        magnitude = y > 0.0 ? infinity : 0.0;
    else if (ax == 1.0)
        magnitude = 1.0;
    else
        magnitude = pow_positive(ax, y);
    return negative ? -magnitude : magnitude;
}

}  // namespace marlinth
