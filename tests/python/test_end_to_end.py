"""Problems solved through Python give exactly what the C++ API gives."""

import os
import subprocess

import numpy as np
import pytest

from conftest import rosenbrock


@pytest.fixture(scope="module")
def reference():
    """Status, counters and point of the same solves through the C++ API."""
    program = os.environ.get("MIVO_REFERENCE_SOLVES")
    if not program:
        pytest.fail("MIVO_REFERENCE_SOLVES must name the referenceSolves program (make test sets it)")
    out = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    return {line.split()[0]: line.split()[1:] for line in out.splitlines()}


def test_bounded_rosenbrock_matches_native(mivo, reference):
    status, iterations, evaluations, f, *x = reference["rosenbrock"]
    x0 = np.tile([-1.2, 1.0], 5)
    lb = np.full(10, -2.0)
    ub = np.tile([0.5, 2.0], 5)
    result = mivo.solve_unconstrained(rosenbrock, x0, lb, ub, 1e-8, 10, 1000, False)
    assert result[3:] == (int(status), int(iterations), int(evaluations))
    assert result[1] == float(f)
    np.testing.assert_array_equal(result[0], np.array(x, dtype=float))
    assert result[3] == 0 and np.max(np.abs(result[2])) < 1e-8


def hs71_functions():
    def fg(x):
        f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]
        g = np.array([x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1, x[0] * (x[0] + x[1] + x[2])])
        return f, g

    def c(x):
        return np.array([x[0] * x[1] * x[2] * x[3], x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3]])

    def cjprod(x, v):
        return np.array(
            [
                v[0] * x[1] * x[2] * x[3] + v[1] * 2 * x[0],
                v[0] * x[0] * x[2] * x[3] + v[1] * 2 * x[1],
                v[0] * x[0] * x[1] * x[3] + v[1] * 2 * x[2],
                v[0] * x[0] * x[1] * x[2] + v[1] * 2 * x[3],
            ]
        )

    return fg, c, cjprod


def test_hs71_matches_native_and_the_published_optimum(mivo, reference):
    status, outer, evaluations, inner, f, *x = reference["hs71"]
    fg, c, cjprod = hs71_functions()
    result = mivo.solve_constrained(
        fg,
        np.array([1.0, 5.0, 5.0, 1.0]),
        np.full(4, 1.0),
        np.full(4, 5.0),
        np.zeros(2),
        c,
        cjprod,
        np.array([25.0, 40.0]),
        np.array([np.inf, 40.0]),
        1e-10,
        1e-9,
        10,
        50,
        False,
    )
    x_out, y, f_out, g, slack, *counts = result
    assert counts == [int(status), int(outer), int(evaluations), int(inner)]
    assert f_out == float(f)
    np.testing.assert_array_equal(x_out, np.array(x, dtype=float))
    assert abs(f_out - 17.0140173) < 1e-6 * 17.0140173
    values = c(x_out)
    assert max(25.0 - values[0], abs(values[1] - 40.0), 0.0) < 1e-6
