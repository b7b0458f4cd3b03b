"""Constrained problems: dezovuvavu's augmented Lagrangian (through minimize)
against SciPy's SLSQP and trust-constr, NLopt's AUGLAG and IPOPT.

    python3 bench/constrained_bench.py OUT.json [--quick] [--all-scaled]

1. Hock–Schittkowski problems (hs_problems.py): success means a violation
   (constraints and bounds) below 1e-6 and f within 1e-6 max(1, |f*|) of the
   published optimum, or below it at a point whose nearest feasible point is
   below it too, whoever solved it (solved()). Evaluations of the objective (value
   and gradient), of the constraints and of the Jacobian (J for the others, a
   product J^T v for us) are counted by wrappers around the same callables.
   All solvers alternate in one process; times are medians of the repeats.
   Ours runs twice: with minimize's defaults and with safeguards=False (the
   plain algorithm). For each problem ours misses, the summary of its solve
   tells why. NLopt and cyipopt are optional: a solver that is not installed
   is left out and marked so in the results.
2. The literature set (literature_problems.py: engineering designs, hanging
   chains, Thomson points, problems after Schittkowski's second collection,
   HS 104 and 106), none of which the solver was tuned on: every solver once,
   same rule, f* verified by that file.
3. Scaled problems (scaled_problems.py): generated problems with a certified
   optimum (kkt_generator.py; the tuning seeds and the held-out ones), every
   Hock–Schittkowski problem and every literature problem with its objective,
   its constraints, its variables or all three multiplied by factors in
   1e-4..1e4; every solver once, same success rule. A false success is a
   solve that claims success at a point the rule rejects. A run solves a
   fixed sample of each set, stratified by kind of scaling
   (SAMPLE_PER_KIND, SAMPLE_SEEDS); --all-scaled solves every problem.

Every solver of sections 1-3 is stopped after BUDGET + BUDGET_PER_VARIABLE n
evaluations of f (the same number for all): such a solve is a miss that claims nothing, reported as
"evaluation budget spent".
4. The matrix-free problem of matrix_free.py at n = 20000, m = 2000, and the
   chain and ring problems of large_constrained.py at n = 1e4: each solver
   runs in its own process under a time limit and a 10 GB address-space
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
import large_constrained  # noqa: E402
from benchutil import machine_facts, median, progress, write_json  # noqa: E402
from hs_problems import problems  # noqa: E402
import literature_problems  # noqa: E402
import scaled_problems  # noqa: E402

import dezovuvavu  # noqa: E402

OURS = large_constrained.OURS
SLSQP = {"ftol": 1e-10, "maxiter": 1000}
TRUST = {"gtol": 1e-10, "xtol": 1e-12, "maxiter": 5000}
IPOPT = large_constrained.IPOPT
# A clock as well as the evaluation cap, so that no run can hang the benchmark.
AUGLAG = dict(large_constrained.AUGLAG, maxtime=30.0)
REPEATS = 3
# Every solver, ours included, is stopped once it asks for more evaluations of
# f than BUDGET + BUDGET_PER_VARIABLE n: a miss that claims nothing. Without
# it the plain method on badly scaled problems, and trust-constr, run on for
# minutes; every solve of the literature set that succeeds needs less.
BUDGET = 2000
BUDGET_PER_VARIABLE = 40


def budget(problem):
    return BUDGET + BUDGET_PER_VARIABLE * problem.n
MATRIX_FREE = {"n": 20000, "m": 2000, "seconds": 40.0, "memory_GB": 10}
MATRIX_FREE_LARGE = {"n": 100000, "m": 10000}
LARGE = {"n": 10000, "seconds": 60.0, "problems": ["chain", "ring"]}
SOLVED = 1e-6  # the success rule's tolerance on f (relative) and on the violation
RESTORED = 1e-14  # the violation of a restored point (restored_f), relative to its constraints' size


def peer_versions():
    """Versions of the optional comparators; None for one that is not installed."""
    versions = {"AUGLAG": None, "IPOPT": None}
    try:
        import nlopt

        versions["AUGLAG"] = f"NLopt {nlopt.__version__}"
    except ImportError:
        pass
    try:
        import cyipopt

        versions["IPOPT"] = (f"IPOPT {'.'.join(map(str, cyipopt.IPOPT_VERSION))} through cyipopt "
                             f"{cyipopt.__version__}")
    except ImportError:
        pass
    return versions


class BudgetSpent(Exception):
    """Raised by an evaluation beyond the budget: the solve ends there."""


class Counter:
    """Counts evaluations and ends a solve that asks for more than `limit`
    of the objective (None: no limit); `last` is the last point it asked for."""

    def __init__(self, problem, limit=None):
        self.p = problem
        self.f = self.c = self.j = 0
        self.budget, self.spent, self.last = limit, False, None

    def fg(self, x):
        if self.budget is not None and self.f >= self.budget:
            self.spent = True
            raise BudgetSpent
        self.f += 1
        self.last = np.array(x, dtype=float)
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


def solved(f, violation, fstar, restored=None):
    """The success rule, the same for every solver and every set: a feasible
    point (violation of constraints and bounds at most SOLVED) whose f is
    within SOLVED max(1, |f*|) of the recorded optimum, or below it. A
    feasible f below f* is a better answer, not a false success (HS 47's
    recorded f* = 0 is not its lowest local minimum: its cubic term takes f
    to -0.0267142 at a feasible point where the second-order conditions
    hold), but only where the point, not its violation, is lower: a
    violation within SOLVED buys a lower f wherever a constraint is steep
    against f (HS 13's cusp turns a violation of 5e-9 into f 3e-3 below f*).
    So such an f counts where ``restored()``, f at the nearest feasible
    point (restored_f), keeps at least half of the gain; without it (the
    large problems, whose f* is their global minimum) it does not count."""
    if not (np.isfinite(f) and violation <= SOLVED):
        return False
    tolerance = SOLVED * max(1.0, abs(fstar))
    if f >= fstar - tolerance:
        return bool(f <= fstar + tolerance)
    return restored is not None and fstar - restored() >= 0.5 * (fstar - f)


def restored_f(problem, x):
    """f at the nearest point of the feasible set to x (SLSQP on the distance
    relative to |x|), where that point is feasible to rounding; inf where
    the projection does not get there."""
    if problem.violation(x) == 0.0:
        return float(problem.fg(x)[0])
    weights = np.abs(x) + 1e-3 * (np.max(np.abs(x)) + np.finfo(float).tiny)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = minimize(lambda u: (0.5 * np.sum(((u - x) / weights) ** 2), (u - x) / weights**2), x, jac=True,
                          method="SLSQP", bounds=Bounds(problem.lb, problem.ub),
                          constraints=[NonlinearConstraint(problem.cons, problem.cl, problem.cu, jac=problem.jac)],
                          options={"ftol": 1e-16, "maxiter": 500})
    if not problem.violation(result.x) <= RESTORED * max(1.0, float(np.max(np.abs(problem.cons(result.x)),
                                                                            initial=0.0))):
        return np.inf
    return float(problem.fg(result.x)[0])


def success(problem, f, x):
    return solved(f, problem.violation(x), problem.fstar, lambda: restored_f(problem, x))


def outcome(problem, k, x, seconds, **facts):
    """What every solver reports: f and the violation at its final point, the
    counts and the time. A solve that ran out of its evaluation budget is a
    miss that claims nothing, whatever its last point."""
    f = float(problem.fg(x)[0])
    facts = dict(facts, budget_spent=k.spent)
    if k.spent:
        facts.update(claimed=False, message="evaluation budget spent")
    return dict({"f": f, "violation": problem.violation(x), "fevals": k.f, "cevals": k.c, "jevals": k.j,
                 "seconds": seconds, "success": success(problem, f, x) and not k.spent}, **facts)


def spent(problem, k, start, **facts):
    """The outcome of a solve stopped by the budget: its last point."""
    x = k.last if k.last is not None else problem.x0
    k.spent = True
    return outcome(problem, k, x, time.perf_counter() - start, status=-2, **facts)


def run_ours(problem, safeguards, seconds=None, limit=None):
    """minimize as a user calls it: the constraints by their values and J^T v;
    with seconds, stopped (by the callback) once that time has passed; with
    limit, after that many evaluations of f."""
    k = Counter(problem, limit)
    constraint = {"fun": k.cons, "jtvp": k.cjprod, "lb": problem.cl, "ub": problem.cu}
    options = dict(OURS, safeguards=safeguards)
    gc.collect()
    start = time.perf_counter()

    def clock(_):
        if time.perf_counter() - start > seconds:
            raise StopIteration

    try:
        result = dezovuvavu.minimize(k.fg, problem.x0, jac=True, bounds=(problem.lb, problem.ub),
                                     constraints=constraint, options=options,
                                     callback=None if seconds is None else clock)
    except BudgetSpent:
        return spent(problem, k, start, claimed=False, outer=0, inner=0, summary=None)
    seconds = time.perf_counter() - start
    return outcome(problem, k, result.x, seconds, status=int(result.status), claimed=bool(result.success),
                   outer=int(result.nit),
                   inner=int(result.ninner), summary=result.summary)


def run_scipy(problem, method, limit=None):
    k = Counter(problem, limit)
    constraint = NonlinearConstraint(k.cons, problem.cl, problem.cu, jac=k.jac)
    bounds = Bounds(problem.lb, problem.ub)
    options = SLSQP if method == "SLSQP" else TRUST
    gc.collect()
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = minimize(k.fg, problem.x0, jac=True, method=method, bounds=bounds, constraints=[constraint],
                              options=options)
        except BudgetSpent:
            return spent(problem, k, start, claimed=False, iterations=0)
        except (ValueError, np.linalg.LinAlgError) as error:
            # trust-constr can meet NaN in its own projections on badly scaled
            # problems: a failed solve of that problem, not the end of the run.
            return dict(f=float("nan"), violation=float("inf"), fevals=k.f, cevals=k.c, jevals=k.j,
                        seconds=time.perf_counter() - start, success=False, status=-1, claimed=False,
                        iterations=0, message=f"raised {type(error).__name__}: {error}")
    seconds = time.perf_counter() - start
    return outcome(problem, k, result.x, seconds, status=int(result.status), claimed=bool(result.success),
                   iterations=int(getattr(result, "nit", 0)), message=str(result.message))


def run_ipopt(problem, limit=None):
    k = Counter(problem, limit)
    structure = np.nonzero(np.ones((problem.m, problem.n)))  # dense, row by row as J.ravel()
    gc.collect()
    start = time.perf_counter()
    try:
        x, info = large_constrained.ipopt(problem, k.fg, k.cons, structure, lambda x: k.jac(x).ravel())
    except BudgetSpent:
        return spent(problem, k, start, claimed=False)
    seconds = time.perf_counter() - start
    # 0 solved, 1 solved to an acceptable level
    return outcome(problem, k, x, seconds, status=int(info["status"]), claimed=int(info["status"]) in (0, 1),
                   message=info["status_msg"])


def run_auglag(problem, limit=None):
    k = Counter(problem, limit)
    gc.collect()
    start = time.perf_counter()
    try:
        x, status, message = large_constrained.auglag(problem, k.fg, k.cons, lambda x, out: k.jac(x), AUGLAG,
                                                      limit=AUGLAG["maxtime"])
    except BudgetSpent:
        return spent(problem, k, start, claimed=False)
    seconds = time.perf_counter() - start
    # NLopt's positive codes below 5 are its convergence tests (5, 6: evaluation and time limits)
    return outcome(problem, k, x, seconds, status=status, claimed=status in (1, 2, 3, 4), message=message)


def diagnose(problem, result):
    """Why our solve missed: the test that ended it, from its summary, and the state it ended in."""
    s = result["summary"]
    if s is None:
        return "evaluation budget spent", f"{result['fevals']} evaluations of f"
    facts = (f"last outer iteration {s['outer_iterations']}, penalty {s['penalty']:g}; last inner solve: "
             f"{s['inner_message']} ({s['line_search_warnings']} line-search warnings, {s['refreshes']} refreshes, "
             f"{s['skipped_updates']} skipped updates)")
    if result["status"] == 0 and result["violation"] <= SOLVED:
        reason = "local solution or other KKT point (feasible, f above the published optimum)"
    elif s["message"].startswith("converged"):
        # The outer test was met, but the status is that of the last inner solve.
        reason = f"{s['message']}, but the last inner solve did not converge"
    else:
        reason = s["message"]
    return reason, facts


def solvers(versions):
    """Every solver, each stopped after budget(problem) evaluations of f."""
    table = [("ours", lambda p: run_ours(p, True, limit=budget(p))),
             ("ours (plain)", lambda p: run_ours(p, False, limit=budget(p))),
             ("SLSQP", lambda p: run_scipy(p, "SLSQP", budget(p))),
             ("trust-constr", lambda p: run_scipy(p, "trust-constr", budget(p))),
             ("AUGLAG", lambda p: run_auglag(p, budget(p))), ("IPOPT", lambda p: run_ipopt(p, budget(p)))]
    return [(name, run) for name, run in table if versions.get(name, True)]


def hock_schittkowski(quick, versions, problem_set=problems, repeats=REPEATS):
    """Every solver on each problem of the set, `repeats` times in turns (the
    median time kept)."""
    rows = []
    table = solvers(versions)
    for problem in problem_set():
        runs = {name: [] for name, _ in table}
        for r in range(1 if quick else repeats):
            shift = r % len(table)
            for name, run in table[shift:] + table[:shift]:
                runs[name].append(run(problem))
        row = {"name": problem.name, "n": problem.n, "m": problem.m, "fstar": problem.fstar}
        for name, results in runs.items():
            result = dict(results[0])
            result["seconds"] = median([res["seconds"] for res in results])
            row[name] = result
        for name in ("ours", "ours (plain)"):
            if not row[name]["success"]:
                row[name]["reason"], row[name]["trace"] = diagnose(problem, row[name])
        rows.append(row)
        progress("  " + f"{problem.name:6s}" + " | ".join(
            f"{name} {'ok  ' if row[name]['success'] else 'FALSE' if claimed(row[name]) else 'miss'} "
            f"{row[name]['fevals']:5d} ev "
            f"{row[name]['seconds'] * 1e3:7.2f} ms" for name, _ in table))
    return rows


SCALED_COUNT = 40  # generated problems per set
# A run of `make bench` solves a fixed sample of each scaled set: this many
# problems of each kind of scaling (f, c, x, all; the generated sets also
# "none"), drawn once with a seed of its own; --all-scaled solves every one.
# About 120 of the 430 problems: the scaled section in about a quarter of the
# time the whole sweep takes, every base set and every kind in it.
SCALED_SETS = ("hs", "literature", "tune", "held-out")
SAMPLE_PER_KIND = {"hs": 12, "literature": 8, "tune": 4, "held-out": 4}
SAMPLE_SEEDS = {"hs": 1901, "literature": 1902, "tune": 1903, "held-out": 1904}


def kind_of(problem):
    """The kind of scaling of a problem of a scaled set."""
    return problem.kind


def stratified_sample(problem_list, per_kind, seed):
    """per_kind problems of each kind of scaling (all of a kind that has
    fewer), drawn by a seeded generator; in the set's own order."""
    rng = np.random.default_rng(seed)
    by_kind = {}
    for index, problem in enumerate(problem_list):
        by_kind.setdefault(kind_of(problem), []).append(index)
    chosen = [index for kind in sorted(by_kind) for index in
              rng.choice(by_kind[kind], min(per_kind, len(by_kind[kind])), replace=False)]
    return [problem_list[index] for index in sorted(chosen)]


def scaled(sets, versions, peers=None, every=False):
    """Every solver once on each problem of the named scaled sets (with every
    False, on their fixed samples). Returns the rows by set, and per set the
    problems run, the set's size, the kinds of scaling and the wall time."""
    table = [(name, run) for name, run in solvers(versions) if peers is None or name in peers]
    sources = {"hs": lambda: scaled_problems.hs_variants(problems()),
               "literature": lambda: scaled_problems.hs_variants(literature_problems.problems()),
               **{name: (lambda make=make: make(SCALED_COUNT)) for name, make in scaled_problems.SETS.items()}}
    results, facts = {}, {}
    for which in sets:
        started = time.perf_counter()
        whole = sources[which]()
        chosen = whole if every else stratified_sample(whole, SAMPLE_PER_KIND[which], SAMPLE_SEEDS[which])
        rows = []
        for problem in chosen:
            row = {"name": problem.name, "n": problem.n, "m": problem.m, "fstar": problem.fstar}
            for name, run in table:
                row[name] = run(problem)
            rows.append(row)
            progress("  " + f"{problem.name:14s}" + " | ".join(
                f"{name} {'ok  ' if row[name]['success'] else 'FALSE' if claimed(row[name]) else 'miss'} "
                f"{row[name]['fevals']:6d} ev {row[name]['seconds']:6.2f} s" for name, _ in table))
        results[which] = rows
        facts[which] = {"run": len(rows), "of": len(whole), "sampled": not every,
                        "per_kind": None if every else SAMPLE_PER_KIND[which],
                        "kinds": sorted({kind_of(p) for p in chosen}), "seconds": time.perf_counter() - started}
        progress(f"== scaled {which}: {len(rows)} of {len(whole)} problems, {facts[which]['seconds']:.0f} s")
        for line in scaled_table(rows, [name for name, _ in table]):
            progress(line)
    return results, facts


def claimed(result):
    """Whether the solver said it succeeded."""
    return bool(result.get("claimed", False))


def scaled_table(rows, names):
    """solved, false successes, median evaluations over the problems every solver solved, geometric-mean time."""
    both = [row for row in rows if all(row[name]["success"] for name in names)]
    lines = [f"{'solver':14s} {'solved':>7s} {'false':>6s} {'median ev (all solve)':>22s} {'geo-mean s':>11s}"]
    for name in names:
        solved = sum(row[name]["success"] for row in rows)
        false = sum(claimed(row[name]) and not row[name]["success"] for row in rows)
        evals = median([row[name]["fevals"] for row in both]) if both else float("nan")
        seconds = float(np.exp(np.mean([np.log(max(row[name]["seconds"], 1e-6)) for row in rows])))
        lines.append(f"{name:14s} {solved:4d}/{len(rows):<3d} {false:5d} {evals:22.0f} {seconds:11.4f}")
    return lines


def limit_memory():
    limit = MATRIX_FREE["memory_GB"] * 2**30
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def run_limited(command, seconds):
    """command in its own process, killed after seconds, with at most 10 GB of
    address space; it writes its progress to the file named last on its command
    line. Returns (finished, error, wall seconds, progress lines)."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".txt") as progress_file:
        start = time.perf_counter()
        try:
            proc = subprocess.run(command + [progress_file.name], capture_output=True, text=True, timeout=seconds,
                                  preexec_fn=limit_memory, check=False)
            finished = True
            error = proc.stderr.strip().splitlines()[-1] if proc.returncode else ""
            error = error.replace("numpy._core._exceptions._ArrayMemoryError", "MemoryError")
        except subprocess.TimeoutExpired:
            finished = False
            error = ""
        wall = time.perf_counter() - start
        lines = progress_file.read().splitlines()
    return finished, error, wall, lines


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
        finished, error, wall, lines = run_limited(
            [sys.executable, script, solver, str(n), str(m), str(seconds)], seconds)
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


def large_run(solver, name, n, seconds):
    """One solve of large_constrained.py: where it ended, or how far it got
    when it was stopped."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "large_constrained.py")
    # The solve gets `seconds` (AUGLAG by its own clock, so that it still
    # reports its point); the kill is a backstop for an evaluation that overruns.
    finished, error, wall, lines = run_limited([sys.executable, script, solver, name, str(n), str(seconds)],
                                               seconds + 30.0)
    points = []
    done = {}
    for line in lines:
        if line.startswith("DONE"):
            done = dict(item.split("=", 1) for item in line.split()[1:])
        else:
            t, fevals, f, v = line.split()
            points.append((float(t), int(fevals), float(f), float(v)))
    last = points[-1] if points else (float("nan"), 0, float("nan"), float("nan"))
    problem = large_constrained.PROBLEMS[name](n)
    f = float(done.get("f", last[2]))
    violation = float(done.get("violation", last[3]))
    return {"solver": solver, "problem": name, "n": n, "m": problem.m, "limit": seconds,
            "finished": bool(done) and not error, "killed": not finished, "error": error, "wall": wall,
            "seconds": last[0], "fevals": int(done.get("fevals", last[1])),
            "cevals": int(done["cevals"]) if done else len(points) - 1,
            "jevals": int(done["jevals"]) if done else None, "f": f, "violation": violation,
            "fstar": problem.fstar, "rel_error": abs(f - problem.fstar) / abs(problem.fstar),
            "success": solved(f, violation, problem.fstar),
            "status": done.get("status"), "message": done.get("message", "").replace("_", " ")}


def large(quick, versions):
    """The chain and ring problems: ours (both variants) and IPOPT repeated, in
    turn, for a median time; AUGLAG once, as it runs into the time limit."""
    n = LARGE["n"]
    seconds = 10.0 if quick else LARGE["seconds"]
    table = [s for s in ("ours", "ours-plain", "IPOPT") if versions.get(s, True)]
    results = []
    for name in LARGE["problems"]:
        runs = {solver: [] for solver in table}
        for r in range(1 if quick else REPEATS):
            shift = r % len(table)
            for solver in table[shift:] + table[:shift]:
                runs[solver].append(large_run(solver, name, n, seconds))
        for solver in table:
            result = dict(runs[solver][0])
            result["seconds"] = median([res["seconds"] for res in runs[solver]])
            result["repeats"] = len(runs[solver])
            results.append(result)
        if versions.get("AUGLAG"):
            results.append(dict(large_run("AUGLAG", name, n, seconds), repeats=1))
        for result in results[-len(table) - bool(versions.get("AUGLAG")):]:
            progress(f"  {name} n={n} {result['solver']:10s} {'ok  ' if result['success'] else 'miss'} "
                     f"t={result['seconds']:.2f}s ev={result['fevals']} rel.err={result['rel_error']:.1e} "
                     f"viol={result['violation']:.1e} {result['error'][:60]}")
    return results


def timed(seconds, name, work):
    """work(), its wall time kept under name and printed."""
    started = time.perf_counter()
    result = work()
    seconds[name] = time.perf_counter() - started
    progress(f"== constrained, {name}: {seconds[name]:.0f} s wall")
    return result


def main():
    global SCALED_COUNT
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--scaled-only", nargs="*", metavar="SET",
                        help="run only the scaled section on these sets (tune, held-out, hs, literature)")
    parser.add_argument("--peers", nargs="*", help="solvers of the scaled section (default: all)")
    parser.add_argument("--count", type=int, default=SCALED_COUNT, help="generated problems per set")
    parser.add_argument("--all-scaled", action="store_true",
                        help="every problem of the scaled sets, not their fixed samples")
    parser.add_argument("--scaled-sets", nargs="*", default=list(SCALED_SETS), metavar="SET",
                        help="the scaled sets of a full run (default: all; none to leave the section out)")
    parser.add_argument("--literature-only", action="store_true", help="run only the literature section")
    args = parser.parse_args()
    SCALED_COUNT = args.count
    versions = peer_versions()
    for name, version in versions.items():
        progress(f"  {name}: {version or 'not installed'}")
    if args.scaled_only:
        started = time.perf_counter()
        results, facts = scaled(args.scaled_only, versions, args.peers, args.all_scaled)
        write_json(args.out, {"machine": machine_facts(), "peers": versions, "seconds": time.perf_counter() - started,
                              "scaled": results, "scaled_sets": facts})
        return
    warm = problems()[0]
    for _, run in solvers(versions):
        run(warm)
    if args.literature_only:
        started = time.perf_counter()
        literature = hock_schittkowski(True, versions, literature_problems.problems)
        write_json(args.out, {"machine": machine_facts(), "peers": versions, "seconds": time.perf_counter() - started,
                              "literature": literature})
        return
    started = time.perf_counter()
    parts = {}
    hs = timed(parts, "Hock–Schittkowski", lambda: hock_schittkowski(args.quick, versions))
    # One run each: the evaluations and the outcome are what this set measures.
    literature = timed(parts, "literature", lambda: hock_schittkowski(True, versions, literature_problems.problems))
    scaled_sets, scaled_facts = timed(parts, "scaled", lambda: scaled(args.scaled_sets, versions,
                                                                      every=args.all_scaled))
    big = timed(parts, "large", lambda: large(args.quick, versions))
    mf = timed(parts, "matrix-free", lambda: matrix_free(args.quick))
    write_json(args.out, {"machine": machine_facts(), "peers": versions,
                          "settings": {"ours": OURS, "SLSQP": SLSQP, "trust-constr": TRUST, "IPOPT": IPOPT,
                                       "AUGLAG": AUGLAG, "repeats": 1 if args.quick else REPEATS,
                                       "success": SOLVED, "budget": BUDGET,
                                       "budget_per_variable": BUDGET_PER_VARIABLE,
                                       "matrix_free": MATRIX_FREE, "matrix_free_large": MATRIX_FREE_LARGE,
                                       "large": LARGE, "scaled_sample_per_kind": SAMPLE_PER_KIND,
                                       "scaled_sample_seeds": SAMPLE_SEEDS, "all_scaled": args.all_scaled},
                          "seconds": time.perf_counter() - started, "part_seconds": parts, "hs": hs,
                          "literature": literature, "scaled": scaled_sets, "scaled_sets": scaled_facts,
                          "large": big, "matrix_free": mf})


if __name__ == "__main__":
    main()
