"""Numerical optimization for smooth nonlinear problems.

``minimize`` solves problems with bounds and general constraints
``cl <= c(x) <= cu`` in SciPy's conventions; ``dezovuvavu.pymivo.Mivo`` is the
low-level interface to the same native solvers: L-BFGS-B for bound
constraints and an augmented-Lagrangian method that needs only products
``J(x)^T v``.
"""

try:
    from . import _solvers  # noqa: F401  the native module, built by `pip install .`
except ImportError as error:
    raise ImportError(
        f"dezovuvavu's native module is missing from {__path__[0]}. If that is the repository's source folder, "
        "run Python from another directory (the source folder hides the installed package); otherwise build and "
        "install the package with `pip install .`"
    ) from error

from ._many import AskTell, ChunkError, ManyResult, minimize_many
from ._minimize import minimize
from ._result import Intermediate, LbfgsInverseHessian, Result
from ._scipy import scipy_lbfgsb
from ._settings import OptimizeWarning
from ._status import Status, StopReason

__all__ = ["minimize", "Result", "Intermediate", "OptimizeWarning", "LbfgsInverseHessian", "Status", "StopReason",
           "scipy_lbfgsb", "minimize_many", "ManyResult", "AskTell", "ChunkError"]
