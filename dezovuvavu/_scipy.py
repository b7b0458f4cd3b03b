"""``scipy_lbfgsb``: the bound-constrained solver behind SciPy's custom-method
protocol, so that code written for SciPy switches with one argument::

    scipy.optimize.minimize(fun, x0, method=dezovuvavu.scipy_lbfgsb, jac=..., bounds=..., options=...)

It takes SciPy's L-BFGS-B options with their defaults and returns SciPy's
``OptimizeResult``. SciPy is needed only when this is used."""

import warnings
from typing import Any, Callable, Optional

import numpy as np

from ._minimize import run
from ._problem import bound_vectors
from ._settings import settings_from
from ._status import Status, StopReason

__all__ = ["scipy_lbfgsb"]

# SciPy's L-BFGS-B stop messages, by the stop reason.
_MESSAGES = {StopReason.OPTIMAL_START: "CONVERGENCE: NORM OF PROJECTED GRADIENT <= PGTOL",
             StopReason.PROJECTED_GRADIENT: "CONVERGENCE: NORM OF PROJECTED GRADIENT <= PGTOL",
             StopReason.RELATIVE_REDUCTION: "CONVERGENCE: RELATIVE REDUCTION OF F <= FACTR*EPSMCH",
             StopReason.ITERATION_LIMIT: "STOP: TOTAL NO. OF ITERATIONS REACHED LIMIT",
             StopReason.EVALUATION_LIMIT: "STOP: TOTAL NO. OF F,G EVALUATIONS EXCEEDS LIMIT"}

# SciPy's L-BFGS-B defaults.
SCIPY_DEFAULTS = {"maxcor": 10, "ftol": 2.2204460492503131e-09, "gtol": 1e-5, "eps": 1e-8, "maxfun": 15000,
                   "maxiter": 15000, "iprint": -1, "maxls": 20}


def scipy_lbfgsb(fun: Callable[..., Any], x0: Any, args: Any = (), jac: Any = None, bounds: Any = None,
                 callback: Optional[Callable[..., Any]] = None, tol: Optional[float] = None, hess: Any = None,
                 hessp: Any = None, constraints: Any = (), **options: Any):
    """L-BFGS-B as a custom method of ``scipy.optimize.minimize``.

    ``scipy.optimize.minimize(fun, x0, method=scipy_lbfgsb, ...)`` (or a
    direct call with the same arguments) solves with this library's native
    solver, with SciPy's L-BFGS-B options, defaults, callback rules and
    result. It works wherever SciPy takes a method, e.g.
    ``basinhopping(..., minimizer_kwargs={"method": scipy_lbfgsb})``.

    Parameters
    ----------
    fun : callable
        ``fun(x, *args)``: the value, or ``(f, g)`` with ``jac=True``.
    x0 : array-like
        Start point.
    args : tuple, optional
        Extra arguments of ``fun`` and ``jac``.
    jac : True, callable, None, '2-point', '3-point' or 'cs', optional
        As in :func:`minimize`, but None (forward differences) is the default,
        as in SciPy.
    bounds : optional
        SciPy's ``Bounds`` or any form :func:`minimize` accepts.
    callback : callable, optional
        ``callback(xk)`` or ``callback(intermediate_result)``, as in SciPy;
        ``StopIteration`` ends the solve with status 99.
    tol : float, optional
        Default for ``gtol`` and ``ftol``.
    hess, hessp, constraints : optional
        Not used; given, they warn as in SciPy.
    **options
        SciPy's L-BFGS-B options with SciPy's defaults: ``maxcor`` 10,
        ``ftol`` 2.2e-9, ``gtol`` 1e-5, ``eps`` 1e-8, ``maxfun`` and
        ``maxiter`` 15000, ``maxls`` 20, ``iprint``, ``disp``,
        ``finite_diff_rel_step``; also ``safeguards`` as in :func:`minimize`.
        Unknown options warn with SciPy's ``OptimizeWarning``.

    Returns
    -------
    scipy.optimize.OptimizeResult
        ``x``, ``fun``, ``jac`` (NaN where finite differences meet a variable
        the bounds fix), ``hess_inv`` (SciPy's ``LbfgsInvHessProduct``),
        ``nit``, ``nfev``, ``njev``, ``status``, ``success`` and ``message``
        (SciPy's wording for the tests SciPy has, otherwise the test that
        ended the solve).

    Notes
    -----
    SciPy is needed only when this function is used.
    """
    from scipy.optimize import LbfgsInvHessProduct, OptimizeResult, OptimizeWarning

    if hess is not None or hessp is not None:
        warnings.warn("Method L-BFGS-B does not use Hessian information (hess).", RuntimeWarning, stacklevel=2)
    if constraints is not None and len(constraints) > 0 if isinstance(constraints, (list, tuple)) else constraints:
        warnings.warn("Method L-BFGS-B cannot handle constraints.", RuntimeWarning, stacklevel=2)
    settings = settings_from(options, tol, False, defaults=SCIPY_DEFAULTS, warning=OptimizeWarning,
                             stacklevel=4)
    if bounds is not None:
        # SciPy's wording for bounds that do not fit x0
        try:
            bound_vectors(bounds, np.size(x0))
        except ValueError as error:
            if "elements" in str(error) or "pairs" in str(error):
                raise ValueError("The number of bounds is not compatible with the length of `x0`.") from error
            raise
    result = run(fun, x0, args, jac, bounds, None, callback, settings, OptimizeResult)
    message, njev = result.message, result.njev
    if result.summary is not None and result.status in (Status.SOLVED, Status.SUBOPTIMAL):
        message = _MESSAGES.get(result.summary.get("reason"), message)
    if bounds is not None and result.status == Status.SOLVED and result.nit == 0:
        lb, ub = bound_vectors(bounds, result.x.size)
        if np.array_equal(lb, ub):
            # SciPy evaluates fun once and counts no gradient evaluation
            message = "All independent variables were fixed by bounds."
            njev = 0
    # SciPy's operator of the same pairs, as SciPy builds it: the BFGS updates
    # of the identity (minimize's hess_inv starts from the solver's I / theta).
    hess_inv = LbfgsInvHessProduct(result.hess_inv.s, result.hess_inv.y)
    return OptimizeResult(x=result.x, fun=result.fun, jac=result.jac, nit=result.nit, nfev=result.nfev,
                          njev=njev, status=int(result.status), success=result.success, message=message,
                          hess_inv=hess_inv)
