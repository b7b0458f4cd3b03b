"""``minimize``: the solvers behind SciPy-style conventions, and the driver
that ``scipy_lbfgsb`` shares."""

import inspect
import sys
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np

from . import _scaling, _settings, _solvers
from ._constraints import stacked_constraints, violation
from ._problem import Calls, Count, bound_vectors, gradient_function, readers, start_point
from ._result import Intermediate, LbfgsInverseHessian, Result
from ._status import STOP_ITERATION_MESSAGE, Status, StopReason, typed_summary

__all__ = ["minimize"]


def _write_to_stdout(text: str) -> None:
    """The solvers' messages with ``disp``: to whatever ``sys.stdout`` is at the
    moment, so that ``contextlib.redirect_stdout`` and notebooks capture them."""
    stream = sys.stdout
    if stream is not None:
        stream.write(text)


def _wants_intermediate_result(callback: Callable[..., Any]) -> bool:
    try:
        return "intermediate_result" in inspect.signature(callback).parameters
    except (TypeError, ValueError):
        return False


class _Callback:
    """SciPy's callback rules: callback(xk), or callback(intermediate_result=...)
    when the parameter has that name; the return value is ignored; StopIteration
    ends the solve (status 99). It is also called after the final iteration."""

    def __init__(self, callback: Optional[Callable[..., Any]], calls: Calls,
                 make_intermediate: Callable[..., Any]):
        self.callback = callback
        self.calls = calls
        self.make_intermediate = make_intermediate
        self.named = callback is not None and _wants_intermediate_result(callback)
        self.count = 0
        self.stopped = False

    def call(self, x: np.ndarray, f: float) -> bool:
        """One call; True when the solve must stop."""
        self.count += 1
        if self.calls.failure is not None:
            return True
        try:
            if self.named:
                self.callback(intermediate_result=self.make_intermediate(x=x.copy(), fun=f, nit=self.count))
            else:
                self.callback(x.copy())
        except StopIteration:
            self.stopped = True
            return True
        return False

    def hook(self):
        return None if self.callback is None else self.call


def minimize(
    fun: Callable[..., Any],
    x0: Any,
    args: Any = (),
    method: Optional[str] = None,
    jac: Any = True,
    hess: Any = None,
    hessp: Any = None,
    bounds: Any = None,
    constraints: Any = None,
    tol: Optional[float] = None,
    callback: Optional[Callable[..., Any]] = None,
    options: Optional[Dict[str, Any]] = None,
) -> Result:
    """Minimise a smooth function, optionally subject to bounds and general constraints.

    Without ``constraints`` the bound-constrained L-BFGS-B solver runs; with
    them, the augmented-Lagrangian solver, which needs only products J(x)^T v.

    Parameters
    ----------
    fun : callable
        With ``jac=True`` (the default), ``fun(x)`` returns ``(f, g)``: the value
        and the gradient (any array-like of n numbers). With a callable ``jac``,
        ``fun(x)`` returns f and ``jac(x)`` returns the gradient. ``x`` is
        fun's own copy of the point: fun may keep or change it, and no later
        call writes over an array (or a view of one) that fun still holds.
    x0 : array-like
        Start point (a list, tuple, integer array, strided view, ...); it is
        copied into a contiguous float64 array and never modified. A NaN or
        infinite entry raises ValueError naming the variable, as do bounds
        with lb > ub.
    args : tuple, optional
        Extra arguments: ``fun(x, *args)`` and ``jac(x, *args)``.
    method : None or 'L-BFGS-B', optional
        None chooses the solver from the problem; 'L-BFGS-B' asks for the
        bound-constrained solver (no general constraints). As in SciPy, the
        arguments may come by position: ``minimize(fun, x0, args, 'L-BFGS-B', jac)``.
    jac : True, callable, None, False, '2-point', '3-point' or 'cs'
        How the gradient is given: returned by ``fun`` (True, the default: a
        ``fun`` that returns f alone raises TypeError), by ``jac(x)``,
        or estimated by finite differences that never leave the bounds: None or
        False use forward differences with the absolute step ``eps``; the
        named schemes use the relative step ``finite_diff_rel_step``
        (complex-step 'cs' needs a ``fun`` that accepts complex input). The
        evaluations of the differences count in ``nfev``.
    hess, hessp : must be None
        The solvers use gradients only.
    bounds : optional
        ``None``; a sequence of n ``(lo, hi)`` pairs with ``None`` for an absent
        bound; a pair ``(lb, ub)`` of arrays or scalars; or an object with ``lb``
        and ``ub`` attributes (as SciPy's ``Bounds``). For n = 2 a pair of lists
        reads as two ``(lo, hi)`` pairs, as in SciPy; give arrays for ``(lb, ub)``.
    constraints : optional
        One constraint or a list of them, each a dict or an object with
        ``fun(x)`` (its values), either ``jtvp(x, v)`` (J(x)^T v, matrix-free),
        ``jac(x)`` (the m-by-n Jacobian: an array, nested lists or a sparse
        matrix; for a single constraint also its gradient as a vector), or no
        ``jac`` (None, '2-point', '3-point' or 'cs': finite differences of
        ``fun`` that stay inside the bounds, the Jacobian formed once per point;
        ``summary['constraint_evaluations']`` counts the evaluations), and
        ``lb``, ``ub`` (scalars or arrays, equal for equalities). SciPy's forms
        work too: a ``NonlinearConstraint``, a ``LinearConstraint`` (``A``,
        ``lb``, ``ub``) and dicts with ``type`` ``'eq'`` or ``'ineq'``
        (``fun(x) >= 0``) and optional ``jac`` and ``args``.
    tol : float, optional
        Default for ``gtol`` and ``ctol``.
    callback : callable, optional
        Called after every iteration (for constrained problems every inner
        iteration) as in SciPy: ``callback(xk)``, or
        ``callback(intermediate_result)`` when its parameter has that name
        (with ``.x``, ``.fun`` and ``.nit``). Its return value is ignored;
        raising ``StopIteration`` ends the solve with status 99. For
        bound-constrained solves it is also called after the final iteration.
    options : dict, optional
        SciPy's L-BFGS-B names: ``maxcor`` (correction pairs, default 10),
        ``maxiter`` (iterations, default 50000; for constrained problems outer
        iterations, default 50), ``gtol`` (projected-gradient tolerance,
        default 1e-8), ``ftol`` (relative reduction of f, default 100 times
        machine epsilon), ``maxfun`` (evaluations, checked at the end of each
        iteration; default no limit; bound-constrained solves only),
        ``maxls`` (trial steps per line search, default 19), ``eps`` and
        ``finite_diff_rel_step`` (finite differences, see ``jac``), ``disp``
        or ``iprint`` > 0 (the progress table and the solvers' notes go to
        ``sys.stdout``; with constraints the outer loop's table alone, and
        with ``iprint`` > 1 also every inner solve's table and notes;
        default: nothing is printed); ``ctol`` (constraint
        tolerance, default 1e-6); and ``safeguards`` (default True: the
        solvers' safeguards against early stops, false infeasibility verdicts
        and saddle points; False runs the plain algorithms); ``algebra``
        (``'compact'``, the default: products with the limited-memory
        model's middle matrix by a Cholesky factor of a k x k matrix;
        ``'explicit'``: by the inverse of the 2k x 2k matrix, as ``Mivo``;
        the two differ only by rounding); ``threads`` (threads for the passes
        over the variables of problems with at least 50,000 of them; default:
        the available cores, at most 4; the result does not depend on the
        number). With constraints, safeguards also scale the problem at x0
        (objective and each constraint by their gradient sizes, boxed
        variables by their widths; results come back in the caller's units)
        and report success only where violation, complementarity and
        stationarity of the Lagrangian all pass; otherwise the message names
        what failed, with the figures. With constraints,
        ``maxls`` and ``ftol`` apply to each inner solve. Unknown options warn
        (:class:`OptimizeWarning`) and are ignored; a value out of its range
        raises ValueError naming the option and the range. ``maxiter`` and
        ``maxfun`` may be ``inf`` (no limit). When ``fun`` returns float32
        values (JAX's default) and ``ftol`` is not given, ``ftol`` is SciPy's
        default, 2.2e-9, and the message of a stop on it says so.

    Returns
    -------
    Result
        ``x``, ``fun``, ``jac``, ``status``, ``message`` (the test that ended
        the solve), ``success``, ``nit``, ``nfev``, ``summary`` (counts of the
        solve, see :class:`Result`), and for constrained problems ``y``,
        ``slack``, ``ninner`` and ``maxcv``.

    Raises
    ------
    TypeError, ValueError
        Arguments or options of the wrong kind or shape, an option out of its
        range (``ValueError`` naming the option and the range), a start point
        with NaN or infinity or crossed bounds (``ValueError`` naming the
        variable), an unknown ``method``, a ``hess`` or ``hessp``.
    BaseException
        An exception raised by ``fun``, ``jac``, a constraint function, the
        callback or (with ``disp``) ``sys.stdout.write`` ends the solve and
        propagates unchanged from ``minimize``, whatever its kind
        (``KeyboardInterrupt``, ``SystemExit``, ``asyncio.CancelledError``,
        ...); nothing is returned. So does Ctrl-C: it raises
        ``KeyboardInterrupt`` at the next call into Python.

    See Also
    --------
    minimize_many : many bound-constrained problems at once.
    scipy_lbfgsb : the same solver as a method of ``scipy.optimize.minimize``.

    Examples
    --------
    >>> import numpy as np
    >>> from dezovuvavu import minimize
    >>> res = minimize(lambda x: (float(x @ x), 2 * x), [3.0, -4.0], bounds=[(1.0, None), (None, None)])
    >>> res.x, res.fun, res.status
    (array([1., 0.]), 1.0, <Status.SOLVED: 0>)
    """
    if method is not None and (not isinstance(method, str) or method.lower() != "l-bfgs-b"):
        raise ValueError(f"method must be None or 'L-BFGS-B' (bounds with L-BFGS-B, constraints with an "
                         f"augmented-Lagrangian method), got {method!r}")
    if isinstance(constraints, (list, tuple)) and not constraints:
        constraints = None  # SciPy's default, ()
    if method is not None and constraints is not None:
        raise ValueError("method 'L-BFGS-B' handles bounds only; leave method=None to solve with constraints")
    for name, value in (("hess", hess), ("hessp", hessp)):
        if value is not None:
            raise ValueError(f"{name} is not used: the solvers need only gradients; leave {name}=None")
    settings = _settings.settings_from(options, tol, constraints is not None)
    return run(fun, x0, args, jac, bounds, constraints, callback, settings, Intermediate)


def run(fun, x0, args, jac, bounds, constraints, callback, settings, make_intermediate) -> Result:
    """One solve with checked ``settings``; ``make_intermediate(x=, fun=,
    nit=)`` makes what a callback with a parameter ``intermediate_result``
    receives."""
    if not callable(fun):
        raise TypeError(f"fun must be callable, got {type(fun).__name__}")
    if not isinstance(args, tuple):
        args = (args,)
    x = start_point(x0)
    n = x.size
    lb, ub = bound_vectors(bounds, n)
    calls = Calls(n)
    count = Count()
    fg = gradient_function(fun, jac, n, args, lb, ub, settings, count)
    constraint_count = Count()
    general = None if constraints is None else stacked_constraints(constraints, x, calls, lb, ub, constraint_count)
    # A bounded solve with jac=True hands fun itself to the solver, which calls
    # it without a Python wrapper and reads the usual (float, array) result in
    # place; anything else goes through parse.
    direct = general is None and jac is True
    first = None
    low_precision = False
    if general is None and settings["ftol"] is None:
        # The precision of fun's values decides the default ftol, so the first
        # evaluation comes before the solve (at the point where the solver
        # starts, x0 moved into the box), and the solver's own first request
        # is answered with it.
        first = _evaluated_once(fg, np.clip(x, lb, ub))
        if not direct:
            fg = _answered_once(fg, *first)
        low_precision = count.low_precision
        if low_precision:
            settings = dict(settings, ftol=_LOW_PRECISION_FTOL)
    if not direct:
        fg = calls.guard(fg, lambda: (np.nan, calls.nan_n))
    observer = _Callback(callback, calls, make_intermediate)
    finite = not (jac is True or callable(jac))
    # Differences measure no derivative along a variable the bounds fix: the
    # solver works with 0 there (it cannot move anyway), the result says NaN.
    unmeasured = np.flatnonzero(lb == ub) if finite else None

    output = _write_to_stdout if settings["disp"] else False
    if general is None:
        with _settings.memory_for(settings, n, calls):
            direct_objective = (dict(args=args, parse=readers(n, count)[0], first=first, record=calls) if direct
                                else {})
            xs, f, g, status, nit, nfev, summary = _solvers.solve_bounded(
                fun if direct else fg, x, lb, ub, settings["gtol"], settings["maxcor"],
                _settings.native_maxiter(settings), settings["disp"], observer.hook(), output,
                parameters=_settings.solver_parameters(settings), **direct_objective
            )
        status, summary = Status(status), typed_summary(summary)
        if low_precision and summary["reason"] == StopReason.RELATIVE_REDUCTION:
            summary["message"] += (f" (ftol = {_LOW_PRECISION_FTOL:.3g}, the default for fun's float32 values, "
                                   "whose rounding hides smaller reductions)")
        message = summary["message"]
        njev = nfev
        if finite:
            nfev = count.value
        # The final state goes into jac and hess_inv; the summary keeps the counts.
        g = summary.pop("grad")
        if finite:
            g[unmeasured] = np.nan
        pairs = summary.pop("s"), summary.pop("y"), summary.pop("theta")
        result = Result(xs, f, g, status, message, status == 0, nit, nfev, summary=summary, njev=njev,
                        hess_inv=LbfgsInverseHessian(*pairs))
        # After the final iteration, as SciPy does (the solver only calls the
        # hook on iterations that continue).
        if (callback is not None and not observer.stopped and calls.failure is None
                and status in (Status.SOLVED, Status.SUBOPTIMAL, Status.UNBOUNDED) and nit > observer.count):
            observer.call(xs, f)
    else:
        c, cjprod, cl, cu, values = general
        y0 = np.zeros(cl.size)
        hook = observer.hook()
        scaled = _scaling.ProblemScaling(fg, x, lb, ub, c, cjprod, cl, cu) if settings["safeguards"] else None
        if scaled is None:
            ctol = settings["ctol"]
            with _settings.memory_for(settings, n, calls):
                xs, y, f, g, slack, status, nit, nfev, ninner, summary = _solvers.solve_general(
                    fg, x, lb, ub, y0, c, cjprod, cl, cu, settings["gtol"], ctol, settings["maxcor"],
                    _settings.native_maxiter(settings), _settings.constrained_details(settings), hook, output,
                    parameters=_settings.solver_parameters(settings, constrained=True),
                )
        else:
            def solve(scaled, y0, maxiter, penalty):
                if settings["disp"] and scaled.changes_anything():
                    _write_to_stdout(scaled.describe())
                with _settings.memory_for(settings, n, calls):
                    return _solvers.solve_general(
                        scaled.fg, scaled.x0, scaled.lb, scaled.ub, scaled.scaled_multipliers(y0), scaled.c,
                        scaled.cjprod, scaled.cl, scaled.cu, settings["gtol"],
                        scaled.constraint_tolerance(settings["ctol"]), settings["maxcor"], maxiter,
                        _settings.constrained_details(settings), scaled.hook(hook), output,
                        parameters=dict(_settings.solver_parameters(settings, constrained=True),
                                        objectivescale=scaled.sf,
                                        **({} if penalty is None else {"initialpenalty": penalty})),
                        constraint_tolerances=scaled.constraint_tolerances(settings["ctol"]) if cl.size else None,
                    )

            scaled, ctol, (xs, y, f, g, slack, status, nit, nfev, ninner, summary) = _scaling.solve_scaled(
                solve, scaled, lambda sizes, start: _scaling.ProblemScaling(fg, start, lb, ub, c, cjprod, cl, cu,
                                                                            sizes=sizes),
                y0, settings["ctol"], _settings.native_maxiter(settings), lambda: not observer.stopped)
        status, summary = Status(status), typed_summary(summary)
        c_at_x = values(xs)
        if scaled is not None and summary["reason"] == StopReason.STATIONARITY_NOT_REACHED:
            # Each constraint is held to its own tolerance: the violation
            # is reported as the largest ratio to it (met at 1).
            ratio = scaled.tolerance_ratio(c_at_x, settings["ctol"])
            summary["message"] += (f" (violation at most {ratio:.2e} times each constraint's tolerance, "
                                   f"complementarity {summary['complementarity']:.2e}, "
                                   f"stationarity {summary['stationarity']:.2e}; tolerances 1, "
                                   f"{float(np.max(ctol)):.0e}, {summary['stationarity_tol']:.0e})")
        if finite:
            nfev = count.value
            g[unmeasured] = np.nan
        maxcv = violation(xs, lb, ub, lambda _: c_at_x, cl, cu)
        summary["constraint_evaluations"] = constraint_count.value
        result = Result(xs, f, g, status, summary["message"], status == 0, nit, nfev, y, slack, ninner, maxcv,
                        summary)
    if observer.stopped:
        result.status, result.message = Status.STOP_ITERATION, STOP_ITERATION_MESSAGE
        result.success = False
    return result


# The default ftol for an objective whose values are float32: SciPy's
# L-BFGS-B default (factr = 1e7). Relative reductions much below float32's
# epsilon (1.2e-7) are mostly rounding, and the step search fails on them
# rather than the test ending the solve.
_LOW_PRECISION_FTOL = 1e7 * np.finfo(np.float64).eps


def _evaluated_once(fg: Callable[[np.ndarray], Any], start: np.ndarray) -> Tuple[np.ndarray, Any, Any]:
    """(start, fg(start), None), or (start, None, the exception fg raised):
    an evaluation ahead of the solve, whose outcome answers the solver's
    first request at ``start`` (fg's value, or the exception raised there),
    so that the solve sees the same calls and exceptions as without it."""
    try:
        return start, fg(start), None
    except BaseException as error:  # noqa: B036 - raised again where the solver asks for the value
        return start, None, error


def _answered_once(fg: Callable[[np.ndarray], Any], start: np.ndarray, value: Any,
                   error: Optional[BaseException]) -> Callable[[np.ndarray], Any]:
    """fg, but its first call at ``start`` returns ``value`` or raises
    ``error`` (see _evaluated_once)."""
    pending: List[Any] = [(value, error)]

    def answered(x: np.ndarray) -> Any:
        if pending and np.array_equal(x, start):
            value, error = pending.pop()
            if error is not None:
                raise error
            return value
        pending.clear()
        return fg(x)

    return answered


