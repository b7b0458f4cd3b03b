"""What the front ends return: the result of a solve, the state a callback
receives, and the limited-memory inverse Hessian as an operator."""

from dataclasses import dataclass, fields
from typing import Any, Dict, Iterator, List, Optional

import numpy as np

from ._status import Status

__all__ = ["Result", "Intermediate", "LbfgsInverseHessian"]


@dataclass
class Result:
    """Outcome of :func:`minimize`; reads like SciPy's ``OptimizeResult`` too (``res["x"]``).

    Attributes
    ----------
    x : ndarray
        The final point.
    fun : float
        The objective value at ``x``.
    jac : ndarray
        The gradient at ``x`` (for constrained problems: the projected gradient
        of the augmented Lagrangian); ``summary['pg_norm']`` is the norm of
        its projection onto the box.
    status : Status
        An integer enum (equal to its number): ``SOLVED`` (0), ``SUBOPTIMAL``
        (1: iteration or evaluation limit, no further progress; with
        constraints also "stationarity not reached"), ``UNBOUNDED`` (2),
        ``INFEASIBLE`` (3), ``NUM_ERROR`` (4), ``INIT_POINT_ERROR`` (5:
        objective or gradient not finite at the start), ``STOP_ITERATION``
        (99: the callback raised ``StopIteration``). (``CALLBACK_STOP``, 6,
        is ``Mivo``'s for an interrupted solve; the front ends raise
        ``KeyboardInterrupt`` instead.)
    message : str
        The test that ended the solve, e.g. ``converged: projected-gradient
        norm < gtol``.
    success : bool
        ``status == 0``.
    nit : int
        Iterations (for constrained problems: the index of the last outer
        iteration; ``ninner`` counts the inner ones).
    nfev : int
        Evaluations of ``fun``, those of finite differences included.
    y : ndarray or None
        Constrained problems: the multipliers of the constraints.
    slack : float or None
        Constrained problems: the complementarity measure (0 when met).
    ninner : int or None
        Constrained problems: inner iterations over all outer ones.
    maxcv : float or None
        Constrained problems: the largest violation of a constraint or bound at
        ``x`` (0 when ``x`` is feasible).
    summary : dict
        How the solve went.

        - bound-constrained: ``reason`` (the stop test, a :class:`StopReason`),
          ``message``, ``evaluations``, ``refreshes`` (correction pairs dropped
          after a failed line search), ``skipped_updates`` (pairs rejected by
          the curvature test), ``line_search_warnings``, ``pg_norm`` (infinity
          norm of ``jac``; NaN when it was never computed);
        - constrained: ``reason``, ``message``, ``outer_iterations``,
          ``inner_iterations``, ``evaluations``, ``penalty`` (the final penalty
          parameter), ``violation`` (largest constraint violation of the last outer
          iteration), ``constraint_evaluations`` (calls of the constraint
          functions, those of finite differences included), the three measures
          of its first-order test ``relative_violation`` (each violation over
          ``max(1, |cl_i|, |cu_i|)``), ``complementarity`` and ``stationarity``
          (infinity norm of the projected gradient of the Lagrangian over
          max(1, that of f at x0)) with ``stationarity_tol`` (max(gtol, 1e-6);
          NaN without safeguards), all in the units of the scaled problem the
          solver saw (see ``safeguards`` in :func:`minimize`), and of the last
          inner solve ``inner_status`` (a :class:`Status`), ``inner_reason``,
          ``inner_message``, ``refreshes``, ``skipped_updates``,
          ``line_search_warnings``.
    njev : int or None
        Bound-constrained problems: gradient evaluations.
    hess_inv : LbfgsInverseHessian or None
        Bound-constrained problems: the limited-memory inverse Hessian as an
        operator.

    Notes
    -----
    Fields that do not apply are None and are left out of ``keys()``.
    """

    x: np.ndarray
    fun: float
    jac: np.ndarray
    status: Status
    message: str
    success: bool
    nit: int
    nfev: int
    y: Optional[np.ndarray] = None
    slack: Optional[float] = None
    ninner: Optional[int] = None
    maxcv: Optional[float] = None
    summary: Optional[Dict[str, Any]] = None
    njev: Optional[int] = None
    hess_inv: Optional[Any] = None

    def __getitem__(self, key: str) -> Any:
        if key not in self.keys():
            raise KeyError(key)
        return getattr(self, key)

    def __contains__(self, key: object) -> bool:
        return key in self.keys()

    def __iter__(self) -> Iterator[str]:
        return iter(self.keys())

    def keys(self) -> List[str]:
        """Names of the fields that are set."""
        return [f.name for f in fields(self) if getattr(self, f.name) is not None]

    def get(self, key: str, default: Any = None) -> Any:
        """The field ``key``, or ``default`` when it is not set."""
        return self[key] if key in self else default


@dataclass
class Intermediate:
    """What a callback with a parameter named ``intermediate_result`` receives
    after every iteration: the accepted point ``x``, its objective value
    ``fun`` and the iteration count ``nit``."""

    x: np.ndarray
    fun: float
    nit: int


class LbfgsInverseHessian:
    """The limited-memory inverse Hessian of a bound-constrained solve, from
    its stored correction pairs (s_i, y_i), oldest first: the BFGS update of
    H0 = I / theta by each pair in turn, applied by the two-loop recursion in
    O(k n) without forming the matrix. It acts as a linear operator:
    ``H @ v``, ``H.matvec(v)``, ``H.dot(V)`` and ``H.todense()``."""

    def __init__(self, s: np.ndarray, y: np.ndarray, theta: float):
        self.s = np.asarray(s, dtype=np.float64)
        self.y = np.asarray(y, dtype=np.float64)
        self.theta = float(theta)
        n = self.s.shape[1]
        self.shape = (n, n)
        self.dtype = np.dtype(np.float64)
        self.rho = 1.0 / np.einsum("ij,ij->i", self.s, self.y) if len(self.s) else np.empty(0)
        # the names SciPy's operator gives the pairs
        self.sk, self.yk = self.s, self.y
        self.n_corrs = len(self.s)

    def _apply(self, V: np.ndarray) -> np.ndarray:
        Q = np.array(V, dtype=np.float64, copy=True)
        alpha = np.empty((len(self.s),) + Q.shape[1:])
        for i in range(len(self.s) - 1, -1, -1):
            alpha[i] = self.rho[i] * (self.s[i] @ Q)
            Q -= np.multiply.outer(self.y[i], alpha[i])
        R = Q / self.theta
        for i in range(len(self.s)):
            beta = self.rho[i] * (self.y[i] @ R)
            R += np.multiply.outer(self.s[i], alpha[i] - beta)
        return R

    def matvec(self, v: Any) -> np.ndarray:
        v = np.asarray(v, dtype=np.float64)
        return self._apply(v.reshape(-1)).reshape(v.shape)

    rmatvec = matvec  # symmetric

    def matmat(self, V: Any) -> np.ndarray:
        return self._apply(np.asarray(V, dtype=np.float64))

    def dot(self, other: Any) -> np.ndarray:
        other = np.asarray(other, dtype=np.float64)
        return self.matvec(other) if other.ndim == 1 else self.matmat(other)

    __matmul__ = dot
    __call__ = dot

    def __mul__(self, other: Any) -> np.ndarray:
        return self.dot(other)

    @property
    def T(self) -> "LbfgsInverseHessian":
        return self

    def todense(self) -> np.ndarray:
        return self._apply(np.eye(self.shape[0]))

    def __repr__(self) -> str:
        return f"<{self.shape[0]}x{self.shape[1]} LbfgsInverseHessian of {len(self.s)} pairs>"
