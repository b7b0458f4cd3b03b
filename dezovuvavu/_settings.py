"""The options of every front end (``minimize``, ``minimize_many``, ``AskTell``,
``scipy_lbfgsb``): their defaults, their ranges, and the solver parameters
they become.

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

OPTIONS = ("maxcor", "maxiter", "gtol", "ctol", "disp", "ftol", "eps", "maxfun", "maxls", "iprint",
           "finite_diff_rel_step", "safeguards", "algebra", "threads")

DEFAULTS = {"maxcor": 10, "gtol": 1e-8, "ctol": 1e-6, "disp": False, "ftol": None, "eps": 1e-8, "maxfun": None,
            "maxls": None, "iprint": -1, "finite_diff_rel_step": None, "safeguards": True,
            "algebra": "compact", "threads": None}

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
    if value < 1:
        raise ValueError(f"options['threads'] must be at least 1, got {value}")
    return int(value)


# How the bound-constrained solver forms products with the middle matrix of its
# limited-memory model: "compact" by a Cholesky factor of a k x k matrix (the
# default, several times cheaper per iteration), "explicit" by the inverse of the
# 2k x 2k matrix as Mivo does. They differ only by rounding.
ALGEBRAS = ("compact", "explicit")

# The solvers' parameter behind each option; ftol is factr in units of
# machine epsilon.
_PARAMETERS = {"maxiter": "maxiter", "maxfun": "maxfun", "maxls": "maxls", "gtol": "pgtol", "ctol": "constraintsTol",
               "ftol": "factr"}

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
CONSTRAINED_SAFEGUARDS = dict(SAFEGUARDS, warmpairs=1.0, inexactinner=1.0, penaltygrowth=10.0,
                              patientinfeasibility=1.0, confirmsolution=1.0, saddlecheck=1.0, keepbest=1.0,
                              shortfirststep=1.0, kkttest=1.0)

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
    return _solvers.parameter_range(_PARAMETERS[key], value) if key in _PARAMETERS else None


def _check_range(key: str, value: Any) -> None:
    for item in np.ravel(value):
        allowed = _range_of(key, float(item))
        if allowed is not None:
            raise ValueError(f"options[{key!r}] must be {allowed}, got {value!r}")


def settings_from(options: Optional[Dict[str, Any]], tol: Optional[float], constrained: bool,
                  defaults: Optional[Dict[str, Any]] = None, warning: type = UserWarning,
                  stacklevel: int = 4) -> Dict[str, Any]:
    """The settings of one solve: the defaults (``defaults`` over the
    library's), ``tol`` for gtol and ctol, then ``options``; every value
    checked."""
    settings: Dict[str, Any] = dict(DEFAULTS)
    settings["maxiter"] = 50 if constrained else 50000
    settings.update(defaults or {})
    if tol is not None:
        settings["gtol"] = settings["ctol"] = tol
        if defaults is not None and "ftol" in defaults:
            settings["ftol"] = tol
    unknown = [key for key in (options or {}) if key not in OPTIONS]
    if unknown:
        warnings.warn(f"Unknown solver options: {', '.join(unknown)}", warning, stacklevel=stacklevel)
    for key, value in (options or {}).items():
        if key in OPTIONS:
            settings[key] = value
    for key in ("maxcor", "maxiter", "maxfun", "maxls", "iprint"):
        if settings[key] is not None:
            settings[key] = _count(settings[key], key)
    for key in ("gtol", "ctol", "ftol", "eps", "finite_diff_rel_step"):
        if settings[key] is None:
            continue
        try:
            value = settings[key]
            settings[key] = float(value) if np.ndim(value) == 0 else np.asarray(value, float)
        except (TypeError, ValueError):
            raise TypeError(f"options[{key!r}] must be a number, got {settings[key]!r}") from None
    for key in ("maxcor", "maxiter", "maxfun", "maxls", "gtol", "ctol", "ftol", "eps", "finite_diff_rel_step"):
        if settings[key] is not None:
            _check_range(key, settings[key])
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
        parameters["factr"] = settings["ftol"] / np.finfo(np.float64).eps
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


def memory_error(maxcor: int, n: int) -> MemoryError:
    """What a solver that cannot allocate its correction pairs raises."""
    need = 8.0 * (2 * maxcor * n + 4 * maxcor * maxcor)  # the pairs s, y and the 2m-by-2m middle matrix
    return MemoryError(f"not enough memory for options['maxcor'] = {maxcor} correction pairs of {n} variables "
                       f"(at least {need / 2**30:.3g} GiB); lower maxcor")
