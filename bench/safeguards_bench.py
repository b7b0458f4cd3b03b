"""What minimize's safeguards change, measured against SciPy's L-BFGS-B.

    python3 bench/safeguards_bench.py OUT.json [--quick]

Three solvers, alternating within one process: ``minimize`` with its defaults
("ours": safeguards on), ``minimize`` with ``safeguards=False`` ("plain") and
SciPy's ``minimize(method='L-BFGS-B', jac=True)``. The safeguards are two: a
line search that ends in a MINPACK warning keeps a trial that lowered f
instead of failing the iteration, and the test that skips a quasi-Newton
update compares s'y with eps (-g's), the slope of the step, which rescaling f
leaves unchanged, rather than with eps y'y, which grows like the square of
f's scale while s'y grows like the scale.

1. Random starts on two multimodal, bounded functions. An "early stop" is a
   solve that ends after at most one iteration while the projected gradient
   is still above 1 in max-norm: the solver gave up on a point that is
   plainly not stationary. Along the first search direction f crosses many
   ripples; the trials hop between them, the interval of uncertainty falls
   below xtol before any trial meets the curvature condition and the search
   ends in a warning, although its trials have lowered f. Without the first
   safeguard that ends the solve at the start.
2. Jennrich and Sampson (MGH 6) from its standard start, where the same
   warning strikes in the second iteration.
3. f = c |x - 1|^2 for scales c up to 1e30 from x = -1: y = 2 c s, so
   s'y > eps y'y reads 2 c > 4 eps c^2 and fails for every step once
   c > 1 / (2 eps) = 2.3e15; the plain variant then never stores a
   correction pair and its steepest-descent steps of unit length overshoot
   by a factor of about c.
4. The bound-constrained set of bound_bench.py (up to n = 1e4) through
   ``minimize`` with the settings of that benchmark, judged by its rule.
5. The augmented-Lagrangian loop's safeguards one at a time, on problems they
   were not tuned on: the literature set (literature_problems.py), the
   held-out generated problems (kkt_generator.py, seeds from 10000) and the
   literature set with f, c and x all scaled (scaled_problems.py).
   ``minimize`` runs with all of them, with each one left out in turn, and
   with safeguards=False; each problem is judged by constrained_bench.py's
   rule (solved, missed, or a false success: success claimed at a point the
   rule rejects) under the same evaluation budget. A safeguard earns its
   place where leaving it out loses problems; "lost" lists the problems that
   the plain solver solves and the configuration does not.
"""

import argparse
import os
import sys
import time

import numpy as np
from scipy.optimize import Bounds
from scipy.optimize import minimize as scipy_minimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchutil import machine_facts, median, progress, write_json  # noqa: E402
from bound_bench import CORRECTIONS, FTOL, PGTOL, Counted, instances, maxiter_for, run_scipy  # noqa: E402
from bound_problems import mgh_fixed, success  # noqa: E402

from dezovuvavu import minimize  # noqa: E402

SOLVERS = ("ours", "plain", "scipy")
EARLY_ITERATIONS = 1  # a solve that ends at this iteration or before ...
EARLY_PG = 1.0  # ... with the projected gradient still above this stopped early
STATIONARY_PG = 1e-5  # a solve that ends with the projected gradient at most this is at a local minimum
SCALES = [1.0, 1e10, 1e20, 1e30]
QUADRATIC_SIZES = [1, 5]
QUADRATIC_START = -1.0
MAX_BOUND_N = 10_000  # the n = 1e6 problems take minutes per solver
NOTES = ("line_search_warnings", "skipped_updates", "refreshes")


def cosine_valley(x):
    """cos(14.5 x0 - 0.3) + (x1 + 0.2) x1 + (x0 + 0.2) x0: a bowl with a ripple
    of period 0.43 along x0 whose slope (up to 14.5) dwarfs the bowl's."""
    t = 14.5 * x[0] - 0.3
    f = np.cos(t) + (x[1] + 0.2) * x[1] + (x[0] + 0.2) * x[0]
    return float(f), np.array([-14.5 * np.sin(t) + 2.0 * x[0] + 0.2, 2.0 * x[1] + 0.2])


def rastrigin(x):
    w = 2.0 * np.pi
    return float(10.0 * x.size + np.sum(x * x - 10.0 * np.cos(w * x))), 2.0 * x + 10.0 * w * np.sin(w * x)


# name, fg, n, box half-width, starts (full run), seed
RANDOM_PROBLEMS = [
    ("cosine valley", cosine_valley, 2, 3.0, 2000, 1),
    ("Rastrigin n=2", rastrigin, 2, 5.12, 400, 2),
    ("Rastrigin n=5", rastrigin, 5, 5.12, 400, 3),
]


def projected_gradient(x, g, lb, ub):
    """Max-norm of g with the components that push out of an active bound
    dropped: at x_i = lb_i a positive g_i (descent points below the bound)
    and at x_i = ub_i a negative one cannot be followed."""
    g = np.array(g, dtype=float)
    g[(x <= lb) & (g > 0)] = 0.0
    g[(x >= ub) & (g < 0)] = 0.0
    return float(np.max(np.abs(g))) if g.size else 0.0


def solve(solver, fg, x0, bounds=None, options=None):
    """One solve by one of SOLVERS; the result in common terms and its time."""
    options = dict(options or {})
    start = time.perf_counter()
    if solver == "scipy":
        r = scipy_minimize(fg, x0, jac=True, method="L-BFGS-B", bounds=bounds, options=options or None)
    else:
        if solver == "plain":
            options["safeguards"] = False
        r = minimize(fg, x0, bounds=bounds, options=options or None)
    seconds = time.perf_counter() - start
    out = {"x": np.asarray(r.x, dtype=float), "f": float(r.fun), "g": np.asarray(r.jac, dtype=float),
           "iterations": int(r.nit), "evaluations": int(r.nfev), "status": int(r.status),
           "message": str(r.message), "seconds": seconds}
    summary = getattr(r, "summary", None) or {}
    out.update({key: int(summary[key]) for key in NOTES if key in summary})
    return out


def in_turns(k):
    """The solvers in a rotated order, so that none always runs first."""
    return SOLVERS[k % 3:] + SOLVERS[:k % 3]


def tally(messages):
    counts = {}
    for message in messages:
        counts[message] = counts.get(message, 0) + 1
    return counts


def random_starts(quick):
    rows = []
    for name, fg, n, width, starts, seed in RANDOM_PROBLEMS:
        starts = starts // 10 if quick else starts
        lb, ub = np.full(n, -width), np.full(n, width)
        bounds = Bounds(lb, ub)
        points = np.random.default_rng(seed).uniform(-width, width, (starts, n))
        runs = {s: [] for s in SOLVERS}
        for k, x0 in enumerate(points):
            for solver in in_turns(k):
                r = solve(solver, fg, x0, bounds)
                r["pg"] = projected_gradient(r["x"], r["g"], lb, ub)
                runs[solver].append(r)
        row = {"name": name, "n": n, "lb": -width, "ub": width, "starts": starts, "seed": seed, "solvers": {}}
        for solver, results in runs.items():
            early = [r for r in results if r["iterations"] <= EARLY_ITERATIONS and r["pg"] > EARLY_PG]
            stats = {"early_stops": len(early), "early_messages": tally(r["message"] for r in early),
                     "end_messages": tally(r["message"] for r in results),
                     "local_minima": sum(r["pg"] <= STATIONARY_PG for r in results),
                     "median_evaluations": median([r["evaluations"] for r in results]),
                     "median_iterations": median([r["iterations"] for r in results]),
                     "median_seconds": median([r["seconds"] for r in results]),
                     "median_pg": median([r["pg"] for r in results]),
                     "lowest_f": min(r["f"] for r in results)}
            for key in NOTES:
                if key in results[0]:
                    stats[key] = sum(r[key] for r in results)
            row["solvers"][solver] = stats
        rows.append(row)
        progress(f"  {name:16s} {starts:5d} starts  " + " | ".join(
            f"{s} early {row['solvers'][s]['early_stops']:3d} at min {row['solvers'][s]['local_minima']:5d} "
            f"ev {row['solvers'][s]['median_evaluations']:g}" for s in SOLVERS))
    return rows


def jennrich_sampson():
    problem = next(p for p in mgh_fixed() if p.source == "MGH 6")
    f0 = float(problem.fg(problem.x0)[0])
    row = {"name": problem.name, "source": problem.source, "x0": problem.x0.tolist(), "f0": f0,
           "fstar": problem.fstar}
    for solver in SOLVERS:
        r = solve(solver, problem.fg, problem.x0)
        row[solver] = {"f": r["f"], "x": r["x"].tolist(), "iterations": r["iterations"],
                       "evaluations": r["evaluations"], "status": r["status"], "message": r["message"],
                       "success": success(r["f"], problem, f0)}
        row[solver].update({key: r[key] for key in NOTES if key in r})
    progress("  Jennrich and Sampson  " + " | ".join(f"{s} f {row[s]['f']:.6g}" for s in SOLVERS))
    return row


def scaled_quadratic():
    rows = []
    for n in QUADRATIC_SIZES:
        for scale in SCALES:
            def fg(x, scale=scale):
                d = x - 1.0
                return scale * float(d @ d), 2.0 * scale * d

            x0 = np.full(n, QUADRATIC_START)
            row = {"n": n, "scale": scale, "x0": QUADRATIC_START}
            for solver in SOLVERS:
                r = solve(solver, fg, x0)
                row[solver] = {"x": r["x"].tolist(), "error": float(np.max(np.abs(r["x"] - 1.0))),
                               "f": r["f"], "iterations": r["iterations"], "evaluations": r["evaluations"],
                               "status": r["status"], "message": r["message"]}
                row[solver].update({key: r[key] for key in NOTES if key in r})
            rows.append(row)
            progress(f"  s = {scale:5.0e} n = {n}  " + " | ".join(
                f"{s} max|x - 1| {row[s]['error']:.3g}" for s in SOLVERS))
    return rows


def run_minimize(problem, maxiter, safeguards):
    """bound_bench's settings through minimize; safeguards None keeps minimize's default."""
    fg = Counted(problem.fg)
    options = {"maxcor": CORRECTIONS, "gtol": PGTOL, "ftol": FTOL, "maxiter": maxiter}
    if safeguards is not None:
        options["safeguards"] = safeguards
    r = minimize(fg, problem.x0, bounds=Bounds(problem.lb, problem.ub), options=options)
    out = {"f": float(r.fun), "status": int(r.status), "iterations": int(r.nit), "evaluations": int(r.nfev),
           "calls": fg.calls, "message": str(r.message)}
    out.update({key: int(r.summary[key]) for key in NOTES})
    return out


def bound_set(quick):
    runners = {"ours": lambda p, m: run_minimize(p, m, None), "plain": lambda p, m: run_minimize(p, m, False),
               "scipy": run_scipy}
    rows = []
    problems = [(p, group) for p, group in instances(quick) if p.n <= MAX_BOUND_N]
    for k, (problem, group) in enumerate(problems):
        f0 = float(problem.fg(np.clip(problem.x0, problem.lb, problem.ub))[0])
        maxiter = maxiter_for(problem.n)
        row = {"name": problem.name, "source": problem.source, "group": group, "n": problem.n,
               "fstar": problem.fstar, "f0": f0, "maxiter": maxiter}
        for solver in in_turns(k):
            r = runners[solver](problem, maxiter)
            r.pop("seconds", None)
            r["success"] = success(r["f"], problem, f0)
            row[solver] = r
        rows.append(row)
        progress(f"  {problem.name:48s} " + " | ".join(
            f"{s} {row[s]['evaluations']:6d} ev {row[s]['success'] or '-':6s}" for s in SOLVERS))
    return rows


def constrained_sets(quick):
    """The problem sets of section 5: none of them was used to tune the loop."""
    import kkt_generator
    import literature_problems
    import scaled_problems

    literature = literature_problems.problems()
    count = 5 if quick else 15
    return {"literature": literature, "held-out": kkt_generator.held_out_set(count),
            "literature scaled": [scaled_problems.ScaledProblem(p, "all", 1000 * p.number + 3) for p in literature]}


def constrained_safeguards(quick):
    """Section 5: minimize with every constrained safeguard, without each in
    turn, and plain, on the held-out sets."""
    from constrained_bench import budget, claimed, run_ours

    from dezovuvavu import _settings

    full = dict(_settings.CONSTRAINED_SAFEGUARDS)
    # The two bound-constrained safeguards of the inner solves are measured above.
    toggled = [name for name in full if name not in SAFEGUARDS_OF_INNER_SOLVES]
    configurations = [("all", None)] + [(f"without {name}", name) for name in toggled] + [("plain", "plain")]
    results = {}
    try:
        for which, problems in constrained_sets(quick).items():
            rows = {label: [] for label, _ in configurations}
            for problem in problems:
                for label, left_out in configurations:
                    _settings.CONSTRAINED_SAFEGUARDS.clear()
                    _settings.CONSTRAINED_SAFEGUARDS.update({k: v for k, v in full.items() if k != left_out})
                    run = run_ours(problem, left_out != "plain", limit=budget(problem))
                    rows[label].append({"name": problem.name, "success": run["success"],
                                        "false": claimed(run) and not run["success"], "fevals": run["fevals"],
                                        "message": run["summary"]["message"] if run["summary"] else "budget"})
            plain = {row["name"]: row["success"] for row in rows["plain"]}
            table = {}
            for label, _ in configurations:
                table[label] = {"solved": sum(r["success"] for r in rows[label]),
                                "false": sum(r["false"] for r in rows[label]),
                                "median_fevals": median([r["fevals"] for r in rows[label]]),
                                "lost": [r["name"] for r in rows[label] if plain[r["name"]] and not r["success"]],
                                "runs": rows[label]}
                progress(f"  {which:18s} {label:32s} solved {table[label]['solved']:3d}/{len(problems)} "
                         f"false {table[label]['false']} lost {','.join(table[label]['lost']) or '-'}")
            results[which] = {"problems": len(problems), "configurations": table}
    finally:
        _settings.CONSTRAINED_SAFEGUARDS.clear()
        _settings.CONSTRAINED_SAFEGUARDS.update(full)
    return results


SAFEGUARDS_OF_INNER_SOLVES = ("acceptwarningstep", "scaledcurvaturetest")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--quick", action="store_true", help="a tenth of the starts, bound set up to n = 100")
    parser.add_argument("--constrained-only", action="store_true", help="only section 5")
    args = parser.parse_args()
    # Trial steps overflow Jennrich and Sampson's exponentials; all three
    # solvers handle the non-finite values and NumPy's warnings would only
    # clutter the progress lines.
    np.seterr(over="ignore", invalid="ignore")

    started = time.perf_counter()
    if args.constrained_only:
        constrained = constrained_safeguards(args.quick)
        write_json(args.out, {"machine": machine_facts(), "total_seconds": time.perf_counter() - started,
                              "constrained_safeguards": constrained})
        return
    seconds = {}
    progress("random starts")
    t = time.perf_counter()
    starts = random_starts(args.quick)
    seconds["random_starts"] = time.perf_counter() - t
    progress("Jennrich and Sampson, scaled quadratic")
    t = time.perf_counter()
    js = jennrich_sampson()
    quadratic = scaled_quadratic()
    seconds["small"] = time.perf_counter() - t
    progress("bound set")
    t = time.perf_counter()
    bound = bound_set(args.quick)
    seconds["bound_set"] = time.perf_counter() - t
    progress("constrained safeguards one by one")
    t = time.perf_counter()
    constrained = constrained_safeguards(args.quick)
    seconds["constrained"] = time.perf_counter() - t
    settings = {"quick": args.quick, "early_iterations": EARLY_ITERATIONS, "early_pg": EARLY_PG,
                "stationary_pg": STATIONARY_PG, "bound_set": {"pgtol": PGTOL, "corrections": CORRECTIONS,
                                                              "ftol": FTOL, "max_n": MAX_BOUND_N}}
    write_json(args.out, {"machine": machine_facts(), "settings": settings, "seconds": seconds,
                          "total_seconds": time.perf_counter() - started, "random_starts": starts,
                          "jennrich_sampson": js, "scaled_quadratic": quadratic, "bound_set": bound,
                          "constrained_safeguards": constrained})


if __name__ == "__main__":
    main()
