"""Bound-constrained test problems with published optimal values.

Sources:
  MGH  J. J. Moré, B. S. Garbow, K. E. Hillstrom, "Testing unconstrained
       optimization software", ACM TOMS 7 (1981) 17-41: problem number, start
       point and the minimum values listed there (for a few problems also the
       other local minimum the paper reports).
  HS   W. Hock, K. Schittkowski, "Test examples for nonlinear programming
       codes", Springer 1981: the problems with bounds only.
  box  the extended Rosenbrock function with x_(2i-1) <= 0.5, whose minimum
       n/8 follows from 100 (x_2i - x_(2i-1)^2)^2 + (1 - x_(2i-1))^2 >= 1/4.

Every problem gives fg(x) -> (f, gradient) for one float64 vector. The
scalable ones (`scalable=True`) are written with whole-array NumPy operations,
so that they stay cheap at n = 1e6; the least-squares ones of fixed size go
through their residual vector r and Jacobian J (f = r.r, g = 2 J^T r).
"""

from dataclasses import dataclass, field
from typing import Callable, List, Optional

import numpy as np

INF = np.inf


@dataclass
class Problem:
    name: str
    source: str
    n: int
    x0: np.ndarray
    fg: Callable
    fstar: float
    lb: Optional[np.ndarray] = None
    ub: Optional[np.ndarray] = None
    other_minima: List[float] = field(default_factory=list)  # published local minima
    scalable: bool = False
    family: str = ""  # name without the size, for the scalable ones

    def __post_init__(self):
        self.x0 = np.ascontiguousarray(self.x0, dtype=float)
        if self.lb is None:
            self.lb = np.full(self.n, -INF)
        if self.ub is None:
            self.ub = np.full(self.n, INF)
        self.lb = np.ascontiguousarray(self.lb, dtype=float)
        self.ub = np.ascontiguousarray(self.ub, dtype=float)
        if not self.family:
            self.family = self.name

    @property
    def bounded(self):
        return bool(np.isfinite(self.lb).any() or np.isfinite(self.ub).any())


def least_squares(residual_and_jacobian):
    """fg from a function returning (r, J)."""

    def fg(x):
        r, J = residual_and_jacobian(x)
        return float(r @ r), 2.0 * (J.T @ r)

    return fg


# ----------------------------------------------------------------------------
# Scalable problems, vectorised.


def ext_rosenbrock(x):  # MGH 21
    t1 = x[1::2] - x[0::2] ** 2
    t2 = 1.0 - x[0::2]
    g = np.empty_like(x)
    g[0::2] = -400.0 * x[0::2] * t1 - 2.0 * t2
    g[1::2] = 200.0 * t1
    return float(100.0 * (t1 @ t1) + t2 @ t2), g


def ext_powell(x):  # MGH 22, n a multiple of 4
    a, b, c, d = x[0::4], x[1::4], x[2::4], x[3::4]
    r1 = a + 10.0 * b
    r2 = c - d
    r3 = b - 2.0 * c
    r4 = a - d
    r3sq = r3 * r3
    r4sq = r4 * r4
    f = r1 @ r1 + 5.0 * (r2 @ r2) + r3sq @ r3sq + 10.0 * (r4sq @ r4sq)
    r3cube = r3sq * r3
    r4cube = r4sq * r4
    g = np.empty_like(x)
    g[0::4] = 2.0 * r1 + 40.0 * r4cube
    g[1::4] = 20.0 * r1 + 4.0 * r3cube
    g[2::4] = 10.0 * r2 - 8.0 * r3cube
    g[3::4] = -10.0 * r2 - 40.0 * r4cube
    return float(f), g


def broyden_tridiagonal(x):  # MGH 30
    r = (3.0 - 2.0 * x) * x + 1.0
    r[1:] -= x[:-1]
    r[:-1] -= 2.0 * x[1:]
    g = (3.0 - 4.0 * x) * r
    g[:-1] -= r[1:]
    g[1:] -= 2.0 * r[:-1]
    return float(r @ r), 2.0 * g


def broyden_banded(x):  # MGH 31, lower bandwidth 5, upper 1
    n = x.size
    q = x * (1.0 + x)
    r = x * (2.0 + 5.0 * x * x) + 1.0
    for k in range(1, 6):  # j = i - k
        if k < n:
            r[k:] -= q[:-k]
    if n > 1:
        r[:-1] -= q[1:]  # j = i + 1
    # g_j = 2 [(2 + 15 x_j^2) r_j - (1 + 2 x_j) sum of r_i over rows i with j in J_i]
    t = np.zeros_like(x)
    for k in range(1, 6):  # rows i = j + k
        if k < n:
            t[:-k] += r[k:]
    if n > 1:
        t[1:] += r[:-1]  # row i = j - 1
    g = (2.0 + 15.0 * x * x) * r - (1.0 + 2.0 * x) * t
    return float(r @ r), 2.0 * g


def trigonometric(x):  # MGH 26
    n = x.size
    c = np.cos(x)
    s = np.sin(x)
    i = np.arange(1, n + 1, dtype=float)
    r = (n - c.sum()) + i * (1.0 - c) - s
    g = s * r.sum() + r * (i * s - c)
    return float(r @ r), 2.0 * g


def scalable_problems(n):
    """The scalable set at size n (rounded up to a multiple of 4 for Powell)."""
    problems = []
    half = n // 2
    problems.append(
        Problem(f"ext. Rosenbrock n={n}", "MGH 21", n, np.tile([-1.2, 1.0], half), ext_rosenbrock, 0.0,
                scalable=True, family="ext. Rosenbrock")
    )
    problems.append(
        Problem(f"ext. Rosenbrock, box n={n}", "box", n, np.tile([-1.2, 1.0], half), ext_rosenbrock, n / 8.0,
                lb=np.full(n, -2.0), ub=np.tile([0.5, 2.0], half), scalable=True, family="ext. Rosenbrock, box")
    )
    n4 = max(4, n - n % 4)
    problems.append(
        Problem(f"ext. Powell singular n={n4}", "MGH 22", n4, np.tile([3.0, -1.0, 0.0, 1.0], n4 // 4), ext_powell, 0.0,
                scalable=True, family="ext. Powell singular")
    )
    problems.append(
        Problem(f"Broyden tridiagonal n={n}", "MGH 30", n, np.full(n, -1.0), broyden_tridiagonal, 0.0,
                scalable=True, family="Broyden tridiagonal")
    )
    problems.append(
        Problem(f"Broyden banded n={n}", "MGH 31", n, np.full(n, -1.0), broyden_banded, 0.0,
                scalable=True, family="Broyden banded")
    )
    problems.append(
        Problem(f"trigonometric n={n}", "MGH 26", n, np.full(n, 1.0 / n), trigonometric, 0.0,
                scalable=True, family="trigonometric")
    )
    return problems


# ----------------------------------------------------------------------------
# Moré–Garbow–Hillstrom problems of fixed size.


def _freudenstein_roth(x):  # MGH 2
    x1, x2 = x
    r = np.array([-13.0 + x1 + ((5.0 - x2) * x2 - 2.0) * x2, -29.0 + x1 + ((x2 + 1.0) * x2 - 14.0) * x2])
    J = np.array([[1.0, 10.0 * x2 - 3.0 * x2 * x2 - 2.0], [1.0, 3.0 * x2 * x2 + 2.0 * x2 - 14.0]])
    return r, J


def _powell_badly_scaled(x):  # MGH 3
    x1, x2 = x
    r = np.array([1e4 * x1 * x2 - 1.0, np.exp(-x1) + np.exp(-x2) - 1.0001])
    J = np.array([[1e4 * x2, 1e4 * x1], [-np.exp(-x1), -np.exp(-x2)]])
    return r, J


def _brown_badly_scaled(x):  # MGH 4
    x1, x2 = x
    r = np.array([x1 - 1e6, x2 - 2e-6, x1 * x2 - 2.0])
    J = np.array([[1.0, 0.0], [0.0, 1.0], [x2, x1]])
    return r, J


_BEALE_Y = np.array([1.5, 2.25, 2.625])


def _beale(x):  # MGH 5
    x1, x2 = x
    i = np.arange(1, 4)
    r = _BEALE_Y - x1 * (1.0 - x2**i)
    J = np.column_stack([-(1.0 - x2**i), x1 * i * x2 ** (i - 1)])
    return r, J


def _jennrich_sampson(x):  # MGH 6, m = 10
    x1, x2 = x
    i = np.arange(1, 11, dtype=float)
    r = 2.0 + 2.0 * i - (np.exp(i * x1) + np.exp(i * x2))
    J = np.column_stack([-i * np.exp(i * x1), -i * np.exp(i * x2)])
    return r, J


def _helical_valley(x):  # MGH 7
    x1, x2, x3 = x
    theta = np.arctan(x2 / x1) / (2.0 * np.pi) if x1 != 0 else 0.25 * np.sign(x2)
    if x1 < 0:
        theta += 0.5
    rho2 = x1 * x1 + x2 * x2
    rho = np.sqrt(rho2)
    r = np.array([10.0 * (x3 - 10.0 * theta), 10.0 * (rho - 1.0), x3])
    dtheta = np.array([-x2, x1]) / (2.0 * np.pi * rho2)
    J = np.array([[-100.0 * dtheta[0], -100.0 * dtheta[1], 10.0], [10.0 * x1 / rho, 10.0 * x2 / rho, 0.0],
                  [0.0, 0.0, 1.0]])
    return r, J


_BARD_Y = np.array([0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39, 0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39])


def _bard(x):  # MGH 8
    x1, x2, x3 = x
    u = np.arange(1, 16, dtype=float)
    v = 16.0 - u
    w = np.minimum(u, v)
    d = v * x2 + w * x3
    r = _BARD_Y - (x1 + u / d)
    J = np.column_stack([-np.ones(15), u * v / d**2, u * w / d**2])
    return r, J


_GAUSSIAN_Y = np.array([0.0009, 0.0044, 0.0175, 0.0540, 0.1295, 0.2420, 0.3521, 0.3989, 0.3521, 0.2420, 0.1295,
                        0.0540, 0.0175, 0.0044, 0.0009])


def _gaussian(x):  # MGH 9
    x1, x2, x3 = x
    t = (8.0 - np.arange(1, 16)) / 2.0
    e = np.exp(-0.5 * x2 * (t - x3) ** 2)
    r = x1 * e - _GAUSSIAN_Y
    J = np.column_stack([e, -0.5 * x1 * e * (t - x3) ** 2, x1 * e * x2 * (t - x3)])
    return r, J


_MEYER_Y = np.array([34780.0, 28610.0, 23650.0, 19630.0, 16370.0, 13720.0, 11540.0, 9744.0, 8261.0, 7030.0, 6005.0,
                     5147.0, 4427.0, 3820.0, 3307.0, 2872.0])


def _meyer(x):  # MGH 10
    x1, x2, x3 = x
    t = 45.0 + 5.0 * np.arange(1, 17)
    d = t + x3
    e = np.exp(x2 / d)
    r = x1 * e - _MEYER_Y
    J = np.column_stack([e, x1 * e / d, -x1 * e * x2 / d**2])
    return r, J


def _gulf_residual(x, m):  # MGH 11 and HS25
    x1, x2, x3 = x
    t = np.arange(1, m + 1) / 100.0
    y = 25.0 + (-50.0 * np.log(t)) ** (2.0 / 3.0)
    a = np.abs(y - x2)
    ax3 = a**x3
    e = np.exp(-ax3 / x1)
    r = e - t
    with np.errstate(divide="ignore", invalid="ignore"):
        dx2 = np.where(a > 0, e * x3 * a ** (x3 - 1.0) * np.sign(y - x2) / x1, 0.0)
        dx3 = np.where(a > 0, -e * ax3 * np.log(a) / x1, 0.0)
    J = np.column_stack([e * ax3 / x1**2, dx2, dx3])
    return r, J


def _box3d(x):  # MGH 12, m = 10
    x1, x2, x3 = x
    t = 0.1 * np.arange(1, 11)
    r = np.exp(-t * x1) - np.exp(-t * x2) - x3 * (np.exp(-t) - np.exp(-10.0 * t))
    J = np.column_stack([-t * np.exp(-t * x1), t * np.exp(-t * x2), -(np.exp(-t) - np.exp(-10.0 * t))])
    return r, J


def _wood(x):  # MGH 14
    x1, x2, x3, x4 = x
    s10 = np.sqrt(10.0)
    s90 = np.sqrt(90.0)
    r = np.array([10.0 * (x2 - x1 * x1), 1.0 - x1, s90 * (x4 - x3 * x3), 1.0 - x3, s10 * (x2 + x4 - 2.0),
                  (x2 - x4) / s10])
    J = np.array([[-20.0 * x1, 10.0, 0, 0], [-1.0, 0, 0, 0], [0, 0, -2.0 * s90 * x3, s90], [0, 0, -1.0, 0],
                  [0, s10, 0, s10], [0, 1.0 / s10, 0, -1.0 / s10]])
    return r, J


_KOWALIK_Y = np.array([0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627, 0.0456, 0.0342, 0.0323, 0.0235, 0.0246])
_KOWALIK_U = np.array([4.0, 2.0, 1.0, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625])


def _kowalik_osborne(x):  # MGH 15
    x1, x2, x3, x4 = x
    u = _KOWALIK_U
    num = u * u + u * x2
    den = u * u + u * x3 + x4
    r = _KOWALIK_Y - x1 * num / den
    J = np.column_stack([-num / den, -x1 * u / den, x1 * num * u / den**2, x1 * num / den**2])
    return r, J


def _brown_dennis(x):  # MGH 16, m = 20
    x1, x2, x3, x4 = x
    t = np.arange(1, 21) / 5.0
    a = x1 + t * x2 - np.exp(t)
    b = x3 + x4 * np.sin(t) - np.cos(t)
    r = a * a + b * b
    J = np.column_stack([2.0 * a, 2.0 * a * t, 2.0 * b, 2.0 * b * np.sin(t)])
    return r, J


_OSBORNE1_Y = np.array([0.844, 0.908, 0.932, 0.936, 0.925, 0.908, 0.881, 0.850, 0.818, 0.784, 0.751, 0.718, 0.685,
                        0.658, 0.628, 0.603, 0.580, 0.558, 0.538, 0.522, 0.506, 0.490, 0.478, 0.467, 0.457, 0.448,
                        0.438, 0.431, 0.424, 0.420, 0.414, 0.411, 0.406])


def _osborne1(x):  # MGH 17
    x1, x2, x3, x4, x5 = x
    t = 10.0 * np.arange(33)
    e4 = np.exp(-t * x4)
    e5 = np.exp(-t * x5)
    r = _OSBORNE1_Y - (x1 + x2 * e4 + x3 * e5)
    J = np.column_stack([-np.ones(33), -e4, -e5, t * x2 * e4, t * x3 * e5])
    return r, J


def _biggs_exp6(x):  # MGH 18, m = 13
    x1, x2, x3, x4, x5, x6 = x
    t = 0.1 * np.arange(1, 14)
    y = np.exp(-t) - 5.0 * np.exp(-10.0 * t) + 3.0 * np.exp(-4.0 * t)
    e1, e2, e5 = np.exp(-t * x1), np.exp(-t * x2), np.exp(-t * x5)
    r = x3 * e1 - x4 * e2 + x6 * e5 - y
    J = np.column_stack([-t * x3 * e1, t * x4 * e2, e1, -e2, -t * x6 * e5, e5])
    return r, J


_OSBORNE2_Y = np.array([1.366, 1.191, 1.112, 1.013, 0.991, 0.885, 0.831, 0.847, 0.786, 0.725, 0.746, 0.679, 0.608,
                        0.655, 0.616, 0.606, 0.602, 0.626, 0.651, 0.724, 0.649, 0.649, 0.694, 0.644, 0.624, 0.661,
                        0.612, 0.558, 0.533, 0.495, 0.500, 0.423, 0.395, 0.375, 0.372, 0.391, 0.396, 0.405, 0.428,
                        0.429, 0.523, 0.562, 0.607, 0.653, 0.672, 0.708, 0.633, 0.668, 0.645, 0.632, 0.591, 0.559,
                        0.597, 0.625, 0.739, 0.710, 0.729, 0.720, 0.636, 0.581, 0.428, 0.292, 0.162, 0.098, 0.054])


def _osborne2(x):  # MGH 19
    t = np.arange(65) / 10.0
    e1 = np.exp(-t * x[4])
    model = x[0] * e1
    dmodel = np.zeros((65, 11))
    dmodel[:, 0] = e1
    dmodel[:, 4] = -t * x[0] * e1
    for k in range(3):
        amp, rate, centre = 1 + k, 5 + k, 8 + k
        dt = t - x[centre]
        e = np.exp(-dt * dt * x[rate])
        model = model + x[amp] * e
        dmodel[:, amp] = e
        dmodel[:, rate] = -x[amp] * e * dt * dt
        dmodel[:, centre] = 2.0 * x[amp] * e * dt * x[rate]
    return _OSBORNE2_Y - model, -dmodel


def _watson(x):  # MGH 20, m = 31
    n = x.size
    t = np.arange(1, 30) / 29.0
    j = np.arange(n)
    powers = t[:, None] ** j[None, :]  # t^(j) for j = 0..n-1
    s1 = (powers[:, : n - 1] * (j[1:] * x[1:])[None, :]).sum(axis=1)  # sum (j-1) x_j t^(j-2), 1-based
    s2 = powers @ x
    r = np.concatenate([s1 - s2 * s2 - 1.0, [x[0], x[1] - x[0] * x[0] - 1.0]])
    J = np.zeros((31, n))
    J[:29, 1:] = powers[:, : n - 1] * j[1:][None, :]
    J[:29, :] -= 2.0 * s2[:, None] * powers
    J[29, 0] = 1.0
    J[30, 0] = -2.0 * x[0]
    J[30, 1] = 1.0
    return r, J


def _penalty1(x):  # MGH 23
    a = 1e-5
    n = x.size
    r = np.concatenate([np.sqrt(a) * (x - 1.0), [x @ x - 0.25]])
    J = np.vstack([np.sqrt(a) * np.eye(n), 2.0 * x[None, :]])
    return r, J


def _penalty2(x):  # MGH 24
    a = 1e-5
    n = x.size
    sa = np.sqrt(a)
    i = np.arange(2, n + 1)
    y = np.exp(i / 10.0) + np.exp((i - 1) / 10.0)
    e = np.exp(x / 10.0)
    r = np.concatenate([[x[0] - 0.2], sa * (e[1:] + e[:-1] - y), sa * (e[1:] - np.exp(-0.1)),
                        [((n - np.arange(n)) * x * x).sum() - 1.0]])
    J = np.zeros((2 * n, n))
    J[0, 0] = 1.0
    for k in range(1, n):
        J[k, k] = sa * e[k] / 10.0
        J[k, k - 1] = sa * e[k - 1] / 10.0
        J[n - 1 + k, k] = sa * e[k] / 10.0
    J[2 * n - 1] = 2.0 * (n - np.arange(n)) * x
    return r, J


def _variably_dimensioned(x):  # MGH 25
    n = x.size
    j = np.arange(1, n + 1, dtype=float)
    s = j @ (x - 1.0)
    r = np.concatenate([x - 1.0, [s, s * s]])
    J = np.vstack([np.eye(n), j[None, :], 2.0 * s * j[None, :]])
    return r, J


def _brown_almost_linear(x):  # MGH 27
    n = x.size
    r = x + x.sum() - (n + 1.0)
    r[-1] = np.prod(x) - 1.0
    J = np.eye(n) + 1.0
    J[-1] = np.array([np.prod(np.delete(x, k)) for k in range(n)])
    return r, J


def _discrete_boundary_value(x):  # MGH 28
    n = x.size
    h = 1.0 / (n + 1)
    t = h * np.arange(1, n + 1)
    xp = np.concatenate([[0.0], x, [0.0]])
    u = x + t + 1.0
    r = 2.0 * x - xp[:-2] - xp[2:] + 0.5 * h * h * u**3
    J = np.diag(2.0 + 1.5 * h * h * u * u) - np.eye(n, k=1) - np.eye(n, k=-1)
    return r, J


def _discrete_integral_equation(x):  # MGH 29
    n = x.size
    h = 1.0 / (n + 1)
    t = h * np.arange(1, n + 1)
    u = (x + t + 1.0) ** 3
    du = 3.0 * (x + t + 1.0) ** 2
    lower = np.tril(np.ones((n, n)))  # j <= i
    upper = 1.0 - lower  # j > i
    A = 0.5 * h * ((1.0 - t)[:, None] * lower * t[None, :] + t[:, None] * upper * (1.0 - t)[None, :])
    r = x + A @ u
    J = np.eye(n) + A * du[None, :]
    return r, J


def _linear_full_rank(x, m):  # MGH 32
    n = x.size
    s = x.sum()
    r = np.full(m, -2.0 * s / m - 1.0)
    r[:n] += x
    J = np.full((m, n), -2.0 / m)
    J[:n] += np.eye(n)
    return r, J


def _linear_rank1(x, m):  # MGH 33
    n = x.size
    j = np.arange(1, n + 1, dtype=float)
    i = np.arange(1, m + 1, dtype=float)
    r = i * (j @ x) - 1.0
    J = np.outer(i, j)
    return r, J


def _linear_rank1_zero(x, m):  # MGH 34
    n = x.size
    j = np.arange(1, n + 1, dtype=float)
    j[0] = 0.0
    j[-1] = 0.0
    i = np.arange(0, m, dtype=float)  # i - 1 for rows 1..m
    i[0] = 0.0
    i[-1] = 0.0
    r = i * (j @ x) - 1.0
    J = np.outer(i, j)
    return r, J


def _chebyquad(x):  # MGH 35, m = n
    n = x.size
    m = n
    y = 2.0 * x - 1.0
    # Chebyshev polynomials T_k(y) and derivatives, k = 0..m
    T = np.zeros((m + 1, n))
    dT = np.zeros((m + 1, n))
    T[0] = 1.0
    T[1] = y
    dT[1] = 1.0
    for k in range(1, m):
        T[k + 1] = 2.0 * y * T[k] - T[k - 1]
        dT[k + 1] = 2.0 * T[k] + 2.0 * y * dT[k] - dT[k - 1]
    k = np.arange(1, m + 1)
    integral = np.zeros(m)
    even = k % 2 == 0
    integral[even] = -1.0 / (k[even] ** 2 - 1.0)
    r = T[1:].mean(axis=1) - integral
    J = dT[1:] * 2.0 / n
    return r, J


def _hs_powell(x):  # MGH 13
    x1, x2, x3, x4 = x
    s5, s10 = np.sqrt(5.0), np.sqrt(10.0)
    r = np.array([x1 + 10.0 * x2, s5 * (x3 - x4), (x2 - 2.0 * x3) ** 2, s10 * (x1 - x4) ** 2])
    J = np.array([[1.0, 10.0, 0, 0], [0, 0, s5, -s5], [0, 2.0 * (x2 - 2.0 * x3), -4.0 * (x2 - 2.0 * x3), 0],
                  [2.0 * s10 * (x1 - x4), 0, 0, -2.0 * s10 * (x1 - x4)]])
    return r, J


def _rosenbrock2(x):  # MGH 1
    return np.array([10.0 * (x[1] - x[0] ** 2), 1.0 - x[0]]), np.array([[-20.0 * x[0], 10.0], [-1.0, 0.0]])


def mgh_fixed():
    ls = least_squares
    P = Problem
    t10 = np.arange(1, 11) / 11.0
    probs = [
        P("Rosenbrock", "MGH 1", 2, [-1.2, 1.0], ls(_rosenbrock2), 0.0),
        P("Freudenstein and Roth", "MGH 2", 2, [0.5, -2.0], ls(_freudenstein_roth), 0.0, other_minima=[48.9842]),
        P("Powell badly scaled", "MGH 3", 2, [0.0, 1.0], ls(_powell_badly_scaled), 0.0),
        P("Brown badly scaled", "MGH 4", 2, [1.0, 1.0], ls(_brown_badly_scaled), 0.0),
        P("Beale", "MGH 5", 2, [1.0, 1.0], ls(_beale), 0.0),
        P("Jennrich and Sampson", "MGH 6", 2, [0.3, 0.4], ls(_jennrich_sampson), 124.362),
        P("helical valley", "MGH 7", 3, [-1.0, 0.0, 0.0], ls(_helical_valley), 0.0),
        P("Bard", "MGH 8", 3, [1.0, 1.0, 1.0], ls(_bard), 8.21487e-3, other_minima=[17.4286]),
        P("Gaussian", "MGH 9", 3, [0.4, 1.0, 0.0], ls(_gaussian), 1.12793e-8),
        P("Meyer", "MGH 10", 3, [0.02, 4000.0, 250.0], ls(_meyer), 87.9458),
        P("Gulf research", "MGH 11", 3, [5.0, 2.5, 0.15], ls(lambda x: _gulf_residual(x, 99)), 0.0),
        P("box three-dimensional", "MGH 12", 3, [0.0, 10.0, 20.0], ls(_box3d), 0.0),
        P("Powell singular", "MGH 13", 4, [3.0, -1.0, 0.0, 1.0], ls(_hs_powell), 0.0),
        P("Wood", "MGH 14", 4, [-3.0, -1.0, -3.0, -1.0], ls(_wood), 0.0),
        P("Kowalik and Osborne", "MGH 15", 4, [0.25, 0.39, 0.415, 0.39], ls(_kowalik_osborne), 3.07505e-4,
          other_minima=[1.02734e-3]),
        P("Brown and Dennis", "MGH 16", 4, [25.0, 5.0, -5.0, -1.0], ls(_brown_dennis), 85822.2),
        P("Osborne 1", "MGH 17", 5, [0.5, 1.5, -1.0, 0.01, 0.02], ls(_osborne1), 5.46489e-5),
        P("Biggs EXP6", "MGH 18", 6, [1.0, 2.0, 1.0, 1.0, 1.0, 1.0], ls(_biggs_exp6), 0.0, other_minima=[5.65565e-3]),
        P("Osborne 2", "MGH 19", 11, [1.3, 0.65, 0.65, 0.7, 0.6, 3.0, 5.0, 7.0, 2.0, 4.5, 5.5], ls(_osborne2),
          4.01377e-2),
        P("Watson n=6", "MGH 20", 6, np.zeros(6), ls(_watson), 2.28767e-3),
        P("Watson n=9", "MGH 20", 9, np.zeros(9), ls(_watson), 1.39976e-6),
        P("penalty I n=10", "MGH 23", 10, np.arange(1.0, 11.0), ls(_penalty1), 7.08765e-5),
        P("penalty II n=10", "MGH 24", 10, np.full(10, 0.5), ls(_penalty2), 2.93660e-4),
        P("variably dimensioned n=10", "MGH 25", 10, 1.0 - np.arange(1, 11) / 10.0, ls(_variably_dimensioned), 0.0),
        P("Brown almost-linear n=10", "MGH 27", 10, np.full(10, 0.5), ls(_brown_almost_linear), 0.0,
          other_minima=[1.0]),
        P("discrete boundary value n=10", "MGH 28", 10, t10 * (t10 - 1.0), ls(_discrete_boundary_value), 0.0),
        P("discrete integral equation n=10", "MGH 29", 10, t10 * (t10 - 1.0), ls(_discrete_integral_equation), 0.0),
        P("linear full rank n=10 m=20", "MGH 32", 10, np.ones(10), ls(lambda x: _linear_full_rank(x, 20)), 10.0),
        P("linear rank 1 n=10 m=20", "MGH 33", 10, np.ones(10), ls(lambda x: _linear_rank1(x, 20)), 380.0 / 82.0),
        P("linear rank 1, zero rows and columns n=10 m=20", "MGH 34", 10, np.ones(10),
          ls(lambda x: _linear_rank1_zero(x, 20)), 454.0 / 74.0),
        P("Chebyquad n=8", "MGH 35", 8, np.arange(1, 9) / 9.0, ls(_chebyquad), 3.51687e-3),
        P("Chebyquad n=10", "MGH 35", 10, np.arange(1, 11) / 11.0, ls(_chebyquad), 6.50395e-3),
    ]
    return probs


# ----------------------------------------------------------------------------
# Hock–Schittkowski problems with bounds only.


def _hs_rosen(x):
    t = x[1] - x[0] ** 2
    return 100.0 * t * t + (1.0 - x[0]) ** 2, np.array([-400.0 * x[0] * t - 2.0 * (1.0 - x[0]), 200.0 * t])


def _hs3(x):
    d = x[1] - x[0]
    return x[1] + 1e-5 * d * d, np.array([-2e-5 * d, 1.0 + 2e-5 * d])


def _hs4(x):
    return (x[0] + 1.0) ** 3 / 3.0 + x[1], np.array([(x[0] + 1.0) ** 2, 1.0])


def _hs5(x):
    s = np.sin(x[0] + x[1])
    c = np.cos(x[0] + x[1])
    d = x[0] - x[1]
    return s + d * d - 1.5 * x[0] + 2.5 * x[1] + 1.0, np.array([c + 2.0 * d - 1.5, c - 2.0 * d + 2.5])


def _hs45(x):
    p = np.prod(x)
    g = np.array([-np.prod(np.delete(x, k)) / 120.0 for k in range(5)])
    return 2.0 - p / 120.0, g


def _hs110(x):
    a = np.log(x - 2.0)
    b = np.log(10.0 - x)
    p = np.prod(x)
    f = (a * a + b * b).sum() - p**0.2
    g = 2.0 * a / (x - 2.0) - 2.0 * b / (10.0 - x) - 0.2 * p**0.2 / x
    return float(f), g


def hs_bound():
    P = Problem
    gulf = least_squares(lambda x: _gulf_residual(x, 99))
    return [
        P("HS1", "HS 1", 2, [-2.0, 1.0], _hs_rosen, 0.0, lb=[-INF, -1.5], ub=[INF, INF]),
        # From this start the path leads to the local minimum 4.9412293 at x1 < 0.
        P("HS2", "HS 2", 2, [-2.0, 1.0], _hs_rosen, 0.0504261879, lb=[-INF, 1.5], ub=[INF, INF],
          other_minima=[4.9412293]),
        P("HS3", "HS 3", 2, [10.0, 1.0], _hs3, 0.0, lb=[-INF, 0.0], ub=[INF, INF]),
        P("HS4", "HS 4", 2, [1.125, 0.125], _hs4, 8.0 / 3.0, lb=[1.0, 0.0], ub=[INF, INF]),
        P("HS5", "HS 5", 2, [0.0, 0.0], _hs5, -np.sqrt(3.0) / 2.0 - np.pi / 3.0, lb=[-1.5, -3.0], ub=[4.0, 3.0]),
        P("HS25", "HS 25", 3, [100.0, 12.5, 3.0], gulf, 0.0, lb=[0.1, 0.0, 0.0], ub=[100.0, 25.6, 5.0]),
        P("HS38", "HS 38", 4, [-3.0, -1.0, -3.0, -1.0], least_squares(_wood), 0.0, lb=np.full(4, -10.0),
          ub=np.full(4, 10.0)),
        P("HS45", "HS 45", 5, np.full(5, 2.0), _hs45, 1.0, lb=np.zeros(5), ub=np.arange(1.0, 6.0)),
        P("HS110", "HS 110", 10, np.full(10, 9.0), _hs110, -45.77846971, lb=np.full(10, 2.001),
          ub=np.full(10, 9.999)),
    ]


def success(f, problem, f0, rtol=1e-5, progress=1e-3):
    """Which published minimum f reached, if any: 'global', 'local' or ''.

    A minimum value f* counts as reached when f - f* <= rtol max(1, |f*|) and
    f - f* <= progress (f0 - f*), f0 the value at the start: the second rule
    keeps a start that is already close in absolute terms (a small f0) from
    counting as solved without progress.
    """
    if not np.isfinite(f):
        return ""
    for kind, target in [("global", problem.fstar)] + [("local", v) for v in problem.other_minima]:
        gap = f - target
        if abs(gap) <= rtol * max(1.0, abs(target)) and gap <= progress * max(f0 - target, 0.0):
            return kind
    return ""
