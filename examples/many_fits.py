"""Fit y = a exp(-b t) + c to each of 10,000 rows of noisy data: one small
bounded problem per row, solved in lockstep with minimize_many.

    python examples/many_fits.py            # native threads
    python examples/many_fits.py --dask     # also on a local dask.distributed cluster
                                            # (pip install "dask[distributed]")
"""

import sys
import time

import numpy as np

from dezovuvavu import minimize_many

T = np.linspace(0.0, 4.0, 30)


def make_data(rows, seed=1):
    rng = np.random.default_rng(seed)
    truth = np.column_stack([rng.uniform(1, 5, rows), rng.uniform(0.2, 2.0, rows), rng.uniform(-1, 1, rows)])
    clean = truth[:, :1] * np.exp(-truth[:, 1:2] * T) + truth[:, 2:]
    return truth, clean + 0.01 * rng.standard_normal(clean.shape)


class LeastSquares:
    """Half the squared residual of every requested row and its gradient in
    (a, b, c), for the k rows minimize_many asks about in a round. A class
    rather than a closure, so that it pickles for process and dask workers."""

    def __init__(self, data):
        self.data = data

    def __call__(self, P, index):
        a, b, c = P[:, :1], P[:, 1:2], P[:, 2:]
        e = np.exp(-b * T)
        r = a * e + c - self.data[index]
        F = 0.5 * np.sum(r * r, axis=1)
        G = np.column_stack([np.sum(r * e, axis=1), np.sum(-r * a * T * e, axis=1), np.sum(r, axis=1)])
        return F, G


def report(label, result, truth, seconds):
    error = np.max(np.abs(result.x - truth), axis=0)
    print(f"{label}: {len(result)} fits in {seconds:.2f} s, {result.success.mean():.1%} converged, "
          f"median {np.median(result.nfev):.0f} evaluations; largest error in (a, b, c): {np.round(error, 3)}")


def main():
    truth, data = make_data(10_000)
    x0 = np.tile([1.0, 1.0, 0.0], (len(data), 1))
    bounds = ([0.0, 0.0, -10.0], [10.0, 10.0, 10.0])  # shared by all rows
    fun = LeastSquares(data)
    options = {"gtol": 1e-9}

    start = time.perf_counter()
    threads = minimize_many(fun, x0, bounds=bounds, vectorized=True, options=options)
    report("threads", threads, truth, time.perf_counter() - start)

    if "--dask" in sys.argv:
        try:
            from dask.distributed import Client, LocalCluster
        except ImportError:
            print('dask.distributed is not installed: pip install "dask[distributed]"')
            return
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True) as cluster, Client(cluster) as client:
            start = time.perf_counter()
            on_dask = minimize_many(fun, x0, bounds=bounds, vectorized=True, options=options,
                                    executor=client.get_executor())
            report("dask", on_dask, truth, time.perf_counter() - start)
            print("same results as on threads:", np.array_equal(on_dask.x, threads.x))


if __name__ == "__main__":
    main()
