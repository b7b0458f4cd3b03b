"""Many small fits: minimize_many against a loop over minimize and a loop over
SciPy's L-BFGS-B, on the model and data of examples/many_fits.py.

    OPENBLAS_NUM_THREADS=1 python bench/many_bench.py [rows]
"""

import os
import sys
import time

import numpy as np
from scipy.optimize import minimize as scipy_minimize

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from many_fits import LeastSquares, make_data  # noqa: E402

from dezovuvavu import minimize, minimize_many  # noqa: E402


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    _, data = make_data(rows)
    fun = LeastSquares(data)
    x0 = np.tile([1.0, 1.0, 0.0], (rows, 1))
    lb, ub = [0.0, 0.0, -10.0], [10.0, 10.0, 10.0]
    options = {"gtol": 1e-9}

    def row(k):
        index = np.array([k])

        def f(p):
            F, G = fun(p[None, :], index)
            return float(F[0]), G[0]

        return f

    timings = {}
    for workers in (1, os.cpu_count() or 1):
        start = time.perf_counter()
        minimize_many(fun, x0, bounds=(lb, ub), vectorized=True, options=options, workers=workers)
        timings[f"minimize_many, vectorized, {workers} worker(s)"] = time.perf_counter() - start
    start = time.perf_counter()
    for k in range(rows):
        minimize(row(k), x0[k], bounds=list(zip(lb, ub)), options=options)
    timings["loop over minimize"] = time.perf_counter() - start
    start = time.perf_counter()
    for k in range(rows):
        scipy_minimize(row(k), x0[k], jac=True, method="L-BFGS-B", bounds=list(zip(lb, ub)), options=options)
    timings["loop over SciPy's L-BFGS-B"] = time.perf_counter() - start
    for label, seconds in timings.items():
        print(f"{rows} fits, {label}: {seconds:.2f} s")


if __name__ == "__main__":
    main()
