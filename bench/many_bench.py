"""Many small robust fits: minimize_many against a loop over SciPy's L-BFGS-B,
a pool of two processes running that loop, and a loop over minimize.

    OPENBLAS_NUM_THREADS=1 python bench/many_bench.py [OUT.json] [--rows K] [--repeats R]

Each problem fits n coefficients of a Chebyshev series (n = 6 and 10) to 40
noisy samples with 10 % gross outliers under the soft-L1 loss
rho(r) = 2 (sqrt(1 + r^2) - 1), coefficients boxed in [-5, 5]. minimize_many
evaluates all requesting problems of a round in one vectorized call; the time
outside fun per problem-evaluation is its wall time minus the time spent in
fun, divided by the evaluations of all problems, and the same in processor
time, which a busy machine inflates far less. The solvers run interleaved
(minimize_many on one and two workers, the SciPy loop, the pool), R times
over; every figure is the median of its R runs and the ratios are those of
the medians, with the load average beside them. minimize runs every problem
alone as the reference: the same statuses, and answers to rounding.
"""

import argparse
import json
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy.optimize import minimize as scipy_minimize

from dezovuvavu import minimize, minimize_many

SAMPLES = 40
OPTIONS = {"gtol": 1e-8}


def make_problems(rows, n, seed=5):
    rng = np.random.default_rng(seed + n)
    t = np.linspace(-1.0, 1.0, SAMPLES)
    basis = np.polynomial.chebyshev.chebvander(t, n - 1)  # SAMPLES x n
    truth = rng.uniform(-2.0, 2.0, (rows, n)) / (1.0 + np.arange(n))
    data = truth @ basis.T + 0.05 * rng.standard_normal((rows, SAMPLES))
    outliers = rng.random((rows, SAMPLES)) < 0.1
    data[outliers] += rng.choice([-1.0, 1.0], outliers.sum()) * rng.uniform(2.0, 6.0, outliers.sum())
    return basis, data


class RobustFits:
    """Soft-L1 loss of the requested rows and its gradient; counts its time."""

    def __init__(self, basis, data):
        self.basis, self.data, self.seconds, self.cpu_seconds = basis, data, 0.0, 0.0

    def __call__(self, P, index):
        start, cpu = time.perf_counter(), time.process_time()
        r = P @ self.basis.T - self.data[index]
        root = np.sqrt(1.0 + r * r)
        F = 2.0 * (root - 1.0).sum(axis=1)
        G = (2.0 * r / root) @ self.basis
        self.seconds += time.perf_counter() - start
        self.cpu_seconds += time.process_time() - cpu
        return F, G

    def row(self, k):
        index = np.array([k])

        def fg(p):
            F, G = self(p[None, :], index)
            return float(F[0]), G[0]

        return fg


def scipy_loop(args):
    basis, data, rows, n = args
    fits = RobustFits(basis, data)
    bounds = [(-5.0, 5.0)] * n
    x = np.empty((len(rows), n))
    for j, k in enumerate(rows):
        x[j] = scipy_minimize(fits.row(k), np.zeros(n), jac=True, method="L-BFGS-B", bounds=bounds,
                              options={"gtol": 1e-8, "ftol": 1e-14, "maxiter": 50000}).x
    return x


TARGET_LOOP, TARGET_POOL, TARGET_OUTSIDE = 8.0, 3.0, 3e-6


def many_once(basis, data, x0, bounds, workers):
    fits = RobustFits(basis, data)
    start, cpu = time.perf_counter(), time.process_time()
    many = minimize_many(fits, x0, bounds=bounds, vectorized=True, options=OPTIONS, workers=workers)
    total, cpu = time.perf_counter() - start, time.process_time() - cpu
    evaluations = int(many.nfev.sum())
    return many, {"seconds": total, "fun_seconds": fits.seconds, "evaluations": evaluations,
                  "outside_per_evaluation": (total - fits.seconds) / evaluations,
                  "outside_cpu_per_evaluation": (cpu - fits.cpu_seconds) / evaluations,
                  "solved": int(many.success.sum())}


def scipy_pool2(basis, data, rows, n):
    halves = [range(0, rows // 2), range(rows // 2, rows)]
    start = time.perf_counter()
    with ProcessPoolExecutor(2) as pool:
        x = np.concatenate(list(pool.map(scipy_loop, [(basis, data, h, n) for h in halves])))
    return time.perf_counter() - start, x


def medians(runs):
    return {key: float(np.median([r[key] for r in runs])) for key in runs[0]}


def run(rows, n, repeats):
    basis, data = make_problems(rows, n)
    x0 = np.zeros((rows, n))
    bounds = (np.full(n, -5.0), np.full(n, 5.0))
    out = {"rows": rows, "n": n, "repeats": repeats, "load_before": os.getloadavg()[0]}

    # Interleaved: every repeat runs each contender once, in the same order.
    timings = {"many_1": [], "many_2": [], "scipy_loop": [], "scipy_pool2": []}
    for _ in range(repeats):
        for workers in (1, 2):
            many, timing = many_once(basis, data, x0, bounds, workers)
            timings[f"many_{workers}"].append(timing)
        start = time.perf_counter()
        x_scipy = scipy_loop((basis, data, range(rows), n))
        timings["scipy_loop"].append({"seconds": time.perf_counter() - start})
        seconds, x_pool = scipy_pool2(basis, data, rows, n)
        timings["scipy_pool2"].append({"seconds": seconds})
    for workers in (1, 2):
        out[f"many_{workers}"] = medians(timings[f"many_{workers}"])
        out[f"many_{workers}"]["runs_seconds"] = [t["seconds"] for t in timings[f"many_{workers}"]]
    out["scipy_loop_seconds"] = medians(timings["scipy_loop"])["seconds"]
    out["scipy_pool2_seconds"] = medians(timings["scipy_pool2"])["seconds"]
    out["load_after"] = os.getloadavg()[0]

    fits = RobustFits(basis, data)
    start = time.perf_counter()
    alone = [minimize(fits.row(k), x0[k], jac=True, bounds=list(zip(*bounds)), options=OPTIONS) for k in range(rows)]
    out["minimize_loop_seconds"] = time.perf_counter() - start
    x_alone = np.array([r.x for r in alone])
    out["same_status"] = int(sum(int(r.status) == int(s) for r, s in zip(alone, many.status)))
    out["bit_identical"] = int(sum(np.array_equal(r.x, x) for r, x in zip(alone, many.x)))
    out["max_x_difference"] = float(np.max(np.abs(x_alone - many.x)))
    out["max_f_difference"] = float(np.max(np.abs(np.array([r.fun for r in alone]) - many.fun)))
    out["max_x_difference_scipy"] = float(np.max(np.abs(x_scipy - many.x)))
    out["max_x_difference_pool"] = float(np.max(np.abs(x_pool - x_scipy)))

    best = min(out["many_1"]["seconds"], out["many_2"]["seconds"])
    out["speedup_vs_scipy_loop"] = out["scipy_loop_seconds"] / best
    out["speedup_vs_scipy_pool2"] = out["scipy_pool2_seconds"] / best
    return out


def summary(r):
    """The run's figures, each target beside its measured value."""
    us = 1e6
    m1, m2 = r["many_1"], r["many_2"]
    lines = [f"{r['rows']} robust fits, n = {r['n']} (median of {r['repeats']}; load {r['load_before']:.1f} -> "
             f"{r['load_after']:.1f} on {os.cpu_count()} cores)",
             f"  minimize_many {m1['seconds']:.2f} s (1 worker), {m2['seconds']:.2f} s (2 workers); "
             f"SciPy loop {r['scipy_loop_seconds']:.2f} s, 2-process pool {r['scipy_pool2_seconds']:.2f} s; "
             f"loop over minimize {r['minimize_loop_seconds']:.2f} s",
             f"  vs the SciPy loop: {r['speedup_vs_scipy_loop']:.1f}x (target >= {TARGET_LOOP:.0f}x); "
             f"vs the 2-process pool: {r['speedup_vs_scipy_pool2']:.1f}x (target >= {TARGET_POOL:.0f}x)",
             f"  outside fun per problem-evaluation: {us * m1['outside_per_evaluation']:.2f} us wall, "
             f"{us * m1['outside_cpu_per_evaluation']:.2f} us processor (1 worker); "
             f"{us * m2['outside_per_evaluation']:.2f} us wall, {us * m2['outside_cpu_per_evaluation']:.2f} us "
             f"processor (2 workers); target < {us * TARGET_OUTSIDE:.0f} us of processor time at n = 10",
             f"  as minimize: same status {r['same_status']}/{r['rows']}, bit-identical {r['bit_identical']}, "
             f"max |dx| {r['max_x_difference']:.1e}"]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out", nargs="?")
    parser.add_argument("--rows", type=int, default=4000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    results = {"cores": os.cpu_count(), "samples": SAMPLES, "runs": []}
    for n in (6, 10):
        r = run(args.rows, n, args.repeats)
        results["runs"].append(r)
        print(summary(r), file=sys.stderr)
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
