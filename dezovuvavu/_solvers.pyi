"""Native entry points of dezovuvavu.minimize."""

from typing import Callable, Optional, Tuple

import numpy as np
import numpy.typing as npt

_Array = npt.NDArray[np.float64]
_Hook = Optional[Callable[[_Array, float], object]]

def solve_bounded(
    fg: Callable[[_Array], Tuple[float, _Array]],
    x0: _Array,
    lb: _Array,
    ub: _Array,
    tol: float,
    num_corr: int,
    maxiter: int,
    verbose: object,
    iteration: _Hook,
) -> Tuple[_Array, float, _Array, int, int, int]:
    """Bound-constrained solve; iteration(x, f) after every iteration stops it by returning True."""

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
) -> Tuple[_Array, _Array, float, _Array, float, int, int, int, int]:
    """Solve with general constraints; iteration(x, f) after every inner iteration stops it by returning True."""
