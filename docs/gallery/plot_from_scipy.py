"""
Coming from SciPy: the same problem three ways
==============================================

SciPy's L-BFGS-B, the same call with ``method=dezovuvavu.scipy_lbfgsb``, and
:func:`dezovuvavu.minimize` with the same arguments. ``scipy_lbfgsb`` keeps
SciPy's defaults (``gtol`` 1e-5, ``ftol`` 2.2e-9); ``minimize`` has tighter
ones (``gtol`` 1e-8, ``ftol`` 100 machine epsilons), so it goes further.
"""

import matplotlib.pyplot as plt
import numpy as np
import scipy.optimize

import dezovuvavu


def fun(x):
    """Extended Rosenbrock: value and gradient."""
    t1 = x[1::2] - x[0::2] ** 2
    t2 = 1.0 - x[0::2]
    g = np.empty_like(x)
    g[0::2] = -400.0 * x[0::2] * t1 - 2.0 * t2
    g[1::2] = 200.0 * t1
    return float(100.0 * t1 @ t1 + t2 @ t2), g


x0 = np.tile([-1.2, 1.0], 10)
bounds = [(-2.0, 0.5), (-2.0, 2.0)] * 10
traces = {}


def tracer(name):
    traces[name] = []
    return lambda xk: traces[name].append(fun(xk)[0])


runs = {
    "SciPy L-BFGS-B": scipy.optimize.minimize(
        fun,
        x0,
        jac=True,
        bounds=bounds,
        method="L-BFGS-B",
        callback=tracer("SciPy L-BFGS-B"),
    ),
    "SciPy + scipy_lbfgsb": scipy.optimize.minimize(
        fun,
        x0,
        jac=True,
        bounds=bounds,
        method=dezovuvavu.scipy_lbfgsb,
        callback=tracer("SciPy + scipy_lbfgsb"),
    ),
    "dezovuvavu.minimize": dezovuvavu.minimize(
        fun, x0, bounds=bounds, callback=tracer("dezovuvavu.minimize")
    ),
}

# %%
# Side by side
# ------------
# The messages of ``scipy_lbfgsb`` use SciPy's words; ``minimize`` names the
# test and the option (``gtol``, ``ftol``).
print(f"{'':22s} {'f':>12s} {'nit':>5s} {'nfev':>5s}  message")
for name, res in runs.items():
    print(f"{name:22s} {res.fun:12.3e} {res.nit:5d} {res.nfev:5d}  {res.message}")

# %%
# Convergence
# -----------
f_star = min(res.fun for res in runs.values())
fig, ax = plt.subplots(figsize=(6, 4))
for name, values in traces.items():
    ax.semilogy(np.maximum(np.array(values) - f_star, 1e-16), label=name)
ax.set(xlabel="iteration", ylabel="f - f*", title="bounded extended Rosenbrock, n = 20")
ax.legend()
fig.tight_layout()
plt.show()
