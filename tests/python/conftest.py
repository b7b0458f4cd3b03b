import numpy as np
import pytest

from dezovuvavu.pymivo import Mivo


@pytest.fixture
def mivo():
    """A solver with every trace off (the trace flags are process-wide)."""
    return Mivo()


def rosenbrock(x):
    """Value and gradient of the extended Rosenbrock function."""
    t1 = x[1::2] - x[0::2] ** 2
    t2 = 1.0 - x[0::2]
    g = np.empty_like(x)
    g[0::2] = -400.0 * x[0::2] * t1 - 2.0 * t2
    g[1::2] = 200.0 * t1
    return float(100.0 * t1 @ t1 + t2 @ t2), g
