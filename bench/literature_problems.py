"""Constrained problems from the engineering-design and test-set literature,
with the same interface as hs_problems.py (f, c, cl <= c <= cu, bounds, x0).

- Engineering designs, continuous variables: the welded beam, the speed
  reducer, the pressure vessel, the tension/compression spring, the three-bar
  truss and the stepped cantilever beam, in their usual formulations.
- A hanging chain of N rigid links between (0, 0) and (1, 0), total length 2:
  the interior joints are the variables, each link's squared length an
  equality, the potential energy the objective (N = 10, 25, 50: n = 18..98).
- N unit charges on the unit sphere (Thomson's problem): the Coulomb energy
  with |p_i|^2 = 1 for each point (N = 5, 12, 20, 32: n = 15..96). The
  minimum is not isolated (every rotation of it is one), which the success
  rule (on f) does not mind.
- Problems in the style of Schittkowski's second collection ("More test
  examples for nonlinear programming codes", 1987), numbered after the
  problems they follow: small problems with degenerate or badly scaled
  constraints (TP 316 and 322 put the same objective on a circle and on an
  ellipse 100 times flatter).

f* is never copied: `python3 bench/literature_problems.py OUT.json` solves
every problem with SLSQP, trust-constr and IPOPT from the given start and
from random starts in the box (or around x0), keeps the lowest f among the
final points that pass a first-order check (violation, and the least-squares
multipliers of the active constraints with the right signs leaving a
Lagrangian gradient) below 1e-8, and reports it next to the value recorded
here, which must agree to 1e-8 relative. VERIFIED below lists the residuals of
that check at the recorded point.
"""

import argparse
import os
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hs_problems import INF, HSProblem, _eq, _ge  # noqa: E402


class LiteratureProblem(HSProblem):
    """An HSProblem with a name of its own; `number` seeds its scaled variants."""

    def __init__(self, title, number, x0, f, c, cl, cu, fstar, lb=None, ub=None):
        x0 = np.asarray(x0, dtype=float)
        n = x0.size
        lb = np.full(n, -INF) if lb is None else np.asarray(lb, dtype=float)
        ub = np.full(n, INF) if ub is None else np.asarray(ub, dtype=float)
        super().__init__(number, n, x0, f, c, np.asarray(cl, dtype=float), np.asarray(cu, dtype=float), lb, ub,
                         fstar)
        self.title = title

    @property
    def name(self):
        return self.title


def _le(k):  # k constraints c(x) <= 0
    return [-INF] * k, [0.0] * k


def welded_beam():
    """h, l, t, b of a beam welded to a wall: cost against shear, bending,
    buckling and deflection limits (P = 6000 lb, L = 14 in)."""
    P, L, E, G = 6000.0, 14.0, 30e6, 12e6
    tau_max, sigma_max, delta_max = 13600.0, 30000.0, 0.25

    def f(x):
        return 1.10471 * x[0] ** 2 * x[1] + 0.04811 * x[2] * x[3] * (14.0 + x[1])

    def c(x):
        h, l, t, b = x[0], x[1], x[2], x[3]
        tau1 = P / (np.sqrt(2.0) * h * l)
        R = np.sqrt(l ** 2 / 4.0 + ((h + t) / 2.0) ** 2)
        J = 2.0 * np.sqrt(2.0) * h * l * (l ** 2 / 12.0 + ((h + t) / 2.0) ** 2)
        tau2 = P * (L + l / 2.0) * R / J
        tau = np.sqrt(tau1 ** 2 + tau1 * tau2 * l / R + tau2 ** 2)
        sigma = 6.0 * P * L / (b * t ** 2)
        delta = 4.0 * P * L ** 3 / (E * t ** 3 * b)
        Pc = 4.013 * E * np.sqrt(t ** 2 * b ** 6 / 36.0) / L ** 2 * (1.0 - t / (2.0 * L) * np.sqrt(E / (4.0 * G)))
        return [tau - tau_max, sigma - sigma_max, h - b, 0.10471 * h ** 2 + 0.04811 * t * b * (14.0 + l) - 5.0,
                delta - delta_max, P - Pc]

    return LiteratureProblem("welded-beam", 2001, [0.5, 5.0, 5.0, 0.5], f, c, *_le(6), 1.72485230858,
                             lb=[0.125, 0.1, 0.1, 0.1], ub=[2.0, 10.0, 10.0, 2.0])


def speed_reducer():
    """Golinski's speed reducer: weight of a gearbox under bending, surface
    stress, shaft deflection and shaft stress limits (x3, the number of teeth,
    continuous)."""

    def f(x):
        return (0.7854 * x[0] * x[1] ** 2 * (3.3333 * x[2] ** 2 + 14.9334 * x[2] - 43.0934)
                - 1.508 * x[0] * (x[5] ** 2 + x[6] ** 2) + 7.4777 * (x[5] ** 3 + x[6] ** 3)
                + 0.7854 * (x[3] * x[5] ** 2 + x[4] * x[6] ** 2))

    def c(x):
        return [27.0 / (x[0] * x[1] ** 2 * x[2]) - 1.0,
                397.5 / (x[0] * x[1] ** 2 * x[2] ** 2) - 1.0,
                1.93 * x[3] ** 3 / (x[1] * x[2] * x[5] ** 4) - 1.0,
                1.93 * x[4] ** 3 / (x[1] * x[2] * x[6] ** 4) - 1.0,
                np.sqrt((745.0 * x[3] / (x[1] * x[2])) ** 2 + 16.9e6) / (110.0 * x[5] ** 3) - 1.0,
                np.sqrt((745.0 * x[4] / (x[1] * x[2])) ** 2 + 157.5e6) / (85.0 * x[6] ** 3) - 1.0,
                x[1] * x[2] / 40.0 - 1.0,
                5.0 * x[1] / x[0] - 1.0,
                x[0] / (12.0 * x[1]) - 1.0,
                (1.5 * x[5] + 1.9) / x[3] - 1.0,
                (1.1 * x[6] + 1.9) / x[4] - 1.0]

    return LiteratureProblem("speed-reducer", 2002, [3.0, 0.75, 22.0, 7.8, 7.8, 3.4, 5.25], f, c, *_le(11),
                             2994.47106615, lb=[2.6, 0.7, 17.0, 7.3, 7.3, 2.9, 5.0],
                             ub=[3.6, 0.8, 28.0, 8.3, 8.3, 3.9, 5.5])


def pressure_vessel():
    """Shell and head thicknesses, radius and length of a cylindrical vessel
    with hemispherical heads: cost against a volume of 1296000 in^3 and the
    thickness rules (continuous thicknesses)."""

    def f(x):
        return (0.6224 * x[0] * x[2] * x[3] + 1.7781 * x[1] * x[2] ** 2 + 3.1661 * x[0] ** 2 * x[3]
                + 19.84 * x[0] ** 2 * x[2])

    def c(x):
        return [-x[0] + 0.0193 * x[2], -x[1] + 0.00954 * x[2],
                -np.pi * x[2] ** 2 * x[3] - 4.0 / 3.0 * np.pi * x[2] ** 3 + 1296000.0]

    return LiteratureProblem("pressure-vessel", 2003, [1.0, 1.0, 50.0, 100.0], f, c, *_le(3), 5885.33277362,
                             lb=[0.0, 0.0, 10.0, 10.0], ub=[99.0, 99.0, 200.0, 200.0])


def spring():
    """Wire diameter d, coil diameter D and number of coils N of a
    tension/compression spring: weight against deflection, shear stress and
    surge frequency limits, and an outer diameter of at most 1.5."""

    def f(x):
        return (x[2] + 2.0) * x[1] * x[0] ** 2

    def c(x):
        d, D, N = x[0], x[1], x[2]
        return [1.0 - D ** 3 * N / (71785.0 * d ** 4),
                (4.0 * D ** 2 - d * D) / (12566.0 * (D * d ** 3 - d ** 4)) + 1.0 / (5108.0 * d ** 2) - 1.0,
                1.0 - 140.45 * d / (D ** 2 * N),
                (d + D) / 1.5 - 1.0]

    return LiteratureProblem("spring", 2004, [0.1, 0.5, 10.0], f, c, *_le(4), 0.0126652327883,
                             lb=[0.05, 0.25, 2.0], ub=[2.0, 1.3, 15.0])


def three_bar_truss():
    """Cross sections of a three-bar truss: volume against the stress in each bar."""
    P, sigma, length = 2.0, 2.0, 100.0
    s2 = np.sqrt(2.0)

    def f(x):
        return (2.0 * s2 * x[0] + x[1]) * length

    def c(x):
        den = s2 * x[0] ** 2 + 2.0 * x[0] * x[1]
        return [(s2 * x[0] + x[1]) / den * P - sigma, x[1] / den * P - sigma, 1.0 / (x[0] + s2 * x[1]) * P - sigma]

    return LiteratureProblem("three-bar-truss", 2005, [0.5, 0.5], f, c, *_le(3), 263.89584337,
                             lb=[1e-3, 1e-3], ub=[1.0, 1.0])


def cantilever():
    """Five hollow square sections of a stepped cantilever: weight against
    the tip deflection."""

    def f(x):
        return 0.0624 * (x[0] + x[1] + x[2] + x[3] + x[4])

    def c(x):
        return [61.0 / x[0] ** 3 + 37.0 / x[1] ** 3 + 19.0 / x[2] ** 3 + 7.0 / x[3] ** 3 + 1.0 / x[4] ** 3 - 1.0]

    return LiteratureProblem("cantilever", 2006, [5.0] * 5, f, c, *_le(1), 1.3399563606,
                             lb=[0.01] * 5, ub=[100.0] * 5)


def hanging_chain(links):
    """Joints p_1 .. p_{N-1} of a chain of N links, each of length 2 / N,
    hung from (0, 0) and (1, 0): the potential energy (mass per link times
    the height of its middle) with |p_i - p_{i-1}|^2 = (2 / N)^2. Started
    on a parabola of depth 0.5 with equally spaced x."""
    link = 2.0 / links

    def split(x):
        xs = [0.0] + [x[2 * i] for i in range(links - 1)] + [1.0]
        ys = [0.0] + [x[2 * i + 1] for i in range(links - 1)] + [0.0]
        return xs, ys

    def f(x):
        _, ys = split(x)
        return link * sum(ys[1:-1]) + 0.0 * x[0]

    def c(x):
        xs, ys = split(x)
        return [(xs[i + 1] - xs[i]) ** 2 + (ys[i + 1] - ys[i]) ** 2 - link ** 2 for i in range(links)]

    t = np.arange(1, links) / links
    x0 = np.column_stack([t, -2.0 * t * (1.0 - t)]).ravel()
    fstar = {10: -0.907969666892, 25: -0.910688643281, 50: -0.91107851147}[links]
    return LiteratureProblem(f"chain-{links}", 2010 + links, x0, f, c, *_eq(links), fstar)


def thomson(points):
    """N unit charges on the unit sphere: the Coulomb energy sum 1 / |p_i - p_j|
    with |p_i|^2 = 1; started from points drawn on the sphere (seed N)."""

    def f(x):
        p = [(x[3 * i], x[3 * i + 1], x[3 * i + 2]) for i in range(points)]
        total = 0.0
        for i in range(points):
            for j in range(i + 1, points):
                total = total + 1.0 / np.sqrt(sum((p[i][k] - p[j][k]) ** 2 for k in range(3)))
        return total

    def c(x):
        return [x[3 * i] ** 2 + x[3 * i + 1] ** 2 + x[3 * i + 2] ** 2 - 1.0 for i in range(points)]

    start = np.random.default_rng(points).normal(size=(points, 3))
    x0 = (start / np.linalg.norm(start, axis=1)[:, None]).ravel()
    fstar = {5: 6.47469149469, 12: 49.1652530576, 20: 150.881568334, 32: 412.261274651}[points]
    return LiteratureProblem(f"thomson-{points}", 2100 + points, x0, f, c, *_eq(points), fstar)


def schittkowski():
    """Small problems after Schittkowski's second collection."""
    s3 = np.sqrt(3.0)
    P = []
    # TP 225: the outside of a disc, an ellipse and two parabolas.
    P.append(LiteratureProblem(
        "TP225", 225, [3.0, 1.0], lambda x: x[0] ** 2 + x[1] ** 2,
        lambda x: [x[0] + x[1] - 1.0, x[0] ** 2 + x[1] ** 2 - 1.0, 9.0 * x[0] ** 2 + x[1] ** 2 - 9.0,
                   x[0] ** 2 - x[1], x[1] ** 2 - x[0]], *_ge(5), 2.0))
    # TP 232: a cubic over a triangle.
    P.append(LiteratureProblem(
        "TP232", 232, [2.0, 0.5], lambda x: -(9.0 - (x[0] - 3.0) ** 2) * x[1] ** 3 / (27.0 * s3),
        lambda x: [x[0] / s3 - x[1], x[0] + s3 * x[1], 6.0 - x[0] - s3 * x[1]], *_ge(3), -1.0,
        lb=[0.0, 0.0]))
    # TP 249: the nearest point to the origin outside the unit circle in (x1, x2), x1 >= 1.
    P.append(LiteratureProblem(
        "TP249", 249, [1.0, 1.0, 1.0], lambda x: x[0] ** 2 + x[1] ** 2 + x[2] ** 2,
        lambda x: [x[0] ** 2 + x[1] ** 2 - 1.0], *_ge(1), 1.0, lb=[1.0, -INF, -INF]))
    # TP 250, 251: the largest box volume under a linear limit (two-sided and one-sided).
    P.append(LiteratureProblem(
        "TP250", 250, [10.0, 10.0, 10.0], lambda x: -x[0] * x[1] * x[2],
        lambda x: [x[0] + 2.0 * x[1] + 2.0 * x[2]], [0.0], [72.0], -3300.0, lb=[0.0, 0.0, 0.0],
        ub=[20.0, 11.0, 42.0]))
    P.append(LiteratureProblem(
        "TP251", 251, [10.0, 10.0, 10.0], lambda x: -x[0] * x[1] * x[2],
        lambda x: [72.0 - x[0] - 2.0 * x[1] - 2.0 * x[2]], *_ge(1), -3456.0, lb=[0.0, 0.0, 0.0],
        ub=[42.0, 42.0, 42.0]))
    # TP 252: a flat Rosenbrock valley with an equality that only x3 can meet.
    P.append(LiteratureProblem(
        "TP252", 252, [-1.0, 2.0, 2.0], lambda x: 0.01 * (x[0] - 1.0) ** 2 + (x[1] - x[0] ** 2) ** 2,
        lambda x: [x[0] + x[2] ** 2 + 1.0], *_eq(1), 0.04))
    # TP 254: a logarithm against a circle and a parabola.
    P.append(LiteratureProblem(
        "TP254", 254, [1.0, 1.0, 1.0], lambda x: np.log10(x[2]) - x[1],
        lambda x: [x[1] ** 2 + x[2] ** 2 - 4.0, x[2] - 1.0 - x[0] ** 2], *_eq(2), -s3, lb=[-INF, -INF, 1.0]))
    # TP 269: a convex quadratic on three linear equalities.
    P.append(LiteratureProblem(
        "TP269", 269, [2.0, 2.0, 2.0, 2.0, 2.0],
        lambda x: (x[0] - x[1]) ** 2 + (x[1] + x[2] - 2.0) ** 2 + (x[3] - 1.0) ** 2 + (x[4] - 1.0) ** 2,
        lambda x: [x[0] + 3.0 * x[1], x[2] + x[3] - 2.0 * x[4], x[1] - x[4]], *_eq(3), 176.0 / 43.0))
    # TP 316, 322: the nearest point to (20, -20) on a circle of radius 10 and
    # on an ellipse with half-axes 10 and 0.1.
    for number, b in ((316, 100.0), (322, 0.01)):
        P.append(LiteratureProblem(
            f"TP{number}", number, [0.0, 0.0], lambda x: (x[0] - 20.0) ** 2 + (x[1] + 20.0) ** 2,
            lambda x, b=b: [x[0] ** 2 / 100.0 + x[1] ** 2 / b - 1.0], *_eq(1),
            {316: 334.314575051, 322: 499.960011992}[number]))
    # TP 323: a quadratic between a line and a parabola.
    P.append(LiteratureProblem(
        "TP323", 323, [0.0, 1.0], lambda x: x[0] ** 2 + x[1] ** 2 - 4.0 * x[0] + 4.0,
        lambda x: [x[0] - x[1] + 2.0, -x[0] ** 2 + x[1] - 1.0], *_ge(2), 3.79894455187, lb=[0.0, 0.0]))
    return P


def hock_schittkowski():
    """HS 104 and 106 (Hock and Schittkowski 1981), outside the tuning set of
    hs_problems.py: a reactor design with fractional powers, and a heat
    exchanger whose variables and constraints differ in scale by 1e4."""
    def f104(x):
        return (0.4 * x[0] ** 0.67 * x[6] ** -0.67 + 0.4 * x[1] ** 0.67 * x[7] ** -0.67 + 10.0 - x[0] - x[1])

    def c104(x):
        return [1.0 - 0.0588 * x[4] * x[6] - 0.1 * x[0],
                1.0 - 0.0588 * x[5] * x[7] - 0.1 * x[0] - 0.1 * x[1],
                1.0 - 4.0 * x[2] / x[4] - 2.0 * x[2] ** -0.71 / x[4] - 0.0588 * x[2] ** -1.3 * x[6],
                1.0 - 4.0 * x[3] / x[5] - 2.0 * x[3] ** -0.71 / x[5] - 0.0588 * x[3] ** -1.3 * x[7],
                f104(x)]

    def c106(x):
        return [1.0 - 0.0025 * (x[3] + x[5]), 1.0 - 0.0025 * (x[4] + x[6] - x[3]), 1.0 - 0.01 * (x[7] - x[4]),
                x[0] * x[5] - 833.33252 * x[3] - 100.0 * x[0] + 83333.333,
                x[1] * x[6] - 1250.0 * x[4] - x[1] * x[3] + 1250.0 * x[3],
                x[2] * x[7] - 1250000.0 - x[2] * x[4] + 2500.0 * x[4]]

    return [LiteratureProblem("HS104", 104, [6.0, 3.0, 0.4, 0.2, 6.0, 6.0, 1.0, 0.5], f104, c104,
                              [0.0] * 4 + [0.1], [INF] * 4 + [4.2], 3.9511634401, lb=[0.1] * 8, ub=[10.0] * 8),
            LiteratureProblem("HS106", 106, [5000.0, 5000.0, 5000.0, 200.0, 350.0, 150.0, 225.0, 425.0],
                              lambda x: x[0] + x[1] + x[2], c106, *_ge(6), 7049.24802053,
                              lb=[100.0, 1000.0, 1000.0] + [10.0] * 5, ub=[10000.0] * 3 + [1000.0] * 5)]


def problems():
    return ([welded_beam(), speed_reducer(), pressure_vessel(), spring(), three_bar_truss(), cantilever()]
            + [hanging_chain(k) for k in (10, 25, 50)] + [thomson(k) for k in (5, 12, 20, 32)] + schittkowski()
            + hock_schittkowski())


# What the verification below found (python3 bench/literature_problems.py OUT
# --starts 8, SciPy 1.x, IPOPT 3.14 through cyipopt): the best f passing the
# check, its violation, stationarity and complementarity (each relative, as
# first_order measures them), the solvers that reached it within 1e-8 and the
# number of starts. The f* recorded with each problem agrees with it to 1e-8
# relative (exact values where the mathematics gives them).
VERIFIED = {
    "welded-beam": (1.72485230858, 6.6e-13, 3.3e-13, 1.0e-11, "IPOPT,SLSQP", 9),
    "speed-reducer": (2994.47106615, 0.0e+00, 4.0e-16, 1.9e-13, "IPOPT,trust-constr", 9),
    "pressure-vessel": (5885.33277362, 0.0e+00, 2.5e-12, 7.9e-14, "IPOPT,trust-constr", 9),
    "spring": (0.0126652327883, 2.6e-16, 1.7e-16, 2.5e-15, "IPOPT,SLSQP,trust-constr", 9),
    "three-bar-truss": (263.89584337, 2.2e-11, 2.8e-10, 2.4e-11, "IPOPT,SLSQP,trust-constr", 9),
    "cantilever": (1.3399563606, 2.7e-14, 5.3e-10, 9.1e-15, "IPOPT,SLSQP,trust-constr", 9),
    "chain-10": (-0.907969666892, 4.9e-16, 1.4e-09, 0.0e+00, "IPOPT,SLSQP,trust-constr", 9),
    "chain-25": (-0.910688643281, 1.5e-17, 3.3e-09, 0.0e+00, "IPOPT", 3),
    "chain-50": (-0.91107851147, 6.3e-18, 3.6e-09, 0.0e+00, "SLSQP", 3),
    "thomson-5": (6.47469149469, 1.6e-15, 1.4e-09, 0.0e+00, "IPOPT,SLSQP", 9),
    "thomson-12": (49.1652530576, 5.7e-16, 1.6e-09, 0.0e+00, "IPOPT,SLSQP", 3),
    "thomson-20": (150.8815683344, 7.9e-16, 2.2e-09, 0.0e+00, "IPOPT,SLSQP", 3),
    "thomson-32": (412.2612746511, 2.8e-16, 1.8e-09, 0.0e+00, "IPOPT,SLSQP", 3),
    "TP225": (2, 2.9e-14, 1.7e-15, 5.9e-14, "IPOPT,SLSQP", 9),
    "TP232": (-1.00000000001, 2.8e-12, 4.3e-16, 7.2e-12, "IPOPT,SLSQP", 9),
    "TP249": (1, 0.0e+00, 2.0e-09, 1.7e-15, "IPOPT,SLSQP,trust-constr", 9),
    "TP250": (-3300.0000107, 2.5e-09, 5.7e-16, 3.3e-09, "IPOPT,SLSQP,trust-constr", 9),
    "TP251": (-3456.00000014, 2.1e-11, 3.9e-09, 4.1e-11, "IPOPT,SLSQP,trust-constr", 9),
    "TP252": (0.04, 1.5e-13, 3.6e-11, 0.0e+00, "IPOPT,SLSQP,trust-constr", 9),
    "TP254": (-1.73205080757, 2.0e-15, 3.9e-15, 0.0e+00, "IPOPT,SLSQP,trust-constr", 9),
    "TP269": (4.09302325581, 5.6e-17, 3.3e-09, 0.0e+00, "IPOPT,SLSQP,trust-constr", 9),
    "TP316": (334.3145750511, 8.7e-14, 1.5e-12, 0.0e+00, "IPOPT,SLSQP,trust-constr", 9),
    "TP322": (499.960011992, 2.2e-15, 1.8e-10, 0.0e+00, "IPOPT,SLSQP,trust-constr", 9),
    "TP323": (3.79894455187, 3.5e-12, 1.5e-09, 3.5e-12, "IPOPT,SLSQP,trust-constr", 9),
    "HS104": (3.9511634401, 1.5e-13, 2.3e-09, 3.6e-14, "IPOPT,SLSQP,trust-constr", 9),
    "HS106": (7049.24802053, 1.2e-16, 9.5e-10, 6.1e-16, "IPOPT,SLSQP", 9),
}


def first_order(problem, x, active=1e-7):
    """Violation, stationarity and complementarity at x, each relative to the
    problem's own sizes: multipliers of the active constraints and bounds by
    least squares with the signs of a minimum (>= 0 on a lower bound of c or
    x, <= 0 on an upper one, free on an equality), the Lagrangian gradient they
    leave relative to max(1, |grad f|_inf), the violation of c_i relative to
    max(1, |grad c_i|_inf max(1, |x|_inf)) (of a bound: absolute), and
    multiplier times slack relative to max(1, |f|)."""
    from scipy.optimize import lsq_linear

    f, g = problem.fg(x)
    cx, J = problem.cons(x), problem.jac(x)
    reach = max(1.0, float(np.max(np.abs(x))))
    size_c = np.maximum(1.0, np.max(np.abs(J), axis=1) * reach) if problem.m else np.ones(0)
    over = np.maximum(np.maximum(problem.cl - cx, cx - problem.cu), 0.0)
    violation = max(float(np.max(over / size_c, initial=0.0)),
                    float(np.max(np.maximum(problem.lb - x, x - problem.ub), initial=0.0)))
    rows, low, high, gaps = [], [], [], []
    for i in range(problem.m):
        eq = problem.cl[i] == problem.cu[i]
        at_l = np.isfinite(problem.cl[i]) and cx[i] - problem.cl[i] <= active * size_c[i]
        at_u = np.isfinite(problem.cu[i]) and problem.cu[i] - cx[i] <= active * size_c[i]
        if eq or at_l or at_u:
            rows.append(J[i])
            low.append(-np.inf if eq or at_u else 0.0)
            high.append(np.inf if eq or at_l else 0.0)
            gaps.append(0.0 if eq else (cx[i] - problem.cl[i] if at_l else problem.cu[i] - cx[i]))
    for j in range(problem.n):
        scale = max(1.0, abs(x[j]))
        if x[j] - problem.lb[j] <= active * scale or problem.ub[j] - x[j] <= active * scale:
            at_l = x[j] - problem.lb[j] <= active * scale
            rows.append(np.eye(problem.n)[j])
            low.append(0.0 if at_l else -np.inf)
            high.append(np.inf if at_l else 0.0)
            gaps.append(x[j] - problem.lb[j] if at_l else problem.ub[j] - x[j])
    size = max(1.0, float(np.max(np.abs(g))))
    if rows:
        A = np.array(rows).T
        mult = lsq_linear(A, g, bounds=(np.array(low), np.array(high)), tol=1e-14, lsmr_tol=1e-14).x
        residual = g - A @ mult
        comp = float(np.max(np.abs(mult * np.array(gaps)))) / max(1.0, abs(f))
    else:
        residual, comp = g, 0.0
    return violation, float(np.max(np.abs(residual))) / size, comp


def verify(out, starts):
    """Every problem from x0 and `starts` random starts by three solvers; the
    best point that passes the check to 1e-8."""
    import json

    from scipy.optimize import Bounds, NonlinearConstraint, minimize

    import large_constrained

    # IPOPT relaxes every bound by 1e-8 relative unless told not to.
    large_constrained.IPOPT = dict(large_constrained.IPOPT, bound_relax_factor=0.0)
    try:
        import cyipopt  # noqa: F401

        with_ipopt = True
    except ImportError:
        with_ipopt = False
    report = {}
    for problem in problems():
        rng = np.random.default_rng(problem.number)
        lo = np.where(np.isfinite(problem.lb), problem.lb, problem.x0 - 2.0 * np.maximum(1.0, np.abs(problem.x0)))
        hi = np.where(np.isfinite(problem.ub), problem.ub, problem.x0 + 2.0 * np.maximum(1.0, np.abs(problem.x0)))
        count = starts if problem.n <= 20 else max(2, starts // 4)
        points = [problem.x0] + [lo + (hi - lo) * rng.uniform(size=problem.n) for _ in range(count)]
        if problem.name.startswith("thomson"):  # random points on the sphere
            points = [problem.x0] + [(lambda s: (s / np.linalg.norm(s, axis=1)[:, None]).ravel())(
                rng.normal(size=(problem.n // 3, 3))) for _ in range(count)]
        best = None
        found = {}
        started = time.perf_counter()
        for x0 in points:
            candidates = []
            constraint = NonlinearConstraint(problem.cons, problem.cl, problem.cu, jac=problem.jac)
            bounds = Bounds(problem.lb, problem.ub)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                for method, options in (("SLSQP", {"ftol": 1e-14, "maxiter": 2000}),
                                        ("trust-constr", {"gtol": 1e-12, "xtol": 1e-14, "maxiter": 3000})):
                    if method == "trust-constr" and problem.n > 20:
                        continue
                    try:
                        r = minimize(problem.fg, x0, jac=True, method=method, bounds=bounds, constraints=[constraint],
                                     options=options)
                        candidates.append((method, r.x))
                    except (ValueError, np.linalg.LinAlgError):
                        pass
            if with_ipopt:
                structure = np.nonzero(np.ones((problem.m, problem.n)))
                shifted = type("Start", (), {})()
                for key in ("n", "m", "lb", "ub", "cl", "cu"):
                    setattr(shifted, key, getattr(problem, key))
                shifted.x0 = x0
                try:
                    x, _ = large_constrained.ipopt(shifted, problem.fg, problem.cons, structure,
                                                   lambda x: problem.jac(x).ravel())
                    candidates.append(("IPOPT", x))
                except Exception:  # noqa: BLE001 - a failed start is just no candidate
                    pass
            for method, x in candidates:
                x = np.clip(x, problem.lb, problem.ub)
                violation, stationarity, comp = first_order(problem, x)
                f = problem.fg(x)[0]
                if max(violation, stationarity, comp) <= 1e-8:
                    found.setdefault(method, []).append(f)
                    if best is None or f < best[0]:
                        best = (f, x, violation, stationarity, comp)
        if best is None:
            report[problem.name] = {"verified": False}
            print(f"{problem.name:16s} no point passed the check", flush=True)
            continue
        fbest = best[0]
        reached = sorted(m for m, fs in found.items() if min(fs) <= fbest + 1e-8 * max(1.0, abs(fbest)))
        agrees = bool(abs(fbest - problem.fstar) <= 1e-8 * max(1.0, abs(fbest)))
        report[problem.name] = {"verified": True, "fstar": fbest, "recorded": problem.fstar, "agrees": agrees,
                                "x": best[1].tolist(), "violation": best[2], "stationarity": best[3],
                                "complementarity": best[4], "reached_by": reached, "starts": len(points),
                                "seconds": time.perf_counter() - started}
        print(f"{problem.name:16s} f* {fbest:.12g} recorded {problem.fstar:.12g} {'ok' if agrees else 'DIFFERS'} "
              f"viol {best[2]:.1e} stat {best[3]:.1e} comp {best[4]:.1e} by {','.join(reached)} "
              f"({len(points)} starts, {time.perf_counter() - started:.0f} s)", flush=True)
    with open(out, "w") as handle:
        json.dump(report, handle, indent=1)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--starts", type=int, default=20)
    args = parser.parse_args()
    verify(args.out, args.starts)
