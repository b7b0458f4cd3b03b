"""Scaled variants of constrained benchmark problems.

A variant multiplies the objective by kf, each constraint c_i (with its
bounds) by kc_i and each variable by kx_j (the caller's variable is
u_j = kx_j x_j: start, bounds and solution move with it), the factors drawn
as 10^U(-4, 4) for the kind of scaling asked ("f", "c", "x" or "all"). The
optimal value becomes kf f*; the success rule stays that of the benchmark
(violation below 1e-6 and f within 1e-6 max(1, |f*|) of f*, or genuinely
below it, in the caller's units).
"""

import numpy as np

import kkt_generator

KINDS = ("f", "c", "x", "all")


class ScaledProblem:
    def __init__(self, base, kind, seed):
        rng = np.random.default_rng(seed)
        self.base, self.kind = base, kind
        self.kf = 10.0 ** rng.uniform(-4, 4) if kind in ("f", "all") else 1.0
        self.kc = 10.0 ** rng.uniform(-4, 4, base.m) if kind in ("c", "all") else np.ones(base.m)
        self.kx = 10.0 ** rng.uniform(-4, 4, base.n) if kind in ("x", "all") else np.ones(base.n)
        self.name = f"{base.name}-{kind}"
        self.n, self.m = base.n, base.m
        self.x0, self.lb, self.ub = self.kx * base.x0, self.kx * base.lb, self.kx * base.ub
        self.cl, self.cu = self.kc * base.cl, self.kc * base.cu
        self.fstar = self.kf * base.fstar

    def fg(self, u):
        f, g = self.base.fg(u / self.kx)
        return self.kf * f, self.kf * np.asarray(g) / self.kx

    def cons(self, u):
        return self.kc * self.base.cons(u / self.kx)

    def jac(self, u):
        return self.kc[:, None] * self.base.jac(u / self.kx) / self.kx[None, :]

    def violation(self, u):
        c = self.cons(u)
        parts = [self.lb - u, u - self.ub, self.cl - c, c - self.cu]
        return float(max(0.0, *(np.max(p) for p in parts if p.size)))


def hs_variants(problems):
    """Each problem once under every kind of scaling, the factors from its number."""
    return [ScaledProblem(p, kind, 1000 * p.number + k) for p in problems for k, kind in enumerate(KINDS)]


SETS = {
    "tune": kkt_generator.tuning_set,
    "held-out": kkt_generator.held_out_set,
}
