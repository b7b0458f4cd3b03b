"""Observing the process-wide trace flags of the Python binding."""

import numpy as np
import pytest

from conftest import rosenbrock
from dezovuvavu.pymivo import Mivo

FG_TRACE = "callback_fg(*x,&f,*g)"


def fg_trace_printed(solver, capfd):
    """Run one short solve and tell whether the objective calls were traced."""
    capfd.readouterr()
    solver.solve_unconstrained(rosenbrock, np.array([-1.2, 1.0]), np.full(2, -2.0), np.full(2, 2.0), 0.0, 3, 1, False)
    return FG_TRACE in capfd.readouterr().out


@pytest.fixture
def traces_restored():
    """Switch every trace off again after a test that turned some on."""
    yield
    Mivo()
