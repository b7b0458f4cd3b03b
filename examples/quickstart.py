"""Quick start: a bounded Rosenbrock problem and Hock-Schittkowski problem 71."""

import numpy as np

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


def bounded_rosenbrock(solver):
    # The unconstrained minimiser (1, 1, ...) lies outside the box: the first
    # variable of every pair ends on its upper bound 0.5.
    n = 10
    x0 = np.tile([-1.2, 1.0], n // 2)
    lb = np.full(n, -2.0)
    ub = np.tile([0.5, 2.0], n // 2)
    x, f, g, status, iterations, evaluations = solver.solve_unconstrained(
        rosenbrock, x0, lb, ub, tol=1e-8, num_corr=10, maxiter=1000, verbose=False
    )
    print("Bounded Rosenbrock, n = 10, x[0::2] <= 0.5")
    print(f"  status      {status} ({STATUS[status]})")
    print(f"  f           {f:.10f}   (expected 1.25 = 5 * 0.25)")
    print(f"  x           {np.array2string(x, precision=6)}")
    print(f"  |pg|_inf    {np.max(np.abs(g)):.2e}")
    print(f"  iterations  {iterations}, evaluations {evaluations}")


def hs71(solver):
    # minimise x1 x4 (x1 + x2 + x3) + x3
    # subject to x1 x2 x3 x4 >= 25, x1^2 + x2^2 + x3^2 + x4^2 = 40, 1 <= x <= 5
    def fg(x):
        f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]
        g = np.array([x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1, x[0] * (x[0] + x[1] + x[2])])
        return f, g

    def c(x):
        return np.array([np.prod(x), x @ x])

    def cjprod(x, v):
        # J(x)^T v with the rows grad(x1 x2 x3 x4) and grad(|x|^2) = 2x.
        product = np.prod(x)
        return v[0] * product / x + v[1] * 2.0 * x

    x0 = np.array([1.0, 5.0, 5.0, 1.0])
    lb = np.full(4, 1.0)
    ub = np.full(4, 5.0)
    y0 = np.zeros(2)
    cl = np.array([25.0, 40.0])
    cu = np.array([np.inf, 40.0])
    x, y, f, g, slack, status, outer, evaluations, inner = solver.solve_constrained(
        fg, x0, lb, ub, y0, c, cjprod, cl, cu, tol=1e-10, constraintsTol=1e-9, num_corr=10, maxiter=50, verbose=False
    )
    values = c(x)
    violation = max(cl[0] - values[0], abs(values[1] - cl[1]), 0.0)
    print("Hock-Schittkowski 71")
    print(f"  status      {status} ({STATUS[status]})")
    print(f"  f           {f:.10f}   (published 17.0140173)")
    print(f"  x           {np.array2string(x, precision=7)}")
    print(f"  y           {np.array2string(y, precision=6)}   slack {slack:.1e}")
    print(f"  violation   {violation:.1e}")
    print(f"  outer iterations {outer}, inner iterations {inner}, evaluations {evaluations}")


if __name__ == "__main__":
    solver = Mivo()
    bounded_rosenbrock(solver)
    print()
    hs71(solver)
