"""minimize_many and AskTell: many problems in lockstep on the native steppers,
and one problem driven an evaluation at a time. The reference for every
problem is minimize on that problem alone, compared bit for bit."""

import math
import os
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from concurrent.futures.process import BrokenProcessPool

import numpy as np
import pytest

from conftest import rosenbrock
from dezovuvavu import AskTell, ChunkError, _solvers, minimize, minimize_many

INF = np.inf


def rosenbrock_rows(X, index):
    """Extended Rosenbrock for one problem per row, row by row: the values must
    be bit for bit those of the single-point function (a summation over the
    whole batch would round differently) for the iterates to compare."""
    F = np.empty(len(X))
    G = np.empty_like(X)
    for j, x in enumerate(X):
        F[j], G[j] = rosenbrock(x)
    return F, G


def nan_beyond_one(x):
    """(x0 - 3)^2 + |x|^2, undefined (NaN) for x0 > 1: the searches must back off."""
    f = (x[0] - 3.0) ** 2 + float(x[1:] @ x[1:])
    g = 2.0 * x
    g[0] = 2.0 * (x[0] - 3.0)
    return (np.nan if x[0] > 1.0 else f), g


def nan_rows(X, index):
    F = np.empty(len(X))
    G = np.empty_like(X)
    for j, x in enumerate(X):
        F[j], G[j] = nan_beyond_one(x)
    return F, G


def starts(K, n, seed=0, low=-2.0, high=2.0):
    return np.random.default_rng(seed).uniform(low, high, (K, n))


def expect_equal_to_minimize(result, fun, x0, bounds=None, options=None):
    """Each problem's result equals minimize on that problem alone, bit for bit."""
    assert len(result) == len(x0)
    for k in range(len(x0)):
        b = bounds if bounds is None or np.ndim(bounds[0]) < 2 else (bounds[0][k], bounds[1][k])
        alone = minimize(fun, x0[k], bounds=b, options=options)
        mine = result.problem(k)
        assert np.array_equal(mine.x, alone.x), k
        assert np.array_equal(mine.jac, alone.jac, equal_nan=True), k
        assert (mine.fun == alone.fun) or (math.isnan(mine.fun) and math.isnan(alone.fun)), k
        assert (mine.status, mine.nit, mine.nfev, mine.message) == (alone.status, alone.nit, alone.nfev,
                                                                    alone.message), k


CASES = {
    "free": (rosenbrock, rosenbrock_rows, starts(12, 4), None, None),
    "shared box": (rosenbrock, rosenbrock_rows, starts(12, 6, 1), [(-1.5, 0.5), (-1, 2)] * 3, None),
    "box per problem": (rosenbrock, rosenbrock_rows, starts(9, 2, 2),
                        (np.full((9, 2), -1.0), np.tile([[0.4], [0.9], [2.0]], (3, 2))), None),
    "iteration limit": (rosenbrock, rosenbrock_rows, starts(7, 4, 3), None, {"maxiter": 5, "maxcor": 3}),
    "NaN region": (nan_beyond_one, nan_rows, starts(6, 3, 4, -1.0, 0.5), None, None),
    "ftol, maxfun, maxls": (rosenbrock, rosenbrock_rows, starts(8, 4, 8), None,
                            {"ftol": 1e-6, "maxfun": 25, "maxls": 4, "safeguards": False}),
}


@pytest.mark.parametrize("workers", [1, 3])
@pytest.mark.parametrize("vectorized", [False, True], ids=["per problem", "vectorized"])
@pytest.mark.parametrize("case", CASES)
def test_every_problem_equals_minimize_alone(case, vectorized, workers):
    one, rows, x0, bounds, options = CASES[case]
    result = minimize_many(rows if vectorized else one, x0, bounds=bounds, vectorized=vectorized, options=options,
                           workers=workers)
    expect_equal_to_minimize(result, one, x0, bounds, options)
    if case == "iteration limit":
        assert set(result.status) == {1}
    if case == "NaN region":
        assert (result.x[:, 0] <= 1.0).all() and np.isfinite(result.fun).all()


def test_mixed_outcomes_in_one_batch():
    """Problems that finish in the first round (optimal start, f NaN at the
    start) next to ordinary ones; a callable jac instead of (f, g). Crossed
    bounds are refused before any solve (see test_inputs.py)."""
    x0 = np.array([[1.0, 1.0], [-1.2, 1.0], [5.0, 5.0]])

    def f(x):
        return np.nan if x[0] > 4 else rosenbrock(x)[0]

    def g(x):
        return rosenbrock(x)[1]

    result = minimize_many(f, x0, jac=g)
    assert list(result.status) == [0, 0, 5]
    assert list(result.nit[[0, 2]]) == [0, 0]
    assert result.message[2].startswith("error")
    np.testing.assert_allclose(result.x[1], [1.0, 1.0], atol=1e-6)


def test_vectorized_fun_sees_the_rows_that_need_values():
    """Per-problem data is sliced by index: a fit of y = a exp(b t) per row, with
    rounds that shrink as problems finish."""
    rng = np.random.default_rng(5)
    t = np.linspace(0.0, 1.0, 20)
    truth = np.column_stack([rng.uniform(1, 3, 40), rng.uniform(-1, 1, 40)])
    data = truth[:, :1] * np.exp(truth[:, 1:] * t)
    rounds = []

    def residuals(P, index):
        rounds.append(len(index))
        assert np.all(np.diff(index) > 0)
        model = P[:, :1] * np.exp(P[:, 1:] * t)
        r = model - data[index]
        F = 0.5 * np.sum(r * r, axis=1)
        G = np.column_stack([np.sum(r * np.exp(P[:, 1:] * t), axis=1), np.sum(r * P[:, :1] * t * model / P[:, :1], axis=1)])
        return F, G

    result = minimize_many(residuals, np.tile([1.0, 0.0], (40, 1)), vectorized=True, options={"gtol": 1e-10})
    assert result.success.all()
    np.testing.assert_allclose(result.x, truth, atol=1e-6)
    assert rounds[0] == 40 and rounds[-1] < 40


@pytest.mark.parametrize("K", [0, 1])
def test_no_problem_and_one_problem(K):
    x0 = np.tile([-1.2, 1.0], (K, 1))
    result = minimize_many(rosenbrock_rows, x0, vectorized=True)
    assert result.x.shape == (K, 2) and result.fun.shape == (K,) and len(result.message) == K
    expect_equal_to_minimize(result, rosenbrock, x0)


def many_rosenbrocks(K=256, n=4):
    """Enough variables (K n >= 1024) that a round is split over threads; every
    seventh problem starts at the optimum and ends in the first round."""
    x0 = starts(K, n, 11)
    x0[::7] = 1.0
    return x0


def test_problems_split_over_threads_equal_minimize_alone():
    x0 = many_rosenbrocks()
    bounds = [(-1.5, 1.5)] * x0.shape[1]
    result = minimize_many(rosenbrock_rows, x0, bounds=bounds, vectorized=True, workers=3)
    expect_equal_to_minimize(result, rosenbrock, x0, bounds)
    assert (result.nit[::7] == 0).all() and result.success.all()


def test_a_problem_keeps_its_outcome_from_the_round_it_ends():
    """Mid-solve, result() gives the final outcome of every problem that no
    longer asks, unchanged to the end; the requests stay in problem order."""
    x0 = many_rosenbrocks()
    K, n = x0.shape
    box = np.full((K, n), -1.5), np.full((K, n), 1.5)
    batch = _solvers.Batch(x0, *box, 1e-8, 5, 200.0, 3)
    ended, ending_rounds = {}, set()
    while not batch.done:
        index, X = batch.requests()
        assert np.all(np.diff(index) > 0)
        now = batch.result()
        for k in set(range(K)) - set(index.tolist()) - ended.keys():
            ended[k] = {key: now[key][k].copy() for key in ("x", "jac", "fun", "status", "nit", "nfev")}
            ending_rounds.add(len(index))
        batch.tell(*rosenbrock_rows(X, index))
    assert len(ending_rounds) > 5  # problems ended in many different rounds
    final = batch.result()
    for k, outcome in ended.items():
        for key, value in outcome.items():
            assert np.array_equal(final[key][k], value), (k, key)
    alone = _solvers.Batch(x0, *box, 1e-8, 5, 200.0, 1)
    while not alone.done:
        alone.tell(*rosenbrock_rows(*alone.requests()[::-1]))
    for key in ("x", "jac", "fun", "nit", "nfev", "status", "message"):
        assert np.array_equal(np.asarray(alone.result()[key]), np.asarray(final[key])), key


@pytest.mark.parametrize("arguments, error, text", [
    ({"x0": np.zeros(3)}, ValueError, "shape (K, n)"),
    ({"x0": np.zeros((2, 0))}, ValueError, "at least one column"),
    ({"bounds": (np.zeros((3, 2)), np.ones((2, 2)))}, ValueError, "shape of x0"),
    ({"fun": lambda X, i: (np.zeros(len(i) + 1), np.zeros_like(X))}, ValueError, "values must have shape"),
    ({"fun": lambda X, i: (np.zeros(len(i)), np.zeros((len(i), 3)))}, ValueError, "gradients must have shape"),
    ({"workers": 0}, ValueError, "workers"),
    ({"options": {"disp": True}}, ValueError, "disp"),
])
def test_wrong_inputs_raise(arguments, error, text):
    call = {"fun": rosenbrock_rows, "x0": starts(2, 2), "vectorized": True, **arguments}
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
        minimize_many(call.pop("fun"), call.pop("x0"), **call)


def test_an_exception_in_fun_propagates_and_leaves_nothing_behind():
    import gc
    import weakref

    class Boom(Exception):
        pass

    calls = []

    def fun(X, index):
        calls.append(len(index))
        if len(calls) == 3:
            raise Boom("third round")
        return rosenbrock_rows(X, index)

    with pytest.raises(Boom, match="third round"):
        minimize_many(fun, starts(5, 2), vectorized=True)
    # the same problems solve normally afterwards, and fun is not kept alive
    ref = weakref.ref(fun)
    del fun
    gc.collect()
    assert ref() is None
    expect_equal_to_minimize(minimize_many(rosenbrock_rows, starts(5, 2), vectorized=True), rosenbrock, starts(5, 2))


class Failing:
    """A vectorized fun that fails for one row of the whole x0 (picklable);
    with die=True it ends its process on the spot, as a crash would."""

    def __init__(self, bad_row, die=False):
        self.bad_row = bad_row
        self.die = die

    def __call__(self, X, index):
        if self.bad_row in index:
            if self.die:
                os._exit(3)
            raise ArithmeticError(f"row {self.bad_row}")
        return rosenbrock_rows(X, index)


@pytest.mark.parametrize("kind", ["threads", "processes"])
def test_executor_chunks_come_back_in_order(kind):
    x0 = starts(30, 4, 6)
    pool = ThreadPoolExecutor(3) if kind == "threads" else ProcessPoolExecutor(2)
    with pool:
        result = minimize_many(rosenbrock_rows, x0, vectorized=True, executor=pool)
        expect_equal_to_minimize(result, rosenbrock, x0)
        with pytest.raises(ChunkError) as caught:
            minimize_many(Failing(17), x0, vectorized=True, executor=pool)
    assert caught.value.start <= 17 < caught.value.stop
    assert isinstance(caught.value.__cause__, ArithmeticError)


def test_a_worker_that_dies_is_blamed_on_its_own_chunk():
    """The pool fails every unfinished chunk alike, the one that ran beside
    the dead worker's too; the error names the rows of the dead worker's."""
    for _ in range(3):
        with ProcessPoolExecutor(2) as pool, pytest.raises(ChunkError) as caught:
            minimize_many(Failing(17, die=True), starts(32, 4, 6), vectorized=True, executor=pool)
        assert caught.value.start <= 17 < caught.value.stop, str(caught.value)
        assert isinstance(caught.value.__cause__, BrokenProcessPool)


def test_ask_tell_takes_the_steps_minimize_takes():
    bounds = [(-2.0, 0.5), (-2.0, 2.0)] * 2
    solver = AskTell([-1.2, 1.0, -1.2, 1.0], bounds=bounds, options={"maxcor": 5})
    points = []
    while not solver.done:
        x = solver.ask()
        points.append(x)
        solver.tell(*rosenbrock(x))
    mine = solver.result()

    seen = []

    def traced(x):
        seen.append(x.copy())
        return rosenbrock(x)

    alone = minimize(traced, [-1.2, 1.0, -1.2, 1.0], bounds=bounds, options={"maxcor": 5})
    assert len(points) == len(seen) and all(np.array_equal(a, b) for a, b in zip(points, seen))
    assert np.array_equal(mine.x, alone.x) and (mine.status, mine.nit, mine.nfev) == (alone.status, alone.nit,
                                                                                       alone.nfev)
    with pytest.raises(RuntimeError, match="ended"):
        solver.ask()


def test_ask_tell_checks_what_it_is_told():
    solver = AskTell([1.0, 2.0])
    with pytest.raises(RuntimeError, match="tell\\(\\) without a matching ask\\(\\)"):
        solver.tell(1.0, [1.0, 2.0])  # before any ask
    x = solver.ask()
    assert np.array_equal(solver.ask(), x)  # asking again gives the same point
    with pytest.raises(ValueError, match="2 elements"):
        solver.tell(1.0, [1.0, 2.0, 3.0])
    solver.tell(0.5 * float(x @ x), x)  # a refused tell leaves the ask open
    with pytest.raises(RuntimeError, match="without a matching ask"):
        solver.tell(0.5 * float(x @ x), x)  # twice after one ask
    assert not solver.done and not np.array_equal(solver.ask(), x)
    with pytest.raises(RuntimeError, match="set up already"):
        solver.__init__([3.0, 4.0])


def test_a_batch_takes_values_only_for_points_it_handed_out():
    batch = _solvers.Batch(np.ones((2, 3)), np.full((2, 3), -5.0), np.full((2, 3), 5.0), 1e-8, 5, 100.0)
    values = np.ones(2), np.ones((2, 3))
    with pytest.raises(RuntimeError, match="tell\\(\\) without requests\\(\\)"):
        batch.tell(*values)
    batch.requests()
    batch.tell(*values)
    with pytest.raises(RuntimeError, match="without requests"):
        batch.tell(*values)
    with pytest.raises(RuntimeError, match="initialised already"):
        batch.__init__(np.ones((2, 3)), np.full((2, 3), -5.0), np.full((2, 3), 5.0), 1e-8, 5, 100.0)


def test_a_dask_executor_gives_the_same_results():
    """dask.distributed's executor reserves submit keywords of its own ("workers"):
    the chunks must reach minimize_many all the same."""
    distributed = pytest.importorskip("dask.distributed")
    x0 = starts(16, 4, 7)
    with distributed.Client(processes=False, n_workers=1, threads_per_worker=2, dashboard_address=None) as client:
        result = minimize_many(rosenbrock_rows, x0, vectorized=True, executor=client.get_executor())
    expect_equal_to_minimize(result, rosenbrock, x0)
