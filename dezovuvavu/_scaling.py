"""Scaling of a constrained problem before the augmented-Lagrangian solver sees it.

The solver's tests and its penalty are absolute: a constraint multiplied by
1e4 is penalised 1e8 times harder, an objective multiplied by 1e-4 looks
stationary long before it is. So the solver works on

    f~(z) = sf f(D z),   c~(z) = Sc c(D z),   D^-1 lb <= z <= D^-1 ub,   Sc cl <= c~ <= Sc cu

with positive diagonal D (variables) and Sc (constraints) and a positive sf,
all fixed at the start point x0:

- D from the bounds: d_j = ub_j - lb_j where both are finite and differ,
  else 1 (a start point alone says too little: a start of 0.01 for a
  variable whose solution is 3 would blow that variable up 300 times);
- sf = 1 / |D grad f(x0)|_inf, the largest gradient entry made 1;
- Sc from the rows of the Jacobian at x0: sc_i = 1 / |D J(x0)^T e_i|_inf, one
  product J^T v per constraint; above ROW_PROBES constraints one common
  factor from the root-mean-square row norm, which three products with random
  signs estimate (E |J^T v|^2 = |J|_F^2).

Every factor is kept within [1e-8, 1e8] and rounded to a power of two, and a
zero or non-finite size leaves the factor at 1, as does a Jacobian row at x0
below NO_SCALE max(1, |cl_i|, |cu_i|) (zero to the accuracy of
differences). Multiplying f, any c_i or any boxed x_j (with its start and bounds) by a constant then changes what the solver
sees by at most a factor of two in each scale; and since scaling by powers of
two is exact, results go back without rounding and a bound the solver meets
is met exactly in the caller's units.
The constraint tolerance shrinks with the smallest factor (ctol_factor =
min(1, min_i sc_i)): a constraint scaled down by sc_i < 1 would otherwise be
met only to ctol / sc_i in the caller's units, and success must hold there.
Results go back to the caller's units: x = D z, f = f~ / sf, the multipliers
of c are y = Sc y~ / sf (the Lagrangian f~ + y~^T c~ is sf times f + y^T c),
the complementarity measure slack~ / sf, and the gradient D^-1 g~ / sf.
"""

from typing import Any, Callable, Optional, Tuple

import numpy as np

ROW_PROBES = 200
# Jacobian rows below NO_SCALE max(1, |cl_i|, |cu_i|) leave their constraint
# unscaled: about 64 sqrt(eps), above what differencing a zero gradient gives.
NO_SCALE = 1e-6
_LIMITS = (1e-8, 1e8)


def _power_of_two(value):
    return np.exp2(np.round(np.log2(np.clip(value, *_LIMITS))))


def _factor(size: float) -> float:
    """1 / size, a power of two within the limits; 1 for a zero or non-finite size."""
    if not np.isfinite(size) or size <= 0.0:
        return 1.0
    return float(_power_of_two(1.0 / size))


def variable_scales(lb: np.ndarray, ub: np.ndarray) -> np.ndarray:
    """d_j: the width of a finite box ub_j - lb_j > 0, else 1."""
    width = ub - lb
    return _power_of_two(np.where(np.isfinite(width) & (width > 0.0), width, 1.0))


class ProblemScaling:
    """The scaled problem's callables and data, and the way back.

    ``fg(x0)`` is evaluated once while the scales are set; the scaled ``fg``
    answers from that evaluation as long as the solver asks at the start point
    (it does so first), so scaling costs no objective evaluation."""

    def __init__(self, fg: Callable, x0: np.ndarray, lb: np.ndarray, ub: np.ndarray, c: Callable,
                 cjprod: Callable, cl: np.ndarray, cu: np.ndarray, variables: bool = True):
        self._fg, self._c, self._cjprod = fg, c, cjprod
        n, m = x0.size, cl.size
        start = np.clip(x0, lb, ub)
        self.d = variable_scales(lb, ub) if variables else np.ones(n)
        self.z0 = start / self.d
        xs = self.d * self.z0
        f0, g0 = fg(xs)
        self.sf = _factor(float(np.max(np.abs(self.d * g0))) if n else 0.0)
        self._start: Optional[Tuple[float, np.ndarray]] = (self.sf * f0, self.sf * self.d * g0)
        if m <= ROW_PROBES:
            sizes = np.empty(m)
            unit = np.zeros(m)
            for i in range(m):
                unit[i] = 1.0
                sizes[i] = np.max(np.abs(self.d * cjprod(xs, unit)))
                unit[i] = 0.0
            # A row this small at x0 carries no scale: finite differences
            # measure a zero gradient as about sqrt(eps) times the size of c,
            # and a factor from it would blow the constraint up to 1e8.
            level = np.maximum(1.0, np.maximum(np.abs(np.where(np.isfinite(cl), cl, 0.0)),
                                               np.abs(np.where(np.isfinite(cu), cu, 0.0))))
            sizes[sizes < NO_SCALE * level] = 0.0
            self.sc = np.array([_factor(size) for size in sizes])
        else:
            signs = np.random.default_rng(0).choice((-1.0, 1.0), size=(3, m))
            squares = [float(np.sum((self.d * cjprod(xs, v)) ** 2)) for v in signs]
            self.sc = np.full(m, _factor(np.sqrt(np.mean(squares) / m)))
        self.x0 = x0 / self.d
        self.lb, self.ub = lb / self.d, ub / self.d
        self.cl, self.cu = self.sc * cl, self.sc * cu
        self.ctol_factor = float(min(1.0, np.min(self.sc))) if m else 1.0

    def changes_anything(self) -> bool:
        return bool(self.sf != 1.0 or np.any(self.sc != 1.0) or np.any(self.d != 1.0))

    def describe(self) -> str:
        """One line for the progress output: its f and violation are of the
        problem as solved, not the caller's."""
        text = f"solved as scaled at x0: f times {self.sf:g}"
        if self.sc.size:
            text += f", constraints times {np.min(self.sc):g} to {np.max(self.sc):g}"
        if self.d.size:
            text += f", variables divided by {np.min(self.d):g} to {np.max(self.d):g}"
        return text + " (the table shows the scaled problem; the result is in your units)\n"

    def fg(self, z: np.ndarray) -> Tuple[float, np.ndarray]:
        if self._start is not None:
            if np.array_equal(z, self.z0):
                return self._start
            self._start = None
        f, g = self._fg(self.d * z)
        return self.sf * f, self.sf * self.d * np.asarray(g)

    def c(self, z: np.ndarray) -> np.ndarray:
        return self.sc * self._c(self.d * z)

    def cjprod(self, z: np.ndarray, v: np.ndarray) -> np.ndarray:
        return self.d * self._cjprod(self.d * z, self.sc * v)

    def hook(self, hook: Optional[Callable[[np.ndarray, float], Any]]) -> Optional[Callable]:
        """The per-iteration hook, called with the caller's x and f."""
        if hook is None:
            return None
        return lambda z, f: hook(self.d * z, f / self.sf)

    def results(self, z: np.ndarray, y: np.ndarray, f: float, g: np.ndarray, slack: float):
        """x, y, f, the gradient and slack in the caller's units."""
        return self.d * z, self.sc * y / self.sf, f / self.sf, g / (self.sf * self.d), slack / self.sf
