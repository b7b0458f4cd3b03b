"""dezovuvavu.minimize: argument forms, equality with Mivo, the callback, errors, SciPy parity."""

import types
import weakref

import numpy as np
import pytest
import scipy.optimize
import scipy.sparse

from conftest import rosenbrock
from dezovuvavu import Result, minimize

N = 4
X0 = np.array([-1.2, 1.0, -1.2, 1.0])
LB = np.array([-2.0, -2.0, -2.0, -2.0])
UB = np.array([0.5, 2.0, 0.5, 2.0])


def rosenbrock_value(x):
    return rosenbrock(np.asarray(x, dtype=float))[0]


def rosenbrock_gradient(x):
    return list(rosenbrock(np.asarray(x, dtype=float))[1])


# min (x0 - 1)^2 + (x1 - 2)^2 + (x2 - 3)^2 subject to x0 + x1 + x2 = 3 and x0 x1 >= -1:
# the equality is active; the solution is (0, 1, 2).
def quadratic(x):
    d = x - np.array([1.0, 2.0, 3.0])
    return float(d @ d), 2.0 * d


def linear_sum(x):
    return np.array([x.sum()])


def product(x):
    return np.array([x[0] * x[1]])


def product_jacobian(x):
    return np.array([[x[1], x[0], 0.0]])


EQUALITY = {"fun": linear_sum, "jtvp": lambda x, v: np.full(3, v[0]), "lb": 3.0, "ub": 3.0}
PRODUCT = {"fun": product, "jac": product_jacobian, "lb": -1.0, "ub": np.inf}


def bounded(**kwargs):
    return minimize(rosenbrock, kwargs.pop("x0", X0), **kwargs)


reference_bounded = None


def same_result(a, b):
    for key in a.keys():
        if key == "hess_inv":
            np.testing.assert_array_equal(a[key].todense(), b[key].todense(), err_msg=key)
        elif isinstance(a[key], dict):  # the summary: counts, and arrays of the final state
            assert a[key].keys() == b[key].keys()
            for name in a[key]:
                np.testing.assert_array_equal(a[key][name], b[key][name], err_msg=f"{key}[{name!r}]")
        else:
            np.testing.assert_array_equal(a[key], b[key], err_msg=key)
    assert a.keys() == b.keys()


@pytest.mark.parametrize(
    "kwargs",
    [
        pytest.param(dict(x0=list(X0)), id="x0-list"),
        pytest.param(dict(x0=tuple(X0)), id="x0-tuple"),
        pytest.param(dict(x0=np.repeat(X0, 2)[::2]), id="x0-strided-view"),
        pytest.param(dict(bounds=list(zip(LB, UB))), id="bounds-pairs"),
        pytest.param(dict(bounds=[(-2, 0.5), (-2, 2), (-2.0, 0.5), (-2, 2)]), id="bounds-integer-pairs"),
        pytest.param(dict(bounds=(LB, UB)), id="bounds-pair-of-arrays"),
        pytest.param(dict(bounds=types.SimpleNamespace(lb=LB, ub=UB)), id="bounds-object"),
        pytest.param(dict(bounds=scipy.optimize.Bounds(LB, UB)), id="bounds-scipy"),
        pytest.param(dict(jac=rosenbrock_gradient, fun=rosenbrock_value), id="separate-jac-returning-list"),
        pytest.param(dict(fun=lambda x: (np.float64(rosenbrock(x)[0]), rosenbrock_gradient(x))),
                     id="fun-returning-float64-and-list"),
        pytest.param(dict(fun=lambda x: list(rosenbrock(x))), id="fun-returning-a-list-pair"),
        pytest.param(dict(fun=lambda x: (np.array([rosenbrock(x)[0]]), np.repeat(rosenbrock(x)[1], 2)[::2])),
                     id="fun-returning-1-element-array-and-strided-gradient"),
        pytest.param(dict(fun=lambda x: (rosenbrock(x)[0], rosenbrock(x)[1].astype(">f8"))),
                     id="fun-returning-byte-swapped-gradient"),
        pytest.param(dict(fun=lambda x, one, zero: (rosenbrock(x)[0] * one + zero, rosenbrock(x)[1]), args=(1.0, 0.0)),
                     id="fun-with-args"),
        pytest.param(dict(fun=lambda x, *rest: rosenbrock(x) if rest == tuple(range(9)) else None,
                          args=tuple(range(9))), id="fun-with-many-args"),
    ],
)
def test_accepted_forms_of_the_bounded_problem(kwargs):
    fun = kwargs.pop("fun", rosenbrock)
    x0 = kwargs.pop("x0", X0)
    kwargs.setdefault("bounds", (LB, UB))
    expected = minimize(rosenbrock, X0, bounds=(LB, UB))
    assert expected.success and np.allclose(expected.x, [0.5, 0.25, 0.5, 0.25])
    same_result(minimize(fun, x0, **kwargs), expected)


@pytest.mark.parametrize("ftol", [None, 1e-12], ids=["first-evaluation-ahead-of-the-solve", "ftol-given"])
def test_fun_may_keep_and_overwrite_every_point_it_gets(ftol):
    kept = []

    def fun(x):
        value = rosenbrock(x)
        kept.append(x)
        x[:] = np.nan  # neither the solver nor a later evaluation may see this, or write over it
        return value

    options = {} if ftol is None else {"ftol": ftol}
    result = minimize(fun, X0, bounds=(LB, UB), options=options)
    same_result(result, minimize(rosenbrock, X0, bounds=(LB, UB), options=options))
    assert len(kept) == result.nfev  # the early evaluation answers the solver's first request
    assert len({id(x) for x in kept}) == len(kept)
    assert all(np.isnan(x).all() for x in kept)


def _reshape(x):
    x.shape = (x.size, 1)


def _retype(x):
    x.dtype = np.int64


def _make_read_only(x):
    x.setflags(write=False)


# What fun does to its point before returning, and what of it fun keeps.
LEAVE_THE_POINT = {
    "dropped": lambda x: None,
    "reshaped-in-place": _reshape,
    "retyped-in-place": _retype,
    "made-read-only": _make_read_only,
    "a-view-kept": lambda x: x[1:],
    "kept-weakly": weakref.ref,
}


@pytest.mark.parametrize("leave", LEAVE_THE_POINT.values(), ids=LEAVE_THE_POINT.keys())
def test_each_point_is_a_plain_writable_vector_whatever_fun_did_to_the_last(leave):
    kept = []

    def untouched():  # what fun still holds, even weakly, is never written over
        held = (k() if isinstance(k, weakref.ref) else k for k in kept)
        return all(np.isnan(h.view(np.float64)).all() for h in held if h is not None)

    def fun(x):
        assert x.dtype == np.float64 and x.shape == X0.shape and x.flags.writeable and x.flags.c_contiguous
        assert untouched()
        value = rosenbrock(x)
        x[:] = np.nan  # neither the solver nor a later evaluation may see this
        kept.append(leave(x))
        return value

    result = minimize(fun, X0, bounds=(LB, UB))
    same_result(result, minimize(rosenbrock, X0, bounds=(LB, UB)))
    assert untouched()


def test_memory_error_of_fun_propagates_unchanged():
    error = MemoryError()

    def fun(x):
        if x[0] > -1.2:
            raise error
        return rosenbrock(x)

    with pytest.raises(MemoryError) as raised:
        minimize(fun, X0, options={"ftol": 1e-12})
    assert raised.value is error


def test_none_entries_and_scalars_mean_absent_or_shared_bounds():
    a = minimize(rosenbrock, X0, bounds=[(None, 0.5), (None, None), (None, 0.5), (None, None)])
    b = minimize(rosenbrock, X0, bounds=(-np.inf, np.array([0.5, np.inf, 0.5, np.inf])))
    same_result(a, b)


def test_integer_start_point_is_copied_not_modified():
    x0 = np.array([-1, 1, -1, 1])
    result = minimize(rosenbrock, x0)
    assert x0.tolist() == [-1, 1, -1, 1]
    assert result.success and np.allclose(result.x, 1.0)


@pytest.mark.parametrize(
    "constraints",
    [
        pytest.param([EQUALITY, PRODUCT], id="dicts-jtvp-and-dense-jac"),
        pytest.param(
            [
                types.SimpleNamespace(fun=linear_sum, jac=lambda x: scipy.sparse.csr_matrix(np.ones((1, 3))), lb=3, ub=3),
                scipy.optimize.NonlinearConstraint(product, -1.0, np.inf, jac=product_jacobian),
            ],
            id="sparse-jac-and-scipy-nonlinear",
        ),
        pytest.param(
            [scipy.optimize.LinearConstraint(np.ones((1, 3)), 3.0, 3.0), PRODUCT], id="scipy-linear"
        ),
        pytest.param(
            [
                {"type": "eq", "fun": lambda x: linear_sum(x) - 3.0, "jac": lambda x: np.ones((1, 3))},
                {"type": "ineq", "fun": lambda x: product(x) + 1.0, "jac": product_jacobian},
            ],
            id="scipy-dicts",
        ),
    ],
)
def test_accepted_forms_of_constraints(constraints):
    expected = minimize(quadratic, np.zeros(3), constraints=[EQUALITY, PRODUCT])
    assert expected.success and np.allclose(expected.x, [0.0, 1.0, 2.0], atol=1e-6)
    result = minimize(quadratic, np.zeros(3), constraints=constraints)
    assert result.success
    np.testing.assert_allclose(result.x, expected.x, atol=1e-7)
    assert result.maxcv < 1e-6


def test_bounded_result_equals_mivo(mivo):
    result = minimize(rosenbrock, X0, bounds=(LB, UB), options={"maxcor": 5, "gtol": 1e-10, "maxiter": 200})
    x, f, g, status, nit, nfev = mivo.solve_unconstrained(rosenbrock, X0.copy(), LB, UB, 1e-10, 5, 200, False)
    assert (result.status, result.nit, result.nfev, result.fun) == (status, nit, nfev, f)
    np.testing.assert_array_equal(result.x, x)
    # jac is the plain gradient; its projection onto the box is what Mivo reports
    np.testing.assert_array_equal(np.minimum(np.maximum(result.jac, result.x - UB), result.x - LB), g)
    np.testing.assert_array_equal(result.jac, rosenbrock(result.x)[1])
    assert isinstance(result, Result) and result.success and result["x"] is result.x
    assert result.keys() == ["x", "fun", "jac", "status", "message", "success", "nit", "nfev", "summary", "njev",
                             "hess_inv"]


# Large enough for the passes over the variables to be shared among threads.
LARGE = 60000


def large_rosenbrock_box():
    lb = np.where(np.arange(LARGE) % 3 == 0, -0.5, -np.inf)
    return lb, np.where(np.arange(LARGE) % 3 == 0, 0.8, np.inf)


@pytest.mark.parametrize("box", [False, True], ids=["unbounded", "every third variable boxed"])
def test_large_solves_do_not_depend_on_the_number_of_threads(mivo, box):
    x0 = np.tile([-1.2, 1.0], LARGE // 2)
    bounds = large_rosenbrock_box() if box else None
    options = {"maxcor": 5, "maxiter": 500, "gtol": 1e-8}
    # Mivo's solver, the compact algebra alone (its two-loop step while every
    # variable is free), and the front end's defaults (split sums among them).
    settings = {"plain": {"safeguards": False, "algebra": "explicit"}, "compact": {"safeguards": False},
                "defaults": {}}
    results = {(threads, name): minimize(rosenbrock, x0, bounds=bounds, options=dict(options, threads=threads, **extra))
               for threads in (1, 2) for name, extra in settings.items()}
    for name in settings:
        one, two = results[1, name], results[2, name]
        assert (one.status, one.nit, one.nfev, one.fun) == (two.status, two.nit, two.nfev, two.fun), name
        np.testing.assert_array_equal(one.x, two.x)
        np.testing.assert_array_equal(one.jac, two.jac)
    # Without the extensions the threads share only row-wise work: Mivo's iterates.
    lb, ub = bounds if box else (np.full(LARGE, -np.inf), np.full(LARGE, np.inf))
    x, f, g, status, nit, nfev = mivo.solve_unconstrained(rosenbrock, x0.copy(), lb, ub, 1e-8, 5, 500, False)
    plain = results[2, "plain"]
    assert (plain.status, plain.nit, plain.nfev, plain.fun) == (status, nit, nfev, f)
    np.testing.assert_array_equal(plain.x, x)
    # The compact algebra and the extensions reach the same answer.
    for name in ("compact", "defaults"):
        assert results[2, name].status == plain.status == 0
        np.testing.assert_allclose(results[2, name].x, plain.x, atol=1e-6)


def test_constrained_result_equals_mivo(mivo):
    result = minimize(quadratic, np.zeros(3), constraints=EQUALITY,
                      options={"ctol": 1e-9, "gtol": 1e-10, "safeguards": False, "algebra": "explicit"})
    x, y, f, g, slack, status, nit, nfev, ninner = mivo.solve_constrained(
        quadratic, np.zeros(3), np.full(3, -np.inf), np.full(3, np.inf), np.zeros(1), EQUALITY["fun"],
        EQUALITY["jtvp"], np.array([3.0]), np.array([3.0]), 1e-10, 1e-9, 10, 50, False,
    )
    assert (result.status, result.nit, result.nfev, result.ninner, result.fun, result.slack) == (
        status, nit, nfev, ninner, f, slack,
    )
    for ours, theirs in [(result.x, x), (result.y, y), (result.jac, g)]:
        np.testing.assert_array_equal(ours, theirs)
    # At (0, 1, 2) the gradient 2 (x - (1, 2, 3)) = -2 (1, 1, 1) balances J^T y with J = (1, 1, 1): y = 2.
    np.testing.assert_allclose(result.y, [2.0], atol=1e-6)
    assert result.maxcv < 1e-9


def stop_iteration():
    raise StopIteration


def test_callback_follows_scipys_rules():
    """callback(xk) by default, callback(intermediate_result=...) by that name; the
    return value is ignored; StopIteration ends the solve with status 99; the
    call after the final iteration comes too."""
    points = []
    plain = minimize(rosenbrock, X0, callback=lambda xk: points.append(xk) or True)
    assert plain.success and len(points) == plain.nit
    np.testing.assert_array_equal(points[-1], plain.x)

    seen = []

    def named(intermediate_result):
        seen.append((intermediate_result.nit, intermediate_result.fun, intermediate_result.x))
        if intermediate_result.nit == 3:
            raise StopIteration

    stopped = minimize(rosenbrock, X0, callback=named)
    assert (stopped.status, stopped.success, stopped.nit) == (99, False, 3)
    assert stopped.message == "`callback` raised `StopIteration`."
    assert [s[0] for s in seen] == [1, 2, 3]
    # The callback sees the accepted point of each iteration and its value.
    assert seen[-1][1] == stopped.fun and np.array_equal(seen[-1][2], stopped.x)
    assert seen[0][1] == rosenbrock(seen[0][2])[0]
    unstopped = minimize(rosenbrock, X0, options={"maxiter": 3})
    np.testing.assert_array_equal(unstopped.x, stopped.x)


def test_callback_on_a_constrained_problem_sees_the_objective_value():
    # The hook runs after inner iterations; it reports f itself, not the augmented value.
    seen = []
    result = minimize(quadratic, np.zeros(3), constraints=EQUALITY,
                      callback=lambda intermediate_result: seen.append((intermediate_result.x, intermediate_result.fun)))
    assert result.success and 0 < len(seen) <= result.ninner
    for x, f in seen:
        assert f == quadratic(x)[0]


@pytest.mark.parametrize("where", ["fun", "callback", "constraint"])
def test_exceptions_of_the_callers_functions_propagate(where, capfd):
    def fail(*args):
        raise ZeroDivisionError(where)

    if where == "fun":
        call = lambda: minimize(fail, X0)
    elif where == "callback":
        call = lambda: minimize(rosenbrock, X0, callback=fail)
    else:
        constraint = dict(EQUALITY, jtvp=fail)
        call = lambda: minimize(quadratic, np.zeros(3), constraints=constraint)
    with pytest.raises(ZeroDivisionError, match=where):
        call()
    assert "Traceback" not in capfd.readouterr().err


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(fun=3), TypeError, "fun must be callable"),
        (dict(x0="abc"), TypeError, "x0 must be an array-like of numbers"),
        (dict(x0=[[1.0, 2.0]]), ValueError, r"x0 must be one-dimensional, got shape \(1, 2\)"),
        (dict(x0=[]), ValueError, "x0 must have at least one element"),
        (dict(jac="5-point"), ValueError, "jac must be True"),
        (dict(method="BFGS"), ValueError, "method must be None or 'L-BFGS-B'"),
        (dict(hess=np.eye), ValueError, "hess is not used"),
        (dict(bounds=(np.zeros(4), np.array([1.0, -1.0, 1.0, 1.0]))), ValueError,
         r"An upper bound is less than the corresponding lower bound. \(variable 1: lb = 0.0 > ub = -1.0\)"),
        (dict(bounds=5), TypeError, "bounds must be None, a sequence of"),
        (dict(bounds=[(0, 1)] * 3), ValueError, "bounds must hold 4 .lo, hi. pairs or be a pair"),
        (dict(bounds=(np.zeros(3), np.ones(3))), ValueError, "the lower bounds must have 4 elements"),
        (dict(bounds=(np.nan, 1.0)), ValueError, "bounds must not contain NaN"),
        (dict(options={"maxcor": 0}), ValueError, r"options\['maxcor'\] must be a count >= 1, got 0"),
        (dict(options={"threads": 0}), ValueError, r"options\['threads'\] must be a count from 1 to 1024, got 0"),
        (dict(options={"threads": 2048}), ValueError, r"options\['threads'\] must be a count from 1 to 1024"),
        (dict(options={"threads": 1.5}), TypeError, r"options\['threads'\] must be a positive integer"),
        (dict(options={"maxiter": "many"}), TypeError, r"options\['maxiter'\] must be an integer"),
        (dict(options={"gtol": "tight"}), TypeError, r"options\['gtol'\] must be a number"),
        (dict(constraints={"fun": linear_sum, "lb": 0, "jac": "4-point"}), TypeError, "constraints needs jtvp"),
        (dict(constraints={"jtvp": EQUALITY["jtvp"]}), TypeError, "constraints needs a callable fun"),
        (dict(constraints=[EQUALITY, {"fun": 1}]), TypeError, r"constraints\[1\] needs a callable fun"),
        (dict(constraints={"type": "le", "fun": linear_sum, "jac": np.ones}), ValueError, "type must be 'eq' or 'ineq'"),
        (dict(constraints=dict(EQUALITY, lb=[1.0, 2.0])), ValueError, "constraints lb must have 1 elements"),
    ],
)
def test_bad_arguments_name_what_was_expected(kwargs, error, message):
    kwargs = dict(kwargs)
    fun = kwargs.pop("fun", quadratic)
    x0 = kwargs.pop("x0", np.zeros(4) if "constraints" not in kwargs else np.zeros(3))
    with pytest.raises(error, match=message):
        minimize(fun, x0, **kwargs)


def test_wrong_gradient_length_is_raised_after_the_solve():
    with pytest.raises(ValueError, match="the gradient must have 4 elements, got shape .3,."):
        minimize(lambda x: (0.0, np.zeros(3)), X0)


def test_status_messages_and_unmet_constraints():
    unbounded = minimize(lambda x: (-x[0], np.array([-1.0])), [0.0])
    assert (unbounded.status, unbounded.success) == (2, False)
    assert "without bound" in unbounded.message
    # One outer iteration cannot meet the equality: the iteration limit is no success.
    short = minimize(quadratic, np.zeros(3), constraints=EQUALITY, options={"maxiter": 1})
    assert (short.status, short.success) == (1, False)
    assert short.maxcv > 1e-6 and "iteration limit" in short.message
    # The messages name minimize's options, not the solver's parameters.
    reduced = minimize(rosenbrock, X0, options={"ftol": 1e-3, "gtol": 1e-300})
    assert (reduced.status, reduced.summary["reason"]) == (0, 8)
    assert reduced.message == "converged: relative reduction of f < ftol"


# The same arguments handed to SciPy's minimize and to ours.
def test_scipy_snippet_bounded():
    args = dict(jac=True, bounds=[(-2, 0.5), (-2, 2)] * 2, options={"maxcor": 10, "gtol": 1e-10})
    theirs = scipy.optimize.minimize(rosenbrock, X0, method="L-BFGS-B", **args)
    ours = minimize(rosenbrock, X0, **args)
    assert ours.success and theirs.success
    np.testing.assert_allclose(ours.x, theirs.x, atol=1e-6)
    assert ours.fun == pytest.approx(theirs.fun, abs=1e-10)


@pytest.mark.filterwarnings("ignore:delta_grad == 0.0:UserWarning")
def test_scipy_snippet_constrained():
    args = dict(
        jac=True,
        constraints=[
            scipy.optimize.NonlinearConstraint(linear_sum, 3.0, 3.0, jac=lambda x: np.ones((1, 3))),
            scipy.optimize.NonlinearConstraint(product, -1.0, np.inf, jac=product_jacobian),
        ],
    )
    theirs = scipy.optimize.minimize(quadratic, np.zeros(3), method="trust-constr", **args)
    ours = minimize(quadratic, np.zeros(3), **args)
    assert ours.success and theirs.success
    np.testing.assert_allclose(ours.x, theirs.x, atol=1e-6)
    assert ours.fun == pytest.approx(theirs.fun, rel=1e-6)
