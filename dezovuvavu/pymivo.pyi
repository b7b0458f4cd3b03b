"""MIVO solver implements L-BFGS-B and augmented Lagrangian solver."""

from typing import Any, Callable, Dict, Tuple

import numpy as np
import numpy.typing as npt

_Array = npt.NDArray[np.float64]

__test__: Dict[Any, Any]

class Mivo:
    def __init__(self, debug_fg: object = False, debug_c: object = False, debug_cjprod: object = False) -> None:
        """Switch the traces of the caller's functions on or off, for every Mivo object."""
    def solve_unconstrained(
        self,
        fg: Callable[[_Array], Tuple[float, _Array]],
        x0: _Array,
        lb: _Array,
        ub: _Array,
        tol: float,
        num_corr: int,
        maxiter: int,
        verbose: object,
    ) -> Tuple[_Array, float, _Array, int, int, int]:
        """Minimise fg over lb <= x <= ub with L-BFGS-B; returns (x, f, g, status, nIter, funEval)."""
    def solve_constrained(
        self,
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
    ) -> Tuple[_Array, _Array, float, _Array, float, int, int, int, int]:
        """Minimise fg subject to bounds and cl <= c(x) <= cu; returns (x, y, f, g, slack, status, nIter, funEval, nInner)."""
    def __reduce__(self) -> Tuple[Any, ...]:
        """The pickled form: the class, a checksum and a subclass's attributes."""
    def __setstate__(self, state: Any) -> None:
        """Restore a subclass's attributes from a pickled state tuple."""

def __pyx_unpickle_Mivo(__pyx_type: type, __pyx_checksum: int, __pyx_state: Any) -> Mivo:
    """Rebuild a pickled Mivo object."""
