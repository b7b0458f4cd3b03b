"""General constraints cl <= c(x) <= cu as the constrained solver takes them:
c(x) and products J(x)^T v of all blocks stacked together, from every form
``minimize`` accepts (dicts, objects with ``fun`` and ``jac`` or ``jtvp``,
SciPy's constraint classes and its 'eq'/'ineq' dicts), with Jacobians by
finite differences where none is given."""

import sys
from typing import Any, Callable, Optional

import numpy as np

from . import _finite
from ._problem import Calls, Count, vector


def is_sparse(matrix: Any) -> bool:
    sparse = sys.modules.get("scipy.sparse")
    return sparse is not None and sparse.issparse(matrix)


def transposed_product(jacobian: Any, v: np.ndarray, n: int, name: str) -> np.ndarray:
    """J^T v for a Jacobian in any form SciPy accepts: an array or nested
    lists of shape (m, n), a vector of n entries for a single constraint, or
    a sparse matrix."""
    if is_sparse(jacobian):
        if jacobian.shape != (v.size, n):
            raise ValueError(f"{name} jac must return the {v.size}-by-{n} Jacobian, got shape {jacobian.shape}")
        return jacobian.T @ v
    J = np.asarray(jacobian, dtype=np.float64)
    if J.ndim == 1 and v.size == 1:
        J = J.reshape(1, -1)  # the gradient of a single constraint
    if J.shape != (v.size, n):
        raise ValueError(f"{name} jac must return the {v.size}-by-{n} Jacobian, got shape {J.shape}")
    return J.T @ v


class DifferencedJacobian:
    """J(x) of a constraint block by finite differences of its values, formed
    once per point and kept for the products J(x)^T v at that point. A
    product by differences would cost n evaluations of the block as well
    (J^T v is the gradient of v^T c), and the solver asks for several at the
    same x: the augmented Lagrangian's gradient, the multiplier checks. The
    values of the last evaluation of the block are kept too, so that c(x)
    followed by J(x)^T v costs n evaluations of the block beyond c(x)."""

    def __init__(self, fun: Callable[[np.ndarray], Any], method: str, lb: np.ndarray, ub: np.ndarray,
                 count: Count):
        self.fun, self.method, self.lb, self.ub, self.count = fun, method, lb, ub, count
        self.point: Optional[np.ndarray] = None
        self.values_at_point: Optional[np.ndarray] = None
        self.jacobian_point: Optional[np.ndarray] = None
        self.jacobian_t: Optional[np.ndarray] = None

    def values(self, x: np.ndarray) -> np.ndarray:
        values = np.ravel(np.asarray(self.fun(x.copy()), dtype=np.float64))
        self.point, self.values_at_point = x.copy(), values
        return values

    def _shifted(self, z: np.ndarray) -> np.ndarray:
        self.count.value += 1
        return np.ravel(np.asarray(self.fun(z.copy())))

    def jtvp(self, x: np.ndarray, v: np.ndarray) -> np.ndarray:
        if self.jacobian_point is None or not np.array_equal(x, self.jacobian_point):
            if self.point is None or not np.array_equal(x, self.point):
                self.count.value += 1
                self.values(x)
            self.jacobian_t = _finite.gradient(self._shifted, x.copy(), self.values_at_point, self.lb, self.ub,
                                               self.method)
            self.jacobian_point = x.copy()
        return self.jacobian_t @ v


class Constraint:
    """One constraint block lb <= fun(x) <= ub with its product J(x)^T v."""

    def __init__(self, spec: Any, index: int, lb: np.ndarray, ub: np.ndarray, count: Count):
        name = "constraints" if index < 0 else f"constraints[{index}]"
        self.name = name
        get = spec.get if isinstance(spec, dict) else (lambda key, default=None: getattr(spec, key, default))
        matrix = get("A")
        if matrix is not None:
            # A linear constraint lb <= A x <= ub.
            a = matrix if is_sparse(matrix) else np.atleast_2d(np.asarray(matrix, dtype=np.float64))
            self.fun = lambda x: a @ x
            self.jtvp = lambda x, v: a.T @ v
        else:
            fun = get("fun")
            if not callable(fun):
                raise TypeError(f"{name} needs a callable fun(x) returning the constraint values")
            args = tuple(get("args") or ())  # SciPy's dict form passes args to fun and jac
            self.fun = (lambda x: fun(x, *args)) if args else fun
            jtvp, jac = get("jtvp"), get("jac")
            if callable(jtvp):
                self.jtvp = jtvp
            elif callable(jac):
                n = lb.size
                self.jtvp = lambda x, v: transposed_product(jac(x, *args), v, n, name)
            elif jac is None or jac is False or (isinstance(jac, str) and jac in _finite.DEFAULT_RELATIVE_STEP):
                differenced = DifferencedJacobian(self.fun, jac if isinstance(jac, str) else "2-point", lb, ub,
                                                   count)
                self.fun, self.jtvp = differenced.values, differenced.jtvp
            else:
                raise TypeError(f"{name} needs jtvp(x, v) returning J(x)^T v, a callable jac(x) returning the "
                                "m-by-n Jacobian (dense or sparse), or jac None, '2-point', '3-point' or 'cs' "
                                f"(finite differences); got jac={jac!r}")
        kind = get("type")
        if kind is not None and get("lb") is None and get("ub") is None:
            # SciPy's dict form: 'eq' means fun(x) = 0, 'ineq' means fun(x) >= 0.
            if kind not in ("eq", "ineq"):
                raise ValueError(f"{name} type must be 'eq' or 'ineq', got {kind!r}")
            self.lower, self.upper = 0.0, (0.0 if kind == "eq" else np.inf)
        else:
            self.lower = -np.inf if get("lb") is None else get("lb")
            self.upper = np.inf if get("ub") is None else get("ub")


def stacked_constraints(constraints: Any, x0: np.ndarray, calls: Calls, lb: np.ndarray, ub: np.ndarray,
                 count: Optional[Count] = None):
    """c(x), cjprod(x, v), cl and cu of every constraint block stacked
    together. ``count`` counts the evaluations of the constraint functions:
    each c(x) once, each shifted point of finite differences once."""
    blocks = ([constraints] if isinstance(constraints, dict) or not isinstance(constraints, (list, tuple))
              else list(constraints))
    if not blocks:
        return None
    count = count or Count()
    parsed = [Constraint(block, -1 if len(blocks) == 1 else i, lb, ub, count) for i, block in enumerate(blocks)]
    sizes, lower, upper = [], [], []
    count.value += 1
    for block in parsed:
        values = np.atleast_1d(np.asarray(block.fun(x0.copy()), dtype=np.float64))
        if values.ndim != 1 or values.size == 0:
            raise ValueError(f"{block.name} fun must return a non-empty vector, got shape {values.shape}")
        sizes.append(values.size)
        lower.append(vector(block.lower, values.size, f"{block.name} lb"))
        upper.append(vector(block.upper, values.size, f"{block.name} ub"))
    cl, cu = np.concatenate(lower), np.concatenate(upper)
    if np.isnan(cl).any() or np.isnan(cu).any():
        raise ValueError("constraint bounds must not contain NaN (use infinity for an absent bound)")
    m, n = int(sum(sizes)), x0.size
    splits = np.cumsum(sizes)[:-1]

    def c(x: np.ndarray) -> np.ndarray:
        count.value += 1
        point = x.copy()
        values = np.concatenate([np.ravel(np.asarray(b.fun(point), dtype=np.float64)) for b in parsed])
        if values.shape != (m,):
            raise ValueError(f"the constraint functions must return {m} values in all, got {values.size}")
        return values

    def cjprod(x: np.ndarray, v: np.ndarray) -> np.ndarray:
        point = x.copy()
        total = np.zeros(n)
        for block, part in zip(parsed, np.split(v.copy(), splits)):
            product = np.ravel(np.asarray(block.jtvp(point, part), dtype=np.float64))
            if product.shape != (n,):
                raise ValueError(f"{block.name}: J(x)^T v must have {n} elements, got {product.size}")
            total += product
        return total

    nan_m = np.full(m, np.nan)
    return (calls.guard(c, lambda: nan_m), calls.guard(cjprod, lambda: calls.nan_n), cl, cu, c)


def violation(x: np.ndarray, lb: np.ndarray, ub: np.ndarray, values: Callable[[np.ndarray], np.ndarray],
               cl: np.ndarray, cu: np.ndarray) -> float:
    """Largest violation of a bound or constraint at x (0 when x is feasible)."""
    c = values(x)
    parts = [lb - x, x - ub, cl - c, c - cu]
    return float(max(0.0, *(np.max(p) for p in parts)))
