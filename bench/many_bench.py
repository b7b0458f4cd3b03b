"""Many small robust fits: minimize_many against a loop over SciPy's L-BFGS-B,
a pool of two processes running that loop, and a loop over minimize.

    OPENBLAS_NUM_THREADS=1 python bench/many_bench.py [OUT.json] [--rows K]

Each problem fits n coefficients of a Chebyshev series (n = 6 and 10) to 40
noisy samples with 10 % gross outliers under the soft-L1 loss
rho(r) = 2 (sqrt(1 + r^2) - 1), coefficients boxed in [-5, 5]. minimize_many
evaluates all requesting problems of a round in one vectorized call; the time
outside fun per problem-evaluation is its wall time minus the time spent in
fun, divided by the evaluations of all problems (also in processor time,
which a busy machine does not inflate). minimize runs every problem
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


def run(rows, n):
    basis, data = make_problems(rows, n)
    x0 = np.zeros((rows, n))
    bounds = (np.full(n, -5.0), np.full(n, 5.0))
    out = {"rows": rows, "n": n}

    for workers in (1, 2):
        fits = RobustFits(basis, data)
        start, cpu = time.perf_counter(), time.process_time()
        many = minimize_many(fits, x0, bounds=bounds, vectorized=True, options=OPTIONS, workers=workers)
        total, cpu = time.perf_counter() - start, time.process_time() - cpu
        evaluations = int(many.nfev.sum())
        # Processor time as well: on a busy machine wall time counts the waits.
        out[f"many_{workers}"] = {"seconds": total, "fun_seconds": fits.seconds, "evaluations": evaluations,
                                  "outside_per_evaluation": (total - fits.seconds) / evaluations,
                                  "outside_cpu_per_evaluation": (cpu - fits.cpu_seconds) / evaluations,
                                  "solved": int(many.success.sum())}

    fits = RobustFits(basis, data)
    start = time.perf_counter()
    alone = [minimize(fits.row(k), x0[k], jac=True, bounds=list(zip(*bounds)), options=OPTIONS) for k in range(rows)]
    out["minimize_loop_seconds"] = time.perf_counter() - start
    x_alone = np.array([r.x for r in alone])
    out["same_status"] = int(sum(int(r.status) == int(s) for r, s in zip(alone, many.status)))
    out["bit_identical"] = int(sum(np.array_equal(r.x, x) for r, x in zip(alone, many.x)))
    out["max_x_difference"] = float(np.max(np.abs(x_alone - many.x)))
    out["max_f_difference"] = float(np.max(np.abs(np.array([r.fun for r in alone]) - many.fun)))

    start = time.perf_counter()
    x_scipy = scipy_loop((basis, data, range(rows), n))
    out["scipy_loop_seconds"] = time.perf_counter() - start
    halves = [range(0, rows // 2), range(rows // 2, rows)]
    start = time.perf_counter()
    with ProcessPoolExecutor(2) as pool:
        list(pool.map(scipy_loop, [(basis, data, h, n) for h in halves]))
    out["scipy_pool2_seconds"] = time.perf_counter() - start
    out["max_x_difference_scipy"] = float(np.max(np.abs(x_scipy - many.x)))
    best = min(out["many_1"]["seconds"], out["many_2"]["seconds"])
    out["speedup_vs_scipy_loop"] = out["scipy_loop_seconds"] / best
    out["speedup_vs_scipy_pool2"] = out["scipy_pool2_seconds"] / best
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out", nargs="?")
    parser.add_argument("--rows", type=int, default=4000)
    args = parser.parse_args()
    results = {"cores": os.cpu_count(), "samples": SAMPLES, "runs": []}
    for n in (6, 10):
        r = run(args.rows, n)
        results["runs"].append(r)
        print(f"{r['rows']} robust fits, n = {n}: minimize_many {r['many_1']['seconds']:.2f} s (1 worker), "
              f"{r['many_2']['seconds']:.2f} s (2); outside fun per evaluation "
              f"{1e6 * r['many_1']['outside_per_evaluation']:.2f} us (1; processor time "
              f"{1e6 * r['many_1']['outside_cpu_per_evaluation']:.2f} us), "
              f"{1e6 * r['many_2']['outside_per_evaluation']:.2f} us (2); SciPy loop {r['scipy_loop_seconds']:.2f} s "
              f"({r['speedup_vs_scipy_loop']:.1f}x), 2-process pool {r['scipy_pool2_seconds']:.2f} s "
              f"({r['speedup_vs_scipy_pool2']:.1f}x); loop over minimize {r['minimize_loop_seconds']:.2f} s; "
              f"same status {r['same_status']}/{r['rows']}, bit-identical {r['bit_identical']}, "
              f"max |dx| {r['max_x_difference']:.1e}", file=sys.stderr)
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
