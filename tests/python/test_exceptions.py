"""Exceptions from the caller's code leave every front end unchanged.

Whatever the caller's fun, jac, constraint or callback raises (BaseException
subclasses included) ends the solve: the same exception object reaches the
caller, no result comes back, nothing is printed or reported, and none of the
caller's functions is called again.
"""

import asyncio
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from conftest import rosenbrock
from dezovuvavu import ChunkError, minimize, minimize_many, scipy_lbfgsb

X0 = np.array([-1.2, 1.0, -1.2, 1.0])


class Custom(BaseException):
    pass


KINDS = [ValueError, KeyboardInterrupt, SystemExit, GeneratorExit, asyncio.CancelledError, Custom]


def value(x):
    return rosenbrock(x)[0]


def gradient(x):
    return rosenbrock(x)[1]


def rosenbrock_rows(X, index):
    values, gradients = zip(*(rosenbrock(x) for x in X))
    return np.array(values), np.array(gradients)


def ignore(*args, **kwargs):
    pass


def on_sum(function):
    """sum(x) = 2 with fun or jac replaced."""
    constraint = {"type": "eq", "fun": lambda x: np.array([x.sum() - 2.0]), "jac": lambda x: np.ones((1, x.size))}
    constraint.update(function)
    return constraint


def in_thread_pool(function, *args, **kwargs):
    with ThreadPoolExecutor(1) as pool:
        return pool.submit(function, *args, **kwargs).result()


# Each entry calls one front end with failing(function, k) in one place: the
# function that raises on its k-th call.
ENTRIES = {
    "minimize fun": lambda failing: minimize(failing(rosenbrock, 3), X0),
    "minimize jac": lambda failing: minimize(value, X0, jac=failing(gradient, 3)),
    "minimize finite differences": lambda failing: minimize(failing(value, 7), X0, jac=None),
    "minimize callback": lambda failing: minimize(rosenbrock, X0, callback=failing(ignore, 2)),
    "minimize constraint fun": lambda failing: minimize(rosenbrock, X0,
                                                        constraints=on_sum({"fun": failing(lambda x: x[:1] - 2, 3)})),
    "minimize constraint jac": lambda failing: minimize(rosenbrock, X0, constraints=on_sum(
        {"jac": failing(lambda x: np.ones((1, x.size)), 2)})),
    "minimize constrained callback": lambda failing: minimize(rosenbrock, X0, constraints=on_sum({}),
                                                              callback=failing(ignore, 2)),
    "minimize in a thread pool": lambda failing: in_thread_pool(minimize, failing(rosenbrock, 3), X0),
    "scipy_lbfgsb fun": lambda failing: scipy_lbfgsb(failing(rosenbrock, 3), X0, jac=True),
    "scipy_lbfgsb callback": lambda failing: scipy_lbfgsb(rosenbrock, X0, jac=True, callback=failing(ignore, 2)),
    "minimize_many fun": lambda failing: minimize_many(failing(rosenbrock, 5), np.tile(X0, (3, 1))),
    "minimize_many vectorized": lambda failing: minimize_many(failing(rosenbrock_rows, 2), np.tile(X0, (3, 1)),
                                                              vectorized=True),
    # one chunk: the solves of other chunks would go on calling fun
    "minimize_many through a thread pool": lambda failing: in_thread_pool(
        minimize_many, failing(rosenbrock_rows, 2), X0[None, :], vectorized=True, executor=ThreadPoolExecutor(1)),
}


@pytest.mark.parametrize("kind", KINDS, ids=lambda kind: kind.__name__)
@pytest.mark.parametrize("entry", ENTRIES)
def test_an_exception_from_the_callers_code_propagates_unchanged(monkeypatch, capfd, entry, kind):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    raised = kind("from the caller's code")
    calls = []

    def failing(function, k):
        def wrapped(*args, **kwargs):
            calls.append(None)
            if len(calls) == k:
                raise raised
            return function(*args, **kwargs)

        failing.k = k
        return wrapped

    # An executor wraps an ordinary exception in ChunkError; the others pass unchanged.
    wrapped_in_chunk_error = entry.endswith("through a thread pool") and issubclass(kind, Exception)
    with pytest.raises(ChunkError if wrapped_in_chunk_error else kind) as caught:
        ENTRIES[entry](failing)
    assert (caught.value.__cause__ if wrapped_in_chunk_error else caught.value) is raised
    assert len(calls) == failing.k, "a function was called again after the exception"
    assert capfd.readouterr() == ("", "") and reports == []
