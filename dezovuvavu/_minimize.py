"""``minimize``: the solvers behind SciPy-style conventions."""

import inspect
import sys
import warnings
from dataclasses import dataclass, fields
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

import numpy as np

from . import _finite, _scaling, _settings, _solvers
from ._settings import solver_parameters as _solver_parameters

__all__ = ["minimize", "Result", "Intermediate", "OptimizeWarning"]


class OptimizeWarning(UserWarning):
    """An option or argument that was not understood and is ignored."""

# The solvers name their tolerances by their parameter names; minimize's options
# call them gtol, ctol and ftol (ftol = factr times machine epsilon).
_OPTION_NAMES = (("pgtol", "gtol"), ("constraintsTol", "ctol"), ("factr * machine epsilon", "ftol"))


def _in_option_names(message: str) -> str:
    for solver_name, option in _OPTION_NAMES:
        message = message.replace(solver_name, option)
    return message


def _write_to_stdout(text: str) -> None:
    """The solvers' messages with ``disp``: to whatever ``sys.stdout`` is at the
    moment, so that ``contextlib.redirect_stdout`` and notebooks capture them."""
    stream = sys.stdout
    if stream is not None:
        stream.write(text)


# What the status of a solve that the callback ended with StopIteration says.
_STOP_ITERATION = (99, "`callback` raised `StopIteration`.")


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
    status : int
        0 solved, 1 stopped short (iteration or evaluation limit, no further
        progress; with constraints also "stationarity not reached"), 2 unbounded, 3 infeasible, 4 numerical error, 5 objective
        or gradient not finite at the start, 99 the callback raised
        ``StopIteration``. (Status 6 is ``Mivo``'s for an interrupted solve;
        the front ends raise ``KeyboardInterrupt`` instead.)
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

        - bound-constrained: ``reason`` (code of the stop test), ``message``,
          ``evaluations``, ``refreshes`` (correction pairs dropped after a failed
          line search), ``skipped_updates`` (pairs rejected by the curvature test),
          ``line_search_warnings``, ``pg_norm`` (infinity norm of ``jac``; NaN when
          it was never computed);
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
          inner solve ``inner_status``, ``inner_reason``, ``inner_message``,
          ``refreshes``, ``skipped_updates``, ``line_search_warnings``.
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
    status: int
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


class _Calls:
    """Wraps the caller's functions for the native solver.

    The first exception raised by any of them (any ``BaseException``,
    ``KeyboardInterrupt`` and ``SystemExit`` included) is recorded and passed
    on: the native solver keeps it, stops without calling Python again and
    raises it unchanged, and ``minimize`` returns no result after it.
    """

    def __init__(self, n: int):
        self.n = n
        self.failure: Optional[BaseException] = None
        self.nan_n = np.full(n, np.nan)

    def guard(self, function: Callable[..., Any], nan_result: Callable[[], Any]) -> Callable[..., Any]:
        def guarded(*args: Any) -> Any:
            if self.failure is None:
                try:
                    return function(*args)
                except BaseException as error:
                    self.failure = error
                    raise
            return nan_result()

        return guarded


def _vector(value: Any, length: int, what: str) -> np.ndarray:
    """``value`` as a fresh contiguous float64 vector of ``length`` numbers (scalars broadcast)."""
    try:
        array = np.array(value, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise TypeError(f"{what} must be a number or an array-like of numbers: {error}") from None
    if array.ndim == 0:
        return np.full(length, float(array))
    if array.shape != (length,):
        raise ValueError(f"{what} must have {length} elements, got shape {array.shape}")
    return np.ascontiguousarray(array)


def _start_point(x0: Any) -> np.ndarray:
    try:
        x = np.array(x0, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise TypeError(f"x0 must be an array-like of numbers: {error}") from None
    x = np.ascontiguousarray(np.atleast_1d(x))
    if x.ndim != 1:
        raise ValueError(f"x0 must be one-dimensional, got shape {x.shape}")
    if x.size == 0:
        raise ValueError("x0 must have at least one element")
    _check_finite_start(x, "x0")
    return x


def _check_finite_start(x: np.ndarray, name: str) -> None:
    """A start point with NaN or infinity has no value to start from: an
    error naming the first such variable (its index in x0)."""
    bad = np.argwhere(~np.isfinite(x))
    if bad.size:
        index = tuple(int(i) for i in bad[0])
        where = f"variable {index[-1]}" if len(index) == 1 else f"problem {index[0]}, variable {index[1]}"
        raise ValueError(f"{name}[{', '.join(map(str, index))}] = {float(x[index])!r}: the start point must be "
                         f"finite ({where})")


def _check_crossed(lb: np.ndarray, ub: np.ndarray) -> None:
    """Bounds with lb > ub admit no point: an error naming the first such
    variable (and its problem, for bounds of shape (K, n))."""
    crossed = np.argwhere(lb > ub)
    if crossed.size:
        index = tuple(crossed[0])
        where = f"variable {int(index[-1])}" if len(index) == 1 else f"problem {int(index[0])}, variable {int(index[1])}"
        raise ValueError(f"An upper bound is less than the corresponding lower bound. ({where}: "
                         f"lb = {float(lb[index])!r} > ub = {float(ub[index])!r})")


def _bounds(bounds: Any, n: int) -> Tuple[np.ndarray, np.ndarray]:
    """Lower and upper bound vectors from every accepted form of ``bounds``."""
    if bounds is None:
        return np.full(n, -np.inf), np.full(n, np.inf)
    if hasattr(bounds, "lb") and hasattr(bounds, "ub"):
        lower, upper = bounds.lb, bounds.ub
    else:
        try:
            items = list(bounds)
        except TypeError:
            raise TypeError("bounds must be None, a sequence of (lo, hi) pairs, a pair (lb, ub) of arrays, "
                            f"or an object with lb and ub attributes; got {type(bounds).__name__}") from None
        pairs = len(items) == n and all(
            isinstance(item, (tuple, list)) and len(item) == 2 for item in items
        )
        if pairs:
            lower = [-np.inf if lo is None else lo for lo, _ in items]
            upper = [np.inf if hi is None else hi for _, hi in items]
        elif len(items) == 2:
            lower, upper = items
        else:
            raise ValueError(f"bounds must hold {n} (lo, hi) pairs or be a pair (lb, ub); got {len(items)} items")
    lb = _vector(-np.inf if lower is None else lower, n, "the lower bounds")
    ub = _vector(np.inf if upper is None else upper, n, "the upper bounds")
    if np.isnan(lb).any() or np.isnan(ub).any():
        raise ValueError("bounds must not contain NaN (use None or infinity for an absent bound)")
    _check_crossed(lb, ub)
    return lb, ub


_FLOAT64 = np.dtype(np.float64)


def _scalar(value: Any) -> float:
    """f as a float; a 0-d or one-element array counts as a number, as in SciPy."""
    if isinstance(value, float):  # float and NumPy's float64: the usual case, without an array
        return float(value)
    array = np.asarray(value, dtype=np.float64)
    if array.size != 1:
        raise ValueError(f"fun must return a scalar value, got shape {array.shape}")
    return float(array.reshape(-1)[0])


def _low_precision(value: Any) -> bool:
    """Whether fun's value is a float of less than double precision (float32,
    JAX's default, or float16)."""
    dtype = getattr(value, "dtype", None)
    return dtype is not None and np.dtype(dtype).kind == "f" and np.dtype(dtype).itemsize < 8


def _value_and_gradient(value: Any) -> Tuple[Any, Any]:
    """The pair (f, g) that fun returns with jac=True, from any sequence of two."""
    try:
        f, g = value
    except (TypeError, ValueError):
        raise TypeError(f"fun returned {type(value).__name__}, not a pair (f, g): with jac=True (the default) fun must "
                        "return the value and the gradient; pass jac=None to estimate the gradient by finite "
                        "differences, or jac=callable returning the gradient") from None
    return f, g


class _Count:
    """Calls of fun made for finite differences (they count as evaluations),
    and whether fun returned a low-precision value."""

    def __init__(self) -> None:
        self.value = 0
        self.low_precision = False


def _gradient_function(fun: Callable[..., Any], jac: Any, n: int, args: Tuple[Any, ...] = (),
                       lb: Optional[np.ndarray] = None, ub: Optional[np.ndarray] = None,
                       settings: Optional[Dict[str, Any]] = None,
                       count: Optional[_Count] = None) -> Callable[[np.ndarray], Tuple[float, np.ndarray]]:
    def checked(gradient: Any) -> np.ndarray:
        # the usual case costs one look: a contiguous float64 vector of length n passes as it is
        if (type(gradient) is np.ndarray and gradient.dtype is _FLOAT64 and gradient.shape == (n,)
                and gradient.flags.c_contiguous):
            return gradient
        g = np.asarray(gradient, dtype=np.float64)
        if g.shape != (n,):
            if g.size != n:
                raise ValueError(f"the gradient must have {n} elements, got shape {g.shape}")
            g = g.reshape(n)
        return np.ascontiguousarray(g)

    count = count or _Count()

    def scalar(f: Any) -> float:
        if _low_precision(f):
            count.low_precision = True
        return _scalar(f)

    # float and NumPy's float64 (a float) pass straight on: the usual case
    # costs no more than a type test.
    if jac is True:
        def fg(x: np.ndarray) -> Tuple[float, np.ndarray]:
            value = fun(x.copy(), *args)
            f, g = value if type(value) is tuple and len(value) == 2 else _value_and_gradient(value)
            return (float(f) if isinstance(f, float) else scalar(f)), checked(g)
    elif callable(jac):
        def fg(x: np.ndarray) -> Tuple[float, np.ndarray]:
            point = x.copy()
            f = fun(point, *args)
            return (float(f) if isinstance(f, float) else scalar(f)), checked(jac(point, *args))
    elif jac is None or jac is False or jac in ("2-point", "3-point", "cs"):
        # Without jac (None or False) forward differences with the absolute step
        # eps; with a named scheme the relative step finite_diff_rel_step (or
        # the scheme's default).
        method = "2-point" if jac is None or jac is False else jac
        settings = settings or {}
        relative = settings.get("finite_diff_rel_step")
        absolute = settings.get("eps", 1e-8) if method == "2-point" and not isinstance(jac, str) else None
        lower = np.full(n, -np.inf) if lb is None else lb
        upper = np.full(n, np.inf) if ub is None else ub

        def value(z: np.ndarray) -> Any:
            count.value += 1
            v = fun(z.copy(), *args)  # fun may overwrite its argument
            count.low_precision |= _low_precision(v)
            v = np.asarray(v)
            if v.size != 1:
                raise ValueError(f"fun must return a scalar value, got shape {v.shape}")
            v = v.reshape(-1)[0]
            return v if method == "cs" else float(v)

        def fg(x: np.ndarray) -> Tuple[float, np.ndarray]:
            point = x.copy()
            f0 = float(np.real(value(point)))
            return f0, _finite.gradient(value, point, f0, lower, upper, method, absolute, relative)
    else:
        raise ValueError("jac must be True (fun returns (f, gradient)), a callable returning the gradient, "
                         f"None or False (forward differences), '2-point', '3-point' or 'cs'; got {jac!r}")
    return fg


def _is_sparse(matrix: Any) -> bool:
    sparse = sys.modules.get("scipy.sparse")
    return sparse is not None and sparse.issparse(matrix)


def _transposed_product(jacobian: Any, v: np.ndarray, n: int, name: str) -> np.ndarray:
    """J^T v for a Jacobian in any form SciPy accepts: an array or nested
    lists of shape (m, n), a vector of n entries for a single constraint, or
    a sparse matrix."""
    if _is_sparse(jacobian):
        if jacobian.shape != (v.size, n):
            raise ValueError(f"{name} jac must return the {v.size}-by-{n} Jacobian, got shape {jacobian.shape}")
        return jacobian.T @ v
    J = np.asarray(jacobian, dtype=np.float64)
    if J.ndim == 1 and v.size == 1:
        J = J.reshape(1, -1)  # the gradient of a single constraint
    if J.shape != (v.size, n):
        raise ValueError(f"{name} jac must return the {v.size}-by-{n} Jacobian, got shape {J.shape}")
    return J.T @ v


class _DifferencedJacobian:
    """J(x) of a constraint block by finite differences of its values, formed
    once per point and kept for the products J(x)^T v at that point. A
    product by differences would cost n evaluations of the block as well
    (J^T v is the gradient of v^T c), and the solver asks for several at the
    same x: the augmented Lagrangian's gradient, the multiplier checks. The
    values of the last evaluation of the block are kept too, so that c(x)
    followed by J(x)^T v costs n evaluations of the block beyond c(x)."""

    def __init__(self, fun: Callable[[np.ndarray], Any], method: str, lb: np.ndarray, ub: np.ndarray,
                 count: _Count):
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


class _Constraint:
    """One constraint block lb <= fun(x) <= ub with its product J(x)^T v."""

    def __init__(self, spec: Any, index: int, lb: np.ndarray, ub: np.ndarray, count: _Count):
        name = "constraints" if index < 0 else f"constraints[{index}]"
        self.name = name
        get = spec.get if isinstance(spec, dict) else (lambda key, default=None: getattr(spec, key, default))
        matrix = get("A")
        if matrix is not None:
            # A linear constraint lb <= A x <= ub.
            a = matrix if _is_sparse(matrix) else np.atleast_2d(np.asarray(matrix, dtype=np.float64))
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
                self.jtvp = lambda x, v: _transposed_product(jac(x, *args), v, n, name)
            elif jac is None or jac is False or (isinstance(jac, str) and jac in _finite.DEFAULT_RELATIVE_STEP):
                differenced = _DifferencedJacobian(self.fun, jac if isinstance(jac, str) else "2-point", lb, ub,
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


def _constraints(constraints: Any, x0: np.ndarray, calls: _Calls, lb: np.ndarray, ub: np.ndarray,
                 count: Optional[_Count] = None):
    """c(x), cjprod(x, v), cl and cu of every constraint block stacked
    together. ``count`` counts the evaluations of the constraint functions:
    each c(x) once, each shifted point of finite differences once."""
    blocks = ([constraints] if isinstance(constraints, dict) or not isinstance(constraints, (list, tuple))
              else list(constraints))
    if not blocks:
        return None
    count = count or _Count()
    parsed = [_Constraint(block, -1 if len(blocks) == 1 else i, lb, ub, count) for i, block in enumerate(blocks)]
    sizes, lower, upper = [], [], []
    count.value += 1
    for block in parsed:
        values = np.atleast_1d(np.asarray(block.fun(x0.copy()), dtype=np.float64))
        if values.ndim != 1 or values.size == 0:
            raise ValueError(f"{block.name} fun must return a non-empty vector, got shape {values.shape}")
        sizes.append(values.size)
        lower.append(_vector(block.lower, values.size, f"{block.name} lb"))
        upper.append(_vector(block.upper, values.size, f"{block.name} ub"))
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


def _options(options: Optional[Dict[str, Any]], tol: Optional[float], constrained: bool,
             defaults: Optional[Dict[str, Any]] = None, warning: type = None) -> Dict[str, Any]:
    return _settings.settings_from(options, tol, constrained, defaults, warning or OptimizeWarning, stacklevel=5)


def _wants_intermediate_result(callback: Callable[..., Any]) -> bool:
    try:
        return "intermediate_result" in inspect.signature(callback).parameters
    except (TypeError, ValueError):
        return False


class _Callback:
    """SciPy's callback rules: callback(xk), or callback(intermediate_result=...)
    when the parameter has that name; the return value is ignored; StopIteration
    ends the solve (status 99). It is also called after the final iteration."""

    def __init__(self, callback: Optional[Callable[..., Any]], calls: "_Calls",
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
        ``fun(x)`` returns f and ``jac(x)`` returns the gradient. ``x`` is a
        fresh copy of the point on every call.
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
        ``sys.stdout``; default: nothing is printed); ``ctol`` (constraint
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
    (array([1., 0.]), 1.0, 0)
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
    settings = _options(options, tol, constraints is not None)
    return _run(fun, x0, args, jac, bounds, constraints, callback, settings, Intermediate)


def _run(fun, x0, args, jac, bounds, constraints, callback, settings, make_intermediate) -> Result:
    if not callable(fun):
        raise TypeError(f"fun must be callable, got {type(fun).__name__}")
    if not isinstance(args, tuple):
        args = (args,)
    x = _start_point(x0)
    n = x.size
    lb, ub = _bounds(bounds, n)
    calls = _Calls(n)
    count = _Count()
    fg = _gradient_function(fun, jac, n, args, lb, ub, settings, count)
    constraint_count = _Count()
    general = None if constraints is None else _constraints(constraints, x, calls, lb, ub, constraint_count)
    low_precision = False
    if general is None and settings["ftol"] is None:
        # The precision of fun's values decides the default ftol, so the first
        # evaluation comes before the solve (at the point where the solver
        # starts, x0 moved into the box), and the solver's own first request
        # is answered with it.
        start = np.clip(x, lb, ub)
        fg = _answered_once(fg, start)
        low_precision = count.low_precision
        if low_precision:
            settings = dict(settings, ftol=_LOW_PRECISION_FTOL)
    fg = calls.guard(fg, lambda: (np.nan, calls.nan_n))
    observer = _Callback(callback, calls, make_intermediate)
    finite = not (jac is True or callable(jac))
    # Differences measure no derivative along a variable the bounds fix: the
    # solver works with 0 there (it cannot move anyway), the result says NaN.
    unmeasured = np.flatnonzero(lb == ub) if finite else np.empty(0, dtype=np.intp)

    output = _write_to_stdout if settings["disp"] else False
    if general is None:
        with _memory_for(settings, n, calls):
            xs, f, g, status, nit, nfev, summary = _solvers.solve_bounded(
                fg, x, lb, ub, settings["gtol"], settings["maxcor"], _settings.native_maxiter(settings),
                settings["disp"], observer.hook(), output, parameters=_solver_parameters(settings)
            )
        summary["message"] = _in_option_names(summary["message"])
        if low_precision and summary["reason"] == _FTOL_REASON:
            summary["message"] += (f" (ftol = {_LOW_PRECISION_FTOL:.3g}, the default for fun's float32 values, "
                                   "whose rounding hides smaller reductions)")
        message = summary["message"]
        njev = nfev
        if finite:
            nfev = count.value
        # The final state goes into jac and hess_inv; the summary keeps the counts.
        g = summary.pop("grad")
        g[unmeasured] = np.nan
        pairs = summary.pop("s"), summary.pop("y"), summary.pop("theta")
        result = Result(xs, f, g, status, message, status == 0, nit, nfev, summary=summary, njev=njev,
                        hess_inv=LbfgsInverseHessian(*pairs))
        # After the final iteration, as SciPy does (the solver only calls the
        # hook on iterations that continue).
        if (callback is not None and not observer.stopped and calls.failure is None and status in (0, 1, 2)
                and nit > observer.count):
            observer.call(xs, f)
    else:
        c, cjprod, cl, cu, values = general
        y0 = np.zeros(cl.size)
        hook = observer.hook()
        scaled = _scaling.ProblemScaling(fg, x, lb, ub, c, cjprod, cl, cu) if settings["safeguards"] else None
        if scaled is not None:
            fg, x, lb_s, ub_s, c, cjprod, cl_s, cu_s = (scaled.fg, scaled.x0, scaled.lb, scaled.ub, scaled.c,
                                                        scaled.cjprod, scaled.cl, scaled.cu)
            hook = scaled.hook(hook)
        else:
            lb_s, ub_s, cl_s, cu_s = lb, ub, cl, cu
        ctol = settings["ctol"] * (1.0 if scaled is None else scaled.ctol_factor)
        with _memory_for(settings, n, calls):
            xs, y, f, g, slack, status, nit, nfev, ninner, summary = _solvers.solve_general(
                fg, x, lb_s, ub_s, y0, c, cjprod, cl_s, cu_s, settings["gtol"], ctol, settings["maxcor"],
                _settings.native_maxiter(settings), settings["disp"], hook, output,
                parameters=_solver_parameters(settings, constrained=True),
            )
        if scaled is not None:
            xs, y, f, g, slack = scaled.results(xs, y, f, g, slack)
        for key in ("message", "inner_message"):
            summary[key] = _in_option_names(summary[key])
        if scaled is not None and "stationarity not reached" in summary["message"]:
            summary["message"] += (f" (relative violation {summary['relative_violation']:.2e}, complementarity "
                                   f"{summary['complementarity']:.2e}, stationarity {summary['stationarity']:.2e}; tolerances "
                                   f"{float(np.max(ctol)):.0e}, {float(np.max(ctol)):.0e}, "
                                   f"{summary['stationarity_tol']:.0e})")
        if finite:
            nfev = count.value
        g[unmeasured] = np.nan
        maxcv = _violation(xs, lb, ub, values, cl, cu)
        summary["constraint_evaluations"] = constraint_count.value
        result = Result(xs, f, g, status, summary["message"], status == 0, nit, nfev, y, slack, ninner, maxcv,
                        summary)
    if observer.stopped:
        result.status, result.message = _STOP_ITERATION
        result.success = False
    return result


# The default ftol for an objective whose values are float32: SciPy's
# L-BFGS-B default (factr = 1e7). Relative reductions much below float32's
# epsilon (1.2e-7) are mostly rounding, and the step search fails on them
# rather than the test ending the solve.
_LOW_PRECISION_FTOL = 1e7 * np.finfo(np.float64).eps
_FTOL_REASON = 8  # the stop reason of the relative-reduction test


def _answered_once(fg: Callable[[np.ndarray], Any], start: np.ndarray) -> Callable[[np.ndarray], Any]:
    """fg evaluated at ``start`` now; the first call at ``start`` returns that
    value, or raises what it raised, so that the solve sees the same calls
    and exceptions as without the early evaluation."""
    try:
        pending: List[Any] = [(fg(start), None)]
    except BaseException as error:  # noqa: B036 - raised again where the solver asks for the value
        pending = [(None, error)]

    def answered(x: np.ndarray) -> Any:
        if pending and np.array_equal(x, start):
            value, error = pending.pop()
            if error is not None:
                raise error
            return value
        pending.clear()
        return fg(x)

    return answered


class _memory_for:
    """A native solve that cannot allocate its correction pairs raises a
    MemoryError that names maxcor (the allocator's own has no message)."""

    def __init__(self, settings: Dict[str, Any], n: int, calls: Optional[_Calls] = None):
        self.maxcor, self.n, self.calls = settings["maxcor"], n, calls

    def __enter__(self) -> None:
        return None

    def __exit__(self, kind: Any, error: Any, traceback: Any) -> bool:
        if kind is MemoryError and not str(error) and (self.calls is None or self.calls.failure is None):
            raise _settings.memory_error(self.maxcor, self.n) from error
        return False


def _violation(x: np.ndarray, lb: np.ndarray, ub: np.ndarray, values: Callable[[np.ndarray], np.ndarray],
               cl: np.ndarray, cu: np.ndarray) -> float:
    """Largest violation of a bound or constraint at x (0 when x is feasible)."""
    c = values(x)
    parts = [lb - x, x - ub, cl - c, c - cu]
    return float(max(0.0, *(np.max(p) for p in parts)))
