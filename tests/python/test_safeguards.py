"""The safeguards minimize switches on (options["safeguards"], default True):
a step search that ends in a warning keeps a trial that lowered f, and skipped
updates are decided by a test that rescaling f leaves alone. With
safeguards=False and algebra="explicit" minimize runs the plain solver, equal
to Mivo."""

import numpy as np
import pytest

from dezovuvavu import _settings, minimize
from dezovuvavu.pymivo import Mivo

BOX = [(-3.0, 3.0)] * 2


def cosine(x):
    """cos(14.5 x0 - 0.3) + (x1 + 0.2) x1 + (x0 + 0.2) x0: many local minima."""
    f = np.cos(14.5 * x[0] - 0.3) + (x[1] + 0.2) * x[1] + (x[0] + 0.2) * x[0]
    g = np.array([-14.5 * np.sin(14.5 * x[0] - 0.3) + 2 * x[0] + 0.2, 2 * x[1] + 0.2])
    return float(f), g


def test_a_start_that_stopped_after_one_iteration_now_converges():
    x0 = [2.1790735340993193, 0.24876732149455005]
    plain = minimize(cosine, x0, bounds=BOX, options={"safeguards": False})
    assert (plain.status, plain.nit) == (1, 1)
    assert plain.message == "stopped: line search failed (interval of uncertainty below xtol)"
    safeguarded = minimize(cosine, x0, bounds=BOX)
    assert safeguarded.success and safeguarded.summary["pg_norm"] < 1e-8
    assert safeguarded.summary["refreshes"] == 0 and safeguarded.summary["line_search_warnings"] >= 1


def test_no_early_stops_on_random_starts():
    """Every one of 300 random starts of the cosine function ends at a
    stationary point (without the safeguards some stop after one iteration
    with a gradient near 9)."""
    for x0 in np.random.default_rng(0).uniform(-3, 3, (300, 2)):
        result = minimize(cosine, x0, bounds=BOX)
        assert result.success and result.summary["pg_norm"] < 1e-5, x0


def test_without_safeguards_minimize_is_the_plain_solver():
    x0 = np.array([2.1790735340993193, 0.24876732149455005])
    ours = minimize(cosine, x0, bounds=BOX,
                    options={"safeguards": False, "algebra": "explicit", "gtol": 1e-8, "maxiter": 100})
    x, f, g, status, nit, nfev = Mivo().solve_unconstrained(cosine, x0.copy(), np.full(2, -3.0), np.full(2, 3.0),
                                                            1e-8, 10, 100, False)
    assert (ours.status, ours.nit, ours.nfev, ours.fun) == (status, nit, nfev, f)
    np.testing.assert_array_equal(ours.x, x)


@pytest.mark.parametrize("safeguards", [True, False])
def test_safeguards_reach_minimize_many_and_ask_tell(safeguards):
    from dezovuvavu import AskTell, minimize_many

    x0 = np.array([[2.1790735340993193, 0.24876732149455005], [0.3, -1.0]])
    options = {"safeguards": safeguards}
    many = minimize_many(cosine, x0, bounds=BOX, options=options)
    for k in range(2):
        alone = minimize(cosine, x0[k], bounds=BOX, options=options)
        assert (many.status[k], many.nit[k], many.nfev[k]) == (alone.status, alone.nit, alone.nfev)
        np.testing.assert_array_equal(many.x[k], alone.x)
    solver = AskTell(x0[0], bounds=BOX, options=options)
    while not solver.done:
        solver.tell(*cosine(solver.ask()))
    np.testing.assert_array_equal(solver.result().x, many.x[0])


def _scaled_quadratic(x):
    """1e20 (x - 1)^2: the plain curvature test compares s.y with eps y.y,
    which grows with the square of the scale, and skips every pair."""
    return float(1e20 * (x[0] - 1.0) ** 2), np.array([2e20 * (x[0] - 1.0)])


def _product(x):
    """-x0 x1 x2 (Hock-Schittkowski 29, 37), flat at every point with two zeros."""
    return float(-x[0] * x[1] * x[2]), -np.array([x[1] * x[2], x[0] * x[2], x[0] * x[1]])


def _constraint(fun, jac, lb=0.0, ub=np.inf):
    return {"fun": fun, "jac": jac, "lb": lb, "ub": ub}


_HS29 = _constraint(lambda x: [48.0 - x[0] ** 2 - 2.0 * x[1] ** 2 - 4.0 * x[2] ** 2],
                    lambda x: np.array([[-2.0 * x[0], -4.0 * x[1], -8.0 * x[2]]]))
_HS37 = _constraint(lambda x: [x[0] + 2.0 * x[1] + 2.0 * x[2]], lambda x: np.array([[1.0, 2.0, 2.0]]), 0.0, 72.0)
_HS72 = _constraint(
    lambda x: [0.0401 - 4.0 / x[0] - 2.25 / x[1] - 1.0 / x[2] - 0.25 / x[3],
               0.010085 - 0.16 / x[0] - 0.36 / x[1] - 0.64 / x[2] - 0.64 / x[3]],
    lambda x: np.array([[4.0, 2.25, 1.0, 0.25], [0.16, 0.36, 0.64, 0.64]]) / x ** 2)


def _hs60(x):
    """(x0 - 1)^2 + (x0 - x1)^2 + (x1 - x2)^4 (Hock-Schittkowski 60)."""
    d = x[1] - x[2]
    f = (x[0] - 1.0) ** 2 + (x[0] - x[1]) ** 2 + d**4
    return float(f), np.array([2.0 * (x[0] - 1.0) + 2.0 * (x[0] - x[1]), -2.0 * (x[0] - x[1]) + 4.0 * d**3,
                               -4.0 * d**3])


_HS60 = _constraint(lambda x: [x[0] * (1.0 + x[1] ** 2) + x[2] ** 4 - 4.0 - 3.0 * np.sqrt(2.0)],
                    lambda x: np.array([[1.0 + x[1] ** 2, 2.0 * x[0] * x[1], 4.0 * x[2] ** 3]]), 0.0, 0.0)

# name, fun, x0, bounds, constraints, optimal f, what the plain solver does there
DIAGNOSED = [
    ("scaled quadratic", _scaled_quadratic, [-1.0], None, None, 0.0, "ends short of x = 1"),
    ("HS29", _product, [1.0, 1.0, 1.0], None, _HS29, -16.0 * np.sqrt(2.0),
     "inner line search breaks down, the start point is returned"),
    ("HS37", _product, [10.0, 10.0, 10.0], [(0.0, 42.0)] * 3, _HS37, -3456.0, "the saddle x = 0 reported as solved"),
    ("HS72", lambda x: (1.0 + float(np.sum(x)), np.ones(4)), [1.0] * 4,
     list(zip([0.001] * 4, [4e5, 3e5, 2e5, 1e5])), _HS72, 727.67937, "reported infeasible"),
    ("HS60", _hs60, [2.0, 2.0, 2.0], [(-10.0, 10.0)] * 3, _HS60, 0.0325682003,
     "first step to the corner of the box, ends at the local minimum f = 2.18966 with x2 < 0"),
]


@pytest.mark.parametrize("name, fun, x0, bounds, constraints, fstar, plain_fault", DIAGNOSED,
                         ids=[case[0] for case in DIAGNOSED])
def test_diagnosed_cases(name, fun, x0, bounds, constraints, fstar, plain_fault):
    """Each case fails without the safeguards in the way plain_fault says and
    reaches the optimum with them."""
    options = {"gtol": 1e-8, "ctol": 1e-8}
    plain = minimize(fun, x0, bounds=bounds, constraints=constraints, options=dict(options, safeguards=False))
    guarded = minimize(fun, x0, bounds=bounds, constraints=constraints, options=options)
    close = 1e-6 * max(1.0, abs(fstar))
    assert abs(plain.fun - fstar) > close or not plain.success, plain_fault
    assert guarded.success, guarded.message
    assert abs(guarded.fun - fstar) <= close
    if constraints is not None:
        assert guarded.maxcv <= 1e-6


@pytest.mark.parametrize("factor", [1e-4, 1e-2])
def test_the_saddle_check_steps_far_enough_to_see_a_third_order_saddle(monkeypatch, factor):
    """HS37 with its constraint multiplied by factor: an inner solve lands on
    the origin, where f = -x0 x1 x2 is flat to second order and every
    multiplier is zero. A nearby point 1e-3 away is lower by only about 1e-9
    there, below what the saddle check tells from rounding, and the origin
    was reported solved; 1e-2 away the check sees the saddle and the solve
    goes on to the optimum."""
    constraint = _constraint(lambda x: [factor * (x[0] + 2.0 * x[1] + 2.0 * x[2])],
                             lambda x: factor * np.array([[1.0, 2.0, 2.0]]), 0.0, 72.0 * factor)

    def solve():
        return minimize(_product, [10.0] * 3, bounds=[(0.0, 42.0)] * 3, constraints=constraint)

    guarded = solve()
    assert guarded.success and abs(guarded.fun + 3456.0) <= 1e-6 * 3456.0
    monkeypatch.setitem(_settings.CONSTRAINED_SAFEGUARDS, "saddlestep", 1e-3)
    short = solve()
    assert abs(short.fun + 3456.0) > 1.0, "the fixture no longer lands on the saddle"


def test_constrained_solver_refuses_an_unknown_parameter():
    from dezovuvavu import _solvers

    with pytest.raises(ValueError, match="unknown solver parameter 'nosuch'"):
        _solvers.solve_general(lambda x: (float(x @ x), 2 * x), np.ones(2), np.full(2, -np.inf), np.full(2, np.inf),
                               np.zeros(1), lambda x: np.array([x.sum()]), lambda x, v: np.full(2, v[0]),
                               np.zeros(1), np.zeros(1), 1e-8, 1e-8, 5, 10, False, None, False,
                               parameters={"nosuch": 1.0})
