"""Native objects used from several threads at once.

The native solvers give up the interpreter lock while they work, so another
thread can call into the same object meanwhile. Each case runs in a child
process, so that a crash fails its row instead of ending the test run; `make
test` runs this file once more with the module built under AddressSanitizer.
"""

import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))

COMMON = r"""
import threading
import numpy as np
from dezovuvavu import AskTell, _solvers
from dezovuvavu.pymivo import Mivo

# A separable quadratic: small enough for many rounds, large enough that each
# native step gives the other thread time to come in.
n = 2_000
weights = np.linspace(1.0, 1e3, n)


def fg(x):
    return float(0.5 * weights @ (x * x)), weights * x


def rows(X):
    return 0.5 * (X * X) @ weights, X * weights


def batch(K=8):
    return _solvers.Batch(np.ones((K, n)), np.full((K, n), -2.0), np.full((K, n), 2.0), 1e-8, 5, 100.0)


def run_together(*targets):
    # Two or three threads that start at once; any exception of theirs ends the child.
    start = threading.Barrier(len(targets))
    failures = []

    def run(target):
        start.wait()
        try:
            target()
        except BaseException as error:
            failures.append(error)

    threads = [threading.Thread(target=run, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise failures[0]


refusals = []


def refused(call, *allowed):
    # Runs call(); a RuntimeError (or another allowed error) whose message
    # says why is a refusal, anything else fails the child.
    try:
        return call()
    except (RuntimeError,) + tuple(allowed) as error:
        message = str(error)
        assert any(reason in message for reason in REASONS), message
        refusals.append(message)
        return None


REASONS = ("in use by another", "without requests()", "without a matching ask()", "initialised already",
           "set up already", "the solve has ended", "expected F of shape")
"""

CASES = {
    # One AskTell driven by two threads, five times over.
    "ask-tell-from-two-threads": r"""
for _ in range(5):
    solver = AskTell(np.ones(n), bounds=(-2.0, 2.0), options={"maxiter": 100})


    def drive():
        while not refused(lambda: solver.done):
            x = refused(solver.ask)
            if x is not None:
                refused(lambda: solver.tell(*fg(x)))


    run_together(drive, drive)
    result = solver.result()
    assert np.isfinite(result.x).all() and result.nit > 0
""",
    # Two threads alternating requests() and tell() on one Batch.
    "batch-told-from-two-threads": r"""
b = batch()


def drive():
    while not refused(lambda: b.done):
        asked = refused(b.requests)
        if asked is not None:
            refused(lambda: b.tell(*rows(asked[1])), ValueError)


run_together(drive, drive)
assert np.isfinite(b.result()["x"]).all()
""",
    # __init__, result() and requests() again and again while another thread
    # solves: every __init__ is refused, and the solve ends as it does alone.
    "batch-reinitialised-while-told": r"""
fresh = np.zeros((3, n)), np.full((3, n), -1.0), np.full((3, n), 1.0), 1e-8, 5, 100.0
finished = []


def drive():
    while not refused(lambda: b.done):
        asked = refused(b.requests)
        if asked is not None:
            refused(lambda: b.tell(*rows(asked[1])))
    finished.append(True)


def meddle():
    while not finished:
        refused(lambda: b.__init__(*fresh))
        refused(b.result)
        refused(b.requests)


b = batch()
run_together(drive, meddle)
together = b.result()
assert any("initialised already" in r for r in refusals), refusals
b = batch()
drive()
alone = b.result()
for key in ("x", "fun", "nit", "nfev", "status"):
    assert np.array_equal(together[key], alone[key]), key
""",
    # Two solves at once on one Mivo object (the state of a solve is its
    # thread's), while a third thread sets the trace flags again and again.
    "mivo-solves-in-two-threads": r"""
mivo = Mivo()
x0, lb, ub = np.ones(n), np.full(n, -2.0), np.full(n, 2.0)
results = {}
running = [True]


def solve(name):
    results[name] = mivo.solve_unconstrained(fg, x0, lb, ub, 1e-8, 5, 30, False)


def reinitialise():
    while running[0]:
        mivo.__init__(debug_fg=False)


trace = threading.Thread(target=reinitialise)
trace.start()
try:
    run_together(lambda: solve("a"), lambda: solve("b"))
finally:
    running[0] = False
    trace.join()
alone = mivo.solve_unconstrained(fg, x0, lb, ub, 1e-8, 5, 30, False)
for name in "ab":
    np.testing.assert_equal(results[name], alone)
""",
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_concurrent_calls_are_refused_or_served_without_a_crash(case):
    child = subprocess.run([sys.executable, "-c", COMMON + CASES[case] + "\nprint('ok')\n"], cwd=HERE,
                           capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    assert (child.returncode, child.stdout) == (0, "ok\n"), child.stderr[-3000:]
