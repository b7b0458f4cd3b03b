"""What a solve costs through Python beyond the objective itself: the time per
evaluation spent outside ``fg`` (the solver's own work, the bridge, the
wrappers), for ``dezovuvavu.minimize`` and SciPy's L-BFGS-B on the same ``fg``.

    python bench/overhead_bench.py OUT.json [blocks]

Extended Rosenbrock at n = 2, 10 and 100 from (-1.2, 1, ...), both with 10
correction pairs, projected-gradient tolerance 1e-6 and relative-reduction
tolerance 100 machine epsilons. ``fg`` adds up the time spent inside it;
overhead = (wall time - time inside fg) / evaluations. One block is a run of
solves long enough to time (at least 0.2 s); the solvers alternate block by
block and the medians over the blocks are reported.
"""

import json
import os
import statistics
import sys
import time

import numpy as np
from scipy.optimize import minimize as scipy_minimize

import dezovuvavu

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from quickstart import rosenbrock  # noqa: E402

SIZES = (2, 10, 100)
TOLERANCES = {"maxcor": 10, "gtol": 1e-6, "ftol": 100 * np.finfo(float).eps}


class TimedRosenbrock:
    """The quick-start example's extended Rosenbrock, adding up the time spent inside it."""

    def __init__(self):
        self.inside = 0.0
        self.calls = 0

    def __call__(self, x):
        start = time.perf_counter()
        value = rosenbrock(x)
        self.inside += time.perf_counter() - start
        self.calls += 1
        return value


def ours(fg, x0):
    return dezovuvavu.minimize(fg, x0, jac=True, options=dict(TOLERANCES, safeguards=False))


def scipy(fg, x0):
    return scipy_minimize(fg, x0, jac=True, method="L-BFGS-B",
                          options=dict(TOLERANCES, maxiter=10000, maxfun=10**9))


def block(solve, x0, solves):
    """Overhead per evaluation over `solves` solves, and the evaluations of one."""
    fg = TimedRosenbrock()
    start = time.perf_counter()
    for _ in range(solves):
        result = solve(fg, x0)
    wall = time.perf_counter() - start
    assert result.success, result.message
    return (wall - fg.inside) / fg.calls, fg.calls // solves


def main():
    out = sys.argv[1]
    blocks = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    results = []
    for n in SIZES:
        x0 = np.tile([-1.2, 1.0], n // 2)
        solves = {}
        for name, solve in (("ours", ours), ("scipy", scipy)):
            per_solve = time.perf_counter()
            block(solve, x0, 3)
            per_solve = (time.perf_counter() - per_solve) / 3
            solves[name] = max(3, int(0.2 / per_solve))
        overhead = {"ours": [], "scipy": []}
        evaluations = {}
        for _ in range(blocks):
            for name, solve in (("ours", ours), ("scipy", scipy)):
                seconds, evaluations[name] = block(solve, x0, solves[name])
                overhead[name].append(seconds)
        row = {"n": n, "evaluations": evaluations,
               "overhead_us": {k: 1e6 * statistics.median(v) for k, v in overhead.items()}}
        row["ratio"] = row["overhead_us"]["ours"] / row["overhead_us"]["scipy"]
        results.append(row)
        print(f"n = {n}: overhead per evaluation ours {row['overhead_us']['ours']:.1f} us "
              f"({evaluations['ours']} ev), SciPy {row['overhead_us']['scipy']:.1f} us ({evaluations['scipy']} ev), "
              f"ratio {row['ratio']:.2f} (target <= 0.4)", file=sys.stderr)
    with open(out, "w") as f:
        json.dump({"blocks": blocks, "sizes": results}, f, indent=1)


if __name__ == "__main__":
    main()
