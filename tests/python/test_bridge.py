"""The callback bridge: what fg, c and cjprod may return, traces, views, nesting, threads."""

import sys
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from conftest import rosenbrock
from dezovuvavu.pymivo import Mivo

# min |x - T|^2 over the box [-10, 10]^5; with the constraints sum(x) = 10 and
# x0 - x1 <= 0 the optimum moves to T - 1.
T = np.arange(1.0, 6.0)
N = 5
A = np.array([[1.0, 1.0, 1.0, 1.0, 1.0], [1.0, -1.0, 0.0, 0.0, 0.0]])
M = 2
NONFINITE_MESSAGE = "encountered INF or NAN in function value or gradient"


def quadratic(x):
    d = x - T
    return float(d @ d), 2.0 * d


def constraint_values(x):
    return A @ x


def constraint_product(x, v):
    return A.T @ v


ORIGINAL = {"fg": quadratic, "c": constraint_values, "cjprod": constraint_product}


def solve(mivo, fg=quadratic, c=None, cjprod=None, x0=None, maxiter=100):
    """The bounded problem when neither c nor cjprod is given, else the constrained one."""
    x0 = np.zeros(N) if x0 is None else x0
    lb, ub = np.full(x0.size, -10.0), np.full(x0.size, 10.0)
    if c is None and cjprod is None:
        return mivo.solve_unconstrained(fg, x0, lb, ub, 1e-8, 5, maxiter, False)
    return mivo.solve_constrained(
        fg,
        x0,
        lb,
        ub,
        np.zeros(M),
        c or constraint_values,
        cjprod or constraint_product,
        np.array([10.0, -np.inf]),
        np.array([10.0, 0.0]),
        1e-8,
        1e-8,
        5,
        50,
        False,
    )


def without_gradient(result):
    """The result less g, which the solvers leave undefined after a rejected start point."""
    return result[:2] + result[3:] if len(result) == 6 else result[:3] + result[4:]


def status_and_evaluations(result):
    return (result[3], result[5]) if len(result) == 6 else (result[5], result[7])


@pytest.fixture
def reports(monkeypatch):
    """Every unraisable-exception report of the test, in order."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen


@pytest.fixture
def traced():
    """Makes a solver with the given trace flags; all flags are off again afterwards."""
    yield lambda **flags: Mivo(**flags)
    Mivo()


def test_reference_problems_solve(mivo):
    bounded, constrained = solve(mivo), solve(mivo, c=constraint_values)
    assert status_and_evaluations(bounded)[0] == 0 and status_and_evaluations(constrained)[0] == 0
    np.testing.assert_allclose(bounded[0], T, atol=1e-7)
    np.testing.assert_allclose(constrained[0], T - 1.0, atol=1e-6)


# -- what the caller's functions may return ----------------------------------

ACCEPTED = "accepted"
NONFINITE = "non-finite"


def wrap(which, transform):
    """The reference function of `which`, its result passed through transform."""
    if which == "fg":
        return lambda x: transform(*quadratic(x))
    if which == "c":
        return lambda x: transform(constraint_values(x))
    return lambda x, v: transform(constraint_product(x, v))


def raise_error(*_):
    raise ZeroDivisionError("raised by the caller")


def nan_like(*results):
    return tuple(np.full_like(r, np.nan) if isinstance(r, np.ndarray) else np.nan for r in results)


CONTRACT = [
    # fg: how the pair unpacks
    pytest.param("fg", lambda f, g: (f, g, 0.0), (ValueError, "too many values to unpack (expected 2)"),
                 id="fg-3-items"),
    pytest.param("fg", lambda f, g: (f,), (ValueError, "need more than 1 value to unpack"), id="fg-1-item"),
    pytest.param("fg", lambda f, g: (), (ValueError, "need more than 0 values to unpack"), id="fg-0-items"),
    pytest.param("fg", lambda f, g: [f, g], ACCEPTED, id="fg-list"),
    pytest.param("fg", lambda f, g: (r for r in (f, g)), ACCEPTED, id="fg-generator"),
    pytest.param("fg", lambda f, g: (r for r in (f, g, g)), (ValueError, "too many values to unpack (expected 2)"),
                 id="fg-generator-3-items"),
    pytest.param("fg", lambda f, g: 1.0, (TypeError, "'float' object is not iterable"), id="fg-not-iterable"),
    pytest.param("fg", raise_error, (ZeroDivisionError, "raised by the caller"), id="fg-raises"),
    # fg: the gradient
    pytest.param("fg", lambda f, g: (f, list(g)), (TypeError, "Cannot convert list to numpy.ndarray"), id="g-list"),
    pytest.param("fg", lambda f, g: (f, g.astype(np.float32)),
                 (ValueError, "Buffer dtype mismatch, expected 'double' but got 'float'"), id="g-float32"),
    pytest.param("fg", lambda f, g: (f, np.repeat(g, 2)[::2]), (ValueError, "ndarray is not C-contiguous"),
                 id="g-strided"),
    pytest.param("fg", lambda f, g: (f, g.reshape(N, 1)),
                 (ValueError, "Buffer has wrong number of dimensions (expected 1, got 2)"), id="g-2d"),
    pytest.param("fg", lambda f, g: (f, g[:3]), (ValueError, "gradient has 3 elements, expected at least 5"),
                 id="g-short"),
    pytest.param("fg", lambda f, g: (f, g[:1]), (ValueError, "gradient has 1 element, expected at least 5"),
                 id="g-one-element"),
    pytest.param("fg", lambda f, g: (f, np.append(g, [7.0, 7.0])), ACCEPTED, id="g-longer"),
    pytest.param("fg", lambda f, g: (f, g[:0]), (IndexError, "Out of bounds on buffer access (axis 0)"), id="g-empty"),
    pytest.param("fg", lambda f, g: (f, None), (IndexError, "Out of bounds on buffer access (axis 0)"), id="g-none"),
    pytest.param("fg", lambda f, g: (f, np.full_like(g, np.nan)), NONFINITE, id="g-nan"),
    # fg: the value
    pytest.param("fg", lambda f, g: (None, g), (TypeError, "must be real number, not NoneType"), id="f-none"),
    pytest.param("fg", lambda f, g: ("1.0", g), (TypeError, "must be real number, not str"), id="f-str"),
    pytest.param("fg", lambda f, g: (np.float64(f), g), ACCEPTED, id="f-numpy-float64"),
    # an int is exact only where f is whole (the start point, f = 55)
    pytest.param("fg", lambda f, g: (int(f) if f.is_integer() else f, g), ACCEPTED, id="f-int"),
    pytest.param("fg", lambda f, g: (np.array(f), g), ACCEPTED, id="f-0d-array"),
    pytest.param("fg", lambda f, g: (np.nan, g), NONFINITE, id="f-nan"),
    pytest.param("fg", lambda f, g: (np.inf, g), NONFINITE, id="f-inf"),
    # c
    pytest.param("c", list, (TypeError, "Cannot convert list to numpy.ndarray"), id="c-list"),
    pytest.param("c", lambda c: c.astype(np.float32),
                 (ValueError, "Buffer dtype mismatch, expected 'double' but got 'float'"), id="c-float32"),
    pytest.param("c", lambda c: c[:1], (ValueError, "constraint values has 1 element, expected at least 2"),
                 id="c-short"),
    pytest.param("c", lambda c: None, (IndexError, "Out of bounds on buffer access (axis 0)"), id="c-none"),
    pytest.param("c", raise_error, (ZeroDivisionError, "raised by the caller"), id="c-raises"),
    pytest.param("c", lambda c: np.append(c, 7.0), ACCEPTED, id="c-longer"),
    pytest.param("c", lambda c: np.full_like(c, np.nan), NONFINITE, id="c-nan"),
    # cjprod
    pytest.param("cjprod", list, (TypeError, "Cannot convert list to numpy.ndarray"), id="cjprod-list"),
    pytest.param("cjprod", lambda p: p.astype(np.float32),
                 (ValueError, "Buffer dtype mismatch, expected 'double' but got 'float'"), id="cjprod-float32"),
    pytest.param("cjprod", lambda p: p[:3], (ValueError, "product has 3 elements, expected at least 5"),
                 id="cjprod-short"),
    pytest.param("cjprod", lambda p: p[:M], (ValueError, "product has 2 elements, expected at least 5"),
                 id="cjprod-length-m"),
    pytest.param("cjprod", raise_error, (ZeroDivisionError, "raised by the caller"), id="cjprod-raises"),
    pytest.param("cjprod", lambda p: np.full_like(p, np.nan), NONFINITE, id="cjprod-nan"),
]


@pytest.mark.parametrize("which, transform, outcome", CONTRACT)
def test_result_contract(mivo, reports, capfd, which, transform, outcome):
    result = solve(mivo, **{which: wrap(which, transform)})
    out, err = capfd.readouterr()
    if outcome == ACCEPTED:
        assert (reports, err) == ([], "")
        reference = solve(mivo, **{which: ORIGINAL[which]})
        assert status_and_evaluations(reference)[0] == 0
        np.testing.assert_equal(result, reference)
        return
    # Every evaluation misbehaves, so the start point is already rejected.
    assert status_and_evaluations(result) == (5, 1)
    assert NONFINITE_MESSAGE in out
    if outcome == NONFINITE:
        assert (reports, err) == ([], "")
        return
    exc_type, message = outcome
    context = f"dezovuvavu.pymivo.callback_{which}"
    assert reports and {(r.exc_type, str(r.exc_value), r.object) for r in reports} == {(exc_type, message, context)}
    # Each failure is printed first as the interpreter prints an uncaught exception:
    # with the traceback through the caller's code, bare when the bridge raised it.
    if transform is raise_error:
        assert err == "".join("".join(traceback.format_exception(r.exc_value)) for r in reports)
        assert "Traceback (most recent call last):" in err and ", in raise_error\n" in err
    else:
        assert err == f"{exc_type.__name__}: {message}\n" * len(reports)
    # the bridge hands the solver NaN in place of what the function failed to deliver
    nan_result = solve(mivo, **{which: wrap(which, nan_like)})
    np.testing.assert_equal(without_gradient(result), without_gradient(nan_result))


@pytest.mark.parametrize(
    "transform",
    [
        pytest.param(raise_error, id="raised-by-fg"),
        pytest.param(lambda f, g: (f, None), id="raised-by-the-bridge"),
    ],
)
def test_the_printed_exception_is_the_reported_one(mivo, reports, transform):
    solve(mivo, wrap("fg", transform))
    assert len(reports) == 1 and sys.last_value is reports[0].exc_value


def test_failure_after_the_start_sends_the_step_search_back(mivo, reports, capfd):
    calls = []

    def fg(x):
        calls.append(None)
        if len(calls) == 3:
            raise ZeroDivisionError("third evaluation")
        return quadratic(x)

    result = solve(mivo, fg)
    out, err = capfd.readouterr()
    assert NONFINITE_MESSAGE + "\nzooming back into feasible region\n" in out
    assert [(r.exc_type, str(r.exc_value), r.object) for r in reports] == [
        (ZeroDivisionError, "third evaluation", "dezovuvavu.pymivo.callback_fg")
    ]
    assert err.count("ZeroDivisionError: third evaluation") == 1
    assert result[3] == 0 and result[5] == len(calls)
    np.testing.assert_allclose(result[0], T, atol=1e-7)


def test_failure_keeps_the_handled_exception(mivo, reports):
    try:
        raise LookupError("handled by the caller")
    except LookupError as handled:
        solve(mivo, wrap("fg", raise_error))
        assert sys.exc_info()[1] is handled
    assert reports


# -- traces -------------------------------------------------------------------


def recorded(flags):
    """fg, c and cjprod that write the lines the bridge traces for them while flags hold."""
    lines = []

    def fg(x):
        f, g = quadratic(x)
        if flags.get("debug_fg"):
            lines.extend(["callback_fg(*x,&f,*g)", f"x= {x}", f"f= {f}", f"g= {g}"])
        return f, g

    def c(x):
        values = constraint_values(x)
        if flags.get("debug_c"):
            lines.extend(["callback_c(*x, *c)", f"x= {x}", f"c= {values}"])
        return values

    def cjprod(x, v):
        product = constraint_product(x, v)
        if flags.get("debug_cjprod"):
            lines.extend(["callback_cjprod(*x, *v, *g)", f"x= {x}", f"v= {v}", f"g= {N} {N} {product}"])
        return product

    return lines, fg, c, cjprod


@pytest.mark.parametrize(
    "flags",
    [{"debug_fg": True}, {"debug_c": True}, {"debug_cjprod": True}, dict(debug_fg=1, debug_c=1, debug_cjprod=1), {}],
    ids=["fg", "c", "cjprod", "all", "none"],
)
def test_traces(traced, capsys, flags):
    solver = traced(**flags)
    lines, fg, c, cjprod = recorded(flags)
    result = solve(solver, fg, c, cjprod)
    assert status_and_evaluations(result)[0] == 0
    assert capsys.readouterr().out == "".join(line + "\n" for line in lines)
    assert lines or not flags


def test_trace_flags_are_process_wide(traced, capsys):
    solver = traced()
    worker = threading.Thread(target=traced, kwargs={"debug_fg": True})
    worker.start()
    worker.join()
    solve(solver, maxiter=1)
    assert capsys.readouterr().out.startswith("callback_fg(*x,&f,*g)\nx= [0. 0. 0. 0. 0.]\nf= 55.0\n")


def test_cjprod_trace_shows_a_short_product_before_rejecting_it(traced, reports, capsys):
    solver = traced(debug_cjprod=True)
    solve(solver, cjprod=lambda x, v: constraint_product(x, v)[:3])
    trace = [line for line in capsys.readouterr().out.splitlines() if line.startswith("g=")]
    assert trace and all(line.startswith("g= 3 5 [") for line in trace)
    assert [str(r.exc_value) for r in reports] == ["product has 3 elements, expected at least 5"] * len(trace)


def test_trace_of_a_malformed_result_precedes_its_rejection(traced, reports, capsys):
    solver = traced(debug_fg=True)
    solve(solver, lambda x: (None, "not an array"))
    assert capsys.readouterr().out.splitlines()[2:4] == ["f= None", "g= not an array"]
    assert [r.exc_type for r in reports] == [TypeError]


def test_failing_len_in_the_cjprod_trace_is_reported(traced, reports):
    solver = traced(debug_cjprod=True)
    solve(solver, cjprod=lambda x, v: 1.0)
    assert reports and {(r.exc_type, str(r.exc_value)) for r in reports} == {
        (TypeError, "object of type 'float' has no len()")
    }


# -- views, nesting, references, threads --------------------------------------


@pytest.mark.parametrize("which", ["fg", "c", "cjprod"])
def test_arguments_are_read_only_float64_views(mivo, which):
    seen = []

    def inspect(*arrays):
        for array in arrays:
            try:
                array[0] = 1.0
                error = None
            except ValueError as e:
                error = str(e)
            seen.append((type(array), array.dtype, array.shape, array.flags.writeable, array.flags.c_contiguous, error))

    def observed(original):
        def function(*args):
            inspect(*args)
            return original(*args)

        return function

    original = ORIGINAL[which]
    result = solve(mivo, **{which: observed(original)})
    shapes = [(N,), (M,)] if which == "cjprod" else [(N,)]
    assert seen and len(seen) % len(shapes) == 0
    for i, (kind, dtype, shape, writeable, contiguous, error) in enumerate(seen):
        assert (kind, dtype, shape) == (np.ndarray, np.float64, shapes[i % len(shapes)])
        assert (writeable, contiguous, error) == (False, True, "assignment destination is read-only")
    np.testing.assert_equal(result, solve(mivo, **{which: original}))


NESTED_MESSAGE = "a solve is already running on this thread: fg, c and cjprod must not start another solve"


@pytest.mark.parametrize("which", ["fg", "c", "cjprod"])
def test_nested_solve_is_refused_and_the_running_solve_is_untouched(mivo, which):
    refusals = []
    original = ORIGINAL[which]

    def nesting(*args):
        for inner in (lambda: solve(Mivo(), rosenbrock, x0=np.zeros(2)), lambda: solve(mivo, c=constraint_values)):
            try:
                inner()
            except RuntimeError as e:
                refusals.append(str(e))
        return original(*args)

    result = solve(mivo, **{which: nesting})
    assert refusals and set(refusals) == {NESTED_MESSAGE}
    np.testing.assert_equal(result, solve(mivo, **{which: original}))


def test_uncaught_nested_solve_is_a_failed_evaluation(mivo, reports, capfd):
    calls = []

    def fg(x):
        calls.append(None)
        if len(calls) == 2:
            solve(mivo)
        return quadratic(x)

    result = solve(mivo, fg)
    assert [(r.exc_type, str(r.exc_value), r.object) for r in reports] == [
        (RuntimeError, NESTED_MESSAGE, "dezovuvavu.pymivo.callback_fg")
    ]
    assert NONFINITE_MESSAGE in capfd.readouterr().out
    assert result[3] == 0
    np.testing.assert_allclose(result[0], T, atol=1e-7)
    # the bridge is free again once the solve has returned
    np.testing.assert_equal(solve(mivo), solve(Mivo()))


def test_solve_keeps_no_reference_to_the_functions(mivo):
    def fg(x):
        return quadratic(x)

    def c(x):
        return constraint_values(x)

    def cjprod(x, v):
        return constraint_product(x, v)

    before = [sys.getrefcount(f) for f in (fg, c, cjprod)]
    solve(mivo, fg)
    solve(mivo, fg, c, cjprod)
    assert [sys.getrefcount(f) for f in (fg, c, cjprod)] == before


def test_threads_solve_independently(mivo):
    """A bounded and a constrained solve of different sizes, interleaved, give what they give alone."""
    order = []
    start = threading.Barrier(2)

    def slow(name, function):
        def wrapped(*args):
            order.append(name)
            time.sleep(0.001)
            return function(*args)

        return wrapped

    def bounded():
        start.wait()
        return solve(Mivo(), slow("bounded", rosenbrock), x0=np.tile([-1.2, 1.0], 3), maxiter=1000)

    def constrained():
        start.wait()
        return solve(mivo, slow("constrained", quadratic), slow("constrained", constraint_values))

    with ThreadPoolExecutor(2) as pool:
        futures = [pool.submit(bounded), pool.submit(constrained)]
        together = [future.result(timeout=60) for future in futures]
    switches = sum(a != b for a, b in zip(order, order[1:]))
    assert switches > 10, "the two solves did not interleave"

    start = threading.Barrier(1)
    alone = [bounded(), constrained()]
    np.testing.assert_equal(together, alone)
    assert status_and_evaluations(alone[0])[0] == 0 and status_and_evaluations(alone[1])[0] == 0
    np.testing.assert_allclose(alone[0][0], np.ones(6), atol=1e-6)


@pytest.mark.parametrize("entry", ["Mivo", "minimize"])
def test_another_thread_runs_python_while_the_native_solver_works(entry):
    """With a switch interval far longer than the test, a thread waiting for the
    interpreter lock gets it only when the running thread gives it up. The
    objective below never blocks and works on arrays too small for NumPy to
    release the lock, so during a solve the lock is given up only in the
    solver's native phases: the waiting thread must get in while the solve
    runs. Each solve offers some hundred such phases; the waiting thread may
    miss them all only if it is never scheduled in time, hence a few attempts."""
    from dezovuvavu import minimize

    weights = np.logspace(0, 4, 100)

    def attempt():
        go = threading.Event()
        solving = [False]
        seen = []

        def fg(x):
            if not go.is_set():
                go.set()  # wakes the other thread, which now waits for the lock
            return float(0.5 * weights @ (x * x)), weights * x

        def other():
            go.wait()
            seen.append(solving[0])

        thread = threading.Thread(target=other)
        thread.start()
        saved = sys.getswitchinterval()
        sys.setswitchinterval(1000.0)
        try:
            solving[0] = True
            if entry == "Mivo":
                result = solve(Mivo(), fg, x0=np.ones(100), maxiter=100000)
            else:
                result = minimize(fg, np.ones(100))
            solving[0] = False
        finally:
            sys.setswitchinterval(saved)
        thread.join(timeout=60)
        assert seen, "the other thread did not run at all"
        return seen[0], result

    ran_during, result = attempt()
    for _ in range(19):
        if ran_during:
            break
        ran_during, result = attempt()
    assert ran_during, "the other thread ran only after the solve"
    if entry == "minimize":
        assert result.success and result.nit > 50


def test_a_pool_of_four_threads_gives_the_results_of_the_same_solves_in_turn(mivo, reports, capfd):
    """Twelve different solves on one Mivo, four at a time, among them failing and interrupted
    ones: each thread's failures and stop requests stay with its own solve."""
    callers = []

    def recorded(function):
        def wrapped(*args):
            callers.append(threading.get_ident())
            time.sleep(1e-4)  # lets the other threads in
            return function(*args)

        return wrapped

    def failing_on_call(number, error, function):
        calls = []

        def failing(*args):
            calls.append(None)
            if len(calls) == number:
                raise error
            return function(*args)

        return failing

    start = None

    def task(index):
        if start is not None and index < 4:
            start.wait()
        kind = index % 4
        if kind == 0:
            x0 = np.tile([-1.2, 1.0], 1 + index // 4)
            return solve(mivo, recorded(rosenbrock), x0=x0, maxiter=1000)
        if kind == 1:
            return solve(mivo, recorded(quadratic), recorded(constraint_values), x0=np.full(N, float(index)))
        if kind == 2:
            return solve(mivo, recorded(failing_on_call(3 + index, ZeroDivisionError("fails"), rosenbrock)),
                         x0=np.tile([-1.2, 1.0], 2), maxiter=1000)
        return solve(mivo, recorded(failing_on_call(3, KeyboardInterrupt, quadratic)), recorded(constraint_values),
                     x0=np.linspace(-index, index, N))

    alone = [task(index) for index in range(12)]
    alone_reports = sorted(str(r.exc_value) for r in reports)
    reports.clear()
    callers.clear()
    start = threading.Barrier(4)
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(task, range(12), timeout=120))

    switches = sum(a != b for a, b in zip(callers, callers[1:]))
    assert len(set(callers)) == 4 and switches > len(callers) // 4, "the solves did not run side by side"
    np.testing.assert_equal(together, alone)
    assert sorted(str(r.exc_value) for r in reports) == alone_reports == ["fails"] * 3
    assert [status_and_evaluations(result)[0] for result in alone] == [0, 0, 0, 6] * 3
    assert capfd.readouterr().out.count("User pressed CTRL-C.") == 6
