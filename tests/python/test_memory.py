"""Memory: many solves of every kind leak neither references nor memory, and no
array handed to the caller outlives the memory behind it."""

import gc
import os
import sys
import tracemalloc

import numpy as np
import pytest

from dezovuvavu.pymivo import Mivo

# Large enough that a leaked array or solver workspace per solve shows in the
# memory counts: one vector is 32 kB, a solver's workspace about 1 MB.
N = 4000
M = 2
TARGET = np.linspace(-1.0, 1.0, N)
A = np.vstack([np.ones(N), np.linspace(0.0, 1.0, N)])


def fg(x):
    d = x - TARGET
    return float(d @ d), 2.0 * d


def c(x):
    return A @ x


def cjprod(x, v):
    return A.T @ v


# The same exception objects every time, so that their references are counted too.
FG_ERROR, C_ERROR, INTERRUPT = ZeroDivisionError("fg fails"), ValueError("c fails"), KeyboardInterrupt()


def failing_on_call(number, error, function=fg):
    calls = []

    def failing(*args):
        calls.append(None)
        if len(calls) == number:
            raise error.with_traceback(None)
        return function(*args)

    return failing


def fg_without_gradient(x):
    return fg(x)[0], None


def short_product(x, v):
    return cjprod(x, v)[:3]


def nesting_fg(x):
    """Starts a solve from inside fg, which is refused with RuntimeError."""
    Mivo().solve_unconstrained(fg, X0, LB, UB, 1e-8, 5, 5, False)
    return fg(x)


X0, LB, UB = np.zeros(N), np.full(N, -0.5), np.full(N, 0.5)
Y0, CL, CU = np.zeros(M), np.array([1.0, -np.inf]), np.array([1.0, 2.0])
FLOAT32 = np.zeros(N, dtype=np.float32)
SHORT = np.zeros(N - 1)
STRIDED = np.zeros(2 * N)[::2]
READ_ONLY = np.zeros(N)
READ_ONLY.flags.writeable = False


def bounded(solver, function=fg, **changes):
    args = dict(fg=function, x0=X0, lb=LB, ub=UB, tol=1e-8, num_corr=5, maxiter=30, verbose=False)
    args.update(changes)
    return solver.solve_unconstrained(**args)


def constrained(solver, function=fg, constraints=c, product=cjprod, **changes):
    args = dict(fg=function, x0=X0, lb=LB, ub=UB, y0=Y0, c=constraints, cjprod=product, cl=CL, cu=CU, tol=1e-8,
                constraintsTol=1e-6, num_corr=5, maxiter=5, verbose=False)
    args.update(changes)
    return solver.solve_constrained(**args)


ARGUMENT_ERRORS = [
    (TypeError, dict(lb=list(LB))),
    (TypeError, dict(tol="1e-8")),
    (TypeError, dict(maxiter=None)),
    (ValueError, dict(lb=FLOAT32)),
    (ValueError, dict(ub=SHORT)),
    (ValueError, dict(x0=STRIDED)),
    (ValueError, dict(x0=READ_ONLY)),
    (ValueError, dict(num_corr=0)),
    (OverflowError, dict(maxiter=2**31)),
    (AttributeError, dict(x0=None)),
    (IndexError, dict(ub=None)),
    (TypeError, dict(unknown=1)),
]


def one_round(solver):
    """Every kind of solve once: normal, failing and interrupted functions, argument errors."""
    bounded(solver)
    constrained(solver)
    bounded(solver, failing_on_call(3, FG_ERROR))
    bounded(solver, fg_without_gradient)
    bounded(solver, nesting_fg, maxiter=3)
    constrained(solver, constraints=failing_on_call(2, C_ERROR, c))
    constrained(solver, product=short_product)
    bounded(solver, failing_on_call(3, INTERRUPT))
    constrained(solver, failing_on_call(3, INTERRUPT))
    for error, changes in ARGUMENT_ERRORS:
        with pytest.raises(error):
            bounded(solver, **changes)
        with pytest.raises(error):
            constrained(solver, **changes)


def forget_the_last_failure():
    """The interpreter keeps the last printed exception, and with it frames and their locals."""
    for name in ("last_type", "last_value", "last_traceback", "last_exc"):
        if hasattr(sys, name):
            delattr(sys, name)
    gc.collect()


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_repeated_solves_leak_neither_references_nor_memory(monkeypatch, capfd):
    monkeypatch.setattr(sys, "unraisablehook", lambda report: None)
    solver = Mivo()
    watched = [solver, Mivo, fg, c, cjprod, fg_without_gradient, short_product, nesting_fg,
               FG_ERROR, C_ERROR, INTERRUPT, X0, LB, UB, Y0, CL, CU, FLOAT32, SHORT, STRIDED, READ_ONLY]

    def references():
        forget_the_last_failure()
        return [sys.getrefcount(item) for item in watched]

    for _ in range(5):
        one_round(solver)
    before = references()
    one_round(solver)
    assert references() == before

    for _ in range(20):
        one_round(solver)
    capfd.readouterr()
    forget_the_last_failure()
    resident = resident_bytes()
    tracemalloc.start()
    try:
        traced = tracemalloc.get_traced_memory()[0]
        for _ in range(100):
            one_round(solver)
            capfd.readouterr()
        forget_the_last_failure()
        traced_growth = tracemalloc.get_traced_memory()[0] - traced
    finally:
        tracemalloc.stop()
    resident_growth = resident_bytes() - resident
    # 100 rounds of 33 calls, 9 of which run the solver: one leaked Python
    # vector per round would be 3.2 MB, one leaked native vector per solve 29 MB.
    assert traced_growth < 512 * 1024, traced_growth
    assert resident_growth < 16 * 1024 * 1024, resident_growth
    assert references() == before


def test_a_view_kept_by_a_traceback_keeps_its_memory(monkeypatch):
    """The point view that fg receives lives in the solver's memory. An exception
    raised in fg keeps fg's frame, and so the view, in its traceback, which the
    bridge stores as sys.last_traceback and hands to sys.unraisablehook: once the
    solve has returned and freed that memory, the view must own what it shows."""
    monkeypatch.setattr(sys, "unraisablehook", lambda report: None)

    def fg(x):
        raise ValueError("no value at this point")

    Mivo().solve_unconstrained(fg, np.full(64, 3.0), np.full(64, -10.0), np.full(64, 10.0), 1e-8, 5, 10, False)
    traceback = sys.last_traceback
    while traceback.tb_next is not None:
        traceback = traceback.tb_next
    x = traceback.tb_frame.f_locals["x"]
    forget_the_last_failure()
    # Checked before anything reads it (a failing assert would print x): the
    # values of a bare view would come from freed memory.
    owned = bool(x.flags.owndata or x.base is not None)
    assert owned, "a bare view of freed solver memory"
    assert x.tolist() == [3.0] * 64
