"""Objectives computed in float32 (JAX's default): minimize with its defaults
against SciPy's L-BFGS-B on the same float32 functions.

Two sets: the case the float32 default was chosen on (Rosenbrock, n = 20,
from x0 = 0), and problems it was not looked at on: extended Rosenbrock,
ill-conditioned quadratics and a box-constrained quartic, each with f scaled
by 1e-4 ... 1e4 and x by 1e-2 ... 1e2. Counted per set: successes of each,
and rows where minimize's f is as low as SciPy's up to what float32 values
resolve (1e-4 relative, 1e-10 of the f scale absolute). minimize's gtol is
1e-8 (SciPy's 1e-5), so it often goes further.

    python bench/float32_bench.py
"""

import sys

import numpy as np
import scipy.optimize as so

from dezovuvavu import minimize


def rosen32(x):
    x = np.asarray(x, dtype=np.float32)
    return so.rosen(x), so.rosen_der(x)


def extended_rosen32(fscale, xscale):
    def fg(x):
        z = np.asarray(x, dtype=np.float32) / np.float32(xscale)
        t1, t2 = z[1::2] - z[0::2] ** 2, 1 - z[0::2]
        g = np.empty_like(z)
        g[0::2] = -400 * z[0::2] * t1 - 2 * t2
        g[1::2] = 200 * t1
        return np.float32(fscale) * (100 * t1 @ t1 + t2 @ t2), np.float32(fscale / xscale) * g
    return fg


def quadratic32(n, condition, fscale, xscale, seed):
    rng = np.random.default_rng(seed)
    q, _ = np.linalg.qr(rng.standard_normal((n, n)))
    A = ((q * np.logspace(0, np.log10(condition), n)) @ q.T).astype(np.float32)
    b = rng.standard_normal(n).astype(np.float32)

    def fg(x):
        z = np.asarray(x, dtype=np.float32) / np.float32(xscale)
        r = A @ z
        return np.float32(fscale) * (0.5 * z @ r - b @ z), np.float32(fscale / xscale) * (r - b)
    return fg


def quartic32(n, fscale):
    c = np.linspace(-2, 2, n).astype(np.float32)

    def fg(x):
        z = np.asarray(x, dtype=np.float32)
        d = z - c
        return np.float32(fscale) * np.sum(d ** 4 + d ** 2), np.float32(fscale) * (4 * d ** 3 + 2 * d)
    return fg


def problems():
    yield "tuned", "rosen n=20 x0=0", rosen32, np.zeros(20), None, 1.0
    for fscale in (1e-4, 1.0, 1e4):
        for xscale in (1e-2, 1.0, 1e2):
            yield ("unseen", f"ext-rosen n=10 f*{fscale:g} x*{xscale:g}", extended_rosen32(fscale, xscale),
                   np.tile([-1.2, 1.0], 5) * xscale, None, fscale)
            yield ("unseen", f"quadratic n=30 cond=1e3 f*{fscale:g} x*{xscale:g}",
                   quadratic32(30, 1e3, fscale, xscale, 7), np.zeros(30), None, fscale)
        yield "unseen", f"quartic n=15 box f*{fscale:g}", quartic32(15, fscale), np.zeros(15), [(-1.0, 1.0)] * 15, fscale


def main():
    rows, counts = [], {}
    for kind, name, fg, x0, bounds, fscale in problems():
        ours = minimize(fg, x0, bounds=bounds)
        theirs = so.minimize(fg, x0, jac=True, method="L-BFGS-B", bounds=bounds)
        f_theirs = float(theirs.fun)
        as_low = ours.fun <= f_theirs + 1e-4 * abs(f_theirs) + 1e-10 * fscale
        count = counts.setdefault(kind, [0, 0, 0, 0])
        count[0] += bool(ours.success)
        count[1] += bool(theirs.success)
        count[2] += bool(as_low)
        count[3] += 1
        rows.append(f"{kind:7s} {name:42s} ours {str(ours.success):5s} f={ours.fun:<12.5g} nit={ours.nit:<4d} "
                    f"SciPy {str(theirs.success):5s} f={f_theirs:<12.5g} nit={theirs.nit:<4d} "
                    f"{'as low' if as_low else 'HIGHER'}")
    print("\n".join(rows))
    for kind, (ours, theirs, low, total) in counts.items():
        print(f"{kind}: {total} problems; success: minimize {ours}, SciPy {theirs}; minimize's f as low as SciPy's: {low}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
