"""The safeguards minimize switches on (options["safeguards"], default True):
a step search that ends in a warning keeps a trial that lowered f, and skipped
updates are decided by a test that rescaling f leaves alone. With
safeguards=False minimize runs the plain solver, equal to Mivo."""

import numpy as np
import pytest

from dezovuvavu import minimize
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
    ours = minimize(cosine, x0, bounds=BOX, options={"safeguards": False, "gtol": 1e-8, "maxiter": 100})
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
