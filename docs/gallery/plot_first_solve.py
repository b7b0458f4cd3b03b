"""
A first solve: the bounded Rosenbrock function
==============================================

Minimise Rosenbrock's function over a box whose corner cuts off the
unconstrained minimiser (1, 1), watch the iterates with a callback, and read
the :class:`~dezovuvavu.Result`.
"""

import matplotlib.pyplot as plt
import numpy as np

from dezovuvavu import minimize


def rosenbrock(x):
    """Value and gradient: minimize calls fun(x) and expects (f, g) by default."""
    f = 100.0 * (x[1] - x[0] ** 2) ** 2 + (1.0 - x[0]) ** 2
    g = np.array(
        [
            -400.0 * x[0] * (x[1] - x[0] ** 2) - 2.0 * (1.0 - x[0]),
            200.0 * (x[1] - x[0] ** 2),
        ]
    )
    return f, g


path = [np.array([-1.2, 1.0])]
result = minimize(
    rosenbrock, path[0], bounds=[(-2.0, 0.5), (-2.0, 2.0)], callback=path.append
)

# %%
# The result
# ----------
# ``status`` 0 and ``success`` mean that a convergence test was met;
# ``message`` names it. The minimiser lies on the bound ``x[0] <= 0.5``, so
# ``jac`` there is not zero: what converged is the *projected* gradient,
# whose norm ``summary["pg_norm"]`` reports.
print(result.message)
print("status", result.status, "success", result.success)
print("x =", result.x, " f =", result.fun)
print("gradient at x:", result.jac)
print("iterations", result.nit, " evaluations", result.nfev)
print("summary:")
for key, value in result.summary.items():
    print(f"    {key}: {value!r}")

# %%
# The path
# --------
# The callback received every accepted iterate (``callback(xk)``, as in
# SciPy).
path = np.array(path)
u, v = np.meshgrid(np.linspace(-2, 2, 300), np.linspace(-1, 3, 300))
values = 100.0 * (v - u**2) ** 2 + (1 - u) ** 2

fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
left.contour(u, v, np.log10(values + 1e-3), levels=25, cmap="viridis")
left.axvspan(0.5, 2.0, color="0.85", label="outside the bounds")
left.plot(path[:, 0], path[:, 1], "o-", color="C3", ms=3, label="iterates")
left.plot(*result.x, "*", color="k", ms=14, label="solution")
left.set(xlabel="x[0]", ylabel="x[1]", title="iterates of minimize")
left.legend(loc="lower left")
right.semilogy([rosenbrock(p)[0] - result.fun + 1e-16 for p in path], "o-", ms=3)
right.set(xlabel="iteration", ylabel="f - f*", title="convergence")
fig.tight_layout()
plt.show()
