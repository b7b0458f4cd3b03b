"""Where the solvers' messages go, and the summary of each solve.

minimize prints nothing unless disp is set, and then writes to sys.stdout as it
is at each message; the native entry points send the messages to the console,
nowhere, or a callable, and return a summary that names the test that ended
the solve.
"""

import contextlib
import ctypes
import io
import re
import sys

import numpy as np
import pytest

from conftest import rosenbrock
from dezovuvavu import _solvers, minimize

X0 = np.array([-1.2, 1.0, -1.2, 1.0])
# A row of the table that disp shows for a bounded solve: iteration, f, the
# projected-gradient norm, evaluations.
PROGRESS_ROW = re.compile(r"^ +\d+ +-?\d\.\d+e[+-]\d+ +\d\.\d+e[+-]\d+ +\d+$")


@pytest.fixture
def fd_output(capfd):
    """Returns what reached file descriptors 1 and 2 since the last call. The C
    library's stdout buffer is flushed first: when fd 1 is not a terminal, a
    message written without a flush would otherwise wait there unseen."""
    libc = ctypes.CDLL(None)

    def read():
        libc.fflush(None)
        out, err = capfd.readouterr()
        return out + err

    read()
    return read


def square(x):
    return float(x @ x), 2.0 * x


def shifted_square(x):
    d = x - 2.0
    return float(d @ d), 2.0 * d


def finite_up_to_1_5(x):
    """(x - 3)^2 summed, NaN where x[0] > 1.5: the solution lies on the edge of the NaN region."""
    if x[0] > 1.5:
        return float("nan"), np.full_like(x, np.nan)
    return shifted_square(x - 1.0)


def l1_norm(x):
    """Kinked at 0: line searches across the kink end on MINPACK warnings."""
    return float(np.abs(x).sum()), np.sign(x)


def cosines(x):
    return float(np.cos(x).sum()), -np.sin(x)


def cubic(x):
    """-x0^3 + x1^2: unbounded below, so that a weak penalty on x0 <= 1 lets the inner solve run off."""
    return float(-x[0] ** 3 + x[1] ** 2), np.array([-3.0 * x[0] ** 2, 2.0 * x[1]])


X0_AT_MOST_1 = {"fun": lambda x: x[:1], "jtvp": lambda x, v: np.array([v[0], 0.0]), "lb": -np.inf, "ub": 1.0}
SUM_AT_MOST_10 = {"fun": lambda x: np.array([x.sum()]), "jtvp": lambda x, v: np.full(x.size, v[0]), "ub": 10.0}
EQUALITY = {"fun": lambda x: np.array([x.sum()]), "jtvp": lambda x, v: np.full(3, v[0]), "lb": 3.0, "ub": 3.0}


def quadratic(x):
    d = x - np.array([1.0, 2.0, 3.0])
    return float(d @ d), 2.0 * d


# Problems on which the solvers write a note even without disp (Mivo prints
# them to the console), with one such note.
NOTED = [
    pytest.param(dict(fun=shifted_square, x0=[0.0, 0.0], bounds=(-1.0, 1.0)), "STP = STPMAX\n",
                 id="solution-on-a-bound"),
    pytest.param(dict(fun=square, x0=[0.0, 0.0]), "already optimal\n", id="optimal-start"),
    pytest.param(dict(fun=finite_up_to_1_5, x0=[0.0, 0.0], bounds=(-10.0, 10.0)),
                 "encountered INF or NAN in function value or gradient\n", id="nan-region"),
    pytest.param(dict(fun=l1_norm, x0=[3.0, -2.0]), "ROUNDING ERRORS PREVENT PROGRESS\n",
                 id="line-search-warning"),
    pytest.param(dict(fun=cosines, x0=[0.5, 0.2, 3.0], bounds=(-4.0, 4.0)), "skipping LBFGS-B update\n",
                 id="skipped-update"),
    pytest.param(dict(fun=cubic, x0=[0.5, 0.5], constraints=X0_AT_MOST_1, options={"maxiter": 5}),
                 "rho was most likely too small\n", id="penalty-too-small"),
    # The constraint stays inactive: the inner solve is the line-search-warning case.
    pytest.param(dict(fun=l1_norm, x0=[3.0, -2.0], constraints=SUM_AT_MOST_10,
                      options={"maxiter": 1, "safeguards": False}),
                 "refresh() called\n", id="inner-line-search-warning"),
]


@pytest.mark.parametrize("kwargs, note", NOTED)
def test_minimize_writes_to_sys_stdout_with_disp_and_nowhere_without(fd_output, kwargs, note):
    kwargs = dict(kwargs)
    options = kwargs.pop("options", {})
    quiet = minimize(**kwargs, options=options)
    assert fd_output() == ""

    # iprint 2: with constraints, the outer loop's diagnostics mark where each
    # inner solve begins (disp alone shows only the outer loop's table).
    shown = io.StringIO()
    with contextlib.redirect_stdout(shown):
        loud = minimize(**kwargs, options=dict(options, iprint=2))
    assert fd_output() == ""
    text = shown.getvalue()
    assert note in text
    # Printing changes nothing of the solve.
    assert (loud.status, loud.nit, loud.nfev, loud.message) == (quiet.status, quiet.nit, quiet.nfev, quiet.message)
    np.testing.assert_array_equal(loud.x, quiet.x)
    # The summary counts what the notes report; with constraints, the counts
    # and the notes after the last outer-iteration header are the last inner solve's.
    last_inner = text.rsplit("\niteration ", 1)[-1]
    counts = {key: loud.summary[key] for key in ("refreshes", "line_search_warnings", "skipped_updates")}
    assert counts == {"refreshes": last_inner.count("refresh() called\n"),
                      "line_search_warnings": last_inner.count("Warning\n"),
                      "skipped_updates": last_inner.count("skipping LBFGS-B update\n")}


# A row of the outer loop's table under disp: outer iteration, f, violation,
# penalty, the inner solve's iterations and evaluations.
OUTER_ROW = re.compile(r"^ +\d+ +-?\d\.\d+e[+-]\d+ +\d\.\d+e[+-]\d+ +\d\.\d+e[+-]\d+ +\d+ +\d+$")
SUMMARY_LINE = re.compile(r"^    (f|constraint violation|complementarity|stationarity|evaluations) +\S")


# Constrained solves whose inner solves write notes, warnings and stop messages.
@pytest.mark.parametrize("kwargs, inner", [
    pytest.param(dict(fun=shifted_square, x0=[0.0, 0.0], bounds=(-1.0, 1.0), constraints=SUM_AT_MOST_10),
                 ["STP = STPMAX", "Directional derivative below tol"], id="step-to-a-bound"),
    pytest.param(dict(fun=shifted_square, x0=[1.0, 1.0], bounds=(-1.0, 1.0), constraints=SUM_AT_MOST_10),
                 ["already optimal"], id="optimal-start"),
    pytest.param(dict(fun=l1_norm, x0=[3.0, -2.0], constraints=SUM_AT_MOST_10),
                 ["ROUNDING ERRORS PREVENT PROGRESS", "Warning", "skipping LBFGS-B update"], id="line-search-warnings"),
    pytest.param(dict(fun=cubic, x0=[0.5, 0.5], constraints=X0_AT_MOST_1, options={"maxiter": 5}),
                 ["STP = STPMAX", "Problem seems unbounded"], id="unbounded-inner-solves"),
])
def test_disp_with_constraints_shows_the_outer_loop_only_and_iprint_2_the_inner_solves(fd_output, kwargs, inner):
    kwargs = dict(kwargs)
    options = kwargs.pop("options", {})
    shown = {}
    for extra in ({"disp": True}, {"iprint": 2}):
        text = io.StringIO()
        with contextlib.redirect_stdout(text):
            result = minimize(**kwargs, options=dict(options, **extra))
        shown[len(shown)] = text.getvalue().splitlines()
    assert fd_output() == ""
    disp, detailed = shown[0], shown[1]
    assert all(line in detailed for line in inner)
    # disp: the note on the scaling minimize chose, the table's header and a
    # row per outer iteration, the outer loop's warning when it restarts with
    # a larger penalty, and the summary; nothing of the inner solves.
    if disp[0].startswith("solved as scaled at x0"):
        disp = disp[1:]
    assert disp[0].split() == ["outer", "f", "violation", "penalty", "inner", "evals"]
    body, summary = disp[1:-6], disp[-5:]
    # One row per outer iteration, from 0 (the row of the last iteration is
    # missing when the iteration limit ended the solve).
    numbers = [int(line.split()[0]) for line in body if OUTER_ROW.match(line)]
    assert numbers == list(range(len(numbers))) and len(numbers) in (result.nit, result.nit + 1)
    assert {line for line in body if not OUTER_ROW.match(line)} <= {"rho was most likely too small"}
    assert all(SUMMARY_LINE.match(line) for line in summary), summary
    assert not set(inner) & set(disp)


def test_output_argument_of_the_native_solve(fd_output):
    # Verbose, on a bound: the progress table goes to standard output (partly
    # unflushed) and the line search's STP = STPMAX to standard error.
    def solve(output):
        return _solvers.solve_bounded(shifted_square, np.zeros(2), np.full(2, -1.0), np.full(2, 1.0), 1e-8, 5, 100,
                                      True, None, output)

    console = solve(None)
    printed = fd_output()
    assert "STP = STPMAX\n" in printed and "Directional derivative below tol\n" in printed
    messages = []
    for output in (False, messages.append):
        result = solve(output)
        assert fd_output() == ""
        np.testing.assert_array_equal(result[0], console[0])
        assert result[3:6] == console[3:6]
        assert result[6].keys() == console[6].keys()
        for key in result[6]:  # counts, and arrays of the final state
            np.testing.assert_array_equal(result[6][key], console[6][key], err_msg=key)
    # One str per message, each ending its line, the whole as on the console
    # (where the two channels may interleave differently).
    assert all(type(m) is str and m.endswith("\n") for m in messages)
    assert sorted("".join(messages).splitlines()) == sorted(printed.splitlines())

    for wrong in (1, True, "stdout"):
        with pytest.raises(TypeError, match="output must be None, False or a callable, got"):
            solve(wrong)


@pytest.mark.parametrize("constrained", [False, True], ids=["bounded", "constrained"])
def test_an_exception_of_the_output_callable_is_raised_after_the_solve(constrained):
    written, evaluations = [], []

    def output(text):
        written.append(text)
        if len(written) == 3:
            raise ZeroDivisionError("third message")

    def fg(x):
        evaluations.append(x.copy())
        return rosenbrock(x)

    def solve():
        if not constrained:
            return _solvers.solve_bounded(fg, X0, np.full(4, -5.0), np.full(4, 5.0), 1e-10, 5, 1000, True, None,
                                          output)
        return _solvers.solve_general(fg, X0, np.full(4, -5.0), np.full(4, 5.0), np.zeros(1),
                                      lambda x: np.array([x.sum()]), lambda x, v: np.full(4, v[0]),
                                      np.array([2.0]), np.array([2.0]), 1e-10, 1e-8, 5, 50, True, None, output)

    before = sys.getrefcount(output)
    with pytest.raises(ZeroDivisionError, match="third message"):
        solve()
    assert len(written) == 3
    assert sys.getrefcount(output) == before
    # The solve stopped at the iteration after the failure: a full one takes dozens of evaluations.
    assert len(evaluations) < 10


def test_minimize_raises_what_sys_stdout_raises():
    class Closed(io.StringIO):
        def write(self, text):
            raise OSError("stream closed")

    with contextlib.redirect_stdout(Closed()), pytest.raises(OSError, match="stream closed"):
        minimize(rosenbrock, X0, options={"disp": True})


def test_ctrl_c_while_disp_prints_is_raised_and_nothing_more_is_written(fd_output):
    class InterruptedOnce(io.StringIO):
        def write(self, text):
            if PROGRESS_ROW.match(text) and not hasattr(self, "interrupted"):
                self.interrupted = True
                raise KeyboardInterrupt
            return super().write(text)

    shown = InterruptedOnce()
    with contextlib.redirect_stdout(shown), pytest.raises(KeyboardInterrupt):
        minimize(rosenbrock, X0, options={"disp": True})
    assert not PROGRESS_ROW.search(shown.getvalue()) and "CTRL-C" not in shown.getvalue()
    assert fd_output() == ""


def test_disp_follows_sys_stdout_from_message_to_message(fd_output):
    first, second = io.StringIO(), io.StringIO()

    def switch(intermediate_result):
        if intermediate_result.nit == 3:
            sys.stdout = second

    with contextlib.redirect_stdout(first):
        result = minimize(rosenbrock, X0, callback=switch, options={"disp": True})
    assert fd_output() == ""
    # One progress row for the start point and one per iteration; each is
    # written before the callback runs.
    rows = [[line.split() for line in part.getvalue().splitlines() if PROGRESS_ROW.match(line)]
            for part in (first, second)]
    assert [int(row[0]) for row in rows[0]] == [0, 1, 2, 3]
    assert [int(row[0]) for row in rows[1]] == list(range(4, result.nit + 1))
    assert int(rows[1][-1][3]) == result.nfev
    assert float(rows[1][-1][1]) == pytest.approx(result.fun, rel=1e-8)


def scipy_front_end(fun, x0, bounds, options):
    pytest.importorskip("scipy")
    from dezovuvavu import scipy_lbfgsb
    return scipy_lbfgsb(fun, x0, jac=True, bounds=bounds, gtol=1e-8, **options)


@pytest.mark.parametrize("solve", [
    pytest.param(lambda fun, x0, bounds, options: minimize(fun, x0, bounds=bounds, options=options), id="minimize"),
    pytest.param(scipy_front_end, id="scipy_lbfgsb"),
])
@pytest.mark.parametrize("options, ending", [
    pytest.param({}, "converged: the projected gradient is below its tolerance", id="converged"),
    pytest.param({"maxiter": 2}, "stopped: the iteration limit was reached", id="iteration-limit"),
])
def test_disp_shows_a_bounded_solve_in_the_callers_terms(fd_output, solve, options, ending):
    bounds = [(-2.0, 0.5)] * 4  # the solution sits on the upper bounds of x0 and x2
    quiet = solve(rosenbrock, X0, bounds, options)
    assert fd_output() == ""

    loud = solve(rosenbrock, X0, bounds, dict(options, disp=True))
    lines = fd_output().splitlines()
    assert lines[0].split() == ["iteration", "f", "|proj", "grad|", "evaluations"]
    # The start point, then one row per iteration, the last at the result;
    # between them only the line search's note on steps that end on a bound.
    table = lines[1:-2]
    assert {line for line in table if not PROGRESS_ROW.match(line)} <= {"STP = STPMAX"}
    rows = [line.split() for line in table if PROGRESS_ROW.match(line)]
    assert [int(row[0]) for row in rows] == list(range(loud.nit + 1))
    assert float(rows[-1][1]) == pytest.approx(loud.fun, rel=1e-8, abs=1e-300)
    projected_gradient = loud.x - np.clip(loud.x - loud.jac, -2.0, 0.5)
    assert float(rows[-1][2]) == pytest.approx(np.max(np.abs(projected_gradient)), rel=1e-4, abs=1e-300)
    assert int(rows[-1][3]) == loud.nfev
    # Then how it ended, in plain words, and the figures of the result.
    assert lines[-2] == ending
    assert re.fullmatch(rf"f = \S+, \|proj grad\| = \S+, iterations = {loud.nit}, evaluations = {loud.nfev}",
                        lines[-1])
    # Showing the solve changes nothing of it.
    assert (loud.nit, loud.nfev, loud.message) == (quiet.nit, quiet.nfev, quiet.message)
    np.testing.assert_array_equal(loud.x, quiet.x)


@pytest.mark.parametrize(
    "kwargs, status, message",
    [
        pytest.param(dict(fun=rosenbrock, x0=X0), 0, "converged: projected-gradient norm < gtol", id="gtol"),
        pytest.param(dict(fun=square, x0=[0.0, 0.0]), 0, "converged: projected-gradient norm < gtol at the start point",
                     id="gtol-at-start"),
        pytest.param(dict(fun=rosenbrock, x0=X0, options={"maxiter": 3}), 1, "stopped: iteration limit reached",
                     id="iteration-limit"),
        pytest.param(dict(fun=l1_norm, x0=[3.0, -2.0], options={"safeguards": False}), 1,
                     "stopped: line search failed (interval of uncertainty below xtol)", id="line-search-failed"),
        pytest.param(dict(fun=quadratic, x0=np.zeros(3), constraints=EQUALITY), 0,
                     "converged: constraint violation and complementarity within ctol", id="ctol"),
        pytest.param(dict(fun=quadratic, x0=np.zeros(3), constraints=EQUALITY, options={"maxiter": 1}), 1,
                     "stopped: outer iteration limit reached", id="outer-iteration-limit"),
    ],
)
def test_message_names_the_test_that_ended_the_solve(kwargs, status, message):
    result = minimize(**kwargs)
    assert (result.status, result.success, result.message) == (status, status == 0, message)
    assert result.summary["message"] == message


def test_summaries_agree_with_the_results():
    bounded = minimize(l1_norm, [3.0, -2.0], options={"safeguards": False})
    s = bounded.summary
    assert s["pg_norm"] == np.max(np.abs(bounded.jac))
    # Each refresh repeats an iteration; the evaluations of its failed search count in the summary only.
    assert (s["refreshes"], s["line_search_warnings"]) == (2, 3)
    assert s["evaluations"] == bounded.nfev + s["refreshes"]

    constrained = minimize(quadratic, np.zeros(3), constraints=EQUALITY, options={"ctol": 1e-9, "safeguards": False})
    s = constrained.summary
    assert (s["outer_iterations"], s["inner_iterations"]) == (constrained.nit, constrained.ninner)
    assert s["violation"] == pytest.approx(constrained.maxcv, rel=1e-12, abs=1e-300) and s["violation"] < 1e-9
    assert (s["inner_status"], s["inner_message"]) == (0, "converged: projected-gradient norm < gtol")
    assert s["penalty"] >= 1.0 and np.log2(s["penalty"]).is_integer()
