"""Two solves in two threads against the same two solves one after the other.

Each solve is ``dezovuvavu.minimize`` on the extended Rosenbrock function with
n = 4e5 (NumPy objective, which itself releases the interpreter lock in its
array loops). The native solver gives up the lock between calls into Python,
so the two threads overlap; the ratio threads / in turn is the figure (1.0: no
overlap, 0.5: perfect overlap on two cores). Medians over the repeats.

    python bench/threads_bench.py OUT.json [n] [repeats]
"""

import json
import os
import statistics
import sys
import threading
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from quickstart import rosenbrock  # noqa: E402

from dezovuvavu import minimize  # noqa: E402


def solve(n):
    x0 = np.tile([-1.2, 1.0], n // 2)
    return minimize(rosenbrock, x0, options={"maxiter": 60})


def in_turn(n):
    start = time.perf_counter()
    solve(n)
    solve(n)
    return time.perf_counter() - start


def in_threads(n):
    results = []
    threads = [threading.Thread(target=lambda: results.append(solve(n))) for _ in range(2)]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.perf_counter() - start
    assert len(results) == 2 and all(r.nit == results[0].nit for r in results)
    return elapsed


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 400000
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    solve(n)  # warm up
    turns, threaded = [], []
    for _ in range(repeats):
        turns.append(in_turn(n))
        threaded.append(in_threads(n))
    result = {"n": n, "repeats": repeats, "in_turn_seconds": statistics.median(turns),
              "threads_seconds": statistics.median(threaded)}
    result["ratio"] = result["threads_seconds"] / result["in_turn_seconds"]
    print(f"two solves, n = {n}: in turn {result['in_turn_seconds']:.3f} s, in two threads "
          f"{result['threads_seconds']:.3f} s, ratio {result['ratio']:.2f} (target <= 0.7)", file=sys.stderr)
    with open(out, "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
