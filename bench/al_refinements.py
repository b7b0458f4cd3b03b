"""What each refinement of the augmented-Lagrangian loop buys: minimize with
its defaults, then with one refinement switched (on where the defaults leave it
off, off where they turn it on), against IPOPT with a limited-memory Hessian.

    python3 bench/al_refinements.py OUT.json [--sets hs tune] [--count 15]
                                             [--variants NAME ...] [--breakdown]

Sets: "hs" (the Hock–Schittkowski problems of hs_problems.py), "scaled-hs"
(their scaled variants), "tune" and "held-out" (the generated problems of
kkt_generator.py with their seeds), "literature" (literature_problems.py).
Tune on "hs", "scaled-hs" and "tune" only; "held-out" and "literature" are for
the final check. For each variant: problems solved, false successes (success
claimed at a point the benchmark's rule rejects), the median over the problems
both it and IPOPT solve of its evaluations of f over IPOPT's, its largest
evaluation count on a solved problem, and the geometric mean of its time over
IPOPT's on those problems. The success rule, the evaluation budget and the
counting are those of constrained_bench.py.

--breakdown adds, per problem and variant, where the evaluations go, read from
the outer loop's progress table: outer iterations, inner iterations, the
evaluations of the inner solves, those outside them (the first-order test's
start gradient, saddle checks, f at the end) and IPOPT's Jacobian evaluations
(one per iteration of its own).
"""

import argparse
import contextlib
import io
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import constrained_bench  # noqa: E402
import literature_problems  # noqa: E402
import scaled_problems  # noqa: E402
from benchutil import machine_facts, progress, write_json  # noqa: E402
from hs_problems import problems  # noqa: E402

from dezovuvavu import _settings  # noqa: E402

# Each variant: the constrained parameters it sets on top of minimize's
# defaults, and under "options" the options of minimize it changes.
VARIANTS = {
    "defaults": {},
    "plain inner tolerance (inexactinner off)": {"inexactinner": 0.0},
    "diverging inner solves run on (stopdiverging off)": {"stopdiverging": 0.0},
    "saddle check 1e-3 away (saddlestep 1e-3)": {"saddlestep": 1e-3},
    "cold pairs (warmpairs off)": {"warmpairs": 0.0},
    "fresh pairs after a penalty increase": {"freshpairsonincrease": 1.0},
    "corrected pairs (correctpairs)": {"correctpairs": 1.0},
    "penalty per constraint": {"perconstraintpenalty": 1.0},
    "multiplier box 1e6": {"multiplierbound": 1e6},
    "multiplier box 1e4": {"multiplierbound": 1e4},
    "initial penalty 10": {"initialpenalty": 10.0},
    "initial penalty 100": {"initialpenalty": 100.0},
    "initial penalty 1000": {"initialpenalty": 1000.0},
    "initial penalty 100, penalty per constraint": {"initialpenalty": 100.0, "perconstraintpenalty": 1.0},
    "evaluations reused (reuseevaluations off)": {"reuseevaluations": 0.0},
    "no extra pairs (extrapairs 0)": {"extrapairs": 0.0},
    "neither reuse nor extra pairs": {"reuseevaluations": 0.0, "extrapairs": 0.0},
    "extra pairs 30": {"extrapairs": 30},
    "maxcor 20": {"options": {"maxcor": 20}},
    "complementarity progress": {"complementarityprogress": 1.0},
    "converged raise": {"convergedraise": 1.0},
    "complementarity progress, converged raise": {"complementarityprogress": 1.0, "convergedraise": 1.0},
    "converged raise, inner tolerance factor 0.3": {"convergedraise": 1.0, "innertolfactor": 0.3},
    "all three (inner tolerance factor 0.3)": {"complementarityprogress": 1.0, "convergedraise": 1.0,
                                               "innertolfactor": 0.3},
    "all three, inner tolerance factor 1": {"complementarityprogress": 1.0, "convergedraise": 1.0,
                                            "innertolfactor": 1.0},
}

SETS = {
    "hs": problems,
    "scaled-hs": lambda: scaled_problems.hs_variants(problems()),
    "tune": lambda: scaled_problems.SETS["tune"](COUNT),
    "held-out": lambda: scaled_problems.SETS["held-out"](COUNT),
    "literature": literature_problems.problems,
}
COUNT = 15


def run_variant(problem, parameters, breakdown=False):
    """minimize with its defaults changed by parameters, as constrained_bench
    runs it (within its evaluation budget); with breakdown, the progress table
    read into where the evaluations went."""
    saved = dict(_settings.CONSTRAINED_SAFEGUARDS), dict(constrained_bench.OURS)
    parameters = dict(parameters)
    constrained_bench.OURS = dict(constrained_bench.OURS, **parameters.pop("options", {}))
    _settings.CONSTRAINED_SAFEGUARDS.update(parameters)
    if breakdown:
        constrained_bench.OURS = dict(constrained_bench.OURS, disp=True)
    text = io.StringIO()
    try:
        with contextlib.redirect_stdout(text) if breakdown else contextlib.nullcontext():
            result = constrained_bench.run_ours(problem, True, limit=constrained_bench.budget(problem))
    finally:
        _settings.CONSTRAINED_SAFEGUARDS.clear()
        _settings.CONSTRAINED_SAFEGUARDS.update(saved[0])
        constrained_bench.OURS = saved[1]
    if breakdown:
        result["breakdown"] = read_table(text.getvalue(), result["fevals"])
    return result


def read_table(text, fevals):
    """The rows of the outer loop's progress table (outer, f, violation,
    penalty, inner iterations, inner evaluations) summed up."""
    rows = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) == 6 and fields[0].isdigit() and fields[4].isdigit() and fields[5].isdigit():
            rows.append((int(fields[4]), int(fields[5]), float(fields[3])))
    inner = sum(r[0] for r in rows)
    inner_evals = sum(r[1] for r in rows)
    return {"outer": len(rows), "inner": inner, "inner_evals": inner_evals,
            "outside": fevals - inner_evals,
            "evals_per_outer": inner_evals / max(len(rows), 1),
            # each inner solve evaluates its start point, then its steps
            "evals_per_step": (inner_evals - len(rows)) / max(inner, 1),
            "penalties": len({r[2] for r in rows}),
            "final_penalty": rows[-1][2] if rows else float("nan")}


def summarise(rows, name):
    solved = [row for row in rows if row[name]["success"]]
    false = sum(row[name]["claimed"] and not row[name]["success"] for row in rows)
    both = [row for row in solved if row["IPOPT"]["success"]]
    ratios = [row[name]["fevals"] / max(row["IPOPT"]["fevals"], 1) for row in both]
    times = [np.log(max(row[name]["seconds"], 1e-7) / max(row["IPOPT"]["seconds"], 1e-7)) for row in both]
    return {"solved": len(solved), "problems": len(rows), "false": false,
            "median_ratio": float(np.median(ratios)) if ratios else float("nan"),
            "max_evals": max((row[name]["fevals"] for row in solved), default=0),
            "time_ratio": float(np.exp(np.mean(times))) if times else float("nan"),
            "ratio_problems": len(ratios)}


def breakdown_table(rows, name):
    """Medians of where the evaluations went over the problems both solve."""
    both = [row for row in rows if row[name]["success"] and row["IPOPT"]["success"]]
    if not both:
        return "  (no problem solved by both)"
    keys = ("outer", "inner", "inner_evals", "outside", "evals_per_outer", "evals_per_step", "penalties")
    med = {key: float(np.median([row[name]["breakdown"][key] for row in both])) for key in keys}
    ours = float(np.median([row[name]["fevals"] for row in both]))
    ipopt = float(np.median([row["IPOPT"]["fevals"] for row in both]))
    ipopt_it = float(np.median([row["IPOPT"]["jevals"] for row in both]))
    return (f"  median over {len(both)}: evals {ours:.0f} (IPOPT {ipopt:.0f}, its iterations ~{ipopt_it:.0f}) | "
            f"outer {med['outer']:.0f}, penalties {med['penalties']:.0f}, inner iterations {med['inner']:.0f}, "
            f"inner evals {med['inner_evals']:.0f} ({med['evals_per_outer']:.1f} per outer, "
            f"{med['evals_per_step']:.2f} per step after the start point), outside inner solves {med['outside']:.0f}")


def main():
    global COUNT
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--sets", nargs="*", default=["hs", "tune"], choices=list(SETS))
    parser.add_argument("--count", type=int, default=COUNT, help="generated problems per set")
    parser.add_argument("--variants", nargs="*", default=list(VARIANTS), choices=list(VARIANTS))
    parser.add_argument("--breakdown", action="store_true", help="where the evaluations go, per problem")
    args = parser.parse_args()
    COUNT = args.count
    results = {}
    for which in args.sets:
        rows = []
        for problem in SETS[which]():
            row = {"name": problem.name, "IPOPT": constrained_bench.run_ipopt(problem, constrained_bench.budget(problem))}
            for name in args.variants:
                row[name] = run_variant(problem, VARIANTS[name], args.breakdown)
            rows.append(row)
            line = f"  {problem.name:14s} IPOPT {row['IPOPT']['fevals']:5d} ({row['IPOPT']['jevals']:4d} it) | "
            cells = []
            for n in args.variants:
                cell = (f"{'ok' if row[n]['success'] else 'FALSE' if row[n]['claimed'] else 'miss'} "
                        f"{row[n]['fevals']}")
                if args.breakdown:
                    b = row[n]["breakdown"]
                    cell += (f" [outer {b['outer']} inner {b['inner']} in-evals {b['inner_evals']} "
                             f"out {b['outside']} {b['evals_per_step']:.2f}/step]")
                cells.append(cell)
            progress(line + " | ".join(cells))
        summary = {name: summarise(rows, name) for name in args.variants + ["IPOPT"]}
        results[which] = {"rows": rows, "summary": summary}
        progress(f"== {which}")
        for name, s in summary.items():
            progress(f"  {name:42s} solved {s['solved']:3d}/{s['problems']:<3d} false {s['false']:2d} "
                     f"median ratio {s['median_ratio']:6.2f} (over {s['ratio_problems']}) "
                     f"max evals {s['max_evals']:6d} time ratio {s['time_ratio']:5.2f}")
            if args.breakdown and name != "IPOPT":
                progress(breakdown_table(rows, name))
    for rows in results.values():
        for row in rows["rows"]:
            for value in row.values():
                if isinstance(value, dict):
                    value.pop("summary", None)
    write_json(args.out, {"machine": machine_facts(), "variants": {n: VARIANTS[n] for n in args.variants},
                          "sets": results})


if __name__ == "__main__":
    main()
