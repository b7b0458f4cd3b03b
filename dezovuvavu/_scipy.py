"""``scipy_lbfgsb``: the bound-constrained solver behind SciPy's custom-method
protocol, so that code written for SciPy switches with one argument::

    scipy.optimize.minimize(fun, x0, method=dezovuvavu.scipy_lbfgsb, jac=..., bounds=..., options=...)

It takes SciPy's L-BFGS-B options with their defaults and returns SciPy's
``OptimizeResult``. SciPy is needed only when this is used."""

import functools
import warnings
from typing import Any, Callable, Optional

import numpy as np

from ._minimize import LbfgsInverseHessian, _options, _run

__all__ = ["scipy_lbfgsb"]

# SciPy's L-BFGS-B defaults.
_SCIPY_DEFAULTS = {"maxcor": 10, "ftol": 2.2204460492503131e-09, "gtol": 1e-5, "eps": 1e-8, "maxfun": 15000,
                   "maxiter": 15000, "iprint": -1, "maxls": 20}


@functools.lru_cache(maxsize=None)
def _linear_operator_class():
    from scipy.sparse.linalg import LinearOperator

    class InverseHessian(LinearOperator):
        """The limited-memory inverse Hessian as SciPy's LinearOperator, with todense()."""

        def __init__(self, inverse: LbfgsInverseHessian):
            super().__init__(dtype=np.float64, shape=inverse.shape)
            self.inverse = inverse

        def _matvec(self, v):
            return self.inverse.matvec(v)

        def _rmatvec(self, v):
            return self.inverse.matvec(v)

        def _matmat(self, V):
            return self.inverse.matmat(V)

        def _adjoint(self):
            return self

        def todense(self):
            return self.inverse.todense()

    return InverseHessian


def scipy_lbfgsb(fun: Callable[..., Any], x0: Any, args: Any = (), jac: Any = None, bounds: Any = None,
                 callback: Optional[Callable[..., Any]] = None, tol: Optional[float] = None, hess: Any = None,
                 hessp: Any = None, constraints: Any = (), **options: Any):
    """SciPy's ``minimize(..., method=scipy_lbfgsb)`` (or a direct call with
    the same arguments): L-BFGS-B with SciPy's options, defaults, callback
    rules and result, solved by this library's native solver."""
    from scipy.optimize import OptimizeResult, OptimizeWarning

    if hess is not None or hessp is not None:
        warnings.warn("Method L-BFGS-B does not use Hessian information (hess).", RuntimeWarning, stacklevel=2)
    if constraints is not None and len(constraints) > 0 if isinstance(constraints, (list, tuple)) else constraints:
        warnings.warn("Method L-BFGS-B cannot handle constraints.", RuntimeWarning, stacklevel=2)
    settings = _options(options, tol, False, defaults=_SCIPY_DEFAULTS, warning=OptimizeWarning)
    result = _run(fun, x0, args, jac, bounds, None, callback, settings, OptimizeResult)
    hess_inv = result.hess_inv
    if hess_inv is not None:
        hess_inv = _linear_operator_class()(hess_inv)
    return OptimizeResult(x=result.x, fun=result.fun, jac=result.jac, nit=result.nit, nfev=result.nfev,
                          njev=result.njev, status=result.status, success=result.success, message=result.message,
                          hess_inv=hess_inv)
