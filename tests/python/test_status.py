"""Statuses and stop reasons as the enums dezovuvavu exports, checked against
the solvers' C++ enums; the front ends' stop messages; the defaults the front
ends read from the native module."""

import re
from pathlib import Path

import numpy as np
import pytest
from conftest import rosenbrock

from dezovuvavu import AskTell, Status, StopReason, _settings, _solvers, minimize, minimize_many, scipy_lbfgsb
from dezovuvavu._status import stop_message

ROOT = Path(__file__).resolve().parents[2]
X0 = np.array([-1.2, 1.0, -1.2, 1.0])


def cpp_enum(text, name):
    """{enumerator: value} of the C++ enum ``name``, with C++'s implicit numbering."""
    body = re.search(r"enum\s+(?:class\s+)?" + name + r"\s*\{(.*?)\};", text, re.S).group(1)
    entries, value = {}, -1
    for enumerator, number in re.findall(r"^\s*([A-Z_]+)\s*(?:=\s*(\d+))?\s*,?", body, re.M):
        value = int(number) if number else value + 1
        entries[enumerator] = value
    return entries


def cpp_stop_messages():
    """{StopReason name: message} of the reasons whose message is one literal."""
    text = (ROOT / "src" / "solveSummary.cpp").read_text()
    return dict(re.findall(r'case StopReason::([A-Z_]+):\s*return "([^"]*)";', text))


def test_the_enums_are_the_solvers_own():
    header = (ROOT / "include" / "dezovuvavu" / "solveSummary.hpp").read_text()
    assert {member.name: int(member) for member in StopReason} == cpp_enum(header, "StopReason")
    front_end_only = {"STOP_ITERATION": 99}
    assert {member.name: int(member) for member in Status} == dict(cpp_enum(header, "SolverStatus"), **front_end_only)


# How the solvers' messages spell the tolerance that each option sets.
SOLVER_SPELLING = {"gtol": "pgtol", "ctol": "constraintsTol", "ftol": "factr * machine epsilon"}


def test_stop_messages_name_options_and_otherwise_are_the_solvers():
    native = cpp_stop_messages()
    assert len(native) > 10, "the parse of solveSummary.cpp found too few messages"
    renamed = 0
    for name, message in native.items():
        ours = stop_message(StopReason[name], message)
        for option, spelling in SOLVER_SPELLING.items():
            assert spelling not in ours, (name, ours)
            if option in ours and ours != message:
                renamed += 1
                assert ours.replace(option, spelling) == message
        if not any(spelling in message for spelling in SOLVER_SPELLING.values()):
            assert ours == message
    assert renamed == 5  # the two of gtol, the one of ftol, the two of ctol


def stopped_by_callback(fg, x0, **kwargs):
    def callback(x):
        raise StopIteration

    return minimize(fg, x0, callback=callback, **kwargs)


def ask_tell(x0):
    solver = AskTell(x0)
    while not solver.done:
        x = solver.ask()
        solver.tell(*rosenbrock(x))
    return solver.result()


EQUALITY = {"fun": lambda x: np.array([x.sum()]), "jtvp": lambda x, v: np.full(x.size, v[0]), "lb": 1.0, "ub": 1.0}

# (front end, status, reason)
RESULTS = [
    pytest.param(lambda: minimize(rosenbrock, X0), 0, 7, id="solved"),
    pytest.param(lambda: minimize(rosenbrock, X0, options={"maxiter": 2}), 1, 9, id="iteration-limit"),
    pytest.param(lambda: minimize(lambda x: (-x[0], np.array([-1.0])), [0.0]), 2, 6, id="unbounded"),
    pytest.param(lambda: stopped_by_callback(rosenbrock, X0), 99, 10, id="callback-stop-iteration"),
    pytest.param(lambda: minimize(lambda x: (float(x @ x), 2 * x), X0, constraints=EQUALITY), 0, 11,
                 id="constrained"),
    pytest.param(lambda: ask_tell(X0), 0, None, id="ask-tell"),
    pytest.param(lambda: minimize_many(rosenbrock, np.tile(X0, (2, 1))).problem(1), 0, None, id="many-problem"),
]


@pytest.mark.parametrize("solve, status, reason", RESULTS)
def test_statuses_and_reasons_are_enum_members_equal_to_their_numbers(solve, status, reason):
    result = solve()
    assert type(result.status) is Status and result.status == status
    assert result.success == (result.status == Status.SOLVED)
    if reason is not None:
        assert type(result.summary["reason"]) is StopReason and result.summary["reason"] == reason
    if result.summary is not None and "inner_status" in result.summary:
        assert type(result.summary["inner_status"]) is Status
        assert type(result.summary["inner_reason"]) is StopReason


def test_minimize_many_keeps_statuses_as_an_integer_array_and_scipy_lbfgsb_as_ints():
    many = minimize_many(rosenbrock, np.tile(X0, (3, 1)), options={"maxiter": 2})
    assert many.status.dtype.kind == "i" and many.status.tolist() == [1, 1, 1]
    assert many.message == ["stopped: iteration limit reached"] * 3
    result = scipy_lbfgsb(lambda x: rosenbrock(x)[0], X0)
    assert type(result.status) is int and result.status == 0


def same_solve(a, b, arrays, numbers):
    assert [a[i] for i in numbers] == [b[i] for i in numbers]
    for i in arrays:
        np.testing.assert_array_equal(a[i], b[i])


def as_parameters(defaults):
    return {name: float(value) for name, value in defaults.items()}


def test_the_reported_native_defaults_change_nothing_when_passed():
    """Every default the native module reports, set explicitly, gives the
    solve that the solvers' own defaults give (the problems are chosen so
    that a wrong factr, penalty growth or switch would show)."""
    native = _solvers.defaults()
    lb, ub = np.full(4, -np.inf), np.full(4, np.inf)

    def bounded(**parameters):
        # gtol 0: the relative-reduction test ends the solve, so factr counts too
        return _solvers.solve_bounded(rosenbrock, X0.copy(), lb, ub, 0.0, 5, native["bounded"]["maxiter"], False,
                                      None, False, parameters=parameters)

    plain, explicit = bounded(), bounded(**as_parameters(native["bounded"]))
    assert plain[6]["reason"] == StopReason.RELATIVE_REDUCTION
    same_solve(plain, explicit, arrays=(0, 2), numbers=(1, 3, 4, 5))

    def constrained(**parameters):
        # a circle constraint that the first outer iterations violate: the penalty grows
        outer = native["constrained"]
        return _solvers.solve_general(rosenbrock, X0.copy(), lb, ub, np.zeros(1), lambda x: np.array([x @ x]),
                                      lambda x, v: 2 * x * v[0], np.array([0.25]), np.array([0.25]), 1e-8,
                                      outer["constraintstol"], 5, outer["maxiter"], False, None, False,
                                      parameters=parameters)

    plain = constrained()
    explicit = constrained(**as_parameters(native["constrained"]))
    assert plain[9]["penalty"] > 1.0
    same_solve(plain, explicit, arrays=(0, 1, 3), numbers=(2, 4, 5, 6, 7, 8))
    # The front ends' own penalty growth is not the solvers'.
    assert native["constrained"]["penaltygrowth"] != _settings.PENALTY_GROWTH


@pytest.mark.parametrize("option", ["gtol", "maxiter", "maxls"])
def test_the_front_ends_bounded_defaults_are_the_native_ones(option):
    native = _solvers.defaults()["bounded"][_settings.PARAMETER_OF_OPTION[option]]
    settings = _settings.settings_from(None, None, False)
    assert settings[option] == native and type(settings[option]) is type(native)
