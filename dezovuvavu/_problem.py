"""The problem as the native solvers take it: the start point, the bounds, and
fg(x) -> (f, g) from the caller's ``fun`` and ``jac`` (finite differences
included), each checked and in the solvers' float64 vectors; and the record
of the first exception that the caller's functions raise."""

# Annotations stay unevaluated: the nested functions are made on every solve.
from __future__ import annotations

import math
from typing import Any, Callable, Dict, Optional, Tuple

import numpy as np

from . import _finite

_FLOAT64 = np.dtype(np.float64)


class Calls:
    """Wraps the caller's functions for the native solver.

    The first exception raised by any of them (any ``BaseException``,
    ``KeyboardInterrupt`` and ``SystemExit`` included) is recorded and passed
    on: the native solver keeps it, stops without calling Python again and
    raises it unchanged, and ``minimize`` returns no result after it.
    """

    def __init__(self, n: int):
        self.n = n
        self.failure: Optional[BaseException] = None

    @property
    def nan_n(self) -> np.ndarray:
        """What a guarded function of n outputs answers after a failure."""
        return np.full(self.n, np.nan)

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


def vector(value: Any, length: int, what: str) -> np.ndarray:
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


def start_point(x0: Any) -> np.ndarray:
    if type(x0) is np.ndarray and x0.dtype is _FLOAT64 and x0.ndim == 1 and x0.size:
        x = x0.copy()  # the usual case: a contiguous copy, nothing to convert or check but finiteness
    else:
        try:
            x = np.array(x0, dtype=np.float64)
        except (TypeError, ValueError) as error:
            raise TypeError(f"x0 must be an array-like of numbers: {error}") from None
        x = np.ascontiguousarray(np.atleast_1d(x))
        if x.ndim != 1:
            raise ValueError(f"x0 must be one-dimensional, got shape {x.shape}")
        if x.size == 0:
            raise ValueError("x0 must have at least one element")
    # A finite sum proves every element finite; an infinite one (NaN, infinity,
    # or an overflow) looks for the offending element.
    if not math.isfinite(x.sum()):
        check_finite_start(x, "x0")
    return x


def check_finite_start(x: np.ndarray, name: str) -> None:
    """A start point with NaN or infinity has no value to start from: an
    error naming the first such variable (its index in x0)."""
    bad = np.argwhere(~np.isfinite(x))
    if bad.size:
        index = tuple(int(i) for i in bad[0])
        where = f"variable {index[-1]}" if len(index) == 1 else f"problem {index[0]}, variable {index[1]}"
        raise ValueError(f"{name}[{', '.join(map(str, index))}] = {float(x[index])!r}: the start point must be "
                         f"finite ({where})")


def check_crossed(lb: np.ndarray, ub: np.ndarray) -> None:
    """Bounds with lb > ub admit no point: an error naming the first such
    variable (and its problem, for bounds of shape (K, n))."""
    crossed = np.argwhere(lb > ub)
    if crossed.size:
        index = tuple(crossed[0])
        where = f"variable {int(index[-1])}" if len(index) == 1 else f"problem {int(index[0])}, variable {int(index[1])}"
        raise ValueError(f"An upper bound is less than the corresponding lower bound. ({where}: "
                         f"lb = {float(lb[index])!r} > ub = {float(ub[index])!r})")


def bound_vectors(bounds: Any, n: int) -> Tuple[np.ndarray, np.ndarray]:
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
    lb = vector(-np.inf if lower is None else lower, n, "the lower bounds")
    ub = vector(np.inf if upper is None else upper, n, "the upper bounds")
    if np.isnan(lb).any() or np.isnan(ub).any():
        raise ValueError("bounds must not contain NaN (use None or infinity for an absent bound)")
    check_crossed(lb, ub)
    return lb, ub



def scalar_value(value: Any) -> float:
    """f as a float; a 0-d or one-element array counts as a number, as in SciPy."""
    if isinstance(value, float):  # float and NumPy's float64: the usual case, without an array
        return float(value)
    array = np.asarray(value, dtype=np.float64)
    if array.size != 1:
        raise ValueError(f"fun must return a scalar value, got shape {array.shape}")
    return float(array.reshape(-1)[0])


def is_low_precision(value: Any) -> bool:
    """Whether fun's value is a float of less than double precision (float32,
    JAX's default, or float16)."""
    dtype = getattr(value, "dtype", None)
    return dtype is not None and np.dtype(dtype).kind == "f" and np.dtype(dtype).itemsize < 8


def value_and_gradient(value: Any) -> Tuple[Any, Any]:
    """The pair (f, g) that fun returns with jac=True, from any sequence of two."""
    try:
        f, g = value
    except (TypeError, ValueError):
        raise TypeError(f"fun returned {type(value).__name__}, not a pair (f, g): with jac=True (the default) fun must "
                        "return the value and the gradient; pass jac=None to estimate the gradient by finite "
                        "differences, or jac=callable returning the gradient") from None
    return f, g


class Count:
    """Calls of fun made for finite differences (they count as evaluations),
    and whether fun returned a low-precision value."""

    def __init__(self) -> None:
        self.value = 0
        self.low_precision = False


def readers(n: int, count: Count) -> Tuple[Callable[[Any], Tuple[float, np.ndarray]], Callable[[Any], float],
                                           Callable[[Any], np.ndarray]]:
    """parse(value) -> (f, g), scalar(f) and checked(g): what ``fun`` (and
    ``jac``) returned as a float and a contiguous float64 vector of n, or the
    error that says what is wrong with it; parse takes the pair that a ``fun``
    with jac=True returns. ``count`` notes a value of less than double
    precision."""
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

    def scalar(f: Any) -> float:
        if is_low_precision(f):
            count.low_precision = True
        return scalar_value(f)

    # float and NumPy's float64 (a float) pass straight on: the usual case
    # costs no more than a type test.
    def parse(value: Any) -> Tuple[float, np.ndarray]:
        f, g = value if type(value) is tuple and len(value) == 2 else value_and_gradient(value)
        return (float(f) if isinstance(f, float) else scalar(f)), checked(g)

    return parse, scalar, checked


def gradient_function(fun: Callable[..., Any], jac: Any, n: int, args: Tuple[Any, ...], lb: np.ndarray,
                      ub: np.ndarray, settings: Dict[str, Any],
                      count: Optional[Count] = None) -> Callable[[np.ndarray], Tuple[float, np.ndarray]]:
    """fg(x) -> (f, g) for the solvers from ``fun`` and ``jac`` in any of the
    forms minimize accepts; finite differences (with the steps of
    ``settings``) stay inside [lb, ub]. ``count`` counts the evaluations of
    finite differences and notes a value of less than double precision."""
    count = count or Count()
    parse, scalar, checked = readers(n, count)
    if jac is True:
        def fg(x: np.ndarray) -> Tuple[float, np.ndarray]:
            return parse(fun(x.copy(), *args))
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
        relative = settings["finite_diff_rel_step"]
        absolute = settings["eps"] if method == "2-point" and not isinstance(jac, str) else None

        def value(z: np.ndarray) -> Any:
            count.value += 1
            v = fun(z.copy(), *args)  # fun may overwrite its argument
            count.low_precision |= is_low_precision(v)
            v = np.asarray(v)
            if v.size != 1:
                raise ValueError(f"fun must return a scalar value, got shape {v.shape}")
            v = v.reshape(-1)[0]
            return v if method == "cs" else float(v)

        def fg(x: np.ndarray) -> Tuple[float, np.ndarray]:
            point = x.copy()
            f0 = float(np.real(value(point)))
            return f0, _finite.gradient(value, point, f0, lb, ub, method, absolute, relative)
    else:
        raise ValueError("jac must be True (fun returns (f, gradient)), a callable returning the gradient, "
                         f"None or False (forward differences), '2-point', '3-point' or 'cs'; got {jac!r}")
    return fg
