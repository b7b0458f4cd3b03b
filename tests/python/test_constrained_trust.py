"""Constrained minimize: the same answer under scaling, and no success that the
first-order measures do not back.

The problems are built from a chosen KKT point (x*, y*, z*), so their unique
optimum is known: f(x) = 1/2 x^T H x + g^T x with H positive definite, a
linear equality A x = A x*, a convex quadratic 1/2 |x - p|^2 <= r active at
x* with y > 0, an inactive linear inequality, and bounds with one active;
g comes from stationarity H x* + g + J^T y - z = 0. The Lagrangian
f + y^T (c - b) is strictly convex and stationary at x* up to z, which
points into the box, so x* is the only minimiser over the feasible set.
"""

import numpy as np
import pytest

from dezovuvavu import _settings, minimize

OPTIONS = {"gtol": 1e-8, "ctol": 1e-8}


class Certified:
    def __init__(self, seed, n):
        rng = np.random.default_rng(seed)
        B = rng.normal(size=(n, n))
        self.H = B @ B.T / n + 0.2 * np.eye(n)
        self.xstar = rng.normal(size=n)
        self.a = rng.normal(size=(2, n))  # row 0: equality, row 1: inactive inequality
        self.p = self.xstar + rng.normal(size=n)
        r = 0.5 * np.sum((self.xstar - self.p) ** 2)
        ax = self.a @ self.xstar
        self.cl = np.array([ax[0], ax[1] - 1.0, -np.inf])
        self.cu = np.array([ax[0], np.inf, r])
        y = np.array([rng.normal(), 0.0, rng.uniform(0.5, 2.0)])
        self.lb, self.ub = np.full(n, -5.0), np.full(n, 5.0)
        self.lb[0] = self.xstar[0]  # active lower bound
        z = np.zeros(n)
        z[0] = rng.uniform(0.5, 2.0)
        self.g = -(self.H @ self.xstar + self.jac(self.xstar).T @ y - z)
        self.fstar = self.fg(self.xstar)[0]
        self.x0 = np.clip(self.xstar + rng.normal(size=n), self.lb, self.ub)

    def fg(self, x):
        return 0.5 * x @ self.H @ x + self.g @ x, self.H @ x + self.g

    def cons(self, x):
        return np.concatenate([self.a @ x, [0.5 * np.sum((x - self.p) ** 2)]])

    def jac(self, x):
        return np.vstack([self.a, x - self.p])


def scaled(problem, kf, kc, kx):
    """The problem in variables u = kx x, with f times kf and c_i times kc_i."""
    fg = lambda u: tuple(k * v for k, v in zip((kf, kf / kx), problem.fg(u / kx)))  # noqa: E731
    constraint = {"fun": lambda u: kc * problem.cons(u / kx),
                  "jtvp": lambda u, v: problem.jac(u / kx).T @ (kc * v) / kx,
                  "lb": kc * problem.cl, "ub": kc * problem.cu}
    return fg, kx * problem.x0, (kx * problem.lb, kx * problem.ub), constraint


def factors(kind, n, m, seed):
    rng = np.random.default_rng(seed)
    draw = lambda size, on: 10.0 ** rng.uniform(-4, 4, size) if on else np.ones(size)  # noqa: E731
    return (float(draw(1, kind in ("f", "all"))[0]), draw(m, kind in ("c", "all")),
            draw(n, kind in ("x", "all")))


@pytest.mark.parametrize("seed, n", [(1, 5), (2, 8), (3, 12)])
@pytest.mark.parametrize("kind", ["none", "f", "c", "x", "all"])
def test_same_answer_and_an_honest_status_under_scaling(seed, n, kind):
    problem = Certified(seed, n)
    kf, kc, kx = factors(kind, n, 3, seed)
    fg, x0, bounds, constraint = scaled(problem, kf, kc, kx)
    result = minimize(fg, x0, bounds=bounds, constraints=constraint, options=OPTIONS)
    # Honest: success, or the named shortfall (with every factor at once the
    # constraint tolerance shrinks by the smallest constraint factor, and the
    # last digits of stationarity can stay out of reach).
    assert result.success or (kind == "all" and "stationarity not reached" in result.message), result.message
    np.testing.assert_allclose(result.x / kx, problem.xstar, rtol=1e-5, atol=1e-5)
    assert abs(result.fun - kf * problem.fstar) <= 1e-6 * max(1.0, abs(kf * problem.fstar))
    # Multipliers in the caller's units: the active quadratic's y* does not
    # depend on the scaling except through kc and kf.
    y_unscaled = result.y * kc / kf
    assert y_unscaled[2] > 0 and abs(y_unscaled[1]) <= 1e-6 * max(1.0, abs(y_unscaled[2]))
    assert result.maxcv <= 1e-6 * max(1.0, float(np.max(kc)))


def test_the_summary_carries_the_three_measures_of_the_test():
    problem = Certified(4, 6)
    constraint = {"fun": problem.cons, "jac": problem.jac, "lb": problem.cl, "ub": problem.cu}
    result = minimize(problem.fg, problem.x0, bounds=(problem.lb, problem.ub), constraints=constraint,
                      options=OPTIONS)
    s = result.summary
    assert result.success and s["message"].startswith("converged")
    assert 0 <= s["relative_violation"] < OPTIONS["ctol"]
    assert 0 <= s["complementarity"] < OPTIONS["ctol"]
    assert 0 <= s["stationarity"] <= s["stationarity_tol"] == max(OPTIONS["gtol"], 1e-6)
    # The figures measure the same point: without the test the solver
    # reports violation but no stationarity figure.
    plain = minimize(problem.fg, problem.x0, bounds=(problem.lb, problem.ub), constraints=constraint,
                     options=dict(OPTIONS, safeguards=False))
    assert np.isnan(plain.summary["complementarity"]) and plain.summary["violation"] < OPTIONS["ctol"]


def valley(x):
    """A long curved valley (Rosenbrock in 4 variables): a loose reduction
    test stops an inner solve far from its minimum at (1, 1, 1, 1)."""
    f = np.sum(100.0 * (x[1:] - x[:-1] ** 2) ** 2 + (1.0 - x[:-1]) ** 2)
    g = np.zeros_like(x)
    g[:-1] = -400.0 * x[:-1] * (x[1:] - x[:-1] ** 2) - 2.0 * (1.0 - x[:-1])
    g[1:] += 200.0 * (x[1:] - x[:-1] ** 2)
    return f, g


# An inequality that x* = (1, 1, 1, 1) leaves inactive: every outer iterate
# meets it, so violation and complementarity are met from the first one on.
LOOSE = {"fun": lambda x: np.array([np.sum(x)]), "jac": lambda x: np.ones((1, 4)), "ub": 100.0}
X0 = np.array([-1.2, 1.0, -1.2, 1.0])


def test_an_inner_solve_that_stalls_on_the_reduction_test_is_no_success():
    options = dict(OPTIONS, ftol=1e-3)
    plain = minimize(valley, X0, constraints=LOOSE, options=dict(options, safeguards=False))
    # The fault the test guards against: success far from the minimum.
    assert plain.success and np.max(np.abs(plain.x - 1.0)) > 1e-2

    stopped = minimize(valley, X0, constraints=LOOSE, options=dict(options, maxiter=1))
    assert not stopped.success and stopped.status == 1
    assert "stationarity not reached" in stopped.message
    assert stopped.summary["stationarity"] > stopped.summary["stationarity_tol"]
    assert f"stationarity {stopped.summary['stationarity']:.2e}" in stopped.message

    solved = minimize(valley, X0, constraints=LOOSE, options=options)
    assert solved.success and solved.summary["stationarity"] <= solved.summary["stationarity_tol"]
    np.testing.assert_allclose(solved.x, 1.0, atol=1e-6)


def _hs104_f(x):
    return 0.4 * x[0] ** 0.67 * x[6] ** -0.67 + 0.4 * x[1] ** 0.67 * x[7] ** -0.67 + 10.0 - x[0] - x[1]


def _hs104_c(x):
    return np.array([1.0 - 0.0588 * x[4] * x[6] - 0.1 * x[0],
                     1.0 - 0.0588 * x[5] * x[7] - 0.1 * x[0] - 0.1 * x[1],
                     1.0 - 4.0 * x[2] / x[4] - 2.0 * x[2] ** -0.71 / x[4] - 0.0588 * x[2] ** -1.3 * x[6],
                     1.0 - 4.0 * x[3] / x[5] - 2.0 * x[3] ** -0.71 / x[5] - 0.0588 * x[3] ** -1.3 * x[7],
                     _hs104_f(x)])


def _complex_step(fun, x):
    """The Jacobian (or gradient) of fun at x, exact to rounding."""
    steps = x[:, None] + 1e-30j * np.eye(x.size)
    return np.array([fun(steps[:, j]) for j in range(x.size)]).imag.T / 1e-30


def test_hs104_is_solved_with_and_without_safeguards_by_either_algebra():
    """Hock-Schittkowski 104 is feasible only where 0.1 <= f <= 4.2, a thin
    sliver around its minimum 3.9511634; once scaled, the first inner solve
    leads into a local minimum of the violation at x1 = 0.1, where the
    penalty grows without progress. The safeguarded solve then starts once
    more from x0 with the penalty of the last inner solve that lowered the
    violation. That penalty must be the one recorded when it happened: the
    run of increases since includes some after failed inner solves, which do
    not count towards the verdict, and how many depends on rounding (the two
    algebras differ there), so inferring it from the count restarted one
    algebra with a penalty 1e5 times too large, and that pass stalled."""
    fg = lambda x: (float(_hs104_f(x)), _complex_step(_hs104_f, x))  # noqa: E731
    constraint = {"fun": _hs104_c, "jac": lambda x: _complex_step(_hs104_c, x), "lb": [0.0] * 4 + [0.1],
                  "ub": [np.inf] * 4 + [4.2]}
    x0 = np.array([6.0, 3.0, 0.4, 0.2, 6.0, 6.0, 1.0, 0.5])
    bounds = [(0.1, 10.0)] * 8
    at_minimum = lambda r: abs(r.fun - 3.9511634396) <= 1e-6 * 3.95 and r.maxcv <= 1e-6  # noqa: E731
    plain = minimize(fg, x0, jac=True, bounds=bounds, constraints=constraint,
                     options=dict(OPTIONS, safeguards=False))
    assert plain.success and at_minimum(plain), plain.message
    for options in ({"algebra": "explicit"}, {"algebra": "compact"}, {"algebra": "compact", "maxcor": 5}):
        guarded = minimize(fg, x0, jac=True, bounds=bounds, constraints=constraint, options=dict(OPTIONS, **options))
        assert at_minimum(guarded), (options, guarded.fun, guarded.message)
        # With fewer pairs the last digits of stationarity may stay out of
        # reach at the minimum; the solve then says so.
        assert guarded.success or ("maxcor" in options and "stationarity not reached" in guarded.message), \
            (options, guarded.message)


def _hs63(x):
    return 1000.0 - x[0] ** 2 - 2.0 * x[1] ** 2 - x[2] ** 2 - x[0] * x[1] - x[0] * x[2]


def _hs63_c(x):
    return np.array([8.0 * x[0] + 14.0 * x[1] + 7.0 * x[2] - 56.0, x[0] ** 2 + x[1] ** 2 + x[2] ** 2 - 25.0])


# The penalty and inner-tolerance refinements minimize leaves off: with them
# the inner solves at the local minimum of the violation stop on the relative
# reduction of f and fail as the penalty grows, increases that do not count
# towards the infeasibility verdict.
PENALTY_REFINEMENTS = {"complementarityprogress": 1.0, "convergedraise": 1.0, "innertolfactor": 0.3}


@pytest.mark.parametrize("refinements", [{}, PENALTY_REFINEMENTS], ids=["defaults", "refined"])
@pytest.mark.parametrize("kf, kx", [(1.0, 1.0), (1e3, 1.0), (1.0, 1e3), (1e4, 1e-3)])
def test_hs63_leaves_the_local_minimum_of_the_violation_its_first_penalty_leads_into(kf, kx, refinements,
                                                                                     monkeypatch):
    """Hock-Schittkowski 63, two equalities in x >= 0 and a concave f: at the
    first penalty the second inner solve moves x1 and x3 to their bounds,
    where the violation has a local minimum, and the penalty then grows
    without progress. An inner solve after the first did lower the violation,
    so the solve starts once more from x0, with the penalty one increase above
    the first (the first again would retrace the same path), and reaches the
    minimum 961.7151721 at any scaling of f and x, also when the inner solves
    at that local minimum fail rather than converge."""
    for name, value in refinements.items():
        monkeypatch.setitem(_settings.CONSTRAINED_SAFEGUARDS, name, value)
    fg = lambda u: (kf * _hs63(u / kx), kf * _complex_step(_hs63, u / kx) / kx)  # noqa: E731
    constraint = {"fun": lambda u: _hs63_c(u / kx), "jac": lambda u: _complex_step(_hs63_c, u / kx) / kx,
                  "lb": 0.0, "ub": 0.0}
    result = minimize(fg, np.full(3, 2.0 * kx), jac=True, bounds=[(0.0, np.inf)] * 3, constraints=constraint,
                      options=OPTIONS)
    assert result.success, result.message
    assert abs(result.fun / kf - 961.7151721) <= 1e-6 * 961.7 and result.maxcv <= 1e-6
    np.testing.assert_allclose(result.x / kx, [3.5121213, 0.2169879, 3.5521712], rtol=1e-6)


def test_no_success_claimed_just_outside_a_cusp():
    """Hock-Schittkowski 13: the minimum (1, 0), f* = 1, sits at a cusp of
    (1 - x1)^3 >= x2, x >= 0, where no multiplier exists. Iterates just
    outside it (x1 = 1.0017, violation 5e-9) pass every relative measure with
    a multiplier of 1e5, yet f is 3e-3 below f*: the violation's cost in f
    (multiplier times violation) must keep that from being a success."""
    fg = lambda x: ((x[0] - 2.0) ** 2 + x[1] ** 2, np.array([2.0 * (x[0] - 2.0), 2.0 * x[1]]))  # noqa: E731
    constraint = {"fun": lambda x: [(1.0 - x[0]) ** 3 - x[1]],
                  "jac": lambda x: np.array([[-3.0 * (1.0 - x[0]) ** 2, -1.0]]), "lb": 0.0, "ub": np.inf}
    result = minimize(fg, [-2.0, -2.0], jac=True, bounds=[(0.0, np.inf)] * 2, constraints=constraint,
                      options=OPTIONS)
    assert not result.success or abs(result.fun - 1.0) <= 1e-6, (result.fun, result.message)
    # The plain solver's test has no such measure (it ends elsewhere, but says so).
    plain = minimize(fg, [-2.0, -2.0], jac=True, bounds=[(0.0, np.inf)] * 2, constraints=constraint,
                     options=dict(OPTIONS, safeguards=False))
    assert not plain.success or abs(plain.fun - 1.0) <= 1e-6
