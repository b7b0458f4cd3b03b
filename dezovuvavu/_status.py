"""What ended a solve: its status (how good the result is) and its stop reason
(which test decided it), as the native solvers number them, and the stop
message of each reason in the front ends' words."""

from enum import IntEnum
from typing import Any, Dict

from ._settings import OPTION_OF_PARAMETER

__all__ = ["Status", "StopReason"]


class Status(IntEnum):
    """The status of a solve: ``Result.status``. Members equal the plain
    numbers (``Status.SOLVED == 0``), and their names are those of the native
    solvers' statuses, except ``STOP_ITERATION``, which only the Python front
    ends give."""

    SOLVED = 0  #: a convergence test was met
    SUBOPTIMAL = 1  #: iteration or evaluation limit, or no further progress possible
    UNBOUNDED = 2  #: the objective decreases without bound
    INFEASIBLE = 3  #: the bounds or constraints cannot be met
    NUM_ERROR = 4  #: a non-finite value arose inside the solver
    INIT_POINT_ERROR = 5  #: objective or gradient not finite at the start point
    #: the callback asked to stop (``Mivo``; the front ends raise
    #: ``KeyboardInterrupt`` on Ctrl-C instead)
    CALLBACK_STOP = 6
    #: the callback raised ``StopIteration`` (SciPy's status 99)
    STOP_ITERATION = 99


class StopReason(IntEnum):
    """The test that ended a solve: ``Result.summary['reason']``, with the
    native solvers' numbers and names."""

    NONE = 0  #: the solve has not ended (or not started)
    INFEASIBLE_BOUNDS = 1  #: a lower bound lies above its upper bound
    NON_FINITE_START = 2  #: f or its gradient is not finite at the start point
    OPTIMAL_START = 3  #: projected-gradient norm below gtol at the start point
    NON_FINITE_DIRECTION = 4  #: the search direction has a non-finite entry
    LINE_SEARCH_FAILED = 5  #: the step search failed with no correction pairs left to drop
    UNBOUNDED_DIRECTION = 6  #: f decreases without bound along the search direction
    PROJECTED_GRADIENT = 7  #: projected-gradient norm below gtol
    RELATIVE_REDUCTION = 8  #: relative reduction of f below ftol
    ITERATION_LIMIT = 9  #: maxiter iterations done
    CALLBACK = 10  #: the callback asked to stop
    CONSTRAINTS_MET = 11  #: violation and complementarity within ctol (outer loop)
    OUTER_ITERATION_LIMIT = 12  #: maxiter outer iterations done
    PENALTY_LIMIT = 13  #: the penalty grew more than 20 times in a row
    INNER_SOLVE_STOPPED = 14  #: an inner solve ended the outer loop (``inner_reason`` tells why)
    CONSTRAINTS_MET_INNER_STOPPED = 15  #: constraints met, but the last inner solve ended without converging
    EVALUATION_LIMIT = 16  #: maxfun evaluations made (tested at the end of an iteration)
    #: constraints met, but the Lagrangian's projected gradient stayed above its tolerance
    STATIONARITY_NOT_REACHED = 17


STOP_ITERATION_MESSAGE = "`callback` raised `StopIteration`."

# The tests that compare with a tolerance the caller sets: their messages name
# the tolerance by its option, where the solvers' own name their parameter
# (filled in from the one table of option names, _settings.OPTION_OF_PARAMETER).
_TOLERANCE_MESSAGES = {
    StopReason.OPTIMAL_START: ("converged: projected-gradient norm < {} at the start point", "pgtol"),
    StopReason.PROJECTED_GRADIENT: ("converged: projected-gradient norm < {}", "pgtol"),
    StopReason.RELATIVE_REDUCTION: ("converged: relative reduction of f < {}", "factr"),
    StopReason.CONSTRAINTS_MET: ("converged: constraint violation and complementarity within {}", "constraintstol"),
    StopReason.CONSTRAINTS_MET_INNER_STOPPED: (
        "stopped: constraints met within {}, but the last inner solve did not converge", "constraintstol"),
}


def stop_message(reason: int, native_message: str) -> str:
    """The message of a solve that ``reason`` ended, as the front ends report
    it: the solvers' own, except that a tolerance is named by its option."""
    template = _TOLERANCE_MESSAGES.get(reason)
    if template is None:
        return native_message
    text, parameter = template
    return text.format(OPTION_OF_PARAMETER[parameter])


def typed_summary(summary: Dict[str, Any]) -> Dict[str, Any]:
    """A native solve's summary with its codes as enums and its messages in
    the front ends' words (in place)."""
    summary["reason"] = reason = StopReason(summary["reason"])
    if "inner_reason" in summary:
        summary["inner_status"] = Status(summary["inner_status"])
        summary["inner_reason"] = inner = StopReason(summary["inner_reason"])
        summary["inner_message"] = stop_message(inner, summary["inner_message"])
        if reason == StopReason.INNER_SOLVE_STOPPED:
            reason = inner  # the inner solve's message stands for the solve
    summary["message"] = stop_message(reason, summary["message"])
    return summary
