"""
Constraints: every form, one problem
====================================

Minimise the distance to the point (2, 1) inside the unit disc and above the
line ``x[1] >= 0.2``:

.. code-block:: text

   minimise    (x[0] - 2)^2 + (x[1] - 1)^2
   subject to  x[0]^2 + x[1]^2 <= 1,   x[1] >= 0.2

The same constraints given in each form that :func:`dezovuvavu.minimize`
accepts give the same solution.
"""

import matplotlib.pyplot as plt
import numpy as np
import scipy.sparse
from scipy.optimize import LinearConstraint, NonlinearConstraint

from dezovuvavu import minimize


def objective(x):
    return (x[0] - 2.0) ** 2 + (x[1] - 1.0) ** 2, 2.0 * (x - np.array([2.0, 1.0]))


def disc(x):
    return np.array([x @ x])


x0 = np.array([0.0, 0.5])
forms = {
    # Matrix-free: J(x)^T v, the only thing the solver needs.
    "dict with jtvp": [
        {"fun": disc, "jtvp": lambda x, v: 2.0 * x * v[0], "lb": -np.inf, "ub": 1.0},
        {"fun": lambda x: x[1:], "jtvp": lambda x, v: np.array([0.0, v[0]]), "lb": 0.2},
    ],
    # The Jacobian as a dense m-by-n array.
    "dict with jac": [
        {"fun": disc, "jac": lambda x: 2.0 * x[None, :], "ub": 1.0},
        {"fun": lambda x: x[1:], "jac": lambda x: np.array([[0.0, 1.0]]), "lb": 0.2},
    ],
    # SciPy's objects; a sparse Jacobian works as a dense one.
    "NonlinearConstraint + LinearConstraint": [
        NonlinearConstraint(
            disc, -np.inf, 1.0, jac=lambda x: scipy.sparse.csr_matrix(2.0 * x[None, :])
        ),
        LinearConstraint(np.array([[0.0, 1.0]]), 0.2, np.inf),
    ],
    # SciPy's dicts: 'ineq' means fun(x) >= 0, 'eq' fun(x) = 0.
    "SciPy 'ineq' dicts": [
        {
            "type": "ineq",
            "fun": lambda x: 1.0 - disc(x),
            "jac": lambda x: -2.0 * x[None, :],
        },
        {
            "type": "ineq",
            "fun": lambda x: x[1:] - 0.2,
            "jac": lambda x: np.array([[0.0, 1.0]]),
        },
    ],
}

results = {
    name: minimize(objective, x0, constraints=constraints)
    for name, constraints in forms.items()
}

# %%
# Reading the result
# ------------------
# ``maxcv`` is the largest violation of a constraint or bound at ``x`` (0 when
# feasible; tiny positive values are within ``ctol``, 1e-6 by default). ``y``
# holds the multipliers, one per constraint row in the order given: the
# disc's is active (non-zero), the line's is not. At the solution
# ``g + J(x)^T y = 0``: a row at its upper bound has ``y >= 0``, at its lower
# bound ``y <= 0``. The SciPy 'ineq' form writes the disc as
# ``1 - |x|^2 >= 0``, a lower bound, so its multiplier has the opposite sign.
# ``slack`` measures complementarity: 0 or negative, met when above ``-ctol``.
for name, res in results.items():
    print(
        f"{name}:\n  status {res.status}  x = {np.round(res.x, 7)}  f = {res.fun:.8f}  "
        f"maxcv = {res.maxcv:.1e}  y = {np.round(res.y, 6)}  slack = {res.slack:.1e}"
    )
print("exact solution:", np.round(np.array([2.0, 1.0]) / np.sqrt(5.0), 7))

# %%
# The picture
# -----------
res = results["dict with jtvp"]
u, v = np.meshgrid(np.linspace(-1.3, 2.3, 300), np.linspace(-1.3, 1.6, 300))
fig, ax = plt.subplots(figsize=(6, 5))
ax.contour(u, v, (u - 2) ** 2 + (v - 1) ** 2, levels=20, cmap="viridis")
ax.contourf(
    u,
    v,
    ((u**2 + v**2 <= 1) & (v >= 0.2)).astype(float),
    levels=[0.5, 1.5],
    colors=["C2"],
    alpha=0.3,
)
ax.plot(*x0, "o", color="C3", label="x0")
ax.plot(*res.x, "*", color="k", ms=14, label="solution")
ax.plot(2, 1, "x", color="C1", label="unconstrained minimiser")
ax.set(
    aspect="equal",
    xlabel="x[0]",
    ylabel="x[1]",
    title="feasible set (green) and the solution",
)
ax.legend(loc="lower right")
fig.tight_layout()
plt.show()
