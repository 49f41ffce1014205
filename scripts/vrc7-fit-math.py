#!/usr/bin/env python3
"""Fits the polynomials of the VRC7 synthesizer's sine and power of two
(nes-core/src/mappers/vrc7_math.h) and prints them with their largest
relative error, for double coefficients evaluated exactly.

Least squares in relative error on Chebyshev nodes, in 50-digit arithmetic
(mpmath; Debian's python3-mpmath):
  sin r = r + r^3 (s1 + s2 r^2 + ... + s5 r^8)   for |r| <= pi/2
  2^f   = 1 + f (e1 + e2 f + ... + e7 f^6)        for |f| <= 1/2
"""
import mpmath as mp

mp.mp.dps = 50


def fit(target, weight, lo, hi, degree, nodes=400):
    xs = [(lo + hi) / 2 + (hi - lo) / 2 * mp.cos(mp.pi * (k + mp.mpf(1) / 2) / nodes) for k in range(nodes)]
    a = mp.matrix(nodes, degree + 1)
    b = mp.matrix(nodes, 1)
    for i, x in enumerate(xs):
        w = weight(x)
        for j in range(degree + 1):
            a[i, j] = w * x**j
        b[i] = w * target(x)
    c, _ = mp.qr_solve(a, b)
    return [float(c[j]) for j in range(degree + 1)]


def horner(coefficients, x):
    p = mp.mpf(0)
    for c in reversed(coefficients):
        p = p * x + mp.mpf(c)
    return p


def report(name, coefficients, error):
    print(f"{name}: largest relative error {mp.nstr(error, 3)} (2^{mp.nstr(mp.log(error, 2), 4)})")
    print("  {" + ", ".join(c.hex() for c in coefficients) + "}")


# Slightly past each end: the reductions' rounding may leave r or f a hair beyond.
edge = mp.pi / 2 + mp.mpf("0.001")
sin_c = fit(lambda s: (mp.sin(mp.sqrt(s)) - mp.sqrt(s)) / mp.sqrt(s) ** 3,
            lambda s: mp.sqrt(s) ** 3 / mp.sin(mp.sqrt(s)), mp.mpf("1e-30"), edge * edge, 4)
sin_err = max(abs((r + r**3 * horner(sin_c, r * r)) / mp.sin(r) - 1) for r in (edge * k / 3000 for k in range(1, 3001)))
report("sine", sin_c, sin_err)

half = mp.mpf("0.5001")
exp_c = fit(lambda f: (mp.power(2, f) - 1) / f, lambda f: f / mp.power(2, f), -half, half, 6)
exp_err = max(abs((1 + f * horner(exp_c, f)) / mp.power(2, f) - 1)
              for f in (mp.mpf(k) / 6000 for k in range(-3000, 3001)) if f != 0)
report("power of two", exp_c, exp_err)
