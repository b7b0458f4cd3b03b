"""Scaling of a constrained problem before the augmented-Lagrangian solver sees it.

The solver's tests and its penalty are absolute: a constraint multiplied by
1e4 is penalised 1e8 times harder, an objective multiplied by 1e-4 looks
stationary long before it is. So the solver works on

    f~(z) = sf f(D z),   c~(z) = Sc c(D z),   D^-1 lb <= z <= D^-1 ub,   Sc cl <= c~ <= Sc cu

with positive diagonal D (variables) and Sc (constraints) and a positive sf,
all fixed at the start point x0:

- D from the bounds where they say something: d_j = ub_j - lb_j where both
  are finite and differ. A variable without such a box takes the larger of
  |x0_j| and a size balanced from the derivatives at x0: rows |grad f(x0)|
  and |J(x0)| are equilibrated against the columns (a variable multiplied
  by k has its column divided by k, so its size comes out k times larger),
  the common factor of those sizes set by the median ratio to the start.
  A start alone says too little (a start of 0.01 for a variable whose
  solution is 3 would blow that variable up 300 times), so where the solve
  ends more than RESCALE times from a variable's scale, or where the
  gradient there calls for an f factor RESCALE times larger, a second solve
  runs from that point with the scales taken there (solve_scaled), its
  quasi-Newton pairs started afresh and the first solve's penalty carried
  over in the new units;
- sf = 1 / |D grad f(x0)|_inf, the largest gradient entry made 1;
- Sc from the rows of the Jacobian at x0: sc_i = 1 / |D J(x0)^T e_i|_inf, one
  product J^T v per constraint; above ROW_PROBES constraints one common
  factor from the root-mean-square row norm, which three products with random
  signs estimate (E |J^T v|^2 = |J|_F^2).

Every factor is kept within [1e-8, 1e8] and rounded to a power of two, and a
zero or non-finite size leaves the factor at 1, as does a Jacobian row at x0
below NO_SCALE max(1, |cl_i|, |cu_i|) (zero to the accuracy of
differences). Multiplying f, any c_i or any x_j (with its start and bounds)
by a constant then changes what the solver sees by about a factor of two in
each scale; and since scaling by powers of two is exact, results go back
without rounding and a bound the solver meets is met exactly in the
caller's units.
The constraint tolerances are set so that each constraint ends within ctol
in the caller's units, or within 64 rounding errors of its own size where
ctol is below that: the solver holds each constraint to its own tolerance
(constraint_tolerances), not every constraint to the strictest of them
(constraint_tolerance, the one number its complementarity test takes).
Results go back to the caller's units: x = D z, f = f~ / sf, the multipliers
of c are y = Sc y~ / sf (the Lagrangian f~ + y~^T c~ is sf times f + y^T c),
the complementarity measure slack~ / sf, and the gradient D^-1 g~ / sf.
"""

from typing import Any, Callable, NamedTuple, Optional, Tuple

import numpy as np

from ._settings import NATIVE_DEFAULTS

ROW_PROBES = 200
# Jacobian rows below NO_SCALE max(1, |cl_i|, |cu_i|) leave their constraint
# unscaled: about 64 sqrt(eps), above what differencing a zero gradient gives.
NO_SCALE = 1e-6
_LIMITS = (1e-8, 1e8)
# The balancing of variable scales (balanced_sizes): its rounds, the range of
# its sizes (2^-14 ~ 6e-5 to 2^14 ~ 1.6e4), and the most Jacobian entries it
# keeps.
BALANCE_ROUNDS = 8
BALANCED_LIMITS = (2.0**-14, 2.0**14)
BALANCE_ENTRIES = 1 << 20
# The relative accuracy a constraint can be met to: 64 rounding errors of
# its size (2^-46 ~ 1.4e-14).
ROUNDING = 2.0**-46
# The second solve starts from the first solve's last penalty in its units
# (ProblemScaling.penalty_in) over CARRIED_PENALTY_REDUCTION, two increases
# back, no higher than the penalty at which the rounding of c outweighs the
# stationarity tolerance (ProblemScaling.penalty_ceiling: f's factor grows
# without bound where f and its gradient vanish at the solution, and the
# penalty in the new units with it), and no lower than the solver's own first
# penalty.
CARRIED_PENALTY_REDUCTION = 100.0
# A variable that ends more than RESCALE times its scale from zero is solved
# once more with its scale from that point (see rescaled_sizes).
RESCALE = 16.0


def _power_of_two(value):
    return np.exp2(np.round(np.log2(np.clip(value, *_LIMITS))))


def _factor(size: float) -> float:
    """1 / size, a power of two within the limits; 1 for a zero or non-finite size."""
    if not np.isfinite(size) or size <= 0.0:
        return 1.0
    return float(_power_of_two(1.0 / size))


def variable_scales(lb: np.ndarray, ub: np.ndarray, sizes: np.ndarray) -> np.ndarray:
    """d_j: the width of a finite box ub_j - lb_j > 0; else sizes_j, the
    variable's size as far as the problem tells it (see ProblemScaling);
    1 where neither says anything."""
    width = ub - lb
    boxed = np.isfinite(width) & (width > 0.0)
    sizes = np.where(np.isfinite(sizes) & (sizes > 0.0), sizes, 1.0)
    return _power_of_two(np.where(boxed, width, sizes))


def balanced_sizes(entries: np.ndarray, d: np.ndarray, free: np.ndarray) -> np.ndarray:
    """Sizes of the free variables that balance the rows of ``entries``
    (|grad f(x0)| and |J(x0)| in the caller's units, rows by columns): a few
    rounds of alternating row and column equilibration (each row's largest
    entry times d made 1, then each free column's largest entry moved halfway
    to 1), the other variables' scales d held. A variable multiplied by k has
    its column divided by k, so its size comes out k times larger, whatever
    its start. Sizes are kept within BALANCED_LIMITS (a gradient that is zero
    at x0 by chance must not decide a scale of 1e8); 0 for a free variable
    whose column is zero (nothing to say).
    """
    d = np.where(free, 1.0, d)
    seen = np.zeros(d.size, dtype=bool)
    for _ in range(BALANCE_ROUNDS):
        scaled = entries * d
        largest = np.max(scaled, axis=1) if d.size else np.zeros(len(entries))
        weights = np.where(largest > 0.0, 1.0 / np.where(largest > 0.0, largest, 1.0), 0.0)
        column = np.max(scaled * weights[:, None], axis=0)
        moving = free & (column > 0.0)
        seen |= moving
        d = np.where(moving, np.clip(d / np.sqrt(np.where(moving, column, 1.0)), *BALANCED_LIMITS), d)
    return np.where(seen, d, 0.0)


class ProblemScaling:
    """The scaled problem's callables and data, and the way back.

    ``fg(x0)`` is evaluated once while the scales are set; the scaled ``fg``
    answers from that evaluation as long as the solver asks at the start point
    (it does so first), so scaling costs no objective evaluation."""

    def __init__(self, fg: Callable, x0: np.ndarray, lb: np.ndarray, ub: np.ndarray, c: Callable,
                 cjprod: Callable, cl: np.ndarray, cu: np.ndarray, variables: bool = True,
                 sizes: Optional[np.ndarray] = None):
        self._fg, self._c, self._cjprod = fg, c, cjprod
        n, m = x0.size, cl.size
        start = np.clip(x0, lb, ub)
        self.boxed = np.isfinite(ub - lb) & (ub - lb > 0.0)
        f0, g0 = fg(start)
        g0 = np.asarray(g0, dtype=float)
        bound = np.maximum(np.abs(np.where(np.isfinite(cl), cl, 0.0)), np.abs(np.where(np.isfinite(cu), cu, 0.0)))
        # The Jacobian's rows at x0 when there are few (one product J^T e_i
        # each); kept for the variable scales when they fit in BALANCE_ENTRIES.
        jacobian = None
        if m <= ROW_PROBES:
            unit = np.zeros(m)
            jacobian = np.empty((m, n)) if m * n <= BALANCE_ENTRIES else None
            rows, terms = np.empty(m), np.empty(m)
            for i in range(m):
                unit[i] = 1.0
                row = np.abs(cjprod(start, unit))
                unit[i] = 0.0
                if jacobian is not None:
                    jacobian[i] = row
                rows[i] = np.max(row) if n else 0.0
                terms[i] = row @ np.abs(start)
        self._lb, self._ub = lb, ub
        self._balanced = np.zeros(n)
        if not variables:
            self.d = np.ones(n)
        elif sizes is None:
            entries = np.abs(g0)[None, :] if jacobian is None else np.vstack([np.abs(g0), jacobian])
            balanced = balanced_sizes(entries, variable_scales(lb, ub, np.ones(n)), ~self.boxed)
            # Balancing fixes the free variables' sizes relative to each other
            # (and to boxed variables sharing a row with them) up to one
            # common factor; the start sets it: the median ratio of |x0_j| to
            # those sizes, so that a few starts of 0.01 for variables of size 3
            # cannot decide it.
            told = ~self.boxed & (balanced > 0.0) & (np.abs(start) > 0.0)
            if np.any(told):
                balanced *= np.exp2(np.round(np.median(np.log2(np.abs(start[told]) / balanced[told]))))
            self._balanced = balanced
            self.d = variable_scales(lb, ub, np.maximum(np.abs(start), balanced))
        else:
            self.d = variable_scales(lb, ub, sizes)
        self.z0 = start / self.d
        self.sf = _factor(float(np.max(np.abs(self.d * g0))) if n else 0.0)
        self._start: Optional[Tuple[float, np.ndarray]] = (self.sf * f0, self.sf * self.d * g0)
        if m <= ROW_PROBES:
            if jacobian is not None:
                rows = np.max(self.d * jacobian, axis=1) if n else np.zeros(m)
            elif np.any(self.d != 1.0):
                unit = np.zeros(m)
                for i in range(m):
                    unit[i] = 1.0
                    rows[i] = np.max(np.abs(self.d * cjprod(start, unit)))
                    unit[i] = 0.0
            # A row this small at x0 carries no scale: finite differences
            # measure a zero gradient as about sqrt(eps) times the size of c,
            # and a factor from it would blow the constraint up to 1e8.
            measured = np.where(rows < NO_SCALE * np.maximum(1.0, bound), 0.0, rows)
            self.sc = np.array([_factor(size) for size in measured])
        else:
            signs = np.random.default_rng(0).choice((-1.0, 1.0), size=(3, m))
            squares = [float(np.sum((self.d * cjprod(start, v)) ** 2)) for v in signs]
            rows = np.full(m, np.sqrt(np.mean(squares) / m))
            terms = np.zeros(m)
            self.sc = np.full(m, _factor(rows[0]))
        self.x0 = x0 / self.d
        self.lb, self.ub = lb / self.d, ub / self.d
        self.cl, self.cu = self.sc * cl, self.sc * cu
        # The constraint's own scale: its bounds, its value at x0 (which
        # answers the solver's first request for c, at x0 as for f) and the
        # size of its first-order terms there, sum_j |J_ij x0_j|, which a
        # value near zero by cancellation does not show.
        c0 = np.asarray(c(start), dtype=float) if m else np.zeros(0)
        self._start_c: Optional[np.ndarray] = self.sc * c0
        sizes_at_start = np.maximum(np.abs(c0), terms)
        self._own_scale = np.maximum(bound, np.where(np.isfinite(sizes_at_start), sizes_at_start, 0.0))
        self._bound = bound

    def constraint_tolerance(self, ctol: float) -> float:
        """The tolerance the solver gets for the scaled problem, so that each
        constraint ends within

            t_i = max(ctol, ROUNDING s_i)

        in the caller's units, s_i its own scale (max(|cl_i|, |cu_i|,
        |c_i(x0)|, sum_j |J_ij x0_j|)). The solver's test accepts a scaled violation
        up to tol max(1, sc_i |b_i|) (b_i the larger finite bound), which is
        that violation over sc_i in the caller's units: tol is the largest
        number for which that stays within t_i for every i. ctol alone is
        the honest target, but below ROUNDING s_i the rounding of c_i's own
        terms decides the violation, and no solver can promise it: a
        constraint of size 1e10 is evaluated with errors near 1e-6."""
        if self.sc.size == 0:
            return ctol
        target = np.maximum(ctol, ROUNDING * self._own_scale)
        accepted = np.maximum(1.0, self.sc * self._bound)
        return float(min(ctol, np.min(self.sc * target / accepted)))

    def constraint_tolerances(self, ctol: float) -> np.ndarray:
        """The violation each constraint of the scaled problem may keep, in
        its scaled units: sc_i t_i, t_i = max(ctol, ROUNDING s_i) the
        caller's tolerance as in constraint_tolerance. One number for all
        would have to be the strictest of these, and a constraint held far
        below what its caller asks of it (the welded beam's range over six
        orders of magnitude) drives the penalty up long after the solution
        has been found."""
        return self.sc * np.maximum(ctol, ROUNDING * self._own_scale)

    def tolerance_ratio(self, c: np.ndarray, ctol: float) -> float:
        """The largest violation of a constraint over its tolerance t_i
        (constraint_tolerances) at values c in the caller's units: at most 1
        where each constraint passes the solver's violation test."""
        if c.size == 0:
            return 0.0
        scaled = self.sc * c
        violation = np.maximum(np.maximum(self.cl - scaled, scaled - self.cu), 0.0)
        tolerance = self.constraint_tolerances(ctol)
        with np.errstate(divide="ignore", invalid="ignore"):
            ratio = np.where(violation > 0.0, violation / tolerance, 0.0)
        return float(np.max(ratio))

    def rescaled_sizes(self, z: np.ndarray, g: np.ndarray) -> Optional["Rescaling"]:
        """Sizes for a second solve from the point z the first one ended at
        (g the caller's gradient of f there), or None when the scales still
        fit there.

        A variable without a finite box takes its scale from the start and
        the balance of the derivatives at x0, which may say little (a start
        of 0.01, or of 1, for a variable whose solution is 3000, or the
        other way round); and f's factor comes from the gradient at x0,
        which a start far from the solution makes large, so that the
        stationarity test is met early. The second solve, from z, scales a
        variable that ended more than RESCALE times its scale from zero by
        |x_j| there, one that ended below 1 / RESCALE of a scale its start
        set by max(|x_j|, its balanced size), and f by its gradient there;
        it is run when a scale changes by more than RESCALE (f's only where
        some variable is free)."""
        x = self.d * z
        grown = ~self.boxed & (np.abs(z) > RESCALE)
        shrunk = ~self.boxed & (np.abs(z) < 1.0 / RESCALE) & (self.d > RESCALE * self._balanced)
        sizes = np.where(grown, np.abs(x), np.where(shrunk, np.maximum(np.abs(x), self._balanced), self.d))
        d = variable_scales(self._lb, self._ub, sizes)
        sf = _factor(float(np.max(np.abs(d * g))) if z.size else 0.0)
        # Within a finite box the start cannot be far from the solution
        # against the box's width: f's factor is revisited only with free
        # variables.
        stale = sf > RESCALE * self.sf and not np.all(self.boxed)
        moved = bool(np.any(grown | shrunk))
        if not (moved or stale):
            return None
        return Rescaling(sizes, sf / self.sf, moved)

    def penalty_in(self, other: "ProblemScaling", penalty: float) -> float:
        """The penalty that weighs the constraints in ``other``'s units as
        ``penalty`` does in these: the penalty term rho / 2 |Sc c|^2 sits
        next to sf f, so in the caller's units it is rho sc_i^2 / sf, and
        rho' = rho (sf' / sf) (sc_i / sc'_i)^2. With factors that differ by
        constraint, the smallest of these: no constraint is penalised harder
        than it was."""
        if self.sc.size == 0:
            return penalty
        return float(penalty * (other.sf / self.sf) * np.min((self.sc / other.sc) ** 2))

    def penalty_ceiling(self, stationarity_tol: float) -> float:
        """The largest penalty at which the rounding of the constraints cannot
        hide stationarity: the penalty term's gradient is rho J~^T c~ (rows of
        J~ about 1 in these units), so an error of ROUNDING s_i in c_i, sc_i
        ROUNDING s_i scaled, moves it by rho sc_i ROUNDING s_i, which must stay
        within the stationarity tolerance. Above it the inner solves cannot
        tell a stationary point from rounding."""
        if self.sc.size == 0:
            return np.inf
        return float(stationarity_tol / (ROUNDING * np.max(self.sc * self._own_scale)))

    def scaled_multipliers(self, y: np.ndarray) -> np.ndarray:
        """Multipliers in the caller's units as the scaled problem has them."""
        return self.sf * y / self.sc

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
        if self._start_c is not None:
            if np.array_equal(z, self.z0):
                return self._start_c.copy()
            self._start_c = None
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


class Rescaling(NamedTuple):
    """What rescaled_sizes finds at the end of a solve: the variables'
    sizes for a second one, f's factor there over the one from x0, and
    whether any variable's scale moved (else only f's factor did)."""

    sizes: np.ndarray
    objective_growth: float
    variables_moved: bool


# The solver's statuses after which a second, rescaled solve is of no use: a
# stop asked for by the caller, and a start point the problem cannot be
# evaluated at.
_FINAL = (5, 6)


def solve_scaled(solve: Callable, scaled: ProblemScaling, rescale: Callable, y0: np.ndarray, ctol: float,
                 maxiter: int, may_continue: Callable[[], bool]):
    """One solve of the scaled problem, and a second one where its scales no
    longer fit where it ended (ProblemScaling.rescaled_sizes).

    ``solve(scaled, y0, maxiter, penalty)`` runs the solver on ``scaled``
    from its start with the multipliers y0 (the caller's units), its first
    penalty ``penalty`` (None: the solver's own) and returns its ten results;
    ``rescale(sizes, x)`` makes the scaling of the second solve, which starts
    where the first ended, with its multipliers and, after a success, its
    last penalty in the new units (ProblemScaling.penalty_in, below
    ProblemScaling.penalty_ceiling; else the solver's first penalty), its
    quasi-Newton pairs afresh
    rather than mixed from two scalings. The second solve has the outer
    iterations the first left of ``maxiter``.

    Where only f's factor changed and the first solve's success still holds
    under the new one (its stationarity measure, which scales with f's
    factor, times that growth within its tolerance), the claim does not
    depend on the scaling and no second solve runs. Where the second solve
    ends without success at a higher f than a first solve that claimed one,
    the first solve's result stands. Returns the scaling of the solve that
    counts, the tolerance it was given and its results in the caller's units,
    with the iterations and evaluations of both solves added up."""
    raw = solve(scaled, y0, maxiter, None)
    results = scaled.results(*raw[:5])
    status, nit, nfev, ninner, summary = raw[5:]
    rescaling = scaled.rescaled_sizes(raw[0], results[3])
    if rescaling is not None and status == 0 and not rescaling.variables_moved:
        holds = summary["stationarity"] * rescaling.objective_growth <= summary["stationarity_tol"]
        rescaling = None if holds else rescaling
    if rescaling is not None and status not in _FINAL and nit < maxiter and may_continue():
        again = rescale(rescaling.sizes, results[0])
        # Only a penalty that met the constraints is worth carrying over: one
        # that ran up without success would start the second solve as stiff.
        penalty = None
        if status == 0:
            carried = min(scaled.penalty_in(again, summary["penalty"]) / CARRIED_PENALTY_REDUCTION,
                          again.penalty_ceiling(summary["stationarity_tol"]))
            penalty = max(carried, NATIVE_DEFAULTS["constrained"]["initialpenalty"])
        second = solve(again, results[1], maxiter - nit, penalty)
        nit, nfev, ninner = nit + second[6], nfev + second[7], ninner + second[8]
        second_results = again.results(*second[:5])
        if not (status == 0 and second[5] != 0 and second_results[2] > results[2]):
            scaled, results, status, summary = again, second_results, second[5], second[9]
    return scaled, scaled.constraint_tolerance(ctol), (*results, status, nit, nfev, ninner, summary)
