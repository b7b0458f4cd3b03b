"""Numerical optimization for smooth nonlinear problems.

``minimize`` solves problems with bounds and general constraints
``cl <= c(x) <= cu`` in SciPy's conventions; ``dezovuvavu.pymivo.Mivo`` is the
low-level interface to the same native solvers: L-BFGS-B for bound
constraints and an augmented-Lagrangian method that needs only products
``J(x)^T v``.
"""

from ._many import AskTell, ChunkError, ManyResult, minimize_many
from ._minimize import Intermediate, LbfgsInverseHessian, OptimizeWarning, Result, minimize
from ._scipy import scipy_lbfgsb

__all__ = ["minimize", "Result", "Intermediate", "OptimizeWarning", "LbfgsInverseHessian", "scipy_lbfgsb", "minimize_many", "ManyResult", "AskTell", "ChunkError"]
