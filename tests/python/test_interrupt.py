"""Ctrl-C (and other ways out) while the caller's functions run."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from conftest import rosenbrock
HERE = os.path.dirname(os.path.abspath(__file__))
INTERRUPT_LINE = "User pressed CTRL-C."

# Extended Rosenbrock in 10 variables, bounded, and with the constraints
# sum(x) <= 8 and |x|^2 >= 5: some 50 to 75 calls of each function.
PROBLEM = r"""
import sys, time
import numpy as np
from conftest import rosenbrock
from dezovuvavu.pymivo import Mivo

n = 10
x0, lb, ub = np.tile([-1.2, 1.0], 5), np.full(n, -5.0), np.full(n, 5.0)


def constraint_values(x):
    return np.array([x.sum(), x @ x])


def constraint_product(x, v):
    return v[0] + 2.0 * v[1] * x


def solve(fg=rosenbrock, c=None, cjprod=None):
    if c is None and cjprod is None:
        return Mivo().solve_unconstrained(fg, x0, lb, ub, 1e-8, 5, 1000, False)
    return Mivo().solve_constrained(
        fg, x0, lb, ub, np.zeros(2), c or constraint_values, cjprod or constraint_product,
        np.array([-np.inf, 5.0]), np.array([8.0, np.inf]), 1e-8, 1e-8, 5, 100, False)
"""

CHILD = PROBLEM + r"""
which = sys.argv[1]
original = {"fg": rosenbrock, "c": constraint_values, "cjprod": constraint_product}[which]
announced = False


def slow(*args):
    global announced
    if not announced:
        print("inside", which, flush=True)
        announced = True
    time.sleep(0.05)
    return original(*args)


first = solve(**{which: slow})
print("interrupted solve: status", first[-4 if len(first) == 9 else -3], flush=True)
second = solve(**{which: original})
print("next solve: status", second[-4 if len(second) == 9 else -3], flush=True)
"""


# A child started where Ctrl-C is ignored (a test run in the background of a
# shell without job control) inherits that, and Python then installs no
# handler of its own: the child asks for the handler a terminal would give it.
CTRL_C_AS_AT_A_TERMINAL = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"


def run_child(script, *args):
    return subprocess.Popen(
        [sys.executable, "-c", CTRL_C_AS_AT_A_TERMINAL + script, *args],
        cwd=HERE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def interrupt_child(child, ready_line, delay, timeout):
    """Waits for the child to print ready_line, sends it SIGINT after delay
    seconds, and returns the child with what it printed (a watchdog kills a
    child that hangs)."""
    watchdog = threading.Timer(timeout, child.kill)
    watchdog.start()
    try:
        assert child.stdout.readline() == ready_line, child.stderr.read()
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
    finally:
        watchdog.cancel()
        child.kill()
    return child, out, err


@pytest.mark.parametrize("which", ["fg", "c", "cjprod"])
def test_ctrl_c_stops_the_solve_which_returns_normally(which):
    child, out, err = interrupt_child(run_child(CHILD, which), f"inside {which}\n", delay=0.5, timeout=60)
    # The solver may warn about the values it got after the interrupt (an
    # interrupted evaluation leaves its outputs as they were); nothing else.
    lines = out.splitlines()
    assert child.returncode == 0, err
    assert lines.count(INTERRUPT_LINE) == 1 and "Traceback" not in out + err
    assert lines[-2:] == ["interrupted solve: status 6", "next solve: status 0"]


# A large bounded problem with a cheap vectorised fg: nine tenths of the time
# goes to the solver's own passes over the 2e6 variables (some 0.3 s between
# two evaluations), so a signal sent right after an evaluation returns arrives
# while native code runs and takes effect at the next call of fg.
NATIVE_CHILD = PROBLEM + r"""
n = 2_000_000
weights, target = np.linspace(1.0, 100.0, n), np.linspace(-2.0, 2.0, n)
calls = 0


def fg(x):
    global calls
    calls += 1
    d = x - target
    wd = weights * d
    if calls == 3:
        print("returning from evaluation 3", flush=True)
    return float(d @ wd), 2.0 * wd


x, f, g, status, iterations, evaluations = Mivo().solve_unconstrained(
    fg, np.zeros(n), np.full(n, -1.0), np.full(n, 1.0), 0.0, 5, 100000, False)
print("interrupted solve: status", status, "evaluations", evaluations, "finite", np.isfinite(x).all(),
      "feasible", bool(np.all(np.abs(x) <= 1.0)), flush=True)
print("next solve: status", solve()[3], flush=True)
"""


def test_ctrl_c_while_native_code_runs_stops_at_the_next_evaluation():
    child, out, err = interrupt_child(run_child(NATIVE_CHILD), "returning from evaluation 3\n", delay=0, timeout=120)
    lines = out.splitlines()
    assert child.returncode == 0, err
    assert lines.count(INTERRUPT_LINE) == 1 and "Traceback" not in out + err
    status_line = lines[-2].split()
    assert status_line[:4] == ["interrupted", "solve:", "status", "6"], out
    # Stopped within the iteration under way, long before the solve would end,
    # at a feasible point with finite values.
    assert int(status_line[5]) <= 3 + 20
    assert status_line[6:] == ["finite", "True", "feasible", "True"]
    assert lines[-1] == "next solve: status 0"


def test_system_exit_in_fg_ends_the_process():
    script = PROBLEM + r"""
def fg(x):
    raise SystemExit(3)

solve(fg)
print("solve returned", flush=True)
"""
    child = run_child(script)
    out, err = child.communicate(timeout=60)
    assert (child.returncode, out, err) == (3, "", "")


# In process, an interrupt raised by the caller's function itself takes the same path.
problem = {}
exec(PROBLEM, problem)
ORIGINAL = {"fg": rosenbrock, "c": problem["constraint_values"], "cjprod": problem["constraint_product"]}


def status(result):
    return result[-4 if len(result) == 9 else -3]


class Interrupt(KeyboardInterrupt):
    pass


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, Interrupt])
@pytest.mark.parametrize("which", ["fg", "c", "cjprod"])
def test_keyboard_interrupt_from_a_function_sets_the_stop_flag(monkeypatch, capfd, which, interrupt):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    calls = []

    def interrupting(*args):
        calls.append(None)
        if len(calls) == 3:
            raise interrupt()
        return ORIGINAL[which](*args)

    try:
        raise LookupError("handled by the caller")
    except LookupError as handled:
        stopped = problem["solve"](**{which: interrupting})
        assert sys.exc_info()[1] is handled
    out, err = capfd.readouterr()
    assert (out, err, reports) == (INTERRUPT_LINE + "\n", "", [])
    assert status(stopped) == 6
    # no NaN reaches the solver: it stops at the next iteration with finite values
    assert np.all(np.isfinite(stopped[0])) and np.isfinite(stopped[1 if len(stopped) == 6 else 2])
    # the next solve starts with the flag cleared
    assert status(problem["solve"](**{which: ORIGINAL[which]})) == 0


# Ctrl-C ends a solve with status 6 wherever it lands, also where the solver stops
# for another reason before its next per-iteration callback.


@pytest.mark.parametrize("constrained", [False, True], ids=["bounded", "constrained"])
def test_keyboard_interrupt_in_the_first_evaluation_stops_with_status_6(monkeypatch, capfd, constrained):
    monkeypatch.setattr(sys, "unraisablehook", lambda report: None)

    def fg(x):
        raise KeyboardInterrupt

    result = problem["solve"](fg, c=problem["constraint_values"] if constrained else None)
    assert INTERRUPT_LINE in capfd.readouterr().out
    assert status(result) == 6


@pytest.mark.parametrize(
    "which, constrained, first",
    [
        pytest.param("fg", False, 2, id="fg-bounded"),
        pytest.param("fg", True, 2, id="fg-constrained"),
        pytest.param("c", True, 10, id="c"),
        pytest.param("cjprod", True, 20, id="cjprod"),
    ],
)
def test_interrupts_held_from_one_call_on_stop_with_status_6(monkeypatch, which, constrained, first):
    """Ctrl-C held down (or pressed again and again): every call from `first` on is interrupted."""
    monkeypatch.setattr(sys, "unraisablehook", lambda report: None)
    calls = []

    def interrupted(*args):
        calls.append(None)
        if len(calls) >= first:
            raise KeyboardInterrupt
        return ORIGINAL[which](*args)

    functions = {which: interrupted}
    if constrained and which == "fg":
        functions["c"] = ORIGINAL["c"]
    assert status(problem["solve"](**functions)) == 6


# minimize, its constrained form, scipy_lbfgsb, minimize_many and AskTell: Ctrl-C
# raises KeyboardInterrupt to the caller, so a script that runs one solve after
# another stops at the first press, and nothing is printed.
FRONT_ENDS = r"""
import sys, time
import numpy as np
from conftest import rosenbrock
from dezovuvavu import AskTell, minimize, minimize_many, scipy_lbfgsb

x0 = np.tile([-1.2, 1.0], 5)
sum_at_most_8 = {"type": "ineq", "fun": lambda x: np.array([8.0 - x.sum()]), "jac": lambda x: -np.ones((1, x.size))}


def ask_tell(fg, x0):
    solver = AskTell(x0)
    while not solver.done:
        x = solver.ask()
        solver.tell(*fg(x))
    return solver.result()


SOLVES = {
    "minimize": lambda fg, x0: minimize(fg, x0),
    "minimize-constrained": lambda fg, x0: minimize(fg, x0, constraints=sum_at_most_8),
    "scipy_lbfgsb": lambda fg, x0: scipy_lbfgsb(fg, x0, jac=True),
    "minimize_many": lambda fg, x0: minimize_many(fg, x0[None, :]),
    "AskTell": ask_tell,
}
solve = SOLVES[sys.argv[1]]
"""

LOOP_CHILD = FRONT_ENDS + r"""
announced = False


def slow(x):
    global announced
    if not announced:
        print("inside", flush=True)
        announced = True
    time.sleep(0.05)
    return rosenbrock(x)


for _ in range(3):
    solve(slow, x0)
    print("solve returned", flush=True)
"""


@pytest.mark.parametrize("front_end", ["minimize", "minimize-constrained", "scipy_lbfgsb", "minimize_many", "AskTell"])
def test_ctrl_c_raises_keyboard_interrupt_and_ends_a_loop_of_solves(front_end):
    child, out, err = interrupt_child(run_child(LOOP_CHILD, front_end), "inside\n", delay=0.5, timeout=60)
    assert child.returncode not in (0, None) and err.rstrip().endswith("KeyboardInterrupt"), err
    assert out == "" and "CTRL-C" not in err


# As NATIVE_CHILD: a signal that arrives while the native solver works takes
# effect at the next call into Python, and no evaluation follows.
NATIVE_FRONT_END_CHILD = FRONT_ENDS + r"""
n = 2_000_000
weights, target = np.linspace(1.0, 100.0, n), np.linspace(-2.0, 2.0, n)
calls = 0


def fg(x):
    global calls
    calls += 1
    d = x - target
    wd = weights * d
    if calls == 3:
        print("returning from evaluation 3", flush=True)
    return float(d @ wd), 2.0 * wd


try:
    solve(fg, np.zeros(n))
    print("the solve returned", flush=True)
except KeyboardInterrupt:
    print("interrupted after evaluation", calls, flush=True)
"""


@pytest.mark.parametrize("front_end", ["minimize", "minimize_many"])
def test_ctrl_c_while_native_code_runs_raises_at_the_next_call_into_python(front_end):
    child, out, err = interrupt_child(run_child(NATIVE_FRONT_END_CHILD, front_end), "returning from evaluation 3\n",
                                      delay=0, timeout=120)
    assert (child.returncode, out, err) == (0, "interrupted after evaluation 3\n", "")
