"""A large constrained problem whose Jacobian is dense but cheap to apply.

    minimise   f(x) = sum_i 1/2 (x_i - a_i)^2 + 1/4 x_i^4
    subject to c(x) = P C phi(x) = b,    0 <= x <= 1,   phi(x) = x + 0.1 x^3,

with C the orthonormal DCT-II of length n and P the selection of m of its
rows. J(x) = P C diag(phi'(x)) has m n nonzeros, yet J^T v costs one inverse
DCT: O(n log n). The data come from a chosen KKT point: x* inside the box,
multipliers y* of size 0.1, b = c(x*) and a = x* + x*^3 - J(x*)^T y*, so that
grad f(x*) = J(x*)^T y*. Since f is strongly convex and the constraint
curvature small, x* is the minimiser, with value f* = f(x*).

    python3 bench/matrix_free.py SOLVER N M SECONDS PROGRESS_FILE

runs one solver (ours, SLSQP, trust-constr) and appends "seconds f violation"
to PROGRESS_FILE at every iterate it sees; the caller stops it at the deadline.
"""

import os
import sys
import time

import numpy as np
from scipy.fft import dct, idct

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kkt_objective import QuarticObjective  # noqa: E402


class MatrixFree(QuarticObjective):
    def __init__(self, n, m, seed=1):
        rng = np.random.default_rng(seed)
        self.n, self.m = n, m
        self.rows = np.sort(rng.choice(n, size=m, replace=False))
        self.xstar = rng.uniform(0.2, 0.8, size=n)
        self.ystar = 0.1 * rng.standard_normal(m)
        self.b = self._c(self.xstar)
        self.a = 0.0
        self.a = self.xstar + self.xstar**3 - self.cjprod(self.xstar, self.ystar)
        self.fstar = self.f(self.xstar)
        self.x0 = np.full(n, 0.5)
        self.lb = np.zeros(n)
        self.ub = np.ones(n)
        self.cl = self.b.copy()
        self.cu = self.b.copy()

    def _c(self, x):
        return dct(x + 0.1 * x**3, norm="ortho")[self.rows]

    def c(self, x):
        return self._c(x)

    def cjprod(self, x, v):
        full = np.zeros(self.n)
        full[self.rows] = v
        return (1.0 + 0.3 * x * x) * idct(full, norm="ortho")

    def dense_rows(self):
        """P C as a dense m x n matrix (for the solvers that need J itself)."""
        k = self.rows[:, None].astype(float)
        j = np.arange(self.n)[None, :]
        scale = np.where(self.rows == 0, np.sqrt(1.0 / self.n), np.sqrt(2.0 / self.n))[:, None]
        return scale * np.cos(np.pi * k * (2 * j + 1) / (2 * self.n))

    def violation(self, x):
        return float(np.max(np.abs(self.c(x) - self.b)))


def run(solver, n, m, limit, progress_path):
    problem = MatrixFree(n, m)
    out = open(progress_path, "a", buffering=1)
    start = time.perf_counter()

    def record(f, violation):
        out.write(f"{time.perf_counter() - start:.6f} {f:.17g} {violation:.6e}\n")

    if solver == "ours":
        from dezovuvavu.pymivo import Mivo

        last = {"f": problem.f(problem.x0)}

        def fg(x):
            value, grad = problem.fg(x)
            last["f"] = value
            return value, grad

        def c(x):
            values = problem.c(x)
            record(last["f"], float(np.max(np.abs(values - problem.b))))
            return values

        record(problem.f(problem.x0), problem.violation(problem.x0))
        x, y, f, g, slack, status, outer, evaluations, inner = Mivo().solve_constrained(
            fg, problem.x0, problem.lb, problem.ub, np.zeros(m), c, problem.cjprod, problem.cl, problem.cu,
            tol=1e-6, constraintsTol=1e-7, num_corr=10, maxiter=50, verbose=False)
        record(problem.f(x), problem.violation(x))
        out.write(f"DONE status={status} outer={outer} evaluations={evaluations} inner={inner}\n")
        return

    from scipy.optimize import Bounds, NonlinearConstraint, minimize

    record(problem.f(problem.x0), problem.violation(problem.x0))
    A = problem.dense_rows()
    out.write(f"SETUP {time.perf_counter() - start:.3f}\n")

    def jac(x):
        return A * (1.0 + 0.3 * x * x)[None, :]

    constraint = NonlinearConstraint(problem.c, problem.cl, problem.cu, jac=jac)
    bounds = Bounds(problem.lb, problem.ub)
    if solver == "SLSQP":
        def callback(xk):
            record(problem.f(xk), problem.violation(xk))

        result = minimize(problem.fg, problem.x0, jac=True, method="SLSQP", bounds=bounds, constraints=[constraint],
                          callback=callback, options={"ftol": 1e-12, "maxiter": 1000})
    else:
        def callback(xk, state):
            record(float(state.fun), float(state.constr_violation))

        hess = None
        if solver == "trust-constr-hess":
            # The most favourable setting: exact second derivatives (both diagonal,
            # more than the other solvers get) and no bounds, which are inactive
            # at x* but would add a dense n x n Jacobian block for the bounds.
            from scipy.sparse import diags

            bounds = None

            hess = lambda x: diags(1.0 + 3.0 * x * x)  # noqa: E731
            constraint = NonlinearConstraint(problem.c, problem.cl, problem.cu, jac=jac,
                                             hess=lambda x, v: diags(0.6 * x * (A.T @ v)))
        result = minimize(problem.fg, problem.x0, jac=True, hess=hess, method="trust-constr", bounds=bounds,
                          constraints=[constraint], callback=callback,
                          options={"gtol": 1e-8, "xtol": 1e-12, "maxiter": 10000})
    record(problem.f(result.x), problem.violation(result.x))
    out.write(f"DONE status={result.status} message={str(result.message).replace(' ', '_')}\n")


if __name__ == "__main__":
    run(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5])
    sys.stdout.flush()
    os._exit(0)
