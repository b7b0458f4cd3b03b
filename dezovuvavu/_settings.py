"""The options of every front end (``minimize``, ``minimize_many``, ``AskTell``,
``scipy_lbfgsb``): their defaults, their ranges, and the solver parameters
they become.

The defaults are the native solvers' own, read from the native module
(``defaults``), except where the front ends choose otherwise; those choices
are named below, each with its reason.

An unknown option name warns and is ignored, as in SciPy; a known option with
a value of the wrong type raises ``TypeError``, one out of its range
``ValueError`` naming the option and the range. The ranges of the solvers'
own settings are those the native settings report (``parameter_range``); the
options that only the front ends know (``maxcor``, ``eps``,
``finite_diff_rel_step``) are checked here.
"""

import os
import warnings
from typing import Any, Dict, Optional

import numpy as np

from . import _solvers


class OptimizeWarning(UserWarning):
    """An option or argument that was not understood and is ignored."""


OPTIONS = ("maxcor", "maxiter", "gtol", "ctol", "disp", "ftol", "eps", "maxfun", "maxls", "iprint",
           "finite_diff_rel_step", "safeguards", "algebra", "threads")

# The one table of names: each option that sets a parameter of the native
# solvers, by the parameter's name. ftol is factr in units of machine epsilon.
PARAMETER_OF_OPTION = {"gtol": "pgtol", "ctol": "constraintstol", "ftol": "factr", "maxiter": "maxiter",
                       "maxfun": "maxfun", "maxls": "maxls", "threads": "threads"}
OPTION_OF_PARAMETER = {parameter: option for option, parameter in PARAMETER_OF_OPTION.items()}

# The native solvers' defaults by parameter name: "bounded" those of the
# L-BFGS-B solver (and of the constrained solver's inner solves),
# "constrained" those of the augmented-Lagrangian loop.
NATIVE_DEFAULTS = _solvers.defaults()
_BOUNDED = NATIVE_DEFAULTS["bounded"]
_CONSTRAINED = NATIVE_DEFAULTS["constrained"]

# Where the front ends choose differently from the native solvers, or choose
# what the native solvers leave to their caller:
# - maxcor: the native solvers take the number of correction pairs from their
#   caller; 10 is SciPy's default.
# - eps: the absolute step of forward differences (the native solvers take
#   gradients only); 1e-8 is SciPy's default.
# - ctol: the constraint tolerance; the native 1e-4 leaves visible violations
#   in the units of most problems.
# - safeguards, algebra, threads: the native solvers' extensions, off by
#   default in the core, on in the front ends (see SAFEGUARDS below).
MAXCOR = 10
EPS = 1e-8
CTOL = 1e-6

# ftol None: the native factr, or SciPy's default for an objective of float32
# values (see minimize); maxfun None: no limit, as the native solvers; threads
# None: the available cores, at most 4.
DEFAULTS = {"maxcor": MAXCOR, "maxiter": _BOUNDED["maxiter"], "gtol": _BOUNDED["pgtol"], "ctol": CTOL,
            "disp": False, "ftol": None, "eps": EPS, "maxfun": None, "maxls": _BOUNDED["maxls"], "iprint": -1,
            "finite_diff_rel_step": None, "safeguards": True, "algebra": "compact", "threads": None}

# The default number of threads for the passes over n of large problems: the
# cores this process may run on, at most 4 (beyond that the passes are
# limited by memory bandwidth, not by cores).
_MAX_DEFAULT_THREADS = 4


def available_cores() -> int:
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _threads(value: Any) -> int:
    if value is None:
        return min(available_cores(), _MAX_DEFAULT_THREADS)
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"options['threads'] must be a positive integer, got {value!r}")
    _check_range("threads", value)
    return int(value)


# How the bound-constrained solver forms products with the middle matrix of its
# limited-memory model: "compact" by a Cholesky factor of a k x k matrix (the
# default, several times cheaper per iteration), "explicit" by the inverse of the
# 2k x 2k matrix as Mivo does. They differ only by rounding.
ALGEBRAS = ("compact", "explicit")

# What safeguards=True switches on in the bound-constrained solver: a step
# search that ends in a warning keeps a trial that lowered f instead of giving
# up, and skipped updates are decided by a test that does not change when f is
# rescaled.
SAFEGUARDS = {"acceptwarningstep": 1.0, "scaledcurvaturetest": 1.0}

# And in the augmented-Lagrangian loop, besides those two for its inner solves:
# inner solves that keep the previous pairs and start loose, a penalty that
# grows tenfold, no infeasibility verdict while the violation still falls or
# the inner solves fail, no success at a point where the inner solve stopped
# early or that a nearby restart leaves, the best iterate of a failed solve, and
# a first step from x0 that moves no variable by more than max(1, |x0|_inf),
# and success only where violation, complementarity and the Lagrangian's
# projected gradient all pass (minimize scales the problem first: _scaling.py).
# The penalty grows tenfold per increase, where the native loop's default
# (NATIVE_DEFAULTS["constrained"]["penaltygrowth"]) doubles it.
PENALTY_GROWTH = 10.0
EXTRA_PAIRS = 10.0
CONSTRAINED_SAFEGUARDS = dict(SAFEGUARDS, warmpairs=1.0, inexactinner=1.0, penaltygrowth=PENALTY_GROWTH,
                              patientinfeasibility=1.0, confirmsolution=1.0, saddlecheck=1.0, saddlestep=1e-2, keepbest=1.0,
                              shortfirststep=1.0, kkttest=1.0, reuseevaluations=1.0,
                              extrapairs=EXTRA_PAIRS, stopdiverging=1.0)
# Two refinements cut evaluations, as measured by bench/al_refinements.py
# against IPOPT on the tuning problems: each inner solve starts from the
# evaluation where the last one ended ("reuseevaluations": the same iterates,
# one evaluation of f fewer per outer iteration; median ratio to IPOPT 4.34 ->
# 3.58 on Hock-Schittkowski, 14.0 -> 13.6 on the generated set), and the inner
# solves keep up to EXTRA_PAIRS more correction pairs than maxcor, one per
# constraint, for the stiff directions the penalty adds (3.58 -> 3.43 and
# 13.6 -> 11.8, one more generated problem solved, its false success gone).
# An inner solve whose violation grows past 100 and a hundredfold beyond its
# start is stopped, and the loop goes back to x0 with a larger penalty
# ("stopdiverging"), the verdict it used to reach only after the inner solve
# had driven f below -1e100: HS40 1566 -> 101 evaluations, HS78 876 -> 74,
# HS24 374 -> 106, the same points, nothing else changed on
# Hock-Schittkowski (bench/al_refinements.py).
# The saddle check looks 1e-2 away instead of 1e-3 ("saddlestep"): at a
# third-order saddle such as the origin of -x1 x2 x3 the decrease 1e-3 away
# is about 1e-9, below the check's threshold, and HS37 with its constraint
# scaled by 1e-4 or 1e-2 was reported solved there.
# Three refinements of the penalty and the inner tolerance stay off here: a
# progress measure of violation and complementarity, which vanish at a
# solution, where the plain one counts |y_i| / rho for every multiplier of an
# active lower bound and so keeps raising rho ("complementarityprogress"); no
# penalty increase after an inner solve that stopped on the relative reduction
# of f, whose test the next ones drop instead ("convergedraise"); and an inner
# tolerance of 0.3 times the violation instead of 0.1 ("innertolfactor").
# Measured by bench/al_refinements.py against IPOPT in one run (each
# constraint held to its own tolerance), as solved, false successes and the
# median ratio of evaluations, these defaults / the first two / all three:
#   Hock-Schittkowski         58/62 2 4.04 / 58 2 3.81 / 58 2 3.88
#   its scaled variants       223/248 10 2.57 / 223 11 2.73 / 224 10 2.62
#   generated, tuning         13/15 0 19.1 / 13 0 14.1 / 13 0 13.3
#   generated, held out       14/15 0 13.8 / 14 0 5.2 / 14 0 7.3
#   literature                26/26 0 3.56 / 26 0 3.56 / 26 0 4.06
# The inner tolerance is what raises the literature median: an inner solve
# stopped at a projected gradient of 0.3 times the violation leaves an error
# of that order in the first-order multiplier estimate, about the halving of
# the violation the penalty rule asks of the next outer iteration, so that
# the test fails and rho grows where the multipliers, not the penalty, were
# short (Thomson's 20 points: after an inner solve of 671 iterations the
# violation went from 1.3e-4 to 1.6e-4, rho rose to 100 and 1000, and the
# stiffer inner solves took 1076 and 762 iterations: 3149 evaluations against
# 1685 at 0.1; 12 points 440 against 227). At 0.1 the other two lower the
# median on Hock-Schittkowski and the generated sets and keep the literature
# one, but raise it on the scaled variants, for two reasons. The measure of
# violation and complementarity holds rho while the multiplier
# update converges linearly at a rate just under one half (HS15 with f
# scaled: twenty outer iterations at rho = 1, 30 evaluations against 19, where
# the plain measure's |y| / rho stalls and raises rho every other iteration;
# HS11, HS35 and HS43 with their constraints scaled alike); and HS47 with its
# constraints scaled ends its first solve at a penalty that does not
# overshoot, so that the rescaled solve, started two increases lower
# (_scaling.CARRIED_PENALTY_REDUCTION), is not convex there and wanders off
# to f = -218 (452 evaluations against 143). Requiring a fall to a quarter
# instead of a half cures the former but gives back most of the tuning gain
# (17.9) and claims HS78 with everything scaled at its saddle; carrying the
# last penalty whole cures the latter (120) but leaves two tuning problems
# solved without the claim, at a penalty too stiff for the stationarity test.
# (The first two claim HS81 with everything scaled at its local minimum 0.44,
# f* = 0.054, where these defaults stop short: their one more false success;
# all three do too, but no longer claim HS44's with its variables scaled.)
# Without complementarityprogress the generated set loses more than the others
# gain (median 33.8).
# The loop's other refinements stay at the native defaults here, as measured by
# bench/al_refinements.py against the tuning problems: a penalty per constraint
# ("perconstraintpenalty"), fresh pairs after a penalty increase
# ("freshpairsonincrease") and a first penalty above one ("initialpenalty")
# each solved fewer Hock-Schittkowski problems than these settings, and a
# multiplier box ("multiplierbound") of 1e4 or 1e6 never bound on them; a
# first penalty of 10 or 100, measured again with reused evaluations, still
# loses Hock-Schittkowski problems (58 -> 56, 55) and adds false successes.
# Kept pairs corrected to each new penalty and multipliers ("correctpairs",
# y' = y + J(x+)^T (w'(c+) - w(c+)) - J(x)^T (w'(c) - w(c)) for each pair)
# lower the median on Hock-Schittkowski (4.04 -> 3.67), its scaled variants
# (2.77 -> 2.50) and the literature set (3.56 -> 3.22), but raise it on the
# generated tuning set (19.1 -> 25.2), where the evaluations go into long
# inner solves that the exact curvature makes longer, trade one held-out
# problem solved for another, and take 1.3 to 2.4 times the products J^T v.

# The native solve entry points take the iteration limit as a C int; a larger
# one (up to infinity: no limit) goes as a parameter, which has no such bound.
_INT_MAX = 2**31 - 1


def _count(value: Any, key: str) -> int:
    """An iteration or evaluation count: integers, and numbers that SciPy
    accepts too (2.0, 1e4, inf for no limit), truncated."""
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"options[{key!r}] must be an integer, got {value!r}")
    if isinstance(value, (float, np.floating)) and not np.isfinite(value):
        if value == np.inf:
            return 2**62
        raise ValueError(f"options[{key!r}] must be {_range_of(key, float(value))}, got {value!r}")
    return int(value)


def _range_of(key: str, value: float) -> Optional[str]:
    if key == "maxcor":
        return None if value >= 1 else "a count >= 1"
    if key in ("eps", "finite_diff_rel_step"):
        return None if 0 < value < np.inf else "a finite number > 0"
    parameter = PARAMETER_OF_OPTION.get(key)
    return None if parameter is None else _solvers.parameter_range(parameter, value)


def _check_range(key: str, value: Any) -> None:
    for item in (value,) if isinstance(value, (int, float)) else np.ravel(value):
        allowed = _range_of(key, float(item))
        if allowed is not None:
            raise ValueError(f"options[{key!r}] must be {allowed}, got {value!r}")


def settings_from(options: Optional[Dict[str, Any]], tol: Optional[float], constrained: bool,
                  defaults: Optional[Dict[str, Any]] = None, warning: type = OptimizeWarning,
                  stacklevel: int = 3) -> Dict[str, Any]:
    """The settings of one solve: the library's defaults, under ``defaults``
    (a front end's own), ``tol`` for gtol and ctol, then ``options``; every
    value given checked (the library's defaults hold by construction). An
    unknown option warns with ``warning``, ``stacklevel`` frames up from here
    (the caller of the front end that called this)."""
    given: Dict[str, Any] = dict(defaults or {})
    if tol is not None:
        given["gtol"] = given["ctol"] = tol
        if defaults is not None and "ftol" in defaults:
            given["ftol"] = tol
    unknown = [key for key in (options or {}) if key not in OPTIONS]
    if unknown:
        warnings.warn(f"Unknown solver options: {', '.join(unknown)}", warning, stacklevel=stacklevel)
    given.update((key, value) for key, value in (options or {}).items() if key in OPTIONS)
    for key in ("maxcor", "maxiter", "maxfun", "maxls", "iprint"):
        if given.get(key) is not None:
            given[key] = _count(given[key], key)
    for key in ("gtol", "ctol", "ftol", "eps", "finite_diff_rel_step"):
        if given.get(key) is not None:
            try:
                given[key] = float(given[key]) if np.ndim(given[key]) == 0 else np.asarray(given[key], float)
            except (TypeError, ValueError):
                raise TypeError(f"options[{key!r}] must be a number, got {given[key]!r}") from None
    for key in ("maxcor", "maxiter", "maxfun", "maxls", "gtol", "ctol", "ftol", "eps", "finite_diff_rel_step"):
        if given.get(key) is not None:
            _check_range(key, given[key])
    settings: Dict[str, Any] = dict(DEFAULTS)
    if constrained:
        settings["maxiter"] = _CONSTRAINED["maxiter"]  # outer iterations
    settings.update(given)
    if not isinstance(settings["algebra"], str) or settings["algebra"] not in ALGEBRAS:
        raise ValueError(f"options['algebra'] must be 'compact' or 'explicit', got {settings['algebra']!r}")
    settings["threads"] = _threads(settings["threads"])
    # iprint > 0 asks for the progress table, as disp does.
    settings["disp"] = bool(settings["disp"]) or settings["iprint"] > 0
    return settings


def native_maxiter(settings: Dict[str, Any]) -> int:
    """The iteration limit as the native entry points take it (a C int); a
    larger limit follows in the parameters."""
    return min(settings["maxiter"], _INT_MAX)


def constrained_details(settings: Dict[str, Any]) -> bool:
    """Whether a constrained solve prints its inner solves' tables and the
    outer loop's diagnostics besides its own table: only for iprint > 1."""
    return settings["iprint"] > 1


def solver_parameters(settings: Dict[str, Any], constrained: bool = False) -> Dict[str, float]:
    """The solver's parameters by name that the options set beyond gtol,
    maxcor, maxiter (unless maxiter exceeds what the entry points take) and
    disp. With constraints, maxls and ftol apply to each inner solve, and disp
    also asks for the outer loop's progress table."""
    parameters: Dict[str, float] = {}
    if settings["maxiter"] > _INT_MAX:
        parameters["maxiter"] = float(settings["maxiter"])
    if settings["maxfun"] is not None and not constrained:
        parameters["maxfun"] = float(settings["maxfun"])
    if settings["maxls"] is not None:
        parameters["maxls"] = float(settings["maxls"])
    if settings["ftol"] is not None:
        parameters["factr"] = factr(settings["ftol"])
    if settings["safeguards"]:
        parameters.update(CONSTRAINED_SAFEGUARDS if constrained else SAFEGUARDS)
    # disp with constraints adds the outer loop's own table: f, the violation,
    # the penalty and the inner solve's counts per outer iteration, and a
    # summary of the first-order measures when the solve ends.
    if constrained and settings["disp"]:
        parameters["progress"] = 1.0
    if settings["algebra"] == "compact":
        parameters["compactalgebra"] = 1.0
    # disp shows a bounded solve in the caller's terms: iteration, f, the
    # projected-gradient norm and the evaluations, then how the solve ended.
    if settings["disp"] and not constrained:
        parameters["plainprogress"] = 1.0
    # Large problems share their passes over n among threads. Beyond the plain
    # solvers the sums over n are split too, block by block of rows: the result
    # still does not depend on the number of threads.
    parameters["threads"] = float(settings["threads"])
    if settings["safeguards"]:
        parameters["splitsums"] = 1.0
    return parameters


def factr(ftol: Any) -> Any:
    """ftol, a relative reduction of f, as the native parameter factr: in
    units of machine epsilon."""
    return ftol / np.finfo(np.float64).eps


def memory_error(maxcor: int, n: int) -> MemoryError:
    """What a solver that cannot allocate its correction pairs raises."""
    need = 8.0 * (2 * maxcor * n + 4 * maxcor * maxcor)  # the pairs s, y and the 2m-by-2m middle matrix
    return MemoryError(f"not enough memory for options['maxcor'] = {maxcor} correction pairs of {n} variables "
                       f"(at least {need / 2**30:.3g} GiB); lower maxcor")


class memory_for:
    """A native solve that cannot allocate its correction pairs raises a
    MemoryError that names maxcor (the allocator's own has no message);
    ``calls`` (a problem's Calls) tells a MemoryError that the caller's
    functions raised from one of the solver's own."""

    def __init__(self, settings: Dict[str, Any], n: int, calls: Any = None):
        self.maxcor, self.n, self.calls = settings["maxcor"], n, calls

    def __enter__(self) -> None:
        return None

    def __exit__(self, kind: Any, error: Any, traceback: Any) -> bool:
        if kind is MemoryError and not str(error) and (self.calls is None or self.calls.failure is None):
            raise memory_error(self.maxcor, self.n) from error
        return False
