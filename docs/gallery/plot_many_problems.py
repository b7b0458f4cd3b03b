"""
Many problems: a batched multistart and a fit per row
=====================================================

:func:`dezovuvavu.minimize_many` advances K bound-constrained problems in
lockstep. With ``vectorized=True`` it calls ``fun(X, index)`` once per round
with the points of every problem that needs an evaluation (``index`` are their
rows of ``x0``, for slicing per-problem data), so NumPy evaluates them all in
one go.
"""

import time

import matplotlib.pyplot as plt
import numpy as np
import scipy.optimize

from dezovuvavu import minimize, minimize_many

# %%
# A batched multistart
# --------------------
# The six-hump camel function has several local minima in the box
# [-2, 2] x [-1, 1]; 200 random starts, solved in one call, find them. Every
# converged start ends where the projected gradient vanishes: mostly at a
# local minimum, but a first-order method may also stop at a saddle point,
# so compare ``fun`` to pick the best.


def camel(X, index):
    x, y = X[:, 0], X[:, 1]
    F = (4 - 2.1 * x**2 + x**4 / 3) * x**2 + x * y + (-4 + 4 * y**2) * y**2
    G = np.column_stack([8 * x - 8.4 * x**3 + 2 * x**5 + y, x - 8 * y + 16 * y**3])
    return F, G


# For n = 2, a pair of lists would read as two (lo, hi) pairs, as in SciPy:
# arrays say (lb, ub).
box = (np.array([-2.0, -1.0]), np.array([2.0, 1.0]))
rng = np.random.default_rng(0)
starts = rng.uniform([-2, -1], [2, 1], size=(200, 2))
multistart = minimize_many(camel, starts, bounds=box, vectorized=True)
best = np.argmin(multistart.fun)
minima = np.unique(np.round(multistart.x[multistart.success], 3), axis=0)
solved = multistart.success.sum()
print(f"{solved} of {len(multistart)} solved; the points found (to 3 decimals):")
print(minima)
print("best:", multistart.x[best], multistart.fun[best])
# Each problem's result is the one minimize gives on it alone, bit for bit:
alone = minimize(
    lambda x: tuple(v[0] for v in camel(x[None, :], None)), starts[best], bounds=box
)
print("same as minimize alone:", np.array_equal(alone.x, multistart.x[best]))

# %%
# A fit per row, and the time against a SciPy loop
# ------------------------------------------------
# Fit ``y = a exp(-b t) + c`` to each row of noisy data: one small problem
# per row. The usual alternative is a Python loop over
# ``scipy.optimize.minimize``; both use the same objective and gradient. The
# sizes are kept small so that the documentation builds quickly
# (``examples/many_fits.py`` fits 10,000 rows), and the timings are those of
# the machine that built this page.

T = np.linspace(0.0, 4.0, 30)


def make_data(rows, seed=1):
    rng = np.random.default_rng(seed)
    truth = np.column_stack(
        [rng.uniform(1, 5, rows), rng.uniform(0.2, 2.0, rows), rng.uniform(-1, 1, rows)]
    )
    clean = truth[:, :1] * np.exp(-truth[:, 1:2] * T) + truth[:, 2:]
    return truth, clean + 0.01 * rng.standard_normal((rows, T.size))


def least_squares(P, rows):
    """Half the squared residuals of the requested rows, and the gradients."""
    a, b, c = P[:, :1], P[:, 1:2], P[:, 2:]
    e = np.exp(-b * T)
    r = a * e + c - rows
    return 0.5 * np.sum(r * r, axis=1), np.column_stack(
        [np.sum(r * e, 1), np.sum(-r * a * T * e, 1), np.sum(r, 1)]
    )


lower, upper = np.array([0.0, 0.0, -10.0]), np.array([10.0, 10.0, 10.0])
sizes = [10, 30, 100, 300, 1000]
ours, loop = [], []
scipy.optimize.minimize(
    lambda p: (p @ p, 2 * p), np.ones(3), jac=True, method="L-BFGS-B"
)  # first-call costs
for K in sizes:
    truth, data = make_data(K)
    x0 = np.tile([1.0, 1.0, 0.0], (K, 1))

    start = time.perf_counter()
    batch = minimize_many(
        lambda P, index: least_squares(P, data[index]),
        x0,
        bounds=(lower, upper),
        vectorized=True,
        workers=1,
        options={"gtol": 1e-9},
    )
    ours.append(time.perf_counter() - start)

    start = time.perf_counter()
    for k in range(K):
        scipy.optimize.minimize(
            lambda p: tuple(v[0] for v in least_squares(p[None, :], data[k : k + 1])),
            x0[k],
            jac=True,
            method="L-BFGS-B",
            bounds=list(zip(lower, upper)),
            options={"gtol": 1e-9},
        )
    loop.append(time.perf_counter() - start)
    error = np.max(np.abs(batch.x[:, 1] - truth[:, 1]))
    print(
        f"K = {K:4d}: minimize_many {ours[-1] * 1e3:7.1f} ms, "
        f"SciPy loop {loop[-1] * 1e3:7.1f} ms, {batch.success.mean():.0%} converged, "
        f"largest error in b {error:.3f}"
    )

fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
left.loglog(sizes, loop, "o-", label="loop over scipy.optimize.minimize")
left.loglog(sizes, ours, "o-", label="minimize_many, vectorized, 1 thread")
left.set(xlabel="problems K", ylabel="seconds", title="fit y = a exp(-bt) + c per row")
left.legend()
right.scatter(starts[:, 0], starts[:, 1], s=6, color="0.6", label="starts")
right.scatter(
    multistart.x[:, 0], multistart.x[:, 1], s=40, color="C3", label="end points"
)
right.set(xlabel="x", ylabel="y", title="multistart on the six-hump camel")
right.legend(loc="lower left")
fig.tight_layout()
plt.show()

# %%
# One problem an evaluation at a time
# -----------------------------------
# :class:`dezovuvavu.AskTell` inverts the control: the caller asks for a point,
# evaluates it however it likes (another process, a simulator, a GPU) and tells
# the value and gradient back.
from dezovuvavu import AskTell

solver = AskTell([-1.2, 1.0], bounds=[(-2.0, 0.5), (-2.0, 2.0)])
while not solver.done:
    x = solver.ask()
    f = 100 * (x[1] - x[0] ** 2) ** 2 + (1 - x[0]) ** 2
    g = np.array(
        [-400 * x[0] * (x[1] - x[0] ** 2) - 2 * (1 - x[0]), 200 * (x[1] - x[0] ** 2)]
    )
    solver.tell(f, g)
print(solver.result())
