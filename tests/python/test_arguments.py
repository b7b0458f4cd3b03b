"""Argument rules of Mivo.__init__, solve_unconstrained and solve_constrained."""

import re
import traceback

import numpy as np
import pytest

from conftest import rosenbrock
from dezovuvavu.pymivo import Mivo
from mivo_traces import fg_trace_printed, traces_restored  # noqa: F401 (fixture)

CALLS = []


def recording_fg(x):
    CALLS.append("fg")
    return rosenbrock(x)


def recording_c(x):
    CALLS.append("c")
    return np.array([x.sum()])


def recording_cjprod(x, v):
    CALLS.append("cjprod")
    return np.full(x.size, v[0])


def unconstrained(**changes):
    """The eight arguments of a valid solve_unconstrained call, some replaced."""
    values = dict(
        fg=recording_fg,
        x0=np.array([-1.2, 1.0]),
        lb=np.full(2, -2.0),
        ub=np.full(2, 2.0),
        tol=1e-8,
        num_corr=5,
        maxiter=50,
        verbose=False,
    )
    values.update(changes)
    return values


def constrained(**changes):
    """The fourteen arguments of a valid solve_constrained call, some replaced."""
    values = dict(
        fg=recording_fg,
        x0=np.array([-1.2, 1.0]),
        lb=np.full(2, -2.0),
        ub=np.full(2, 2.0),
        y0=np.zeros(1),
        c=recording_c,
        cjprod=recording_cjprod,
        cl=np.zeros(1),
        cu=np.ones(1),
        tol=1e-8,
        constraintsTol=1e-8,
        num_corr=5,
        maxiter=50,
        verbose=False,
    )
    values.update(changes)
    return values


def positional(values, extra=()):
    return tuple(values.values()) + tuple(extra), {}


def split(values, count):
    """The first `count` arguments by position, the rest by keyword."""
    names = list(values)
    return tuple(values[name] for name in names[:count]), {name: values[name] for name in names[count:]}


def without(values, *names):
    return {name: value for name, value in values.items() if name not in names}


def read_only(array):
    array.flags.writeable = False
    return array


U = "solve_unconstrained"
C = "solve_constrained"
INIT = "__init__"

ERRORS = [
    # argument lists
    pytest.param(U, *positional(without(unconstrained(), "verbose")), TypeError,
                 "solve_unconstrained() takes exactly 8 positional arguments (7 given)", id="seven-positional"),
    pytest.param(U, *positional(unconstrained(), extra=[0]), TypeError,
                 "solve_unconstrained() takes exactly 8 positional arguments (9 given)", id="nine-positional"),
    pytest.param(U, (), {}, TypeError,
                 "solve_unconstrained() takes exactly 8 positional arguments (0 given)", id="no-arguments"),
    pytest.param(U, *split(without(unconstrained(), "ub"), 3), TypeError,
                 "solve_unconstrained() takes exactly 8 positional arguments (3 given)", id="keywords-missing-ub"),
    pytest.param(U, *split(without(unconstrained(), "maxiter"), 0), TypeError,
                 "solve_unconstrained() takes exactly 8 positional arguments (6 given)", id="keywords-missing-maxiter"),
    pytest.param(U, *split(without(unconstrained(), "ub", "maxiter"), 0), TypeError,
                 "solve_unconstrained() takes exactly 8 positional arguments (3 given)", id="first-missing-counts"),
    pytest.param(U, *split(dict(unconstrained(), foo=1), 8), TypeError,
                 "solve_unconstrained() got an unexpected keyword argument 'foo'", id="unknown-keyword"),
    pytest.param(U, positional(unconstrained())[0], {"x0": np.zeros(2)}, TypeError,
                 "solve_unconstrained() got multiple values for keyword argument 'x0'", id="repeated-keyword"),
    pytest.param(C, *positional(without(constrained(), "verbose")), TypeError,
                 "solve_constrained() takes exactly 14 positional arguments (13 given)", id="constrained-thirteen"),
    pytest.param(C, *split(without(constrained(), "cjprod"), 2), TypeError,
                 "solve_constrained() takes exactly 14 positional arguments (6 given)", id="missing-cjprod"),
    pytest.param(C, *split(dict(constrained(), rho=1.0), 14), TypeError,
                 "solve_constrained() got an unexpected keyword argument 'rho'", id="constrained-unknown-keyword"),
    pytest.param(INIT, (1, 2, 3, 4), {}, TypeError,
                 "__init__() takes at most 3 positional arguments (4 given)", id="init-four-positional"),
    pytest.param(INIT, (), {"debug_x": True}, TypeError,
                 "__init__() got an unexpected keyword argument 'debug_x'", id="init-unknown-keyword"),
    pytest.param(INIT, (True,), {"debug_fg": True}, TypeError,
                 "__init__() got multiple values for keyword argument 'debug_fg'", id="init-repeated-keyword"),
    # array conversion
    pytest.param(U, *positional(unconstrained(x0=[-1.2, 1.0])), TypeError,
                 "a bytes-like object is required, not 'list'", id="x0-list"),
    pytest.param(U, *positional(unconstrained(x0=np.array([-1, 1]))), ValueError,
                 "Buffer dtype mismatch, expected 'double' but got 'long'", id="x0-int64"),
    pytest.param(U, *positional(unconstrained(ub=np.full(2, 2.0, dtype=np.float32))), ValueError,
                 "Buffer dtype mismatch, expected 'double' but got 'float'", id="ub-float32"),
    pytest.param(U, *positional(unconstrained(x0=np.array([[-1.2, 1.0]]))), ValueError,
                 "Buffer has wrong number of dimensions (expected 1, got 2)", id="x0-2d"),
    pytest.param(U, *positional(unconstrained(lb=np.array(-2.0))), ValueError,
                 "Buffer has wrong number of dimensions (expected 1, got 0)", id="lb-0d"),
    pytest.param(U, *positional(unconstrained(x0=read_only(np.array([-1.2, 1.0])))), ValueError,
                 "buffer source array is read-only", id="x0-read-only"),
    pytest.param(C, *positional(constrained(cu=read_only(np.ones(1)))), ValueError,
                 "buffer source array is read-only", id="cu-read-only"),
    pytest.param(U, *positional(unconstrained(x0=np.array([-1.2, 0.0, 1.0, 0.0])[::2])), ValueError,
                 "x0 must be C-contiguous: its elements are 16 bytes apart, not 8", id="x0-strided"),
    pytest.param(U, *positional(unconstrained(ub=np.full(6, 2.0)[::3])), ValueError,
                 "ub must be C-contiguous: its elements are 24 bytes apart, not 8", id="ub-strided"),
    pytest.param(C, *positional(constrained(y0=np.zeros(4)[::2], cl=np.zeros(2), cu=np.ones(2))), ValueError,
                 "y0 must be C-contiguous: its elements are 16 bytes apart, not 8", id="y0-strided"),
    pytest.param(C, *positional(constrained(y0=np.zeros(2), cl=np.zeros(2)[::-1], cu=np.ones(2))), ValueError,
                 "cl must be C-contiguous: its elements are -8 bytes apart, not 8", id="cl-reversed"),
    # lengths
    pytest.param(U, *positional(unconstrained(lb=np.full(3, -2.0))), ValueError,
                 "lb has 3 elements but x0 has 2", id="lb-longer"),
    pytest.param(U, *positional(unconstrained(ub=np.full(1, 2.0))), ValueError,
                 "ub has 1 element but x0 has 2", id="ub-shorter"),
    pytest.param(C, *positional(constrained(lb=np.full(5, -2.0))), ValueError,
                 "lb has 5 elements but x0 has 2", id="constrained-lb-longer"),
    pytest.param(C, *positional(constrained(y0=np.zeros(2))), ValueError,
                 "cl has 1 element but y0 has 2", id="cl-shorter"),
    pytest.param(C, *positional(constrained(cu=np.ones(3))), ValueError,
                 "cu has 3 elements but y0 has 1", id="cu-longer"),
    # empty arrays and None
    pytest.param(U, *positional(unconstrained(x0=np.zeros(0), lb=np.zeros(0), ub=np.zeros(0))), IndexError,
                 "Out of bounds on buffer access (axis 0)", id="all-empty"),
    pytest.param(U, *positional(unconstrained(lb=np.zeros(0))), IndexError,
                 "Out of bounds on buffer access (axis 0)", id="lb-empty"),
    pytest.param(U, *positional(unconstrained(x0=np.zeros(0))), IndexError,
                 "Out of bounds on buffer access (axis 0)", id="x0-empty"),
    pytest.param(C, *positional(constrained(y0=np.zeros(0), cl=np.zeros(0), cu=np.zeros(0))), IndexError,
                 "Out of bounds on buffer access (axis 0)", id="no-constraints"),
    pytest.param(C, *positional(constrained(cu=np.zeros(0))), IndexError,
                 "Out of bounds on buffer access (axis 0)", id="cu-empty"),
    pytest.param(U, *positional(unconstrained(x0=None)), AttributeError,
                 "'NoneType' object has no attribute 'shape'", id="x0-none"),
    pytest.param(C, *positional(constrained(y0=None)), AttributeError,
                 "'NoneType' object has no attribute 'shape'", id="y0-none"),
    pytest.param(U, *positional(unconstrained(ub=None)), IndexError,
                 "Out of bounds on buffer access (axis 0)", id="ub-none"),
    pytest.param(C, *positional(constrained(cl=None)), IndexError,
                 "Out of bounds on buffer access (axis 0)", id="cl-none"),
    # numbers
    pytest.param(U, *positional(unconstrained(maxiter=2**31)), OverflowError,
                 "value too large to convert to int", id="maxiter-2**31"),
    pytest.param(U, *positional(unconstrained(num_corr=-(2**31) - 1)), OverflowError,
                 "value too large to convert to int", id="num_corr-below-int"),
    pytest.param(U, *positional(unconstrained(num_corr="3")), TypeError,
                 "an integer is required", id="num_corr-string"),
    pytest.param(C, *positional(constrained(maxiter=None)), TypeError,
                 "an integer is required", id="maxiter-none"),
    pytest.param(U, *positional(unconstrained(tol="x")), TypeError,
                 "must be real number, not str", id="tol-string"),
    pytest.param(C, *positional(constrained(constraintsTol=None)), TypeError,
                 "must be real number, not NoneType", id="constraintsTol-none"),
    pytest.param(U, *positional(unconstrained(num_corr=0)), ValueError,
                 "num_corr must be at least 1, got 0", id="num_corr-0"),
    pytest.param(C, *positional(constrained(num_corr=-4)), ValueError,
                 "num_corr must be at least 1, got -4", id="constrained-num_corr-negative"),
    # every argument is converted, in order, before any other check
    pytest.param(U, *positional(unconstrained(x0=[-1.2, 1.0], tol="x")), TypeError,
                 "a bytes-like object is required, not 'list'", id="x0-converted-before-tol"),
    pytest.param(U, *positional(unconstrained(lb=np.full(3, -2.0), maxiter="x")), TypeError,
                 "an integer is required", id="maxiter-converted-before-lengths"),
    pytest.param(C, *positional(constrained(x0=np.zeros(4)[::2], constraintsTol="x")), TypeError,
                 "must be real number, not str", id="constraintsTol-converted-before-contiguity"),
]


@pytest.mark.parametrize("method, args, kwargs, error, message", ERRORS)
def test_argument_errors(mivo, method, args, kwargs, error, message):
    CALLS.clear()
    call = Mivo if method == INIT else getattr(mivo, method)
    with pytest.raises(error, match=f"^{re.escape(message)}$") as excinfo:
        call(*args, **kwargs)
    assert traceback.extract_tb(excinfo.tb)[-1].name == f"dezovuvavu.pymivo.Mivo.{method}"
    assert CALLS == []


class FailingTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth value")


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda solver: Mivo(False, FailingTruth()), id="init-debug_c"),
        pytest.param(lambda solver: Mivo(debug_cjprod=FailingTruth()), id="init-debug_cjprod"),
        pytest.param(lambda solver: solver.solve_unconstrained(**unconstrained(verbose=FailingTruth())), id="verbose"),
        pytest.param(lambda solver: solver.solve_constrained(**constrained(verbose=FailingTruth())),
                     id="constrained-verbose"),
    ],
)
def test_failing_truth_test_propagates(mivo, call):
    CALLS.clear()
    with pytest.raises(ZeroDivisionError, match="^no truth value$"):
        call(mivo)
    assert CALLS == []


def test_flags_set_before_a_failing_truth_test_keep_their_values(mivo, capfd, traces_restored):
    with pytest.raises(ZeroDivisionError):
        Mivo(True, FailingTruth())
    assert fg_trace_printed(mivo, capfd)


def run_rosenbrock(solver, **changes):
    values = dict(fg=rosenbrock, x0=np.array([-1.2, 1.0]), lb=np.full(2, -5.0), ub=np.full(2, 5.0),
                  tol=0.0, num_corr=5, maxiter=1000, verbose=False)
    values.update(changes)
    return solver.solve_unconstrained(**values)


@pytest.mark.parametrize(
    "name, value, same_as, check",
    [
        pytest.param("maxiter", 10.7, 10, lambda result, out: result[4] <= 10 and result[3] == 1, id="maxiter-float"),
        pytest.param("maxiter", np.int64(12), 12, lambda result, out: result[4] == 12, id="maxiter-numpy-int"),
        pytest.param("tol", 1, 1.0, lambda result, out: result[3] == 0, id="tol-int"),
        pytest.param("num_corr", True, 1, None, id="num_corr-bool"),
        pytest.param("num_corr", 2.9, 2, None, id="num_corr-float"),
        pytest.param("verbose", [1], True, lambda result, out: "Iteration" in out, id="verbose-list"),
        pytest.param("verbose", [], False, lambda result, out: out == "", id="verbose-empty-list"),
    ],
)
def test_accepted_conversions(mivo, capfd, name, value, same_as, check):
    """Each value is taken as the plain value it converts to."""
    capfd.readouterr()
    result = run_rosenbrock(mivo, **{name: value})
    out = capfd.readouterr().out
    expected = run_rosenbrock(mivo, **{name: same_as})
    assert out == capfd.readouterr().out
    np.testing.assert_array_equal(result[0], expected[0])
    np.testing.assert_array_equal(result[2], expected[2])
    assert result[1] == expected[1] and result[3:] == expected[3:]
    if check is not None:
        assert check(result, out)


def test_tolerance_reaches_the_solver(mivo):
    """A loose tolerance stops earlier than none (this also makes the tol row above meaningful)."""
    loose, exact = run_rosenbrock(mivo, tol=1.0), run_rosenbrock(mivo, tol=0.0)
    assert loose[3] == exact[3] == 0
    assert loose[4] < exact[4]
