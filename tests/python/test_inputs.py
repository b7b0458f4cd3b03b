"""What the front ends make of their inputs: options checked against their
ranges, start points and bounds checked before any solve, constraints in
every form SciPy accepts, SciPy's positional form of minimize, and objectives
that compute in float32. One table per kind; every front end in each."""

import warnings

import numpy as np
import pytest

from conftest import rosenbrock
from dezovuvavu import AskTell, OptimizeWarning, minimize, minimize_many, scipy_lbfgsb
from dezovuvavu import _constraints, _problem, _solvers

X0 = np.array([-1.2, 1.0, -1.2, 1.0])


def tell_until_done(solver):
    while not solver.done:
        solver.tell(*rosenbrock(solver.ask()))
    return solver.result()


# Each front end on the extended Rosenbrock function from x0 (one row of
# x0 for minimize_many), with bounds and options passed through.
FRONT_ENDS = {
    "minimize": lambda x0, bounds=None, options=None: minimize(rosenbrock, x0, bounds=bounds, options=options),
    "minimize constrained": lambda x0, bounds=None, options=None: minimize(
        rosenbrock, x0, bounds=bounds, options=options,
        constraints={"fun": lambda x: [x @ x], "jac": lambda x: 2 * x, "ub": 10.0}),
    "minimize_many": lambda x0, bounds=None, options=None: minimize_many(
        rosenbrock, np.array([X0, x0]), bounds=bounds, options=options, workers=1).problem(1),
    "AskTell": lambda x0, bounds=None, options=None: tell_until_done(AskTell(x0, bounds=bounds, options=options)),
    "scipy_lbfgsb": lambda x0, bounds=None, options=None: scipy_lbfgsb(rosenbrock, x0, jac=True, bounds=bounds,
                                                                       **(options or {})),
}


# (case of the issue, option, bad value, the range the message names)
BAD_OPTIONS = [
    pytest.param("maxls", 0, "a count >= 1", id="11-maxls-0"),
    pytest.param("ftol", -1.0, "a number >= 0", id="11-ftol-negative"),
    pytest.param("gtol", -1.0, "a number >= 0", id="11-gtol-negative"),
    pytest.param("gtol", np.nan, "a number >= 0", id="11-gtol-nan"),
    pytest.param("ctol", -1e-6, "a number >= 0", id="11-ctol-negative"),
    pytest.param("maxcor", 0, "a count >= 1", id="11-maxcor-0"),
    pytest.param("maxiter", -1, "a count >= 0", id="11-maxiter-negative"),
    pytest.param("maxiter", np.nan, "a count >= 0", id="11-maxiter-nan"),
    pytest.param("maxfun", -5, "a count >= 0", id="11-maxfun-negative"),
    pytest.param("eps", 0.0, "a finite number > 0", id="8-eps-0"),
    pytest.param("eps", [1e-8, -1e-8, 1e-8, 1e-8], "a finite number > 0", id="8-eps-vector"),
    pytest.param("finite_diff_rel_step", np.inf, "a finite number > 0", id="11-rel-step-inf"),
]


@pytest.mark.parametrize("front_end", FRONT_ENDS)
@pytest.mark.parametrize("name, value, allowed", BAD_OPTIONS)
def test_an_option_out_of_range_is_a_value_error_naming_option_and_range(front_end, name, value, allowed):
    with pytest.raises(ValueError) as raised:
        FRONT_ENDS[front_end](X0, options={name: value})
    assert str(raised.value).startswith(f"options['{name}'] must be {allowed}, got "), str(raised.value)


def test_eps_0_refused_before_fun_sees_a_point():
    """Case 8: forward differences with a zero step would divide by zero;
    nothing is evaluated."""
    seen = []

    def f(x):
        seen.append(x)
        return float(x @ x)

    with pytest.raises(ValueError, match=r"options\['eps'\] must be a finite number > 0, got 0.0"):
        minimize(f, X0, jac=None, options={"eps": 0.0})
    assert seen == []


@pytest.mark.parametrize("front_end", FRONT_ENDS)
def test_unknown_option_warns_and_a_bad_value_of_it_is_not_checked(front_end):
    """Case 11: unknown names and bad values are different errors; an
    unknown name warns, as SciPy's does, and the solve runs."""
    with pytest.warns(Warning, match="Unknown solver options: maxls_typo") as caught:
        result = FRONT_ENDS[front_end](X0, options={"maxls_typo": 0})
    assert any(issubclass(w.category, OptimizeWarning) or w.category.__name__ == "OptimizeWarning" for w in caught)
    assert result.success


@pytest.mark.parametrize("front_end", FRONT_ENDS)
@pytest.mark.parametrize("maxiter", [np.inf, 2**31, 2**63])
def test_maxiter_without_limit_is_accepted(front_end, maxiter):
    """Case 7: inf and counts beyond a C int mean no limit, as in SciPy."""
    result = FRONT_ENDS[front_end](X0, options={"maxiter": maxiter})
    assert result.success
    np.testing.assert_allclose(result.x, np.ones(4), atol=1e-4)


@pytest.mark.parametrize("front_end", ["minimize", "minimize constrained", "minimize_many", "AskTell"])
def test_correction_pairs_that_do_not_fit_in_memory_name_maxcor(front_end):
    """Case 11: 10**7 pairs of 2e5 variables (tens of terabytes)."""
    x0 = np.zeros(200_000)
    with pytest.raises(MemoryError, match=r"options\['maxcor'\] = 10000000 correction pairs of 200000 variables"):
        if front_end == "minimize_many":
            minimize_many(lambda x: (0.5 * x @ x, x), x0[None, :], options={"maxcor": 10**7}, workers=1)
        elif front_end == "AskTell":
            AskTell(x0, options={"maxcor": 10**7})
        else:
            constraints = {"fun": lambda x: [x[0]], "jac": lambda x: np.eye(1, x.size), "ub": 1.0}
            minimize(lambda x: (0.5 * x @ x, x), x0, options={"maxcor": 10**7},
                     constraints=constraints if front_end == "minimize constrained" else None)


@pytest.mark.parametrize("growth", [1.0, 0.5, np.nan])
def test_penalty_growth_out_of_range_is_reported_as_such(growth):
    """Case 11: the solvers' parameter is known; its value is what is wrong."""
    assert _solvers.parameter_range("penaltygrowth", growth) == "a number > 1"
    with pytest.raises(ValueError, match="penaltygrowth must be a number > 1, got"):
        _solvers.solve_general(rosenbrock, X0.copy(), np.full(4, -np.inf), np.full(4, np.inf), np.zeros(1),
                               lambda x: np.array([x @ x]), lambda x, v: 2 * x * v[0], np.zeros(1), np.full(1, 10.0),
                               1e-8, 1e-6, 5, 50, False, None, False, parameters={"penaltygrowth": growth})


# (case, x0, bounds, the variable the message names)
BAD_INPUTS = [
    pytest.param(X0, [(-2, 2), (1.5, 1.0), (-2, 2), (-2, 2)], r"lower bound\. \(variable 1: lb = 1.5 > ub = 1.0\)",
                 id="10-crossed-pairs"),
    pytest.param(X0, (np.zeros(4), np.array([1.0, 1.0, 1.0, -np.inf])), r"\(variable 3: lb = 0.0 > ub = -inf\)",
                 id="10-crossed-arrays"),
    pytest.param(np.array([-1.2, np.nan, -1.2, 1.0]), None, r"x0\[1\] = nan: the start point must be finite",
                 id="12-nan-x0"),
    pytest.param(np.array([-1.2, 1.0, np.inf, 1.0]), None, r"x0\[2\] = inf: the start point must be finite",
                 id="12-inf-x0"),
]


@pytest.mark.parametrize("front_end", FRONT_ENDS)
@pytest.mark.parametrize("x0, bounds, message", BAD_INPUTS)
def test_crossed_bounds_and_non_finite_starts_are_value_errors_naming_the_variable(front_end, x0, bounds, message):
    if front_end == "minimize_many":
        message = message.replace(r"x0\[", r"x0\[1, ")
    with pytest.raises(ValueError, match=message):
        FRONT_ENDS[front_end](x0, bounds=bounds)


def test_minimize_many_names_the_problem_of_per_problem_bounds_and_starts():
    x0 = np.zeros((3, 2))
    lb, ub = np.zeros((3, 2)), np.ones((3, 2))
    lb[2, 1] = 2.0
    with pytest.raises(ValueError, match=r"\(problem 2, variable 1: lb = 2.0 > ub = 1.0\)"):
        minimize_many(rosenbrock, x0, bounds=(lb, ub))
    x0[1, 0] = np.nan
    with pytest.raises(ValueError, match=r"x0\[1, 0\] = nan: the start point must be finite \(problem 1, variable 0\)"):
        minimize_many(rosenbrock, x0)


# Constraint forms (cases 13-15): SciPy's trust-constr tutorial problem,
# min rosen(x) s.t. x0^2 + x1 <= 1, x0^2 - x1 <= 1, x0 + 2 x1 <= 1,
# 2 x0 + x1 = 1, in the box [0, 1] x [-0.5, 2]. Each form must give the answer of the analytic
# Jacobian, and the evaluations of the constraint functions are counted.
BOX = [(0.0, 1.0), (-0.5, 2.0)]
LINEAR = {"A": [[1.0, 2.0], [2.0, 1.0]], "lb": [-np.inf, 1.0], "ub": [1.0, 1.0]}


class Counted:
    def __init__(self, fun):
        self.fun, self.calls = fun, 0

    def __call__(self, x, *args):
        self.calls += 1
        return self.fun(x, *args)


def pair(x):
    return [x[0] ** 2 + x[1], x[0] ** 2 - x[1]]


def pair_jacobian(x):
    return [[2 * x[0], 1.0], [2 * x[0], -1.0]]


def scipy_form(build):
    def make(counted):
        optimize = pytest.importorskip("scipy.optimize")
        return build(optimize, counted)
    return make


def sparse_jacobian(x):
    sparse = pytest.importorskip("scipy.sparse")
    return sparse.csr_matrix(pair_jacobian(x))


# (case, a function of the counted pair -> constraints, whether differenced)
CONSTRAINT_FORMS = [
    pytest.param(lambda c: {"fun": c, "jac": lambda x: np.array(pair_jacobian(x)), "ub": 1.0}, False,
                 id="analytic-array"),
    pytest.param(lambda c: {"fun": c, "jac": pair_jacobian, "ub": 1.0}, False, id="13-jacobian-as-lists"),
    pytest.param(scipy_form(lambda o, c: o.NonlinearConstraint(c, -np.inf, 1, jac=pair_jacobian)), False,
                 id="13-NonlinearConstraint-lists"),
    pytest.param(lambda c: {"fun": c, "jac": sparse_jacobian, "ub": 1.0}, False, id="13-sparse-jacobian"),
    pytest.param(lambda c: [{"type": "ineq", "fun": lambda x: 1 - c(x)[0], "jac": lambda x: -np.array([2 * x[0], 1.0])},
                            {"type": "ineq", "fun": lambda x, s: 1 - s * (x[0] ** 2 - x[1]), "args": (1.0,),
                             "jac": lambda x, s: -s * np.array([2 * x[0], -1.0])}], False,
                 id="14-scalar-dicts-with-1d-jacobian-and-args"),
    pytest.param(lambda c: [{"type": "ineq", "fun": lambda x: 1 - np.asarray(c(x))}], True, id="15-dict-without-jac"),
    pytest.param(scipy_form(lambda o, c: o.NonlinearConstraint(c, -np.inf, 1)), True, id="15-NonlinearConstraint-2-point"),
    pytest.param(lambda c: {"fun": c, "jac": "3-point", "ub": 1.0}, True, id="15-3-point"),
    pytest.param(lambda c: {"fun": c, "jac": "cs", "ub": 1.0}, True, id="15-complex-step"),
]


def solve_with(form):
    counted = Counted(lambda x: pair(x))
    constraints = form(counted)
    constraints = (constraints if isinstance(constraints, list) else [constraints]) + [LINEAR]
    result = minimize(rosenbrock, np.array([0.5, 0.0]), bounds=BOX, constraints=constraints)
    return result, counted.calls


@pytest.mark.parametrize("form, differenced", CONSTRAINT_FORMS)
def test_every_scipy_constraint_form_gives_the_answer_of_the_analytic_jacobian(form, differenced):
    reference, reference_calls = solve_with(CONSTRAINT_FORMS[0].values[0])
    result, calls = solve_with(form)
    assert reference.success and result.success, result.message
    np.testing.assert_allclose(result.x, reference.x, atol=1e-7)
    np.testing.assert_allclose(result.x, [0.41494532, 0.17010937], atol=1e-5)  # SciPy tutorial answer (ctol 1e-6)
    # every evaluation of a constraint function is counted: the pair here,
    # plus the linear block, which is evaluated together with it
    assert result.summary["constraint_evaluations"] >= calls > 0
    if differenced:
        # the Jacobian is formed by differences: more evaluations of c, but at
        # most those of one Jacobian (2 variables, 1 or 2 sides) per point
        assert calls > reference_calls
    else:
        assert result.summary["constraint_evaluations"] == reference.summary["constraint_evaluations"]


def test_differenced_jacobian_is_formed_once_per_point():
    """Case 15: with m = 2 constraints and n = 20 variables, the products
    J(x)^T v at one x share one Jacobian of n differences; c(x) before them
    gives the differences their base value. Every evaluation is counted."""
    n = 20
    counted = Counted(lambda x: [np.sum(x**2), np.sum(np.arange(n) * x)])
    count = _problem.Count()
    lb, ub = np.full(n, -np.inf), np.full(n, np.inf)
    c, cjprod, _, _, _ = _constraints.stacked_constraints({"fun": counted, "ub": 4.0}, np.zeros(n),
                                                          _problem.Calls(n), lb, ub, count)
    x = np.linspace(-1.0, 1.0, n)
    J = np.vstack([2 * x, np.arange(n)])
    start = counted.calls
    c(x)
    for v in (np.array([1.0, 0.0]), np.array([0.5, -2.0]), np.array([3.0, 1.0])):
        np.testing.assert_allclose(cjprod(x, v), J.T @ v, atol=1e-6)
    assert counted.calls - start == 1 + n
    y = x + 0.25  # a new point without c(y) first: its base value too
    np.testing.assert_allclose(cjprod(y, np.ones(2)), np.vstack([2 * y, np.arange(n)]).T @ np.ones(2), atol=1e-6)
    assert counted.calls - start == 2 * (1 + n)
    assert count.value == counted.calls

    counted = Counted(lambda x: [np.sum(x**2)])
    result = minimize(lambda x: (np.sum((x - 2.0) ** 2), 2 * (x - 2.0)), np.zeros(n),
                      constraints={"fun": counted, "ub": 4.0})
    assert result.success
    np.testing.assert_allclose(result.x, np.full(n, 2.0 / np.sqrt(n)), atol=1e-5)
    assert result.summary["constraint_evaluations"] == counted.calls


def test_positional_form_of_scipy():
    """Case 16: minimize(f, x0, args, method, jac) as SciPy takes it."""
    result = minimize(lambda x, s: s * rosenbrock(x)[0], X0, (2.0,), "L-BFGS-B",
                      lambda x, s: s * rosenbrock(x)[1])
    assert result.success
    np.testing.assert_allclose(result.x, np.ones(4), atol=1e-5)
    with pytest.raises(ValueError, match=r"method must be None or 'L-BFGS-B' .*got 'BFGS'"):
        minimize(rosenbrock, X0, (), "BFGS", True)


@pytest.mark.parametrize("value", [1.5, np.float64(1.5), np.array(1.5), (1.0, 2.0, 3.0)])
def test_a_value_where_a_pair_is_expected_says_what_to_pass(value):
    """Case 16: with jac=True (the default) a fun returning f alone."""
    with pytest.raises(TypeError, match=r"not a pair \(f, g\): .*pass jac=None .*finite differences"):
        minimize(lambda x: value, X0)


def rosenbrock32(x):
    """Rosenbrock's value and gradient computed in float32, as JAX computes by default."""
    x = np.asarray(x, dtype=np.float32)
    t = x[1:] - x[:-1] ** 2
    g = np.zeros_like(x)
    g[:-1] = -400 * x[:-1] * t - 2 * (1 - x[:-1])
    g[1:] += 200 * t
    return np.sum(100 * t * t + (1 - x[:-1]) ** 2), g


def test_float32_objective_converges_at_its_precision_as_scipy_does():
    """Case 18: from x0 = 0 on Rosenbrock n = 20 computed in float32, the
    relative reduction of f stops the solve (SciPy's default ftol), the
    message says why, and the evaluations are counted once."""
    calls = Counted(rosenbrock32)
    result = minimize(calls, np.zeros(20))
    assert result.success, result.message
    assert "float32" in result.message and "ftol = 2.22e-09" in result.message
    assert result.nfev == calls.calls
    np.testing.assert_allclose(result.x, np.ones(20), atol=1e-3)
    optimize = pytest.importorskip("scipy.optimize")
    reference = optimize.minimize(rosenbrock32, np.zeros(20), jac=True, method="L-BFGS-B")
    assert reference.success
    assert (result.nit, result.nfev) == (reference.nit, reference.nfev)
    np.testing.assert_allclose(result.x, reference.x, rtol=0, atol=1e-10)
    # a tolerance given by the caller is the caller's
    strict = minimize(rosenbrock32, np.zeros(20), options={"ftol": 1e-14})
    assert "float32" not in strict.message


def test_double_precision_objective_keeps_its_tolerance_and_counts():
    calls = Counted(rosenbrock)
    result = minimize(calls, X0, bounds=[(-2.0, 0.5)] + [(None, None)] * 3)
    assert result.success and "float32" not in result.message
    assert result.nfev == calls.calls
