"""What each refinement of the augmented-Lagrangian loop buys: minimize with
its defaults, then with one refinement switched (on where the defaults leave it
off, off where they turn it on), against IPOPT with a limited-memory Hessian.

    python3 bench/al_refinements.py OUT.json [--sets hs tune] [--count 15]
                                             [--variants NAME ...] [--seconds S]

Sets: "hs" (the Hock–Schittkowski problems of hs_problems.py), "scaled-hs"
(their scaled variants), "tune" and "held-out" (the generated problems of
kkt_generator.py with their seeds). Tune on "hs", "scaled-hs" and "tune"
only; "held-out" is for the final check. For each variant: problems solved,
false successes (success claimed at a point the benchmark's rule rejects), the
median over the problems both it and IPOPT solve of its evaluations of f over
IPOPT's, and its largest evaluation count on a solved problem. The success
rule and the counting are those of constrained_bench.py.
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import constrained_bench  # noqa: E402
import scaled_problems  # noqa: E402
from benchutil import machine_facts, progress, write_json  # noqa: E402
from hs_problems import problems  # noqa: E402

from dezovuvavu import _settings  # noqa: E402

# Each variant: the constrained parameters it sets on top of minimize's
# defaults (None: the defaults themselves).
VARIANTS = {
    "defaults": {},
    "plain inner tolerance (inexactinner off)": {"inexactinner": 0.0},
    "cold pairs (warmpairs off)": {"warmpairs": 0.0},
    "fresh pairs after a penalty increase": {"freshpairsonincrease": 1.0},
    "penalty per constraint": {"perconstraintpenalty": 1.0},
    "multiplier box 1e6": {"multiplierbound": 1e6},
    "multiplier box 1e4": {"multiplierbound": 1e4},
    "initial penalty 10": {"initialpenalty": 10.0},
    "initial penalty 100": {"initialpenalty": 100.0},
    "initial penalty 1000": {"initialpenalty": 1000.0},
    "initial penalty 100, penalty per constraint": {"initialpenalty": 100.0, "perconstraintpenalty": 1.0},
}

SETS = {
    "hs": problems,
    "scaled-hs": lambda: scaled_problems.hs_variants(problems()),
    "tune": lambda: scaled_problems.SETS["tune"](COUNT),
    "held-out": lambda: scaled_problems.SETS["held-out"](COUNT),
}
COUNT = 15


def run_variant(problem, parameters):
    """minimize with its defaults changed by parameters, as constrained_bench runs it."""
    saved = dict(_settings.CONSTRAINED_SAFEGUARDS)
    _settings.CONSTRAINED_SAFEGUARDS.update(parameters)
    try:
        return constrained_bench.run_ours(problem, True, constrained_bench.SCALED_SECONDS)
    finally:
        _settings.CONSTRAINED_SAFEGUARDS.clear()
        _settings.CONSTRAINED_SAFEGUARDS.update(saved)


def summarise(rows, name):
    solved = [row for row in rows if row[name]["success"]]
    false = sum(row[name]["claimed"] and not row[name]["success"] for row in rows)
    both = [row for row in solved if row["IPOPT"]["success"]]
    ratios = [row[name]["fevals"] / max(row["IPOPT"]["fevals"], 1) for row in both]
    return {"solved": len(solved), "problems": len(rows), "false": false,
            "median_ratio": float(np.median(ratios)) if ratios else float("nan"),
            "max_evals": max((row[name]["fevals"] for row in solved), default=0),
            "ratio_problems": len(ratios)}


def main():
    global COUNT
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--sets", nargs="*", default=["hs", "tune"])
    parser.add_argument("--count", type=int, default=COUNT, help="generated problems per set")
    parser.add_argument("--variants", nargs="*", default=list(VARIANTS))
    parser.add_argument("--seconds", type=float, default=constrained_bench.SCALED_SECONDS,
                        help="time limit of each of our solves")
    args = parser.parse_args()
    COUNT = args.count
    constrained_bench.SCALED_SECONDS = args.seconds
    results = {}
    for which in args.sets:
        rows = []
        for problem in SETS[which]():
            row = {"name": problem.name, "IPOPT": constrained_bench.run_ipopt(problem)}
            for name in args.variants:
                row[name] = run_variant(problem, VARIANTS[name])
            rows.append(row)
            progress(f"  {problem.name:14s} IPOPT {row['IPOPT']['fevals']:5d} | " + " | ".join(
                f"{'ok' if row[n]['success'] else 'FALSE' if row[n]['claimed'] else 'miss'} {row[n]['fevals']}"
                for n in args.variants))
        summary = {name: summarise(rows, name) for name in args.variants + ["IPOPT"]}
        results[which] = {"rows": rows, "summary": summary}
        progress(f"== {which}")
        for name, s in summary.items():
            progress(f"  {name:42s} solved {s['solved']:3d}/{s['problems']:<3d} false {s['false']:2d} "
                     f"median ratio {s['median_ratio']:6.2f} (over {s['ratio_problems']}) "
                     f"max evals {s['max_evals']}")
    write_json(args.out, {"machine": machine_facts(), "variants": {n: VARIANTS[n] for n in args.variants},
                          "sets": results})


if __name__ == "__main__":
    main()
