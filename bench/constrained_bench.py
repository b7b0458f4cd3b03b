"""Constrained problems: dezovuvavu's augmented Lagrangian against SciPy's SLSQP
and trust-constr.

    python3 bench/constrained_bench.py OUT.json [--quick]

1. Hock–Schittkowski problems (hs_problems.py): success means f within 1e-6
   max(1, |f*|) of the published optimum and a violation (constraints and
   bounds) below 1e-6. Evaluations of the objective (value and gradient), of
   the constraints and of the Jacobian (J for SciPy, a product J^T v for us)
   are counted by wrappers around the same callables. The three solvers
   alternate in one process; times are medians of the repeats. For each
   problem we miss, the summary of our solve tells why.
2. The matrix-free problem of matrix_free.py at n = 20000, m = 2000: each
   solver runs in its own process under a time limit and a 10 GB address-space
   limit, and we report how far it got.
"""

import argparse
import gc
import os
import resource
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
from scipy.optimize import Bounds, NonlinearConstraint, minimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchutil import machine_facts, median, progress, write_json  # noqa: E402
from hs_problems import problems  # noqa: E402

from dezovuvavu import _solvers  # noqa: E402

OURS = {"tol": 1e-8, "constraintsTol": 1e-8, "num_corr": 10, "maxiter": 50}
SLSQP = {"ftol": 1e-10, "maxiter": 1000}
TRUST = {"gtol": 1e-10, "xtol": 1e-12, "maxiter": 5000}
REPEATS = 3
MATRIX_FREE = {"n": 20000, "m": 2000, "seconds": 40.0, "memory_GB": 10}
MATRIX_FREE_LARGE = {"n": 100000, "m": 10000}


class Counter:
    def __init__(self, problem):
        self.p = problem
        self.f = self.c = self.j = 0

    def fg(self, x):
        self.f += 1
        return self.p.fg(x)

    def cons(self, x):
        self.c += 1
        return self.p.cons(x)

    def jac(self, x):
        self.j += 1
        return self.p.jac(x)

    def cjprod(self, x, v):
        self.j += 1
        return self.p.jac(x).T @ v


def success(problem, f, x):
    return bool(np.isfinite(f) and abs(f - problem.fstar) <= 1e-6 * max(1.0, abs(problem.fstar))
                and problem.violation(x) <= 1e-6)


def run_ours(problem):
    """The native solve behind minimize; output=False: no messages."""
    k = Counter(problem)
    gc.collect()
    start = time.perf_counter()
    x, y, f, g, slack, status, outer, evaluations, inner, summary = _solvers.solve_general(
        k.fg, problem.x0, problem.lb, problem.ub, np.zeros(problem.m), k.cons, k.cjprod, problem.cl, problem.cu,
        OURS["tol"], OURS["constraintsTol"], OURS["num_corr"], OURS["maxiter"], False, None, False)
    seconds = time.perf_counter() - start
    f = float(problem.fg(x)[0])
    return {"f": f, "violation": problem.violation(x), "status": int(status), "outer": int(outer),
            "inner": int(inner), "fevals": k.f, "cevals": k.c, "jevals": k.j, "seconds": seconds,
            "success": success(problem, f, x), "summary": summary}


def run_scipy(problem, method):
    k = Counter(problem)
    constraint = NonlinearConstraint(k.cons, problem.cl, problem.cu, jac=k.jac)
    bounds = Bounds(problem.lb, problem.ub)
    options = SLSQP if method == "SLSQP" else TRUST
    gc.collect()
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = minimize(k.fg, problem.x0, jac=True, method=method, bounds=bounds, constraints=[constraint],
                          options=options)
    seconds = time.perf_counter() - start
    f = float(problem.fg(result.x)[0])
    return {"f": f, "violation": problem.violation(result.x), "status": int(result.status),
            "iterations": int(getattr(result, "nit", 0)), "fevals": k.f, "cevals": k.c, "jevals": k.j,
            "seconds": seconds, "success": success(problem, f, result.x), "message": str(result.message)}


def diagnose(problem, result):
    """Why our solve missed: the test that ended it, from its summary, and the state it ended in."""
    s = result["summary"]
    facts = (f"last outer iteration {s['outer_iterations']}, penalty {s['penalty']:g}; last inner solve: "
             f"{s['inner_message']} ({s['line_search_warnings']} line-search warnings, {s['refreshes']} refreshes, "
             f"{s['skipped_updates']} skipped updates)")
    if result["status"] == 0 and result["violation"] <= 1e-6:
        reason = ("local solution or other KKT point (feasible, f above the published optimum)"
                  if result["f"] > problem.fstar else "published optimum missed within 1e-6")
    elif s["message"].startswith("converged"):
        # The outer test was met, but the status is that of the last inner solve.
        reason = f"{s['message']}, but the last inner solve did not converge"
    else:
        reason = s["message"]
    return reason, facts


def hock_schittkowski(quick):
    rows = []
    solvers = [("ours", run_ours), ("SLSQP", lambda p: run_scipy(p, "SLSQP")),
               ("trust-constr", lambda p: run_scipy(p, "trust-constr"))]
    for problem in problems():
        runs = {name: [] for name, _ in solvers}
        for r in range(1 if quick else REPEATS):
            order = solvers[r % 3:] + solvers[: r % 3]
            for name, run in order:
                runs[name].append(run(problem))
        row = {"name": problem.name, "n": problem.n, "m": problem.m, "fstar": problem.fstar}
        for name, results in runs.items():
            result = dict(results[0])
            result["seconds"] = median([res["seconds"] for res in results])
            row[name] = result
        if not row["ours"]["success"]:
            row["ours"]["reason"], row["ours"]["trace"] = diagnose(problem, row["ours"])
        rows.append(row)
        progress("  " + f"{problem.name:6s}" + " | ".join(
            f"{name} {'ok  ' if row[name]['success'] else 'miss'} {row[name]['fevals']:5d} ev "
            f"{row[name]['seconds'] * 1e3:8.2f} ms" for name, _ in solvers))
    return rows


def limit_memory():
    limit = MATRIX_FREE["memory_GB"] * 2**30
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def matrix_free(quick):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "matrix_free.py")
    seconds = 5.0 if quick else MATRIX_FREE["seconds"]
    cases = [("ours", MATRIX_FREE["n"], MATRIX_FREE["m"]), ("SLSQP", MATRIX_FREE["n"], MATRIX_FREE["m"]),
             ("trust-constr", MATRIX_FREE["n"], MATRIX_FREE["m"]),
             ("trust-constr-hess", MATRIX_FREE["n"], MATRIX_FREE["m"]),
             ("ours", MATRIX_FREE_LARGE["n"], MATRIX_FREE_LARGE["m"])]
    sys.path.insert(0, os.path.dirname(script))
    from matrix_free import MatrixFree

    fstars = {}
    results = []
    for solver, n, m in cases:
        if (n, m) not in fstars:
            fstars[(n, m)] = MatrixFree(n, m).fstar
        fstar = fstars[(n, m)]
        with tempfile.NamedTemporaryFile(mode="r", suffix=".txt") as progress_file:
            start = time.perf_counter()
            try:
                command = [sys.executable, script, solver, str(n), str(m), str(seconds), progress_file.name]
                proc = subprocess.run(command, capture_output=True, text=True, timeout=seconds,
                                      preexec_fn=limit_memory, check=False)
                finished = True
                error = proc.stderr.strip().splitlines()[-1] if proc.returncode else ""
                error = error.replace("numpy._core._exceptions._ArrayMemoryError", "MemoryError")
            except subprocess.TimeoutExpired:
                finished = False
                error = ""
            wall = time.perf_counter() - start
            lines = progress_file.read().splitlines()
        points = []
        done = ""
        setup = None
        for line in lines:
            if line.startswith("DONE"):
                done = line[5:]
            elif line.startswith("SETUP"):
                setup = float(line.split()[1])
            else:
                t, f, v = line.split()
                points.append((float(t), float(f), float(v)))
        last = points[-1] if points else (float("nan"),) * 3
        result = {"solver": solver, "n": n, "m": m, "limit": seconds, "finished": finished and not error,
                  "wall": wall, "error": error, "done": done, "setup": setup, "iterates": len(points),
                  "last_t": last[0], "f": last[1], "violation": last[2], "fstar": fstar,
                  "rel_error": abs(last[1] - fstar) / abs(fstar), "history": points[:: max(1, len(points) // 200)]}
        results.append(result)
        progress(f"  matrix-free n={n} m={m} {solver:18s} finished={result['finished']} "
                       f"t={last[0]:.2f}s rel.err={result['rel_error']:.1e} viol={last[2]:.1e} {error[:60]}")
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    warm = problems()[0]
    run_ours(warm)
    run_scipy(warm, "SLSQP")
    run_scipy(warm, "trust-constr")
    started = time.perf_counter()
    hs = hock_schittkowski(args.quick)
    mf = matrix_free(args.quick)
    write_json(args.out, {"machine": machine_facts(),
                          "settings": {"ours": OURS, "SLSQP": SLSQP, "trust-constr": TRUST, "repeats": REPEATS,
                                       "matrix_free": MATRIX_FREE, "matrix_free_large": MATRIX_FREE_LARGE},
                          "seconds": time.perf_counter() - started, "hs": hs, "matrix_free": mf})


if __name__ == "__main__":
    main()
