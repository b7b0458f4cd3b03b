"""Bound-constrained problems solved by dezovuvavu and by SciPy's L-BFGS-B.

    python3 bench/bound_bench.py OUT.json [--quick]

Both solvers get the same fg, start and bounds, 10 correction pairs, the same
projected-gradient tolerance and the same relative-reduction tolerance
(SciPy's ftol = 100 * machine epsilon, our default factr of 100). Within one
process the two alternate (ours first on even repeats, SciPy first on odd
ones) and the medians of the wall times are kept; iterations and evaluations
are those of the first repeat (they do not change between repeats).
"""

import argparse
import gc
import os
import sys
import time

import numpy as np
from scipy.optimize import Bounds, minimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchutil import EPS, machine_facts, median, progress, write_json  # noqa: E402
from bound_problems import hs_bound, mgh_fixed, scalable_problems, success  # noqa: E402

from dezovuvavu import _solvers  # noqa: E402

PGTOL = 1e-6
CORRECTIONS = 10
FTOL = 100 * EPS
SIZES = [2, 100, 10_000, 1_000_000]
# Families left out above a size: the trigonometric function's gradient falls
# below any fixed projected-gradient tolerance at the start once n is large.
MAX_N = {"trigonometric": 100}


def repeats_for(n):
    return 7 if n <= 100 else (5 if n <= 10_000 else 2)


def maxiter_for(n):
    return 10_000 if n <= 10_000 else 2_000


class Counted:
    """fg with a call counter (the counts the solvers report are checked against it)."""

    def __init__(self, fg):
        self.fg = fg
        self.calls = 0

    def __call__(self, x):
        self.calls += 1
        return self.fg(x)


# Counts of trouble along the path, from the solver's summary.
NOTES = ("refreshes", "line_search_warnings", "skipped_updates")


def run_ours(problem, maxiter):
    """The native solve behind minimize, without minimize's argument handling; output=False: no messages."""
    fg = Counted(problem.fg)
    gc.collect()
    start = time.perf_counter()
    x, f, g, status, iterations, evaluations, summary = _solvers.solve_bounded(
        fg, problem.x0, problem.lb, problem.ub, PGTOL, CORRECTIONS, maxiter, False, None, False)
    seconds = time.perf_counter() - start
    result = {"f": float(f), "status": int(status), "iterations": int(iterations), "evaluations": int(evaluations),
              "calls": fg.calls, "seconds": seconds, "pg": float(np.max(np.abs(g))) if g.size else 0.0}
    result.update({key: summary[key] for key in NOTES})
    return result


def run_scipy(problem, maxiter):
    fg = Counted(problem.fg)
    bounds = Bounds(problem.lb, problem.ub) if problem.bounded else None
    options = {"maxcor": CORRECTIONS, "gtol": PGTOL, "ftol": FTOL, "maxiter": maxiter, "maxfun": 10**9}
    gc.collect()
    start = time.perf_counter()
    result = minimize(fg, problem.x0, jac=True, method="L-BFGS-B", bounds=bounds, options=options)
    seconds = time.perf_counter() - start
    return {"f": float(result.fun), "status": int(result.status), "iterations": int(result.nit),
            "evaluations": int(result.nfev), "calls": fg.calls, "seconds": seconds,
            "message": str(result.message)}


def instances(quick):
    fixed = [(p, "MGH") for p in mgh_fixed()] + [(p, "HS") for p in hs_bound()]
    scal = []
    for n in (SIZES[:2] if quick else SIZES):
        for p in scalable_problems(n):
            if n <= MAX_N.get(p.family, n):
                scal.append((p, "scalable"))
    return fixed + scal


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--quick", action="store_true", help="small sizes only, 2 repeats")
    args = parser.parse_args()
    # Trial steps overflow some objectives (Jennrich and Sampson's exponentials);
    # both solvers handle the non-finite values, and NumPy's warnings about them
    # would only clutter the progress lines.
    np.seterr(over="ignore", invalid="ignore")

    # Warm both paths once, so that first-call costs (imports, caches) are not timed.
    warm = mgh_fixed()[0]
    run_ours(warm, 100)
    run_scipy(warm, 100)

    rows = []
    started = time.perf_counter()
    for problem, group in instances(args.quick):
        f0 = float(problem.fg(np.clip(problem.x0, problem.lb, problem.ub))[0])
        repeats = 2 if args.quick else repeats_for(problem.n)
        maxiter = maxiter_for(problem.n)
        ours, scipy = [], []
        for r in range(repeats):
            order = [(ours, run_ours), (scipy, run_scipy)]
            if r % 2:
                order.reverse()
            for store, run in order:
                store.append(run(problem, maxiter))
        row = {"name": problem.name, "family": problem.family, "source": problem.source, "group": group,
               "n": problem.n, "bounded": problem.bounded, "fstar": problem.fstar, "f0": f0,
               "repeats": repeats, "maxiter": maxiter}
        for label, runs in (("ours", ours), ("scipy", scipy)):
            first = runs[0]
            result = dict(first)
            result["seconds"] = median([run["seconds"] for run in runs])
            result["seconds_all"] = [run["seconds"] for run in runs]
            result["success"] = success(first["f"], problem, f0)
            result["deterministic"] = all(run["evaluations"] == first["evaluations"] and run["f"] == first["f"]
                                          for run in runs)
            row[label] = result
        o, s = row["ours"], row["scipy"]
        if (o["evaluations"], o["iterations"], o["success"]) != (s["evaluations"], s["iterations"], s["success"]):
            row["ours"]["trace"] = {key: o[key] for key in NOTES}
        rows.append(row)
        o, s = row["ours"], row["scipy"]
        progress(f"  {problem.name:48s} ours {o['evaluations']:6d} ev {o['seconds'] * 1e3:10.2f} ms "
                       f"{o['success'] or '-':6s} | scipy {s['evaluations']:6d} ev {s['seconds'] * 1e3:10.2f} ms "
                       f"{s['success'] or '-':6s}")
    write_json(args.out, {"machine": machine_facts(), "settings": {
        "pgtol": PGTOL, "corrections": CORRECTIONS, "ftol": FTOL, "sizes": SIZES,
        "repeats": {str(n): repeats_for(n) for n in SIZES}, "maxiter": {str(n): maxiter_for(n) for n in SIZES}},
        "seconds": time.perf_counter() - started, "rows": rows})


if __name__ == "__main__":
    main()
