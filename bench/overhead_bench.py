"""What a solve costs through Python beyond the objective itself, for
``dezovuvavu.minimize`` and SciPy's L-BFGS-B on the same ``fg``:

- per evaluation: the mean time between one return from ``fg`` and the next
  call of it, over every evaluation of a solve but the first two (what lies
  before the second call is the start: argument checks, the first
  evaluation and the solver's set-up);
- per call: the time outside ``fg`` of a solve that ends at its first
  evaluation (``fg`` returns a zero gradient at x0): option and bound
  conversion, the solver's set-up, the result's construction;
- the old whole-solve figure: all time outside ``fg`` divided by the
  evaluations.

    python bench/overhead_bench.py OUT.json [blocks]

Extended Rosenbrock at n = 2, 10, 24 and 100 from (-1.2, 1, ...) (the
function needs an even n), both solvers with 10 correction pairs,
projected-gradient tolerance 1e-6 and relative-reduction tolerance 100
machine epsilons; ``fg`` twice: with NumPy (the quick start's, returning a
float and an array) and in plain Python on ``x.tolist()`` (returning a float
and a list). One block is a run of solves long enough to time (at least
0.2 s); the solvers alternate block by block and the medians over the blocks
are reported. The target: per evaluation, ours <= 0.33 x SciPy's at n <= 25.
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

SIZES = (2, 10, 24, 100)  # the extended Rosenbrock function needs an even n
TARGET = 0.33  # per evaluation, ours / SciPy's, at n <= TARGET_N
TARGET_N = 25
TOLERANCES = {"maxcor": 10, "gtol": 1e-6, "ftol": 100 * np.finfo(float).eps}


def python_rosenbrock(x):
    """The extended Rosenbrock function on Python floats: value and gradient as a list."""
    z = x.tolist()
    f = 0.0
    g = [0.0] * len(z)
    for i in range(0, len(z), 2):
        a, b = z[i], z[i + 1]
        t1 = b - a * a
        t2 = 1.0 - a
        f += 100.0 * t1 * t1 + t2 * t2
        g[i] = -400.0 * a * t1 - 2.0 * t2
        g[i + 1] = 200.0 * t1
    return f, g


FUNCTIONS = {"numpy": rosenbrock, "python": python_rosenbrock}


class Timed:
    """fg, adding up the time inside it and the gaps between its calls within a solve."""

    def __init__(self, fg):
        self.fg = fg
        self.inside = 0.0
        self.calls = 0
        self.gaps = 0.0
        self.counted_gaps = 0
        self.start_solve()

    def start_solve(self):
        self.last_exit = None
        self.in_solve = 0

    def __call__(self, x):
        start = time.perf_counter()
        self.in_solve += 1
        if self.in_solve > 2:
            self.gaps += start - self.last_exit
            self.counted_gaps += 1
        value = self.fg(x)
        self.last_exit = time.perf_counter()
        self.inside += self.last_exit - start
        self.calls += 1
        return value


def ours(fg, x0):
    return dezovuvavu.minimize(fg, x0, jac=True, options=dict(TOLERANCES, safeguards=False))


def scipy(fg, x0):
    return scipy_minimize(fg, x0, jac=True, method="L-BFGS-B",
                          options=dict(TOLERANCES, maxiter=10000, maxfun=10**9))


SOLVERS = (("ours", ours), ("scipy", scipy))


def outside(solve, timed, x0, solves):
    """Wall time outside fg per solve over `solves` solves, and the last result."""
    start = time.perf_counter()
    for _ in range(solves):
        timed.start_solve()
        result = solve(timed, x0)
    wall = time.perf_counter() - start
    assert result.success, result.message
    return (wall - timed.inside) / solves, result


def block(solve, fg, x0, solves):
    """Per evaluation, per call and whole-solve overhead (seconds) over
    `solves` solves of each kind, and the evaluations of one."""
    timed = Timed(fg)
    whole, _ = outside(solve, timed, x0, solves)
    flat = Timed(lambda x: (0.0, np.zeros(x.size)))
    per_call, result = outside(solve, flat, x0, solves)
    assert flat.calls == solves, "the solve at a zero gradient takes one evaluation"
    evaluations = timed.calls // solves
    return {"per_evaluation": timed.gaps / timed.counted_gaps, "per_call": per_call,
            "whole": whole / evaluations}, evaluations


def measure(n, fg, blocks):
    x0 = np.tile([-1.2, 1.0], n // 2)
    solves = {}
    for name, solve in SOLVERS:
        per_solve = time.perf_counter()
        block(solve, fg, x0, 3)
        per_solve = (time.perf_counter() - per_solve) / 3
        solves[name] = max(3, int(0.2 / per_solve))
    samples = {name: {"per_evaluation": [], "per_call": [], "whole": []} for name, _ in SOLVERS}
    evaluations = {}
    for _ in range(blocks):
        for name, solve in SOLVERS:
            figures, evaluations[name] = block(solve, fg, x0, solves[name])
            for key, value in figures.items():
                samples[name][key].append(value)
    us = {name: {key: 1e6 * statistics.median(v) for key, v in figures.items()} for name, figures in samples.items()}
    return {"n": n, "evaluations": evaluations, "us": us,
            "ratio": us["ours"]["per_evaluation"] / us["scipy"]["per_evaluation"],
            "whole_ratio": us["ours"]["whole"] / us["scipy"]["whole"],
            "target": TARGET if n <= TARGET_N else None}


def main():
    out = sys.argv[1]
    blocks = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    rows = []
    for kind, fg in FUNCTIONS.items():
        for n in SIZES:
            row = dict(measure(n, fg, blocks), fg=kind)
            rows.append(row)
            us = row["us"]
            target = f"target <= {TARGET}" if row["target"] else "no target"
            print(f"{kind:6} n = {n:3}: per evaluation ours {us['ours']['per_evaluation']:.2f} us, "
                  f"SciPy {us['scipy']['per_evaluation']:.2f} us, ratio {row['ratio']:.2f} ({target}); "
                  f"per call ours {us['ours']['per_call']:.0f} us, SciPy {us['scipy']['per_call']:.0f} us; "
                  f"whole solve per evaluation {row['whole_ratio']:.2f} "
                  f"({row['evaluations']['ours']} / {row['evaluations']['scipy']} ev)", file=sys.stderr)
    with open(out, "w") as f:
        json.dump({"blocks": blocks, "target": TARGET, "target_n": TARGET_N, "rows": rows}, f, indent=1)


if __name__ == "__main__":
    main()
