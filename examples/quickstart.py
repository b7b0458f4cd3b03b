"""Quick start: a bounded Rosenbrock problem and Hock-Schittkowski problem 71,
first through ``minimize``, then through the low-level ``Mivo`` interface."""

import numpy as np

from dezovuvavu import minimize
from dezovuvavu.pymivo import Mivo

STATUS = ["SOLVED", "SUBOPTIMAL", "UNBOUNDED", "INFEASIBLE", "NUM_ERROR", "INIT_POINT_ERROR", "CALLBACK_STOP"]


def rosenbrock(x):
    """Value and gradient of the extended Rosenbrock function."""
    t1 = x[1::2] - x[0::2] ** 2
    t2 = 1.0 - x[0::2]
    g = np.empty_like(x)
    g[0::2] = -400.0 * x[0::2] * t1 - 2.0 * t2
    g[1::2] = 200.0 * t1
    return float(100.0 * t1 @ t1 + t2 @ t2), g


# Hock-Schittkowski 71: minimise x1 x4 (x1 + x2 + x3) + x3
# subject to x1 x2 x3 x4 >= 25, x1^2 + x2^2 + x3^2 + x4^2 = 40, 1 <= x <= 5.
def hs71(x):
    f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]
    g = np.array([x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1, x[0] * (x[0] + x[1] + x[2])])
    return f, g


def hs71_constraints(x):
    return np.array([np.prod(x), x @ x])


def hs71_jtvp(x, v):
    # J(x)^T v with the rows grad(x1 x2 x3 x4) and grad(|x|^2) = 2x.
    return v[0] * np.prod(x) / x + v[1] * 2.0 * x


def with_minimize():
    # The unconstrained minimiser (1, 1, ...) lies outside the box: the first
    # variable of every pair ends on its upper bound 0.5.
    result = minimize(rosenbrock, [-1.2, 1.0] * 5, bounds=[(-2.0, 0.5), (-2.0, 2.0)] * 5)
    print("Bounded Rosenbrock, n = 10, x[0::2] <= 0.5  (expected f = 1.25)")
    print(f"  {result.message}")
    print(f"  status {result.status}, f = {result.fun:.10f}, iterations {result.nit}, evaluations {result.nfev}")
    print(f"  x = {np.array2string(result.x, precision=6)}")

    hs71_constraint = {"fun": hs71_constraints, "jtvp": hs71_jtvp, "lb": [25.0, 40.0], "ub": [np.inf, 40.0]}
    result = minimize(hs71, [1.0, 5.0, 5.0, 1.0], bounds=(1.0, 5.0), constraints=hs71_constraint,
                      options={"gtol": 1e-10, "ctol": 1e-9})
    print("Hock-Schittkowski 71  (published f = 17.0140173)")
    print(f"  {result.message}")
    print(f"  status {result.status}, f = {result.fun:.10f}, largest violation {result.maxcv:.1e}")
    print(f"  x = {np.array2string(result.x, precision=7)}, multipliers y = {np.array2string(result.y, precision=6)}")
    print(f"  outer iterations {result.nit}, inner iterations {result.ninner}, evaluations {result.nfev}")


def with_mivo():
    solver = Mivo()
    x, f, g, status, iterations, evaluations = solver.solve_unconstrained(
        rosenbrock, np.tile([-1.2, 1.0], 5), np.full(10, -2.0), np.tile([0.5, 2.0], 5),
        tol=1e-8, num_corr=10, maxiter=1000, verbose=False,
    )
    print("Bounded Rosenbrock:")
    print(f"  status {status} ({STATUS[status]}), f = {f:.10f}, |pg|_inf = {np.max(np.abs(g)):.1e}, "
          f"iterations {iterations}, evaluations {evaluations}")

    x, y, f, g, slack, status, outer, evaluations, inner = solver.solve_constrained(
        hs71, np.array([1.0, 5.0, 5.0, 1.0]), np.full(4, 1.0), np.full(4, 5.0), np.zeros(2),
        hs71_constraints, hs71_jtvp, np.array([25.0, 40.0]), np.array([np.inf, 40.0]),
        tol=1e-10, constraintsTol=1e-9, num_corr=10, maxiter=50, verbose=False,
    )
    print("Hock-Schittkowski 71:")
    print(f"  status {status} ({STATUS[status]}), f = {f:.10f}, slack {slack:.1e}, "
          f"outer iterations {outer}, inner iterations {inner}, evaluations {evaluations}")
    print(f"  x = {np.array2string(x, precision=7)}, y = {np.array2string(y, precision=6)}")


if __name__ == "__main__":
    print("== dezovuvavu.minimize ==")
    with_minimize()
    print("\n== dezovuvavu.pymivo.Mivo ==")
    with_mivo()
