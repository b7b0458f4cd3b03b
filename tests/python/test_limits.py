"""The native limits of a bounded solve (maxfun, maxls) and the final state it hands back (grad, s, y, theta)."""

import numpy as np
import pytest

from conftest import rosenbrock
from dezovuvavu import _solvers

X0 = np.array([-1.2, 1.0, -1.2, 1.0])
FREE = (np.full(4, -np.inf), np.full(4, np.inf))
BOXED = (np.full(4, -2.0), np.full(4, 0.9))  # the solution (1, 1, 1, 1) lies outside


def solve(bounds=FREE, num_corr=5, iteration=None, **limits):
    return _solvers.solve_bounded(rosenbrock, X0, *bounds, 1e-8, num_corr, 1000, False, iteration, False, **limits)


def recorded(**kwargs):
    """The solve and the iterates its hook saw: every accepted point but the last."""
    iterates = []
    result = solve(iteration=lambda x, f: iterates.append(x.copy()), **kwargs)
    return result, iterates


def test_none_keeps_the_native_defaults():
    default = solve()
    for limits in (dict(maxfun=None, maxls=None), dict(maxls=19)):
        again = solve(**limits)
        np.testing.assert_array_equal(again[0], default[0])
        assert again[1:2] + again[3:6] == default[1:2] + default[3:6]
        assert again[6]["evaluations"] == default[6]["evaluations"]
    assert default[3] == 0


@pytest.mark.parametrize("maxfun", [0, 5, 12])
def test_evaluation_limit_stops_on_an_accepted_point(maxfun):
    full, iterates = recorded()
    x, f, _, status, nit, _, summary = solve(maxfun=maxfun)
    assert (status, summary["message"]) == (1, "stopped: evaluation limit reached")
    assert summary["evaluations"] >= maxfun
    assert 1 <= nit < full[4]
    # The unlimited solve passed through the same point after the same iteration.
    np.testing.assert_array_equal(x, iterates[nit - 1])
    value, gradient = rosenbrock(x)
    assert f == value
    np.testing.assert_array_equal(summary["grad"], gradient)


def test_one_trial_per_line_search_is_never_enough():
    x, _, _, status, _, _, summary = solve(maxls=1)
    assert (status, summary["message"]) == (1, "stopped: line search failed (no acceptable step within maxls trials)")
    assert summary["evaluations"] == 2
    np.testing.assert_array_equal(x, X0)


def inverse_bfgs(s, y, theta):
    """Dense inverse BFGS matrix from H0 = I / theta, updated with the pairs oldest first."""
    n = s.shape[1]
    h = np.eye(n) / theta
    for si, yi in zip(s, y):
        rho = 1.0 / (yi @ si)
        v = np.eye(n) - rho * np.outer(yi, si)
        h = v.T @ h @ v + rho * np.outer(si, si)
    return h


@pytest.mark.parametrize("bounds", [FREE, BOXED], ids=["free", "boxed"])
def test_final_state_reproduces_the_correction_pairs(bounds):
    (x, _, pg, _, nit, _, summary), iterates = recorded(bounds=bounds, num_corr=2)
    s, y, theta = summary["s"], summary["y"], summary["theta"]
    assert s.dtype == y.dtype == np.float64 and s.shape == y.shape == (2, 4)
    assert nit > 3 and summary["skipped_updates"] == summary["refreshes"] == 0  # the store has wrapped
    # Oldest first: the pairs are the steps between the last three points
    # before the final one (whose step's pair never enters the store).
    points = ([np.clip(X0, *bounds)] + iterates)[-3:]
    for age in range(2):
        np.testing.assert_array_equal(s[age], points[age + 1] - points[age])
        np.testing.assert_array_equal(y[age], rosenbrock(points[age + 1])[1] - rosenbrock(points[age])[1])
    assert theta == pytest.approx(y[-1] @ y[-1] / (s[-1] @ y[-1]), rel=1e-14)
    h = inverse_bfgs(s, y, theta)
    np.testing.assert_allclose(h @ y[-1], s[-1], rtol=1e-10, atol=1e-14 * np.abs(s[-1]).max())
    # grad is the plain gradient; g, the projected one, differs on a bound.
    np.testing.assert_array_equal(summary["grad"], rosenbrock(x)[1])
    assert summary["grad"].dtype == np.float64
    assert (pg != summary["grad"]).any() == (bounds is BOXED)


def test_state_without_an_evaluation_is_empty():
    summary = solve(bounds=(np.full(4, 1.0), np.full(4, -1.0)))[6]
    assert np.isnan(summary["grad"]).all() and summary["grad"].shape == (4,)
    assert summary["s"].shape == summary["y"].shape == (0, 4)
    assert summary["theta"] == 1.0
