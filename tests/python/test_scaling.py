"""minimize's scaling of constrained problems where the bounds say nothing
about a variable's size, and where a constraint is too large to be met to
ctol in the caller's units: the same answer as the unscaled problem, and a
status that the answer backs.

The certified problems of test_constrained_trust (unique optimum x*, f*)
lose their box here: only x_0 keeps its active lower bound, the other
variables are free, and the caller's variables are u = kx x.
"""

import os
import sys

import numpy as np
import pytest

from dezovuvavu import minimize
from dezovuvavu._scaling import ProblemScaling
from test_constrained_trust import OPTIONS, Certified

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import literature_problems  # noqa: E402
from hs_problems import problems as hs_problems  # noqa: E402
from scaled_problems import KINDS, ScaledProblem  # noqa: E402


def unboxed(problem, kx, start):
    """(fg, x0, bounds, constraint) in u = kx x, with the start informative
    (kx times the problem's x0) or not (zeros or ones but for x_0)."""
    n = problem.xstar.size

    def fg(u):
        f, g = problem.fg(u / kx)
        return f, g / kx

    constraint = {"fun": lambda u: problem.cons(u / kx), "jtvp": lambda u, v: problem.jac(u / kx).T @ v / kx,
                  "lb": problem.cl, "ub": problem.cu}
    lb = np.full(n, -np.inf)
    lb[0] = kx[0] * problem.lb[0]
    x0 = kx * problem.x0
    if start != "informative":
        x0[1:] = 0.0 if start == "zeros" else 1.0
    return fg, x0, (lb, np.full(n, np.inf)), constraint


def factors(which, n, seed):
    if which == "mixed":
        return 10.0 ** np.random.default_rng(seed).uniform(-4, 4, n)
    return np.full(n, float(which))


@pytest.mark.parametrize("seed, n", [(1, 5), (3, 12)])
@pytest.mark.parametrize("which", ["1e-4", "1e4", "mixed"])
@pytest.mark.parametrize("start", ["informative", "zeros", "ones"])
def test_free_variables_scaled_either_way_give_the_same_answer(seed, n, which, start):
    """Before the free variables had scales of their own, a third of these
    ended short of x* (and two claimed success there)."""
    problem = Certified(seed, n)
    kx = factors(which, n, seed)
    fg, x0, bounds, constraint = unboxed(problem, kx, start)
    result = minimize(fg, x0, bounds=bounds, constraints=constraint, options=OPTIONS)
    assert result.success, result.message
    np.testing.assert_allclose(result.x / kx, problem.xstar, rtol=1e-5, atol=1e-5)
    assert abs(result.fun - problem.fstar) <= 1e-6 * max(1.0, abs(problem.fstar))
    assert result.maxcv <= 1e-6


@pytest.mark.parametrize("kind", KINDS)
def test_a_constraint_of_large_terms_gets_a_reachable_tolerance_and_no_false_success(kind):
    """The pressure vessel's volume constraint has terms near 1.3e6, up to
    1e4 times more scaled: a tolerance shrunk by its scale factor (to about
    1e-16 with every factor at once) was out of reach of the rounding of
    every constraint. Whatever the scaling, the solve ends at the optimum
    (or, with every factor, at least claims nothing it did not reach)."""
    base = literature_problems.pressure_vessel()
    problem = ScaledProblem(base, kind, 1000 * base.number + KINDS.index(kind))
    jtvp = lambda x, v: problem.jac(x).T @ v  # noqa: E731
    scaling = ProblemScaling(problem.fg, problem.x0, problem.lb, problem.ub, problem.cons, jtvp, problem.cl,
                             problem.cu)
    assert scaling.constraint_tolerance(OPTIONS["ctol"]) >= 1e-15
    constraint = {"fun": problem.cons, "jtvp": jtvp, "lb": problem.cl, "ub": problem.cu}
    result = minimize(problem.fg, problem.x0, jac=True, bounds=(problem.lb, problem.ub), constraints=constraint,
                      options=dict(OPTIONS, maxiter=50))
    solved = (abs(result.fun - problem.fstar) <= 1e-6 * max(1.0, abs(problem.fstar))
              and problem.violation(result.x) <= 1e-6)
    assert solved or (kind == "all" and not result.success), result.message


@pytest.mark.parametrize("kind", (None,) + KINDS)
def test_each_constraint_is_held_to_its_own_tolerance_not_the_strictest(kind):
    """The welded beam's constraints have bounds from 0.25 to 30000: held to
    ctol in the caller's units, their scaled tolerances span six orders of
    magnitude. Holding every constraint to the strictest one drove the
    penalty to 1e12..1e15 after the optimum was found, and the solve (plain,
    and with its constraints or everything scaled) ended without success
    after 375..483 evaluations. Each constraint held to its own tolerance
    ends at the optimum with a success, a moderate penalty and fewer
    evaluations, whatever the scaling."""
    base = literature_problems.welded_beam()
    problem = base if kind is None else ScaledProblem(base, kind, 1000 * base.number + KINDS.index(kind))
    constraint = {"fun": problem.cons, "jtvp": lambda x, v: problem.jac(x).T @ v, "lb": problem.cl,
                  "ub": problem.cu}
    result = minimize(problem.fg, problem.x0, jac=True, bounds=(problem.lb, problem.ub), constraints=constraint)
    assert result.success, result.message
    assert abs(result.fun - problem.fstar) <= 1e-6 * max(1.0, abs(problem.fstar))
    assert problem.violation(result.x) <= 1e-6
    assert result.summary["penalty"] <= 1e8
    assert result.nfev <= 350


def test_the_cost_of_the_violation_left_is_judged_in_the_callers_units_of_f():
    """Scaled by 0.007 and 0.001, HS22's constraints are met to ctol with a
    violation that, in HS22's own units, costs f about 1e-6; minimize halves
    f (its start gradient is 2), and the first-order test, which held that
    cost to 1e-6 relative to max(1, |f|) in the solver's units, accepted
    twice that in the caller's: success with f 1.07e-6 off f* = 1. Held to
    the same in the caller's units, the solve goes on to the optimum."""
    base = next(p for p in hs_problems() if p.name == "HS22")
    problem = ScaledProblem(base, "c", 1000 * base.number + KINDS.index("c"))
    constraint = {"fun": problem.cons, "jtvp": lambda x, v: problem.jac(x).T @ v, "lb": problem.cl,
                  "ub": problem.cu}
    result = minimize(problem.fg, problem.x0, jac=True, bounds=(problem.lb, problem.ub), constraints=constraint,
                      options=OPTIONS)
    assert result.success, result.message
    assert abs(result.fun - problem.fstar) <= 1e-6 * max(1.0, abs(problem.fstar)), result.fun
    assert problem.violation(result.x) <= 1e-6


def test_a_solve_that_stops_short_returns_a_point_that_meets_what_it_says():
    """HS81 with everything scaled meets its constraints, each within its own
    tolerance, but ends its outer iterations short of stationarity. The best
    point it returns was chosen by the largest violation against the
    strictest tolerance, and none was within that, so it was the point of
    least violation: 1.07 times one constraint's own tolerance, under a
    message that says the constraints are met. Compared against each
    constraint's own tolerance, the point kept meets them."""
    base = next(p for p in hs_problems() if p.name == "HS81")
    problem = ScaledProblem(base, "all", 1000 * base.number + KINDS.index("all"))
    jtvp = lambda x, v: problem.jac(x).T @ v  # noqa: E731
    constraint = {"fun": problem.cons, "jtvp": jtvp, "lb": problem.cl, "ub": problem.cu}
    result = minimize(problem.fg, problem.x0, jac=True, bounds=(problem.lb, problem.ub), constraints=constraint,
                      options=OPTIONS)
    assert result.status == 1 and "constraints met" in result.message, result.message
    scaling = ProblemScaling(problem.fg, problem.x0, problem.lb, problem.ub, problem.cons, jtvp, problem.cl,
                             problem.cu)
    assert scaling.tolerance_ratio(problem.cons(result.x), OPTIONS["ctol"]) <= 1.0


def test_the_violation_is_reported_against_each_constraints_own_tolerance():
    """Constraints of sizes 1 and 1e12 held to ctol = 1e-8: the second's
    tolerance is the rounding of its size, 2e12 * 2^-46 ~ 0.03, and a violation is
    reported as the largest ratio to its own constraint's tolerance."""
    def fg(x):
        return float(x @ x), 2.0 * x

    c = lambda x: np.array([x[0], 1e12 * x[1]])  # noqa: E731
    scaling = ProblemScaling(fg, np.ones(2), np.full(2, -10.0), np.full(2, 10.0), c, lambda x, v: v.copy(),
                             np.array([1.0, 1e12]), np.array([2.0, 2e12]))
    rounding = 2e12 * 2.0**-46
    assert scaling.tolerance_ratio(np.array([1.5, 1.5e12]), 1e-8) == 0.0
    np.testing.assert_allclose(scaling.tolerance_ratio(np.array([1.0 - 3e-8, 1e12]), 1e-8), 3.0)
    np.testing.assert_allclose(scaling.tolerance_ratio(np.array([1.0, 2e12 + 5 * rounding]), 1e-8), 5.0, rtol=1e-3)
    np.testing.assert_allclose(scaling.tolerance_ratio(np.array([1.0 - 3e-8, 2e12 + 5 * rounding]), 1e-8), 5.0,
                               rtol=1e-3)


def test_constraint_tolerances_are_checked():
    """One tolerance >= 0 per constraint, or the solve refuses to start."""
    from dezovuvavu import _solvers

    def fg(x):
        return float(x @ x), 2.0 * x

    def solve(tolerances):
        return _solvers.solve_general(fg, np.ones(2), np.full(2, -10.0), np.full(2, 10.0), np.zeros(2),
                                      lambda x: np.array([x[0], x[1]]), lambda x, v: v.copy(), np.ones(2),
                                      np.ones(2), 1e-8, 1e-8, 5, 50, False, None, None, None,
                                      constraint_tolerances=tolerances)

    assert solve(np.array([1e-8, 1e-4]))[5] == 0
    with pytest.raises(ValueError, match="constraint_tolerances has 3 elements but y0 has 2"):
        solve(np.ones(3))
    with pytest.raises(ValueError, match="constraint tolerances must be numbers >= 0"):
        solve(np.array([1e-8, np.nan]))


def scaled_hs(name, kind):
    base = next(p for p in hs_problems() if p.name == name)
    problem = base if kind is None else ScaledProblem(base, kind, 1000 * base.number + KINDS.index(kind))
    constraint = {"fun": problem.cons, "jtvp": lambda x, v: problem.jac(x).T @ v, "lb": problem.cl,
                  "ub": problem.cu}
    return problem, minimize(problem.fg, problem.x0, jac=True, bounds=(problem.lb, problem.ub),
                             constraints=constraint, options=OPTIONS)


@pytest.mark.parametrize("name, kind, most", [("HS49", None, 150), ("HS48", None, 60), ("HS51", None, 55),
                                              ("HS50", None, 100)])
def test_the_rescaled_solve_goes_on_from_the_penalty_the_first_one_reached(name, kind, most):
    """These end their first solve where f's gradient calls for a factor
    far larger than the start's, and a second solve runs on the rescaled
    problem. Started again at the first penalty, it spent most of the
    evaluations (HS49 267 in all, HS48 109, HS51 73) working back to the
    penalty the first solve had reached; carried over in the new units, it
    ends at the same optimum with a success in about half of them. HS50's f
    vanishes at its optimum with its gradient: f's factor grows 2^32-fold,
    and the penalty carried with it (4e12) let the rounding of c outweigh
    the stationarity tolerance, so that the second solve ended with status 1
    at the optimum; the carried penalty stops below that ceiling."""
    problem, result = scaled_hs(name, kind)
    assert result.success, result.message
    assert abs(result.fun - problem.fstar) <= 1e-6 * max(1.0, abs(problem.fstar))
    assert problem.violation(result.x) <= 1e-6
    assert result.nfev <= most


def test_no_success_is_claimed_where_only_the_starts_scale_of_f_backs_it():
    """HS78 with everything scaled: the first solve ends at f = 0 (a saddle
    of the product x1 x2 x3 x4 x5, f* = -1.11) with a success judged by f's
    factor from the start; f's gradient there calls for a factor 5e8 times
    larger, under which that claim fails. The second solve, rescaled, must
    not leave a success at the wrong point standing."""
    problem, result = scaled_hs("HS78", "all")
    if result.success:
        assert abs(result.fun - problem.fstar) <= 1e-6 * max(1.0, abs(problem.fstar))
