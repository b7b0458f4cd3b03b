"""The two algebras of the bound-constrained solver's middle matrix through the
front ends: "compact" (the default) against "explicit" (Mivo's) on the bound
benchmark's problem set and on random bounded problems: the same statuses and
answers, no more failures, and first iterates that agree to rounding."""

import os
import sys

import numpy as np
import pytest

from dezovuvavu import AskTell, minimize, minimize_many, scipy_lbfgsb

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from bound_problems import hs_bound, mgh_fixed, scalable_problems, success  # noqa: E402

BENCH_SET = hs_bound() + mgh_fixed() + scalable_problems(10) + scalable_problems(100)


def random_problem(seed):
    """A non-convex quartic least-squares objective with a random box (some
    variables end on a bound), scaled by 1e-3 .. 1e3."""
    rng = np.random.default_rng(seed)
    n = int(rng.integers(3, 30))
    A = rng.standard_normal((n + 4, n)) + 4.0 * np.eye(n + 4, n)
    b = 3.0 * rng.standard_normal(n + 4)
    scale = 10.0 ** rng.uniform(-3, 3)
    lb = np.where(rng.random(n) < 0.6, rng.uniform(-0.6, -0.1, n), -np.inf)
    ub = np.where(rng.random(n) < 0.6, rng.uniform(0.1, 0.6, n), np.inf)
    x0 = np.clip(rng.uniform(-2.0, 2.0, n), lb, ub)

    def fg(x):
        r = A @ x - b
        t = x[1:] - x[:-1] ** 2
        g = A.T @ r + 0.4 * x**3
        g[1:] += 20.0 * t
        g[:-1] -= 40.0 * x[:-1] * t
        return scale * (0.5 * r @ r + 0.1 * np.sum(x**4) + 10.0 * t @ t), scale * g

    return fg, x0, list(zip(lb, ub))


def solve(fg, x0, bounds, algebra):
    iterates = []
    result = minimize(fg, x0, jac=True, bounds=bounds, callback=lambda xk: iterates.append(xk),
                      options={"algebra": algebra, "maxiter": 5000})
    return result, iterates


def compare(fg, x0, bounds, f0, solved):
    fast, fast_path = solve(fg, x0, bounds, "compact")
    plain, plain_path = solve(fg, x0, bounds, "explicit")
    assert fast.status == plain.status
    assert solved(fast.fun) or not solved(plain.fun)
    if solved(plain.fun):
        assert abs(fast.fun - plain.fun) <= 1e-6 * max(1.0, abs(plain.fun), 1e-6 * abs(f0))
    # The first iterates agree until rounding separates the paths.
    for a, b in list(zip(fast_path, plain_path))[:4]:
        assert np.linalg.norm(a - b) <= 1e-9 * max(1.0, np.linalg.norm(b))
    return fast, plain


@pytest.mark.filterwarnings("ignore::RuntimeWarning")  # overflow inside some objectives, as with SciPy
@pytest.mark.parametrize("problem", BENCH_SET, ids=[p.name for p in BENCH_SET])
def test_bench_set_same_answers_and_statuses(problem):
    f0 = problem.fg(problem.x0)[0]
    compare(problem.fg, problem.x0, list(zip(problem.lb, problem.ub)), f0,
            lambda f: bool(success(f, problem, f0)))


@pytest.mark.parametrize("seed", range(12))
def test_random_bounded_problems_same_answers_and_statuses(seed):
    fg, x0, bounds = random_problem(seed)
    fast, plain = compare(fg, x0, bounds, fg(x0)[0], lambda f: np.isfinite(f))
    assert plain.success
    assert np.allclose(fast.x, plain.x, rtol=1e-5, atol=1e-5)


def ask_tell(fg, x0, bounds, options):
    lb, ub = np.array(bounds).T
    solver = AskTell(x0, bounds=(lb, ub), **({"options": options} if options else {}))
    while not solver.done:
        solver.tell(*fg(solver.ask()))
    return solver.result().x


FRONT_ENDS = {
    "minimize": lambda fg, x0, bounds, options: minimize(fg, x0, jac=True, bounds=bounds, options=options).x,
    "minimize_many": lambda fg, x0, bounds, options: minimize_many(
        fg, x0[None, :], bounds=tuple(np.array(bounds).T), options=options).x[0],
    "AskTell": ask_tell,
    "scipy_lbfgsb": lambda fg, x0, bounds, options: scipy_lbfgsb(fg, x0, jac=True, bounds=bounds,
                                                                 **(options or {})).x,
}


@pytest.mark.parametrize("front_end", FRONT_ENDS)
def test_compact_is_the_default_of_every_front_end(front_end):
    fg, x0, bounds = random_problem(3)
    run = FRONT_ENDS[front_end]
    compact = run(fg, x0, bounds, {"algebra": "compact"})
    assert not np.array_equal(compact, run(fg, x0, bounds, {"algebra": "explicit"}))  # rounding tells them apart
    assert np.array_equal(run(fg, x0, bounds, None), compact)


@pytest.mark.parametrize("value", ["Compact", "fast", 1, None])
def test_unknown_algebra_is_rejected(value):
    with pytest.raises(ValueError, match="options\\['algebra'\\] must be 'compact' or 'explicit'"):
        minimize(lambda x: (float(x @ x), 2 * x), np.ones(2), jac=True, options={"algebra": value})
    with pytest.raises(ValueError, match="algebra"):
        minimize_many(lambda x, i: ((x * x).sum(1), 2 * x), np.ones((2, 2)), vectorized=True,
                      options={"algebra": value})
