"""Constrained problems with a certified unique optimum, and scaled variants.

    problem(seed) -> GeneratedProblem

Each problem is built from a chosen KKT point: x*, the active set and the
multipliers first, the data second.

- f(x) = 1/2 x^T H x + g^T x + 1/4 sum_j q_j x_j^4 with H = B B^T / k + mu I
  (mu > 0) and q >= 0: strictly convex.
- Linear equalities A x = A x*; convex quadratic constraints
  c_i(x) = 1/2 |W_i (x - p_i)|^2, each an equality, an active upper bound
  (c_i(x*) = cu_i), or inactive (cu_i above c_i(x*)); linear inequalities,
  active at a lower or upper bound or inactive; variable bounds, some active
  at x*.
- Multipliers (sign convention L = f + y^T c, y_i > 0 at an upper bound,
  y_i < 0 at a lower one): any sign on linear equalities, y_i > 0 on every
  quadratic constraint that is an equality or active, zero on inactive ones;
  bound multipliers z_j > 0 at an active lower bound, z_j < 0 at an upper one.
- g is chosen last so that grad f(x*) + J(x*)^T y - z = 0.

Certificate: L(x) = f(x) + sum_i y_i (c_i(x) - b_i) (b_i the bound active at
x*) is strictly convex (f is, and every y_i c_i is convex: linear, or convex
with y_i > 0), and its gradient at x* is z, which points into the box at
each active bound. So for x in the box L(x) > L(x*) + z^T (x - x*) >= L(x*)
= f(x*) when x != x*. For a feasible x every
added term y_i (c_i(x) - b_i) is <= 0 (zero for equalities, c_i <= cu_i with
y_i > 0, c_i >= cl_i with y_i < 0), so f(x) >= L(x) > f(x*): x* is the
unique global minimum and f* = f(x*).

Scaled variants multiply f by kf, each c_i (and its bounds) by kc_i, and each
variable by kx_j (x_j = u_j / kx_j: start, bounds and optimum scaled with
it); the factors are 10^U(-4, 4). The kind of scaling: "none", "f", "c",
"x" or "all". The optimum moves with the scaling (u* = kx x*, f* = kf f(x*)).

Seeds: the tuning set is seeds 0..TUNE-1, the held-out set HELD_OUT_BASE +
0..TUNE-1. Problem n ranges over 5..200 log-uniformly.
"""

from dataclasses import dataclass

import numpy as np

KINDS = ("none", "f", "c", "x", "all")
TUNE = 40
HELD_OUT_BASE = 10000


@dataclass
class GeneratedProblem:
    name: str
    n: int
    m: int
    x0: np.ndarray
    lb: np.ndarray
    ub: np.ndarray
    cl: np.ndarray
    cu: np.ndarray
    xstar: np.ndarray
    fstar: float
    kind: str
    # data of the unscaled problem
    H: np.ndarray
    g: np.ndarray
    q: np.ndarray
    A: np.ndarray      # linear rows (equalities and inequalities)
    P: np.ndarray      # centres p_i of the quadratic constraints
    W: np.ndarray      # their weight matrices W_i (stacked)
    kf: float
    kc: np.ndarray
    kx: np.ndarray

    # The problem in the caller's variables u = kx x.
    def fg(self, u):
        x = u / self.kx
        Hx = self.H @ x
        f = 0.5 * x @ Hx + self.g @ x + 0.25 * self.q @ x**4
        grad = Hx + self.g + self.q * x**3
        return float(self.kf * f), self.kf * grad / self.kx

    def _raw(self, x):
        linear = self.A @ x
        r = np.einsum("kij,kj->ki", self.W, x[None, :] - self.P)
        return np.concatenate([linear, 0.5 * np.sum(r * r, axis=1)])

    def cons(self, u):
        return self.kc * self._raw(u / self.kx)

    def jac(self, u):
        x = u / self.kx
        r = np.einsum("kij,kj->ki", self.W, x[None, :] - self.P)
        quad = np.einsum("kij,ki->kj", self.W, r)
        J = np.vstack([self.A, quad])
        return self.kc[:, None] * J / self.kx[None, :]

    def cjprod(self, u, v):
        return self.jac(u).T @ v

    def violation(self, u, c=None):
        c = self.cons(u) if c is None else c
        parts = [self.lb - u, u - self.ub, self.cl - c, c - self.cu]
        return float(max(0.0, *(np.max(p) for p in parts if p.size)))


def problem(seed, kind=None):
    rng = np.random.default_rng(seed)
    kind = KINDS[seed % len(KINDS)] if kind is None else kind
    n = int(np.round(np.exp(rng.uniform(np.log(5), np.log(200)))))
    xstar = rng.normal(size=n)
    # Objective: H = B B^T / k + mu I, quartic weights on half the variables.
    k = max(2, n // 2)
    B = rng.normal(size=(n, k))
    H = B @ B.T / k + rng.uniform(0.05, 1.0) * np.eye(n)
    q = np.where(rng.random(n) < 0.5, rng.uniform(0.0, 1.0, n), 0.0)
    # Active bounds on about a fifth of the variables, inactive ones on another fifth.
    lb, ub = np.full(n, -np.inf), np.full(n, np.inf)
    z = np.zeros(n)
    roles = rng.random(n)
    for j in range(n):
        if roles[j] < 0.1:
            lb[j] = xstar[j]
            z[j] = rng.uniform(0.5, 2.0)
            ub[j] = xstar[j] + rng.uniform(1.0, 3.0) if rng.random() < 0.5 else np.inf
        elif roles[j] < 0.2:
            ub[j] = xstar[j]
            z[j] = -rng.uniform(0.5, 2.0)
        elif roles[j] < 0.4:
            lb[j] = xstar[j] - rng.uniform(0.5, 2.0)
            ub[j] = xstar[j] + rng.uniform(0.5, 2.0)
    active_bounds = int(np.count_nonzero(z))
    # Constraints: at most n - active_bounds - 1 active ones, so that their
    # gradients and the active bounds are independent (generically).
    room = max(1, n - active_bounds - 1)
    n_eq = int(rng.integers(1, max(2, room // 4) + 1))
    n_lin = int(rng.integers(1, max(2, n // 4) + 1))
    n_quad = int(rng.integers(1, max(2, min(10, n // 3)) + 1))
    A = rng.normal(size=(n_eq + n_lin, n)) / np.sqrt(n)
    P = xstar[None, :] + rng.normal(size=(n_quad, n))
    W = rng.normal(size=(n_quad, n, n)) / np.sqrt(n)
    m = n_eq + n_lin + n_quad
    cl, cu, y = np.full(m, -np.inf), np.full(m, np.inf), np.zeros(m)
    budget = room - n_eq
    c_star_lin = A @ xstar
    for i in range(m):
        if i < n_eq:
            cl[i] = cu[i] = c_star_lin[i]
            y[i] = rng.choice((-1.0, 1.0)) * rng.uniform(0.5, 2.0)
            continue
        active = budget > 0 and rng.random() < 0.5
        if i < n_eq + n_lin:
            value = c_star_lin[i]
            if active:
                budget -= 1
                if rng.random() < 0.5:
                    cl[i] = value
                    y[i] = -rng.uniform(0.5, 2.0)
                    if rng.random() < 0.5:
                        cu[i] = value + rng.uniform(0.5, 2.0)
                else:
                    cu[i] = value
                    y[i] = rng.uniform(0.5, 2.0)
            else:
                cl[i] = value - rng.uniform(0.2, 1.0)
                if rng.random() < 0.5:
                    cu[i] = value + rng.uniform(0.2, 1.0)
        else:
            r = W[i - n_eq - n_lin] @ (xstar - P[i - n_eq - n_lin])
            value = 0.5 * r @ r
            if active:
                budget -= 1
                cu[i] = value
                y[i] = rng.uniform(0.5, 2.0)
                if rng.random() < 0.3:
                    cl[i] = value  # a convex equality with y > 0
            else:
                cu[i] = value * rng.uniform(1.2, 2.0) + 0.1
    # Linear term from stationarity: H x* + g + q x*^3 + J^T y - z = 0.
    r = np.einsum("kij,kj->ki", W, xstar[None, :] - P)
    J = np.vstack([A, np.einsum("kij,ki->kj", W, r)])
    g = -(H @ xstar + q * xstar**3 + J.T @ y - z)
    fstar = float(0.5 * xstar @ H @ xstar + g @ xstar + 0.25 * q @ xstar**4)
    # A start near the solution but not at it, and never on zero.
    x0 = xstar + rng.normal(size=n) * np.maximum(1.0, np.abs(xstar))
    x0 = np.where(x0 == 0.0, 0.5, x0)
    # The scaling factors.
    def factors(size, on):
        return 10.0 ** rng.uniform(-4, 4, size) if on else np.ones(size)
    kf = float(factors(1, kind in ("f", "all"))[0])
    kc = factors(m, kind in ("c", "all"))
    kx = factors(n, kind in ("x", "all"))
    return GeneratedProblem(
        name=f"gen{seed}-{kind}", n=n, m=m, x0=kx * x0, lb=kx * lb, ub=kx * ub, cl=kc * cl, cu=kc * cu,
        xstar=kx * xstar, fstar=kf * fstar, kind=kind, H=H, g=g, q=q, A=A, P=P, W=W, kf=kf, kc=kc, kx=kx)


def tuning_set(count=TUNE):
    return [problem(seed) for seed in range(count)]


def held_out_set(count=TUNE):
    return [problem(HELD_OUT_BASE + seed) for seed in range(count)]
