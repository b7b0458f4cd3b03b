"""Native entry points of dezovuvavu.minimize."""

from typing import Callable, Dict, Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

_Array = npt.NDArray[np.float64]
_Hook = Optional[Callable[[_Array, float], object]]
# None: the console (standard output and error); False: nothing; a callable
# receives every message as one str. An exception it raises is raised once the
# solve has returned; a KeyboardInterrupt stops the solve with status 6.
_Output = Union[None, Literal[False], Callable[[str], object]]

def solve_bounded(
    fg: Callable[..., object],
    x0: _Array,
    lb: _Array,
    ub: _Array,
    tol: float,
    num_corr: int,
    maxiter: int,
    verbose: object,
    iteration: _Hook,
    output: _Output = None,
    maxfun: Optional[int] = None,
    maxls: Optional[int] = None,
    parameters: Optional[Dict[str, float]] = None,
    args: Optional[Tuple[object, ...]] = None,
    parse: Optional[Callable[[object], Tuple[float, _Array]]] = None,
    first: Optional[Tuple[_Array, object, Optional[BaseException]]] = None,
    record: object = None,
) -> Tuple[_Array, float, _Array, int, int, int, Dict[str, Union[int, float, str, _Array]]]:
    """Bound-constrained solve; iteration(x, f) after every iteration stops it by returning True.

    Without parse, fg(x) gets a read-only array (reused while nobody keeps
    it) and returns (f, g). With parse, fg is the caller's own objective:
    fg(x, *args) gets a fresh writable copy of the point, and a result other
    than a tuple (float, float64 vector of n, or list of n floats) goes
    through parse(result), which returns that tuple or raises. first =
    (point, value, error) answers the first request at point with value (or
    raises error) from an evaluation made before the solve; record.failure
    receives the first exception from Python.

    maxfun limits the evaluations: tested at the end of an iteration, it stops
    the solve with status 1 on an accepted point once the evaluations made reach
    it (the last iteration may exceed it by its own line search; negative means
    0). maxls limits the trial points of one line search (values below 1 mean
    1). None keeps the native defaults: no evaluation limit, 19 trials.

    The last item summarises the solve: reason (the stop reason's code), message
    (the test that ended it), evaluations, refreshes, skipped_updates,
    line_search_warnings, pg_norm (infinity norm of the projected gradient; NaN
    when it was never computed); and the final state: grad (the plain gradient
    at x; NaN when never computed), s and y (the stored correction pairs, shape
    (k, n), oldest first; the pair of the last iteration is not among them) and
    theta (B0 = theta I).
    """

def solve_general(
    fg: Callable[[_Array], Tuple[float, _Array]],
    x0: _Array,
    lb: _Array,
    ub: _Array,
    y0: _Array,
    c: Callable[[_Array], _Array],
    cjprod: Callable[[_Array, _Array], _Array],
    cl: _Array,
    cu: _Array,
    tol: float,
    constraintsTol: float,
    num_corr: int,
    maxiter: int,
    verbose: object,
    iteration: _Hook,
    output: _Output = None,
    parameters: Optional[Dict[str, float]] = None,
    constraint_tolerances: Optional[_Array] = None,
) -> Tuple[_Array, _Array, float, _Array, float, int, int, int, int, Dict[str, Union[int, float, str]]]:
    """Solve with general constraints; iteration(x, f) after every inner iteration stops it by returning True.

    constraint_tolerances: None, or the violation each constraint may keep,
    one number >= 0 per constraint, in its own units (the violation tests then
    hold constraint i to it instead of constraintsTol).

    parameters: the solver's parameters by name (the outer loop's safeguards,
    e.g. warmpairs or penaltygrowth, and the inner solver's, e.g. maxls); an
    unknown name raises ValueError.

    The last item summarises the solve: reason, message, outer_iterations,
    inner_iterations, evaluations, penalty (rho at the end), violation (largest
    constraint violation of the last outer iteration; NaN when none ran), and of
    the last inner solve inner_status, inner_reason, inner_message, refreshes,
    skipped_updates, line_search_warnings.
    """


class Batch:
    """Bound-constrained problems, one per row of x0, advanced in lockstep on native steppers.

    One caller at a time: a call while another thread is inside one raises
    RuntimeError, and so does __init__ on an initialised Batch."""

    def __init__(self, x0: _Array, lb: _Array, ub: _Array, tol: float, num_corr: int, maxiter: float,
                 workers: int = 1, parameters: Optional[Dict[str, float]] = None) -> None: ...
    @property
    def done(self) -> bool:
        """True when no problem needs an evaluation."""
    def requests(self) -> Tuple[_Array, _Array]:
        """(index, X): the problems that need an evaluation and their points, one row each."""
    def tell(self, F: _Array, G: _Array) -> None:
        """Values (k,) and gradients (k, n) at the points of the last requests(), once (RuntimeError
        otherwise); advances every problem."""
    def result(self) -> Dict[str, object]:
        """x, jac, fun, pg_norm, status, reason, nit, nfev (arrays, one entry per problem) and message (list)."""

def parameter_range(name: str, value: float) -> Optional[str]:
    """The range the solvers' parameter ``name`` accepts, as text, when ``value`` lies outside it; else None."""
    ...

def defaults() -> Dict[str, Dict[str, Union[int, float, bool]]]:
    """The native settings' defaults by parameter name: "bounded" those of the L-BFGS-B solver (and of
    the constrained solver's inner solves), "constrained" those of the augmented-Lagrangian loop's
    safeguards. Counts are ints (infinity: no limit), switches bools."""
    ...
