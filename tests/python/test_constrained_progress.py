"""minimize with constraints and disp prints the outer loop's progress: a
header, one row per outer iteration and a summary of the solve; without disp
nothing."""

import re

import numpy as np

from dezovuvavu import _settings, minimize

HEADER = "outer               f  violation   penalty  inner  evals\n"
# outer iteration, f, violation, penalty, inner iterations, inner evaluations
ROW = re.compile(r"^ *(\d+) +-?\d\.\d{8}e[+-]\d\d +\d\.\d{3}e[+-]\d\d +\d\.\d{2}e[+-]\d\d +\d+ +\d+$")
SUMMARY = re.compile(r"    f +\S+\n    constraint violation +\S+\n    complementarity +\S+\n"
                     r"    stationarity +\S+\n    evaluations +\d+ \(outer iterations (\d+), inner iterations \d+\)\n")


def hs71(x):
    return (float(x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]),
            np.array([x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1, x[0] * (x[0] + x[1] + x[2])]))


HS71_CONSTRAINTS = {"fun": lambda x: np.array([np.prod(x), x @ x]),
                    "jtvp": lambda x, v: v[0] * np.prod(x) / x + 2.0 * v[1] * x,
                    "lb": [25.0, 40.0], "ub": [np.inf, 40.0]}


def test_constrained_disp_prints_a_row_per_outer_iteration_and_a_summary(capfd):
    solve = dict(fun=hs71, x0=[1.0, 5.0, 5.0, 1.0], jac=True, bounds=[(1.0, 5.0)] * 4, constraints=HS71_CONSTRAINTS)
    quiet = minimize(**solve)
    assert capfd.readouterr() == ("", "")

    loud = minimize(**solve, options={"disp": True})
    out = capfd.readouterr().out
    assert loud.success and loud.nit == quiet.nit
    np.testing.assert_array_equal(loud.x, quiet.x)
    assert out.count(HEADER) == 1
    lines = out.splitlines(keepends=True)
    rows = [i for i, line in enumerate(lines) if ROW.match(line)]
    assert [int(ROW.match(lines[i]).group(1)) for i in rows] == list(range(loud.nit + 1))
    # The stop message and the summary close the output.
    assert lines[rows[-1] + 1].startswith("converged: ")
    summary = SUMMARY.fullmatch("".join(lines[rows[-1] + 2:]))
    assert summary is not None, out
    assert int(summary.group(1)) == loud.nit
    # Its f is the scaled problem's, and the output says so before the table;
    # the inner solves' tables and the outer loop's diagnostics stay out.
    assert lines[0].startswith("solved as scaled at x0: f times ")
    assert "problem solved with" not in out and "\niteration " not in out


def test_iprint_above_1_adds_the_inner_solves_and_the_outer_diagnostics(capfd):
    solve = dict(fun=hs71, x0=[1.0, 5.0, 5.0, 1.0], jac=True, bounds=[(1.0, 5.0)] * 4, constraints=HS71_CONSTRAINTS)
    one = minimize(**solve, options={"iprint": 1})
    table = capfd.readouterr().out
    two = minimize(**solve, options={"iprint": 2})
    detailed = capfd.readouterr().out
    np.testing.assert_array_equal(one.x, two.x)
    assert "problem solved with" not in table
    assert detailed.count("problem solved with") == two.nit + 1 and detailed.count(HEADER) == 1


def test_each_inner_solve_starts_from_the_evaluation_where_the_last_one_ended(monkeypatch):
    # minimize reuses f and its gradient at the point where an inner solve
    # ended for the next inner solve and for f at the end: the same iterates
    # as evaluating again, one call of fun fewer per inner solve, and nfev
    # counts the calls made (all of them here, the final f among them; it is
    # the one call the plain count leaves out).
    def solve():
        calls = []

        def counted(x):
            calls.append(np.array(x))
            return hs71(x)
        result = minimize(counted, [1.0, 5.0, 5.0, 1.0], jac=True, bounds=[(1.0, 5.0)] * 4,
                          constraints=HS71_CONSTRAINTS)
        return result, len(calls)

    reused, reused_calls = solve()
    monkeypatch.setitem(_settings.CONSTRAINED_SAFEGUARDS, "reuseevaluations", 0.0)
    again, again_calls = solve()
    assert reused.success and again.success
    np.testing.assert_array_equal(reused.x, again.x)
    assert reused.nit == again.nit and reused.ninner == again.ninner
    assert (reused.nfev, again.nfev) == (reused_calls, again_calls - 1)
    assert again_calls - reused_calls == reused.nit + 1


def test_the_penalty_stops_growing_once_violation_and_complementarity_settle(monkeypatch):
    # Measuring the penalty's progress by violation and complementarity
    # together, and raising no penalty after an inner solve that stopped on the
    # relative reduction of f, reach the same optimum of HS71 through minimize
    # as its defaults, at a penalty a hundred times lower.
    def solve():
        return minimize(hs71, [1.0, 5.0, 5.0, 1.0], jac=True, bounds=[(1.0, 5.0)] * 4,
                        constraints=HS71_CONSTRAINTS, tol=1e-10)

    plain = solve()
    for name, value in (("complementarityprogress", 1.0), ("convergedraise", 1.0), ("innertolfactor", 0.3)):
        monkeypatch.setitem(_settings.CONSTRAINED_SAFEGUARDS, name, value)
    refined = solve()
    assert refined.success and plain.success
    np.testing.assert_allclose(refined.x, plain.x, rtol=1e-6)
    assert refined.summary["penalty"] * 100 <= plain.summary["penalty"]


def hs40(x):
    return -float(np.prod(x)), -np.array([x[1] * x[2] * x[3], x[0] * x[2] * x[3], x[0] * x[1] * x[3], x[0] * x[1] * x[2]])


HS40_CONSTRAINTS = {"fun": lambda x: np.array([x[0] ** 3 + x[1] ** 2, x[0] ** 2 * x[3] - x[2], x[3] ** 2 - x[1]]),
                    "jtvp": lambda x, v: np.array([3 * x[0] ** 2 * v[0] + 2 * x[0] * x[3] * v[1],
                                                   2 * x[1] * v[0] - v[2], -v[1], x[0] ** 2 * v[1] + 2 * x[3] * v[2]]),
                    "lb": [1.0, 0.0, 0.0], "ub": [1.0, 0.0, 0.0]}


def test_inner_solves_that_diverge_are_stopped_early(monkeypatch):
    # HS40's quartic objective makes the augmented Lagrangian of a small
    # penalty unbounded below: its inner solves ran for hundreds of iterations
    # to f = -1e101 before the penalty was raised. Stopped once the violation
    # has grown a hundredfold past 100, the solve reaches the same optimum
    # through the same restarts in a fraction of the evaluations.
    def solve():
        return minimize(hs40, [0.8] * 4, jac=True, constraints=HS40_CONSTRAINTS)

    stopped = solve()
    monkeypatch.setitem(_settings.CONSTRAINED_SAFEGUARDS, "stopdiverging", 0.0)
    unbounded = solve()
    for result in (stopped, unbounded):
        assert result.success and result.status == 0
        assert abs(result.fun + 0.25) < 1e-7
    np.testing.assert_allclose(stopped.x, unbounded.x, atol=1e-6)
    assert 5 * stopped.nfev < unbounded.nfev
