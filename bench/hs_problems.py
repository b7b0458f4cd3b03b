"""Hock–Schittkowski problems with general constraints, and their published optima.

W. Hock, K. Schittkowski, "Test examples for nonlinear programming codes",
Lecture Notes in Economics and Mathematical Systems 187, Springer 1981: the
standard start points and optimal values f* (for HS 2 style bounds-only
problems see bound_problems.py).

Each problem is written once, as f(x) and c(x) with cl <= c(x) <= cu. The
derivatives come from the complex step, evaluated for all n directions in one
vectorised call: the gradient and the Jacobian are exact to rounding, and every
solver receives the same callables.
"""

from dataclasses import dataclass
from typing import Callable

import numpy as np

INF = np.inf
H = 1e-30  # complex step


@dataclass
class HSProblem:
    number: int
    n: int
    x0: np.ndarray
    f: Callable  # f(x) with x[i] scalars or arrays
    c: Callable  # c(x) -> list of constraint values
    cl: np.ndarray
    cu: np.ndarray
    lb: np.ndarray
    ub: np.ndarray
    fstar: float

    @property
    def name(self):
        return f"HS{self.number}"

    @property
    def m(self):
        return self.cl.size

    def _directions(self, x):
        return x[:, None] + 1j * H * np.eye(self.n)  # column j: x + i h e_j

    def fg(self, x):
        values = np.asarray(self.f(self._directions(x)))
        return float(values[0].real), values.imag / H

    def cons(self, x):
        return np.array([float(v) for v in self.c(x)])

    def jac(self, x):
        rows = self.c(self._directions(x))
        return np.array([np.broadcast_to(r, (self.n,)).imag for r in rows]) / H

    def violation(self, x):
        cx = self.cons(x)
        v = max(0.0, float(np.max(self.cl - cx, initial=0.0)), float(np.max(cx - self.cu, initial=0.0)))
        v = max(v, float(np.max(self.lb - x, initial=0.0)), float(np.max(x - self.ub, initial=0.0)))
        return v


def _p(number, x0, f, c, cl, cu, fstar, lb=None, ub=None):
    x0 = np.asarray(x0, dtype=float)
    n = x0.size
    lb = np.full(n, -INF) if lb is None else np.asarray(lb, dtype=float)
    ub = np.full(n, INF) if ub is None else np.asarray(ub, dtype=float)
    return HSProblem(number, n, x0, f, c, np.asarray(cl, dtype=float), np.asarray(cu, dtype=float), lb, ub, fstar)


def _ge(k):  # k constraints c(x) >= 0
    return [0.0] * k, [INF] * k


def _eq(k):  # k constraints c(x) = 0
    return [0.0] * k, [0.0] * k


S2, S3 = np.sqrt(2.0), np.sqrt(3.0)


def problems():
    P = []
    rosen = lambda x: 100.0 * (x[1] - x[0] ** 2) ** 2 + (1.0 - x[0]) ** 2  # noqa: E731
    P.append(_p(6, [-1.2, 1.0], lambda x: (1.0 - x[0]) ** 2, lambda x: [10.0 * (x[1] - x[0] ** 2)], *_eq(1), 0.0))
    P.append(_p(7, [2.0, 2.0], lambda x: np.log(1.0 + x[0] ** 2) - x[1],
                lambda x: [(1.0 + x[0] ** 2) ** 2 + x[1] ** 2 - 4.0], *_eq(1), -S3))
    P.append(_p(8, [2.0, 1.0], lambda x: -1.0 + 0.0 * x[0],
                lambda x: [x[0] ** 2 + x[1] ** 2 - 25.0, x[0] * x[1] - 9.0], *_eq(2), -1.0))
    P.append(_p(9, [0.0, 0.0], lambda x: np.sin(np.pi * x[0] / 12.0) * np.cos(np.pi * x[1] / 16.0),
                lambda x: [4.0 * x[0] - 3.0 * x[1]], *_eq(1), -0.5))
    P.append(_p(10, [-10.0, 10.0], lambda x: x[0] - x[1],
                lambda x: [-3.0 * x[0] ** 2 + 2.0 * x[0] * x[1] - x[1] ** 2 + 1.0], *_ge(1), -1.0))
    P.append(_p(11, [4.9, 0.1], lambda x: (x[0] - 5.0) ** 2 + x[1] ** 2 - 25.0, lambda x: [-x[0] ** 2 + x[1]],
                *_ge(1), -8.498464223))
    P.append(_p(12, [0.0, 0.0], lambda x: 0.5 * x[0] ** 2 + x[1] ** 2 - x[0] * x[1] - 7.0 * x[0] - 7.0 * x[1],
                lambda x: [25.0 - 4.0 * x[0] ** 2 - x[1] ** 2], *_ge(1), -30.0))
    P.append(_p(13, [-2.0, -2.0], lambda x: (x[0] - 2.0) ** 2 + x[1] ** 2, lambda x: [(1.0 - x[0]) ** 3 - x[1]],
                *_ge(1), 1.0, lb=[0.0, 0.0]))
    P.append(_p(14, [2.0, 2.0], lambda x: (x[0] - 2.0) ** 2 + (x[1] - 1.0) ** 2,
                lambda x: [x[0] - 2.0 * x[1] + 1.0, -0.25 * x[0] ** 2 - x[1] ** 2 + 1.0], [0.0, 0.0], [0.0, INF],
                9.0 - 2.875 * np.sqrt(7.0)))
    P.append(_p(15, [-2.0, 1.0], rosen, lambda x: [x[0] * x[1] - 1.0, x[0] + x[1] ** 2], *_ge(2), 306.5,
                ub=[0.5, INF]))
    P.append(_p(16, [-2.0, 1.0], rosen, lambda x: [x[0] + x[1] ** 2, x[0] ** 2 + x[1]], *_ge(2), 0.25,
                lb=[-0.5, -INF], ub=[0.5, 1.0]))
    P.append(_p(17, [-2.0, 1.0], rosen, lambda x: [x[1] ** 2 - x[0], x[0] ** 2 - x[1]], *_ge(2), 1.0,
                lb=[-0.5, -INF], ub=[0.5, 1.0]))
    P.append(_p(18, [2.0, 2.0], lambda x: 0.01 * x[0] ** 2 + x[1] ** 2,
                lambda x: [x[0] * x[1] - 25.0, x[0] ** 2 + x[1] ** 2 - 25.0], *_ge(2), 5.0, lb=[2.0, 0.0],
                ub=[50.0, 50.0]))
    P.append(_p(19, [20.1, 5.84], lambda x: (x[0] - 10.0) ** 3 + (x[1] - 20.0) ** 3,
                lambda x: [(x[0] - 5.0) ** 2 + (x[1] - 5.0) ** 2 - 100.0,
                           -(x[1] - 5.0) ** 2 - (x[0] - 6.0) ** 2 + 82.81], *_ge(2), -6961.81381,
                lb=[13.0, 0.0], ub=[100.0, 100.0]))
    P.append(_p(20, [-2.0, 1.0], rosen,
                lambda x: [x[0] + x[1] ** 2, x[0] ** 2 + x[1], x[0] ** 2 + x[1] ** 2 - 1.0], *_ge(3),
                81.5 - 25.0 * S3, lb=[-0.5, -INF], ub=[0.5, INF]))
    P.append(_p(21, [-1.0, -1.0], lambda x: 0.01 * x[0] ** 2 + x[1] ** 2 - 100.0,
                lambda x: [10.0 * x[0] - x[1] - 10.0], *_ge(1), -99.96, lb=[2.0, -50.0], ub=[50.0, 50.0]))
    P.append(_p(22, [2.0, 2.0], lambda x: (x[0] - 2.0) ** 2 + (x[1] - 1.0) ** 2,
                lambda x: [-x[0] - x[1] + 2.0, -x[0] ** 2 + x[1]], *_ge(2), 1.0))
    P.append(_p(23, [3.0, 1.0], lambda x: x[0] ** 2 + x[1] ** 2,
                lambda x: [x[0] + x[1] - 1.0, x[0] ** 2 + x[1] ** 2 - 1.0, 9.0 * x[0] ** 2 + x[1] ** 2 - 9.0,
                           x[0] ** 2 - x[1], x[1] ** 2 - x[0]], *_ge(5), 2.0, lb=[-50.0, -50.0], ub=[50.0, 50.0]))
    P.append(_p(24, [1.0, 0.5], lambda x: ((x[0] - 3.0) ** 2 - 9.0) * x[1] ** 3 / (27.0 * S3),
                lambda x: [x[0] / S3 - x[1], x[0] + S3 * x[1], -x[0] - S3 * x[1] + 6.0], *_ge(3), -1.0,
                lb=[0.0, 0.0]))
    P.append(_p(26, [-2.6, 2.0, 2.0], lambda x: (x[0] - x[1]) ** 2 + (x[1] - x[2]) ** 4,
                lambda x: [(1.0 + x[1] ** 2) * x[0] + x[2] ** 4 - 3.0], *_eq(1), 0.0))
    P.append(_p(27, [2.0, 2.0, 2.0], lambda x: 0.01 * (x[0] - 1.0) ** 2 + (x[1] - x[0] ** 2) ** 2,
                lambda x: [x[0] + x[2] ** 2 + 1.0], *_eq(1), 0.04))
    P.append(_p(28, [-4.0, 1.0, 1.0], lambda x: (x[0] + x[1]) ** 2 + (x[1] + x[2]) ** 2,
                lambda x: [x[0] + 2.0 * x[1] + 3.0 * x[2] - 1.0], *_eq(1), 0.0))
    P.append(_p(29, [1.0, 1.0, 1.0], lambda x: -x[0] * x[1] * x[2],
                lambda x: [-x[0] ** 2 - 2.0 * x[1] ** 2 - 4.0 * x[2] ** 2 + 48.0], *_ge(1), -16.0 * S2))
    P.append(_p(30, [1.0, 1.0, 1.0], lambda x: x[0] ** 2 + x[1] ** 2 + x[2] ** 2,
                lambda x: [x[0] ** 2 + x[1] ** 2 - 1.0], *_ge(1), 1.0, lb=[1.0, -10.0, -10.0], ub=[10.0] * 3))
    P.append(_p(31, [1.0, 1.0, 1.0], lambda x: 9.0 * x[0] ** 2 + x[1] ** 2 + 9.0 * x[2] ** 2,
                lambda x: [x[0] * x[1] - 1.0], *_ge(1), 6.0, lb=[-10.0, 1.0, -10.0], ub=[10.0, 10.0, 1.0]))
    P.append(_p(32, [0.1, 0.7, 0.2], lambda x: (x[0] + 3.0 * x[1] + x[2]) ** 2 + 4.0 * (x[0] - x[1]) ** 2,
                lambda x: [6.0 * x[1] + 4.0 * x[2] - x[0] ** 3 - 3.0, 1.0 - x[0] - x[1] - x[2]], [0.0, 0.0],
                [INF, 0.0], 1.0, lb=[0.0] * 3))
    P.append(_p(33, [0.0, 0.0, 3.0], lambda x: (x[0] - 1.0) * (x[0] - 2.0) * (x[0] - 3.0) + x[2],
                lambda x: [x[2] ** 2 - x[1] ** 2 - x[0] ** 2, x[0] ** 2 + x[1] ** 2 + x[2] ** 2 - 4.0], *_ge(2),
                S2 - 6.0, lb=[0.0] * 3, ub=[INF, INF, 5.0]))
    P.append(_p(34, [0.0, 1.05, 2.9], lambda x: -x[0], lambda x: [x[1] - np.exp(x[0]), x[2] - np.exp(x[1])],
                *_ge(2), -np.log(np.log(10.0)), lb=[0.0] * 3, ub=[100.0, 100.0, 10.0]))
    P.append(_p(35, [0.5, 0.5, 0.5],
                lambda x: 9.0 - 8.0 * x[0] - 6.0 * x[1] - 4.0 * x[2] + 2.0 * x[0] ** 2 + 2.0 * x[1] ** 2
                + x[2] ** 2 + 2.0 * x[0] * x[1] + 2.0 * x[0] * x[2],
                lambda x: [3.0 - x[0] - x[1] - 2.0 * x[2]], *_ge(1), 1.0 / 9.0, lb=[0.0] * 3))
    P.append(_p(36, [10.0, 10.0, 10.0], lambda x: -x[0] * x[1] * x[2],
                lambda x: [72.0 - x[0] - 2.0 * x[1] - 2.0 * x[2]], *_ge(1), -3300.0, lb=[0.0] * 3,
                ub=[20.0, 11.0, 42.0]))
    P.append(_p(37, [10.0, 10.0, 10.0], lambda x: -x[0] * x[1] * x[2],
                lambda x: [72.0 - x[0] - 2.0 * x[1] - 2.0 * x[2], x[0] + 2.0 * x[1] + 2.0 * x[2]], *_ge(2),
                -3456.0, lb=[0.0] * 3, ub=[42.0] * 3))
    P.append(_p(39, [2.0] * 4, lambda x: -x[0],
                lambda x: [x[1] - x[0] ** 3 - x[2] ** 2, x[0] ** 2 - x[1] - x[3] ** 2], *_eq(2), -1.0))
    P.append(_p(40, [0.8] * 4, lambda x: -x[0] * x[1] * x[2] * x[3],
                lambda x: [x[0] ** 3 + x[1] ** 2 - 1.0, x[0] ** 2 * x[3] - x[2], x[3] ** 2 - x[1]], *_eq(3),
                -0.25))
    P.append(_p(41, [2.0] * 4, lambda x: 2.0 - x[0] * x[1] * x[2],
                lambda x: [x[0] + 2.0 * x[1] + 2.0 * x[2] - x[3]], *_eq(1), 52.0 / 27.0, lb=[0.0] * 4,
                ub=[1.0, 1.0, 1.0, 2.0]))
    P.append(_p(42, [1.0] * 4,
                lambda x: (x[0] - 1.0) ** 2 + (x[1] - 2.0) ** 2 + (x[2] - 3.0) ** 2 + (x[3] - 4.0) ** 2,
                lambda x: [x[0] - 2.0, x[2] ** 2 + x[3] ** 2 - 2.0], *_eq(2), 28.0 - 10.0 * S2))
    P.append(_p(43, [0.0] * 4,
                lambda x: x[0] ** 2 + x[1] ** 2 + 2.0 * x[2] ** 2 + x[3] ** 2 - 5.0 * x[0] - 5.0 * x[1]
                - 21.0 * x[2] + 7.0 * x[3],
                lambda x: [8.0 - x[0] ** 2 - x[1] ** 2 - x[2] ** 2 - x[3] ** 2 - x[0] + x[1] - x[2] + x[3],
                           10.0 - x[0] ** 2 - 2.0 * x[1] ** 2 - x[2] ** 2 - 2.0 * x[3] ** 2 + x[0] + x[3],
                           5.0 - 2.0 * x[0] ** 2 - x[1] ** 2 - x[2] ** 2 - 2.0 * x[0] + x[1] + x[3]], *_ge(3),
                -44.0))
    P.append(_p(44, [0.0] * 4,
                lambda x: x[0] - x[1] - x[2] - x[0] * x[2] + x[0] * x[3] + x[1] * x[2] - x[1] * x[3],
                lambda x: [8.0 - x[0] - 2.0 * x[1], 12.0 - 4.0 * x[0] - x[1], 12.0 - 3.0 * x[0] - 4.0 * x[1],
                           8.0 - 2.0 * x[2] - x[3], 8.0 - x[2] - 2.0 * x[3], 5.0 - x[2] - x[3]], *_ge(6), -15.0,
                lb=[0.0] * 4))
    P.append(_p(46, [0.5 * S2, 1.75, 0.5, 2.0, 2.0],
                lambda x: (x[0] - x[1]) ** 2 + (x[2] - 1.0) ** 2 + (x[3] - 1.0) ** 4 + (x[4] - 1.0) ** 6,
                lambda x: [x[0] ** 2 * x[3] + np.sin(x[3] - x[4]) - 1.0, x[1] + x[2] ** 4 * x[3] ** 2 - 2.0],
                *_eq(2), 0.0))
    P.append(_p(47, [2.0, S2, -1.0, 2.0 - S2, 0.5],
                lambda x: (x[0] - x[1]) ** 2 + (x[1] - x[2]) ** 3 + (x[2] - x[3]) ** 4 + (x[3] - x[4]) ** 4,
                lambda x: [x[0] + x[1] ** 2 + x[2] ** 3 - 3.0, x[1] - x[2] ** 2 + x[3] - 1.0, x[0] * x[4] - 1.0],
                *_eq(3), 0.0))
    P.append(_p(48, [3.0, 5.0, -3.0, 2.0, -2.0],
                lambda x: (x[0] - 1.0) ** 2 + (x[1] - x[2]) ** 2 + (x[3] - x[4]) ** 2,
                lambda x: [x[0] + x[1] + x[2] + x[3] + x[4] - 5.0, x[2] - 2.0 * (x[3] + x[4]) + 3.0], *_eq(2),
                0.0))
    P.append(_p(49, [10.0, 7.0, 2.0, -3.0, 0.8],
                lambda x: (x[0] - x[1]) ** 2 + (x[2] - 1.0) ** 2 + (x[3] - 1.0) ** 4 + (x[4] - 1.0) ** 6,
                lambda x: [x[0] + x[1] + x[2] + 4.0 * x[3] - 7.0, x[2] + 5.0 * x[4] - 6.0], *_eq(2), 0.0))
    P.append(_p(50, [35.0, -31.0, 11.0, 5.0, -5.0],
                lambda x: (x[0] - x[1]) ** 2 + (x[1] - x[2]) ** 2 + (x[2] - x[3]) ** 4 + (x[3] - x[4]) ** 2,
                lambda x: [x[0] + 2.0 * x[1] + 3.0 * x[2] - 6.0, x[1] + 2.0 * x[2] + 3.0 * x[3] - 6.0,
                           x[2] + 2.0 * x[3] + 3.0 * x[4] - 6.0], *_eq(3), 0.0))
    P.append(_p(51, [2.5, 0.5, 2.0, -1.0, 0.5],
                lambda x: (x[0] - x[1]) ** 2 + (x[1] + x[2] - 2.0) ** 2 + (x[3] - 1.0) ** 2 + (x[4] - 1.0) ** 2,
                lambda x: [x[0] + 3.0 * x[1] - 4.0, x[2] + x[3] - 2.0 * x[4], x[1] - x[4]], *_eq(3), 0.0))
    P.append(_p(52, [2.0] * 5,
                lambda x: (4.0 * x[0] - x[1]) ** 2 + (x[1] + x[2] - 2.0) ** 2 + (x[3] - 1.0) ** 2
                + (x[4] - 1.0) ** 2,
                lambda x: [x[0] + 3.0 * x[1], x[2] + x[3] - 2.0 * x[4], x[1] - x[4]], *_eq(3), 1859.0 / 349.0))
    P.append(_p(53, [2.0] * 5,
                lambda x: (x[0] - x[1]) ** 2 + (x[1] + x[2] - 2.0) ** 2 + (x[3] - 1.0) ** 2 + (x[4] - 1.0) ** 2,
                lambda x: [x[0] + 3.0 * x[1], x[2] + x[3] - 2.0 * x[4], x[1] - x[4]], *_eq(3), 176.0 / 43.0,
                lb=[-10.0] * 5, ub=[10.0] * 5))
    a56 = np.arcsin(np.sqrt(1.0 / 4.2))
    b56 = np.arcsin(np.sqrt(5.0 / 7.2))
    P.append(_p(56, [1.0, 1.0, 1.0, a56, a56, a56, b56], lambda x: -x[0] * x[1] * x[2],
                lambda x: [x[0] - 4.2 * np.sin(x[3]) ** 2, x[1] - 4.2 * np.sin(x[4]) ** 2,
                           x[2] - 4.2 * np.sin(x[5]) ** 2, x[0] + 2.0 * x[1] + 2.0 * x[2] - 7.2 * np.sin(x[6]) ** 2],
                *_eq(4), -3.456))
    P.append(_p(60, [2.0] * 3, lambda x: (x[0] - 1.0) ** 2 + (x[0] - x[1]) ** 2 + (x[1] - x[2]) ** 4,
                lambda x: [x[0] * (1.0 + x[1] ** 2) + x[2] ** 4 - 4.0 - 3.0 * S2], *_eq(1), 0.0325682003,
                lb=[-10.0] * 3, ub=[10.0] * 3))
    P.append(_p(61, [0.0] * 3,
                lambda x: 4.0 * x[0] ** 2 + 2.0 * x[1] ** 2 + 2.0 * x[2] ** 2 - 33.0 * x[0] + 16.0 * x[1]
                - 24.0 * x[2],
                lambda x: [3.0 * x[0] - 2.0 * x[1] ** 2 - 7.0, 4.0 * x[0] - x[2] ** 2 - 11.0], *_eq(2),
                -143.6461422))
    P.append(_p(63, [2.0] * 3,
                lambda x: 1000.0 - x[0] ** 2 - 2.0 * x[1] ** 2 - x[2] ** 2 - x[0] * x[1] - x[0] * x[2],
                lambda x: [8.0 * x[0] + 14.0 * x[1] + 7.0 * x[2] - 56.0, x[0] ** 2 + x[1] ** 2 + x[2] ** 2 - 25.0],
                *_eq(2), 961.7151721, lb=[0.0] * 3))
    P.append(_p(64, [1.0] * 3,
                lambda x: 5.0 * x[0] + 50000.0 / x[0] + 20.0 * x[1] + 72000.0 / x[1] + 10.0 * x[2]
                + 144000.0 / x[2],
                lambda x: [1.0 - 4.0 / x[0] - 32.0 / x[1] - 120.0 / x[2]], *_ge(1), 6299.842428,
                lb=[1e-5] * 3))
    P.append(_p(65, [-5.0, 5.0, 0.0],
                lambda x: (x[0] - x[1]) ** 2 + (x[0] + x[1] - 10.0) ** 2 / 9.0 + (x[2] - 5.0) ** 2,
                lambda x: [48.0 - x[0] ** 2 - x[1] ** 2 - x[2] ** 2], *_ge(1), 0.9535288567,
                lb=[-4.5, -4.5, -5.0], ub=[4.5, 4.5, 5.0]))
    P.append(_p(66, [0.0, 1.05, 2.9], lambda x: 0.2 * x[2] - 0.8 * x[0],
                lambda x: [x[1] - np.exp(x[0]), x[2] - np.exp(x[1])], *_ge(2), 0.5181632741, lb=[0.0] * 3,
                ub=[100.0, 100.0, 10.0]))
    P.append(_p(71, [1.0, 5.0, 5.0, 1.0], lambda x: x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2],
                lambda x: [x[0] * x[1] * x[2] * x[3], x[0] ** 2 + x[1] ** 2 + x[2] ** 2 + x[3] ** 2], [25.0, 40.0],
                [INF, 40.0], 17.0140173, lb=[1.0] * 4, ub=[5.0] * 4))
    P.append(_p(72, [1.0] * 4, lambda x: 1.0 + x[0] + x[1] + x[2] + x[3],
                lambda x: [0.0401 - 4.0 / x[0] - 2.25 / x[1] - 1.0 / x[2] - 0.25 / x[3],
                           0.010085 - 0.16 / x[0] - 0.36 / x[1] - 0.64 / x[2] - 0.64 / x[3]], *_ge(2), 727.67937,
                lb=[0.001] * 4, ub=[4e5, 3e5, 2e5, 1e5]))
    P.append(_p(76, [0.5] * 4,
                lambda x: x[0] ** 2 + 0.5 * x[1] ** 2 + x[2] ** 2 + 0.5 * x[3] ** 2 - x[0] * x[2] + x[2] * x[3]
                - x[0] - 3.0 * x[1] + x[2] - x[3],
                lambda x: [5.0 - x[0] - 2.0 * x[1] - x[2] - x[3], 4.0 - 3.0 * x[0] - x[1] - 2.0 * x[2] + x[3],
                           x[1] + 4.0 * x[2] - 1.5], *_ge(3), -4.681818181, lb=[0.0] * 4))
    P.append(_p(77, [2.0] * 5,
                lambda x: (x[0] - 1.0) ** 2 + (x[0] - x[1]) ** 2 + (x[2] - 1.0) ** 2 + (x[3] - 1.0) ** 4
                + (x[4] - 1.0) ** 6,
                lambda x: [x[0] ** 2 * x[3] + np.sin(x[3] - x[4]) - 2.0 * S2, x[1] + x[2] ** 4 * x[3] ** 2 - 8.0 - S2],
                *_eq(2), 0.2415051288))
    P.append(_p(78, [-2.0, 1.5, 2.0, -1.0, -1.0], lambda x: x[0] * x[1] * x[2] * x[3] * x[4],
                lambda x: [x[0] ** 2 + x[1] ** 2 + x[2] ** 2 + x[3] ** 2 + x[4] ** 2 - 10.0,
                           x[1] * x[2] - 5.0 * x[3] * x[4], x[0] ** 3 + x[1] ** 3 + 1.0], *_eq(3), -2.91970041))
    P.append(_p(79, [2.0] * 5,
                lambda x: (x[0] - 1.0) ** 2 + (x[0] - x[1]) ** 2 + (x[1] - x[2]) ** 2 + (x[2] - x[3]) ** 4
                + (x[3] - x[4]) ** 4,
                lambda x: [x[0] + x[1] ** 2 + x[2] ** 3 - 2.0 - 3.0 * S2, x[1] - x[2] ** 2 + x[3] + 2.0 - 2.0 * S2,
                           x[0] * x[4] - 2.0], *_eq(3), 0.0787768209))
    c80 = lambda x: [x[0] ** 2 + x[1] ** 2 + x[2] ** 2 + x[3] ** 2 + x[4] ** 2 - 10.0,  # noqa: E731
                     x[1] * x[2] - 5.0 * x[3] * x[4], x[0] ** 3 + x[1] ** 3 + 1.0]
    b80 = dict(lb=[-2.3, -2.3, -3.2, -3.2, -3.2], ub=[2.3, 2.3, 3.2, 3.2, 3.2])
    P.append(_p(80, [-2.0, 2.0, 2.0, -1.0, -1.0], lambda x: np.exp(x[0] * x[1] * x[2] * x[3] * x[4]), c80,
                *_eq(3), 0.0539498478, **b80))
    P.append(_p(81, [-2.0, 2.0, 2.0, -1.0, -1.0],
                lambda x: np.exp(x[0] * x[1] * x[2] * x[3] * x[4]) - 0.5 * (x[0] ** 3 + x[1] ** 3 + 1.0) ** 2, c80,
                *_eq(3), 0.0539498478, **b80))
    P.append(_p(100, [1.0, 2.0, 0.0, 4.0, 0.0, 1.0, 1.0],
                lambda x: (x[0] - 10.0) ** 2 + 5.0 * (x[1] - 12.0) ** 2 + x[2] ** 4 + 3.0 * (x[3] - 11.0) ** 2
                + 10.0 * x[4] ** 6 + 7.0 * x[5] ** 2 + x[6] ** 4 - 4.0 * x[5] * x[6] - 10.0 * x[5] - 8.0 * x[6],
                lambda x: [127.0 - 2.0 * x[0] ** 2 - 3.0 * x[1] ** 4 - x[2] - 4.0 * x[3] ** 2 - 5.0 * x[4],
                           282.0 - 7.0 * x[0] - 3.0 * x[1] - 10.0 * x[2] ** 2 - x[3] + x[4],
                           196.0 - 23.0 * x[0] - x[1] ** 2 - 6.0 * x[5] ** 2 + 8.0 * x[6],
                           -4.0 * x[0] ** 2 - x[1] ** 2 + 3.0 * x[0] * x[1] - 2.0 * x[2] ** 2 - 5.0 * x[5]
                           + 11.0 * x[6]], *_ge(4), 680.6300573))
    P.append(_p(113, [2.0, 3.0, 5.0, 5.0, 1.0, 2.0, 7.0, 3.0, 6.0, 10.0],
                lambda x: x[0] ** 2 + x[1] ** 2 + x[0] * x[1] - 14.0 * x[0] - 16.0 * x[1] + (x[2] - 10.0) ** 2
                + 4.0 * (x[3] - 5.0) ** 2 + (x[4] - 3.0) ** 2 + 2.0 * (x[5] - 1.0) ** 2 + 5.0 * x[6] ** 2
                + 7.0 * (x[7] - 11.0) ** 2 + 2.0 * (x[8] - 10.0) ** 2 + (x[9] - 7.0) ** 2 + 45.0,
                lambda x: [105.0 - 4.0 * x[0] - 5.0 * x[1] + 3.0 * x[6] - 9.0 * x[7],
                           -10.0 * x[0] + 8.0 * x[1] + 17.0 * x[6] - 2.0 * x[7],
                           8.0 * x[0] - 2.0 * x[1] - 5.0 * x[8] + 2.0 * x[9] + 12.0,
                           -3.0 * (x[0] - 2.0) ** 2 - 4.0 * (x[1] - 3.0) ** 2 - 2.0 * x[2] ** 2 + 7.0 * x[3] + 120.0,
                           -5.0 * x[0] ** 2 - 8.0 * x[1] - (x[2] - 6.0) ** 2 + 2.0 * x[3] + 40.0,
                           -0.5 * (x[0] - 8.0) ** 2 - 2.0 * (x[1] - 4.0) ** 2 - 3.0 * x[4] ** 2 + x[5] + 30.0,
                           -x[0] ** 2 - 2.0 * (x[1] - 2.0) ** 2 + 2.0 * x[0] * x[1] - 14.0 * x[4] + 6.0 * x[5],
                           3.0 * x[0] - 6.0 * x[1] - 12.0 * (x[8] - 8.0) ** 2 + 7.0 * x[9]], *_ge(8), 24.3062091))
    return P
