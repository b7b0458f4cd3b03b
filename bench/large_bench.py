"""minimize against SciPy's L-BFGS-B at n = 1e6: wall time per evaluation,
the objective included, on the same ``fg``.

    python bench/large_bench.py OUT.json [n] [iterations] [repeats]

Extended Rosenbrock from (-1.2, 1, ...), without bounds and with every third
variable boxed in [-0.5, 0.8], 10 correction pairs, a fixed number of
iterations (tolerances 0, so no other test stops either solver). minimize runs
with its default options (threads: the available cores, at most 4). The
solvers alternate repeat by repeat; medians are reported, and the time inside
fg, the same for both, is reported beside them.

Targets: time per evaluation <= 0.5 x SciPy's; the solver's own time per
iteration (fg excluded) <= 1.3 x the memory floor, one read of the stored
corrections S and Y (two n x m arrays, summed by NumPy on one thread) timed in
the same run, between the solves. An iteration reads S and Y at least twice
(the products with the new gradient, then the step), so the ratio to two reads
is printed beside it.
"""

import json
import statistics
import sys
import time

import numpy as np
from scipy.optimize import minimize as scipy_minimize

import dezovuvavu


def rosenbrock(x):
    t1 = x[1::2] - x[0::2] ** 2
    t2 = 1.0 - x[0::2]
    g = np.empty_like(x)
    g[0::2] = -400.0 * x[0::2] * t1 - 2.0 * t2
    g[1::2] = 200.0 * t1
    return float(100.0 * t1 @ t1 + t2 @ t2), g


class Timed:
    def __init__(self):
        self.inside = 0.0
        self.calls = 0

    def __call__(self, x):
        start = time.perf_counter()
        value = rosenbrock(x)
        self.inside += time.perf_counter() - start
        self.calls += 1
        return value


def run(solver, n, iterations, bounded):
    x0 = np.tile([-1.2, 1.0], n // 2)
    bounds = None
    if bounded:
        boxed = np.arange(n) % 3 == 0
        bounds = (np.where(boxed, -0.5, -np.inf), np.where(boxed, 0.8, np.inf))
    fg = Timed()
    options = {"maxcor": 10, "maxiter": iterations, "gtol": 0.0, "ftol": 0.0}
    start = time.perf_counter()
    if solver == "ours":
        result = dezovuvavu.minimize(fg, x0, jac=True, bounds=bounds, options=options)
    else:
        lb, ub = bounds if bounded else (None, None)
        scipy_bounds = None if not bounded else list(zip(np.where(np.isinf(lb), None, lb),
                                                         np.where(np.isinf(ub), None, ub)))
        result = scipy_minimize(fg, x0, jac=True, method="L-BFGS-B", bounds=scipy_bounds,
                                options=dict(options, maxfun=10**9))
    wall = time.perf_counter() - start
    return {"seconds_per_evaluation": wall / fg.calls, "fg_seconds_per_evaluation": fg.inside / fg.calls,
            "solver_seconds_per_iteration": (wall - fg.inside) / max(int(result.nit), 1), "evaluations": fg.calls, "iterations": int(result.nit), "fun": float(result.fun)}


def floor_seconds(n, m, repeats):
    """Median time of one read of two n x m arrays (S and Y), every entry summed."""
    S = np.full((m, n), 0.5)
    Y = np.full((m, n), 0.25)
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        S.sum()
        Y.sum()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    iterations = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    m = 10
    rows = []
    floors = []
    for bounded in (False, True):
        runs = {"ours": [], "scipy": []}
        for _ in range(repeats):
            for solver in runs:
                runs[solver].append(run(solver, n, iterations, bounded))
            floors.append(floor_seconds(n, m, 3))
        row = {"bounds": bounded, "n": n, "iterations": iterations}
        for solver, results in runs.items():
            row[solver] = {key: statistics.median(r[key] for r in results)
                           for key in ("seconds_per_evaluation", "fg_seconds_per_evaluation", "evaluations",
                                       "solver_seconds_per_iteration")}
        row["ratio"] = row["ours"]["seconds_per_evaluation"] / row["scipy"]["seconds_per_evaluation"]
        rows.append(row)
    floor = statistics.median(floors)
    for row in rows:
        row["floor_ratio"] = row["ours"]["solver_seconds_per_iteration"] / floor
        row["two_reads_ratio"] = row["floor_ratio"] / 2
        print(f"n = {n}, {'bounds' if row['bounds'] else 'no bounds'}: ours "
              f"{1e3 * row['ours']['seconds_per_evaluation']:.1f} ms per evaluation, SciPy "
              f"{1e3 * row['scipy']['seconds_per_evaluation']:.1f} ms (fg {1e3 * row['ours']['fg_seconds_per_evaluation']:.1f}"
              f" ms): ratio {row['ratio']:.2f} (target <= 0.5); solver time per iteration ours "
              f"{1e3 * row['ours']['solver_seconds_per_iteration']:.1f} ms, SciPy "
              f"{1e3 * row['scipy']['solver_seconds_per_iteration']:.1f} ms, {row['floor_ratio']:.2f} x the floor "
              f"{1e3 * floor:.1f} ms (target <= 1.3), {row['two_reads_ratio']:.2f} x two reads (the least an "
              "iteration reads: the products with the new gradient, then the step)", file=sys.stderr)
    with open(out, "w") as f:
        json.dump({"repeats": repeats, "m": m, "floor_seconds": floor, "targets": {"ratio": 0.5, "floor_ratio": 1.3},
                   "rows": rows}, f, indent=1)


if __name__ == "__main__":
    main()
