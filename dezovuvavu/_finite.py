"""Finite-difference gradients that never leave the box [lb, ub].

The step of variable i is h_i = eps (an absolute step) or, given a relative
step r, h_i = r * sign(x_i) * max(1, |x_i|) (the sign dropped for central
differences). A step that would cross a bound is taken the other way; where
neither way has room for it, it shrinks to the larger room; a variable with no
room at all (lb_i == ub_i) gets a zero derivative, since it cannot move (the
result of a solve reports NaN there: no derivative was measured).
"""

from typing import Callable, Optional

import numpy as np

EPS = np.finfo(np.float64).eps
DEFAULT_RELATIVE_STEP = {"2-point": EPS ** 0.5, "3-point": EPS ** (1 / 3), "cs": EPS ** 0.5}


def _steps(x: np.ndarray, method: str, absolute: Optional[np.ndarray], relative: Optional[np.ndarray]) -> np.ndarray:
    if relative is None and absolute is not None:
        return np.broadcast_to(np.asarray(absolute, dtype=np.float64), x.shape).copy()
    r = DEFAULT_RELATIVE_STEP[method] if relative is None else np.asarray(relative, dtype=np.float64)
    scale = np.maximum(1.0, np.abs(x))
    if method == "3-point":
        return np.broadcast_to(r * scale, x.shape).copy()
    sign = np.where(x >= 0, 1.0, -1.0)
    return np.broadcast_to(r * sign * scale, x.shape).copy()


def gradient(f: Callable[[np.ndarray], float], x: np.ndarray, f0: float, lb: np.ndarray, ub: np.ndarray,
             method: str, absolute: Optional[np.ndarray] = None, relative: Optional[np.ndarray] = None) -> np.ndarray:
    """The gradient of f at x by '2-point', '3-point' or 'cs' differences;
    f0 = f(x). f is called only at points inside [lb, ub] ('cs' moves only
    the imaginary part). For a vector-valued f (f0 of shape (m,)) the result
    has shape (n, m): the transposed Jacobian."""
    n = x.size
    h = _steps(x, method, absolute, relative)
    g = np.empty((n,) + np.shape(f0))
    if method == "cs":
        for i in range(n):
            z = x.astype(np.complex128)
            z[i] += 1j * h[i]
            g[i] = np.imag(f(z)) / h[i]
        return g
    up = ub - x   # room above, >= 0 inside the box
    down = x - lb  # room below
    for i in range(n):
        hi = abs(h[i])
        if method == "2-point":
            step = h[i]
            if not (step > 0 and step <= up[i]) and not (step < 0 and -step <= down[i]):
                # the preferred direction has no room: the other one, or the larger room
                if step > 0 and hi <= down[i]:
                    step = -hi
                elif step < 0 and hi <= up[i]:
                    step = hi
                else:
                    step = up[i] if up[i] >= down[i] else -down[i]
            if step == 0:
                g[i] = 0.0
                continue
            xs = x.copy()
            xs[i] += step
            g[i] = (f(xs) - f0) / (xs[i] - x[i])
        else:  # 3-point
            if hi <= up[i] and hi <= down[i]:
                a, b = x.copy(), x.copy()
                a[i] += hi
                b[i] -= hi
                g[i] = (f(a) - f(b)) / (a[i] - b[i])
                continue
            room, sign = (up[i], 1.0) if up[i] >= down[i] else (down[i], -1.0)
            if room == 0:
                g[i] = 0.0
                continue
            step = min(hi, room / 2)
            a, b = x.copy(), x.copy()
            a[i] += sign * step
            b[i] += 2 * sign * step
            # one-sided second order: (-3 f0 + 4 f(x + s) - f(x + 2 s)) / (2 s)
            g[i] = (-3.0 * f0 + 4.0 * f(a) - f(b)) / (2.0 * (a[i] - x[i]))
    return g
