"""Code written for SciPy's L-BFGS-B runs through scipy_lbfgsb (and minimize)
and gets SciPy's answers: one table of SciPy-style calls through both,
finite-difference gradients at and near bounds, the inverse Hessian operator,
the callback rules and SciPy's ways of taking inputs."""

import warnings

import numpy as np
import pytest

scipy_optimize = pytest.importorskip("scipy.optimize")

from dezovuvavu import LbfgsInverseHessian, minimize, scipy_lbfgsb  # noqa: E402
from dezovuvavu import _finite  # noqa: E402

rosen, rosen_der = scipy_optimize.rosen, scipy_optimize.rosen_der
X0 = np.array([-1.2, 1.0, -1.2, 1.0])


def rosen_fg(x, scale=1.0):
    return scale * rosen(x), scale * rosen_der(x)


CALLS = {
    "analytic jac": dict(fun=rosen, jac=rosen_der),
    "jac=True with args": dict(fun=rosen_fg, jac=True, args=(2.0,)),
    "forward differences": dict(fun=rosen, jac=None),
    "2-point": dict(fun=rosen, jac="2-point"),
    "3-point": dict(fun=rosen, jac="3-point"),
    "pairs with None": dict(fun=rosen, jac=rosen_der, bounds=[(None, 0.5), (-2, None)] * 2),
    "Bounds object": dict(fun=rosen, jac=rosen_der, bounds=scipy_optimize.Bounds([-2] * 4, [0.5, 2, 0.5, 2])),
    "3-point at bounds": dict(fun=rosen, jac="3-point", bounds=[(-2, 0.5), (-2, 2)] * 2),
    "differences, two fixed": dict(fun=rosen, jac=None, bounds=[(-1.2, -1.2), (-2, 2), (1, 1), (-2, 2)]),
    "options": dict(fun=rosen, jac=rosen_der, options={"maxcor": 5, "ftol": 1e-12, "gtol": 1e-9, "maxls": 30}),
    "tol": dict(fun=rosen, jac=rosen_der, tol=1e-10),
    "iteration limit": dict(fun=rosen, jac=rosen_der, options={"maxiter": 5}),
}


@pytest.mark.parametrize("call", CALLS)
def test_scipy_calls_get_scipys_answers(call):
    kwargs = dict(CALLS[call])
    fun = kwargs.pop("fun")
    theirs = scipy_optimize.minimize(fun, X0, method="L-BFGS-B", **kwargs)
    ours = scipy_optimize.minimize(fun, X0, method=scipy_lbfgsb, **kwargs)
    assert isinstance(ours, scipy_optimize.OptimizeResult)
    assert ours.success == theirs.success and ours.status == theirs.status
    if theirs.success:
        np.testing.assert_allclose(ours.x, theirs.x, atol=2e-4)
        assert ours.fun == pytest.approx(theirs.fun, abs=1e-7)
    else:
        assert ours.nit == theirs.nit
    assert ours.nfev >= ours.njev >= 1 and ours.jac.shape == (4,)
    # no derivative is measured along a variable the bounds fix
    np.testing.assert_array_equal(np.isnan(ours.jac), np.isnan(theirs.jac))
    # jac is the gradient at x, not its projection
    if call in ("analytic jac", "pairs with None", "Bounds object"):
        np.testing.assert_array_equal(ours.jac, rosen_der(ours.x))


def box_checked(lb, ub):
    seen = []

    def f(x):
        assert np.all(x >= lb) and np.all(x <= ub), x
        seen.append(x.copy())
        return float(np.sum(np.sin(x) * np.arange(1, x.size + 1)) + x @ x)

    return f, seen


@pytest.mark.parametrize("method, tolerance", [("2-point", 1e-6), ("3-point", 1e-9), ("cs", 1e-14)])
@pytest.mark.parametrize("where", ["interior", "at bounds", "near bounds", "narrow box"])
def test_finite_differences_match_the_gradient_without_leaving_the_box(method, tolerance, where):
    n = 4
    lb, ub = np.full(n, -1.0), np.full(n, 1.0)
    x = {"interior": np.array([0.3, -0.2, 0.1, 0.5]), "at bounds": np.array([1.0, -1.0, 1.0, -1.0]),
         "near bounds": np.array([1.0 - 1e-12, -1.0 + 1e-12, 0.0, 1.0]),
         "narrow box": np.array([0.0, 0.0, 0.0, 0.0])}[where]
    if where == "narrow box":
        lb, ub = x - 1e-9, x + 1e-9
    f, seen = box_checked(lb, ub)
    if method == "cs":
        def f(z):  # noqa: F811 - complex-capable, moves only the imaginary part
            return np.sum(np.sin(z) * np.arange(1, n + 1)) + z @ z
    exact = np.cos(x) * np.arange(1, n + 1) + 2 * x
    g = _finite.gradient(f, x, float(np.real(f(x))), lb, ub, method)
    scale = tolerance if where != "narrow box" else 1e-6
    np.testing.assert_allclose(g, exact, atol=scale * 10, rtol=0)


def test_fixed_variables_get_a_zero_difference():
    f, seen = box_checked(np.array([0.0, -1.0]), np.array([0.0, 1.0]))
    g = _finite.gradient(f, np.array([0.0, 0.5]), f(np.array([0.0, 0.5])), np.array([0.0, -1.0]),
                         np.array([0.0, 1.0]), "2-point", absolute=1e-8)
    assert g[0] == 0.0 and all(p[0] == 0.0 for p in seen)


def dense_inverse_bfgs(s, y, theta):
    H = np.eye(s.shape[1]) / theta
    for si, yi in zip(s, y):
        rho = 1.0 / (yi @ si)
        V = np.eye(len(si)) - rho * np.outer(yi, si)
        H = V.T @ H @ V + rho * np.outer(si, si)
    return H


@pytest.mark.parametrize("jac", [rosen_der, None])
def test_all_variables_fixed_by_bounds_as_scipy(jac):
    bounds = [(-1.2, -1.2), (1.0, 1.0)] * 2
    theirs = scipy_optimize.minimize(rosen, X0, method="L-BFGS-B", jac=jac, bounds=bounds)
    ours = scipy_optimize.minimize(rosen, X0, method=scipy_lbfgsb, jac=jac, bounds=bounds)
    for key in ("message", "success", "fun", "nfev", "njev"):
        assert ours[key] == theirs[key], key
    np.testing.assert_array_equal(ours.x, theirs.x)


def test_inverse_hessian_operator_equals_the_dense_bfgs_matrix():
    rng = np.random.default_rng(3)
    A = rng.standard_normal((6, 6))
    A = A @ A.T + 6 * np.eye(6)
    s = rng.standard_normal((4, 6))
    y = s @ A
    H = LbfgsInverseHessian(s, y, 2.5)
    dense = dense_inverse_bfgs(s, y, 2.5)
    np.testing.assert_allclose(H.todense(), dense, rtol=1e-12, atol=1e-12)
    v = rng.standard_normal(6)
    np.testing.assert_allclose(H @ v, dense @ v, rtol=1e-12)
    np.testing.assert_allclose(H.dot(np.eye(6)[:, :2]), dense[:, :2], rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(H @ y[-1], s[-1], rtol=1e-12)  # the secant equation of the newest pair


def test_the_solvers_hess_inv_is_built_from_its_pairs():
    settings = dict(jac=rosen_der, options={"maxiter": 8, "gtol": 1e-5, "ftol": 2.2204460492503131e-09, "maxls": 20})
    ours = scipy_optimize.minimize(rosen, X0, method=scipy_lbfgsb, **settings)
    native = minimize(rosen, X0, **settings).hess_inv
    # SciPy's own operator of the solver's pairs, updating the identity as SciPy does
    assert isinstance(ours.hess_inv, scipy_optimize.LbfgsInvHessProduct)
    np.testing.assert_array_equal(ours.hess_inv.sk, native.s)
    np.testing.assert_array_equal(ours.hess_inv.yk, native.y)
    np.testing.assert_allclose(ours.hess_inv.todense(), dense_inverse_bfgs(native.s, native.y, 1.0), rtol=1e-12)
    dense = native.todense()
    np.testing.assert_allclose(dense, dense_inverse_bfgs(native.s, native.y, native.theta), rtol=1e-12)
    assert np.all(np.linalg.eigvalsh(dense) > 0)


def test_callback_rules_are_scipys():
    for method in ("L-BFGS-B", scipy_lbfgsb):
        points = []
        result = scipy_optimize.minimize(rosen, X0, method=method, jac=rosen_der,
                                         callback=lambda xk: points.append(xk.copy()) or True)
        assert result.success and len(points) == result.nit, method  # return values are ignored

        def stop(intermediate_result):
            if intermediate_result.fun < 1.0:
                raise StopIteration

        stopped = scipy_optimize.minimize(rosen, X0, method=method, jac=rosen_der, callback=stop)
        assert (stopped.status, stopped.success) == (99, False), method
        assert stopped.message == "`callback` raised `StopIteration`.", method


@pytest.mark.parametrize("fun", [lambda x: np.array(rosen(x)), lambda x: np.array([rosen(x)])],
                         ids=["0-d array", "one-element array"])
def test_fun_may_return_a_small_array(fun):
    ours = scipy_optimize.minimize(fun, X0, method=scipy_lbfgsb, jac=rosen_der)
    assert ours.success and isinstance(ours.fun, float)
    assert minimize(fun, X0, jac=rosen_der).success


def test_inputs_as_scipy_takes_them():
    # float maxiter, unknown options warn, lb > ub raises
    result = scipy_optimize.minimize(rosen, X0, method=scipy_lbfgsb, jac=rosen_der, options={"maxiter": 5.0})
    assert result.nit == 5
    with pytest.warns(scipy_optimize.OptimizeWarning, match="Unknown solver options: bogus"):
        scipy_optimize.minimize(rosen, X0, method=scipy_lbfgsb, jac=rosen_der, options={"bogus": 1})
    for method in ("L-BFGS-B", scipy_lbfgsb):
        with pytest.raises(ValueError):
            scipy_optimize.minimize(rosen, X0, method=method, jac=rosen_der, bounds=[(1, 0)] * 4)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        scipy_optimize.minimize(rosen, X0, method=scipy_lbfgsb, jac=rosen_der)


def test_minimize_takes_scipys_positional_args_and_method():
    ours = minimize(rosen_fg, X0, (2.0,), "L-BFGS-B")
    assert ours.success and ours.fun < 1e-12
    with pytest.warns(Warning, match="Unknown solver options: bogus"):
        minimize(rosen_fg, X0, options={"bogus": 1})


def test_basinhopping_can_use_it_as_its_local_minimizer():
    rng = np.random.default_rng(0)
    result = scipy_optimize.basinhopping(rosen, X0, niter=3, seed=rng,
                                         minimizer_kwargs={"method": scipy_lbfgsb, "jac": rosen_der})
    assert result.fun < 1e-8
