"""Fuzzing the solve methods: odd arguments and misbehaving functions.

Whatever the arguments and whatever fg, c and cjprod do, a solve returns a
well-formed result tuple with a valid status or raises a clean exception of the
kind the argument rules give, leaves the caller's arrays as they were, reports
only the functions' own failures, and gives the same answer when repeated.
"""

import array
import contextlib
import io
import math
import sys

import numpy as np
import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from dezovuvavu.pymivo import Mivo

# Fixed examples for CI (derandomize), no example database, no time limit per
# example; the two fuzz tests together take under a minute.
FUZZ = settings(
    max_examples=3000,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

STATUSES = range(7)
SOLVED, SUBOPTIMAL, INFEASIBLE = 0, 1, 3
# After this many calls of fg, c and cjprod together every call raises
# KeyboardInterrupt, so that every solve ends soon (test_interrupt.py checks the
# status a stop request gives).
BUDGET = 40

NUMBERS = st.one_of(
    st.sampled_from([0.0, -0.0, 1.0, -1.0, 2.5, -3.0, 1e-300, 5e-324, 1e300, -1e300, 1e308, -1e308,
                     math.inf, -math.inf, math.nan]),
    st.floats(-10.0, 10.0),
)
FINITE = st.floats(-5.0, 5.0)


# -- input arrays ---------------------------------------------------------------
#
# Each drawn argument comes with the set of exceptions it may cause: empty for a
# valid one. A call must succeed when every set is empty and otherwise raise one
# of the exceptions in their union.

def unaligned(values):
    """A writable float64 array whose data starts one byte past an aligned address."""
    raw = bytearray(8 * len(values) + 1)
    a = np.frombuffer(raw, dtype=np.float64, count=len(values), offset=1)
    a[:] = values
    return a


def read_only(values):
    a = np.array(values)
    a.flags.writeable = False
    return a


# kind -> (make from a list of floats, exceptions it always causes, exceptions
# it causes when longer than one element)
ARRAY_KINDS = {
    "float64": (lambda v: np.array(v), set(), set()),
    "array.array": (lambda v: array.array("d", v), set(), set()),
    "unaligned": (unaligned, set(), set()),
    "strided": (lambda v: np.repeat(np.array(v), 2)[::2], set(), {ValueError}),
    "list": (list, {TypeError}, set()),
    "float32": (lambda v: np.array(v, dtype=np.float32), {ValueError}, set()),
    "int64": (lambda v: np.arange(len(v)), {ValueError}, set()),
    "complex": (lambda v: np.array(v, dtype=complex), {ValueError}, set()),
    "object": (lambda v: np.array(v, dtype=object), {ValueError}, set()),
    "big-endian": (lambda v: np.array(v, dtype=">f8"), {ValueError}, set()),
    "column": (lambda v: np.array(v).reshape(-1, 1), {ValueError}, set()),
    "0-d": (lambda v: np.array(v[0] if v else 1.0), {ValueError}, set()),
    "read-only": (read_only, {ValueError}, set()),
    "reversed": (lambda v: np.array(v)[::-1], set(), {ValueError}),
}
VALID_KINDS = [kind for kind, (_, always, _) in ARRAY_KINDS.items() if not always]
INVALID_KINDS = [kind for kind in ARRAY_KINDS if kind not in VALID_KINDS] + ["none", "empty"]


@st.composite
def input_array(draw, values, none_error, broken, wrong_length=True):
    """An argument built from values: a valid array, or when broken perhaps one the rules refuse."""
    values = list(values)
    kinds = ["float64"] * 4 + VALID_KINDS
    if broken:
        kinds += INVALID_KINDS + (["longer", "shorter"] if wrong_length else [])
    kind = draw(st.sampled_from(kinds))
    if kind == "none":
        return None, {none_error}
    errors = set()
    if kind == "empty":
        values, kind = [], "float64"
    elif kind in ("longer", "shorter"):
        values, kind, errors = (values + [1.0] if kind == "longer" else values[:-1]), "float64", {ValueError}
    if not broken and len(values) > 1 and kind in ("strided", "reversed"):
        kind = "float64"
    make, always, when_long = ARRAY_KINDS[kind]
    errors |= always | (when_long if len(values) > 1 else set())
    if not values:
        errors.add(IndexError)
    with np.errstate(all="ignore"):
        return make(values), errors


def numbers(size):
    """Moderate numbers mostly, else any mix with the special ones."""
    moderate = st.lists(FINITE, min_size=size, max_size=size)
    return st.one_of(moderate, moderate, st.lists(NUMBERS, min_size=size, max_size=size))


@st.composite
def bounds(draw, size):
    """Lower and upper bounds: independent, equal, crossed, one-sided, NaN or infinite entries."""
    lower = draw(numbers(size))
    offsets = st.one_of(st.sampled_from([0.0, 1.0, 10.0, math.inf]), st.floats(0.0, 10.0), NUMBERS)
    upper = [low + offset for low, offset in zip(lower, draw(st.lists(offsets, min_size=size, max_size=size)))]
    if draw(st.booleans()):
        lower = [-math.inf if draw(st.booleans()) else low for low in lower]
    return lower, upper


# -- scalar arguments: (value, exceptions) ---------------------------------------

def valid(*strategies):
    return st.one_of(*strategies).map(lambda value: (value, set()))


def refused(*cases):
    return st.sampled_from([(value, {error}) for value, error in cases])


# name -> (valid values, refused values with their exception)
SCALARS = {
    "tol": (
        valid(st.sampled_from([1e-8, 1e-10, np.float64(1e-6)]),
              st.sampled_from([0.0, -1.0, math.nan, math.inf, -math.inf, 1e300, 5e-324, 1]), st.floats()),
        refused(("1e-8", TypeError), (None, TypeError), (10**400, OverflowError)),
    ),
    "num_corr": (
        valid(st.integers(1, 10), st.sampled_from([1, 2.9, True, np.int64(7), 999, 1000]), st.integers(1, 1000)),
        refused((0, ValueError), (-1, ValueError), (-(2**31), ValueError), (2**31, OverflowError),
                (math.nan, ValueError), (math.inf, OverflowError), ("3", TypeError), (None, TypeError)),
    ),
    "maxiter": (
        valid(st.integers(-3, 30), st.sampled_from([0, -1, -(2**31), 2**31 - 1, 7.9, np.int32(4)])),
        refused((2**31, OverflowError), (-(2**31) - 1, OverflowError), (10**30, OverflowError), (None, TypeError),
                ("5", TypeError), (math.nan, ValueError)),
    ),
}
SCALARS["constraintsTol"] = SCALARS["tol"]
VERBOSE = st.sampled_from([False] * 6 + [True, 0, None, [1], ()])


# -- the caller's functions -------------------------------------------------------

def raise_error(*_):
    raise ZeroDivisionError("raised by the caller")


def raise_interrupt(*_):
    raise KeyboardInterrupt


# What an array result (the gradient, c or J^T v) becomes: (make, always accepted).
# `a` is the correct result, `x` the point view and `v` the multiplier view.
ARRAY_RESULTS = {
    "correct": (lambda a, x, v, rng: a, True),
    "nan": (lambda a, x, v, rng: np.full_like(a, math.nan), True),
    "inf": (lambda a, x, v, rng: np.full_like(a, math.inf), True),
    "-inf": (lambda a, x, v, rng: np.full_like(a, -math.inf), True),
    "1e308": (lambda a, x, v, rng: np.full_like(a, 1e308), True),
    "times 1e308": (lambda a, x, v, rng: a * 1e308, True),
    "random": (lambda a, x, v, rng: rng.normal(size=a.size) * 10.0 ** rng.integers(-8, 8), True),
    "longer": (lambda a, x, v, rng: np.append(a, 1.0), True),
    "read-only": (lambda a, x, v, rng: read_only(a), True),
    "the point view": (lambda a, x, v, rng: x, False),
    "the multiplier view": (lambda a, x, v, rng: v if v is not None else x, False),
    "shorter": (lambda a, x, v, rng: a[:-1], False),
    "empty": (lambda a, x, v, rng: a[:0], False),
    "none": (lambda a, x, v, rng: None, False),
    "list": (lambda a, x, v, rng: list(a), False),
    "float32": (lambda a, x, v, rng: a.astype(np.float32), False),
    "big-endian": (lambda a, x, v, rng: a.astype(">f8"), False),
    "object": (lambda a, x, v, rng: a.astype(object), False),
    "column": (lambda a, x, v, rng: a.reshape(-1, 1), False),
    "strided": (lambda a, x, v, rng: np.repeat(a, 2)[::2], False),
    "number": (lambda a, x, v, rng: 1.0, False),
}
# What the objective value becomes.
VALUE_RESULTS = {
    "correct": (lambda f, x, rng: f, True),
    "nan": (lambda f, x, rng: math.nan, True),
    "inf": (lambda f, x, rng: math.inf, True),
    "-inf": (lambda f, x, rng: -math.inf, True),
    "1e308": (lambda f, x, rng: 1e308, True),
    "-1e308": (lambda f, x, rng: -1e308, True),
    "random": (lambda f, x, rng: float(rng.normal() * 10.0 ** rng.integers(-8, 8)), True),
    "numpy float": (lambda f, x, rng: np.float64(f), True),
    "0-d array": (lambda f, x, rng: np.array(f), True),
    "int": (lambda f, x, rng: int(f) if math.isfinite(f) else f, True),
    "huge int": (lambda f, x, rng: 10**400, False),
    "none": (lambda f, x, rng: None, False),
    "str": (lambda f, x, rng: "1.0", False),
    "the point view": (lambda f, x, rng: x, False),
}
# How fg packs the two.
PAIRS = {
    "tuple": (lambda f, g, x: (f, g), True),
    "list": (lambda f, g, x: [f, g], True),
    "generator": (lambda f, g, x: (item for item in (f, g)), True),
    "three items": (lambda f, g, x: (f, g, g), False),
    "one item": (lambda f, g, x: (f,), False),
    "not iterable": (lambda f, g, x: 3.0, False),
    "the point view": (lambda f, g, x: x, False),
}
FAILURES = {"raises": raise_error, "interrupts": raise_interrupt}


def weighted_keys(table, correct_weight=8):
    return st.sampled_from(["correct"] * correct_weight + list(table))


# One call of fg: a failure, or (pair packing, value result, gradient result).
RESULTS = st.tuples(st.sampled_from(["tuple"] * 6 + list(PAIRS)), weighted_keys(VALUE_RESULTS),
                    weighted_keys(ARRAY_RESULTS))
FG_CALLS = st.one_of(RESULTS, RESULTS, RESULTS, st.sampled_from(list(FAILURES)))
ARRAY_CALLS = st.one_of(*[weighted_keys(ARRAY_RESULTS)] * 3, st.sampled_from(list(FAILURES)))
# Plans: what the calls do in turn, so that results change from call to call.
FG_PLANS = st.one_of(st.just([("tuple", "correct", "correct")]), st.lists(FG_CALLS, min_size=1, max_size=4))
ARRAY_PLANS = st.one_of(st.just(["correct"]), st.lists(ARRAY_CALLS, min_size=1, max_size=4))


def plan_may_fail(plan):
    """Whether a plan has a call that the bridge rejects (and so reports)."""
    for step in plan:
        if step == "raises":
            return True
        if isinstance(step, tuple):
            pair, value, gradient = step
            if not (PAIRS[pair][1] and VALUE_RESULTS[value][1] and ARRAY_RESULTS[gradient][1]):
                return True
        elif step != "interrupts" and not ARRAY_RESULTS[step][1]:
            return True
    return False


def plan_is_correct(plan):
    return all(step in ("correct", ("tuple", "correct", "correct")) for step in plan)


def rosenbrock(x, _):
    """The chained Rosenbrock function, which takes a good many iterations."""
    t, u = x[1:] - x[:-1] ** 2, 1.0 - x[:-1]
    g = np.zeros_like(x)
    g[:-1] = -400.0 * x[:-1] * t - 2.0 * u
    g[1:] += 200.0 * t
    return float(100.0 * t @ t + u @ u), g


def distance(x, target):
    d = x - target
    return float(d @ d), 2.0 * d


def linear(x, weights):
    """Unbounded below unless the bounds stop it."""
    return float(weights @ x), weights.copy()


OBJECTIVES = {"rosenbrock": rosenbrock, "distance": distance, "linear": linear}


class Functions:
    """fg, c and cjprod of min f(x) s.t. cl <= A x <= cu, misbehaving as planned."""

    def __init__(self, n, m, objective, target, matrix, plans, seed):
        self.shape = (n, m)
        self.objective, self.target, self.matrix = objective, np.array(target), np.array(matrix).reshape(m, n)
        self.plans = plans
        self.seed = seed
        self.counts = {"fg": 0, "c": 0, "cjprod": 0}
        self.rng = np.random.default_rng(seed)

    def __repr__(self):
        return (f"Functions({self.objective}, {self.target.tolist()}, A={self.matrix.tolist()}, plans={self.plans}, "
                f"seed={self.seed})")

    def fresh(self):
        """The same functions, from their first call again."""
        return Functions(*self.shape, self.objective, self.target, self.matrix, self.plans, self.seed)

    @property
    def calls(self):
        return sum(self.counts.values())

    def step(self, which):
        plan = self.plans[which]
        step = plan[self.counts[which] % len(plan)]
        self.counts[which] += 1
        if self.calls > BUDGET:
            raise KeyboardInterrupt
        if step in FAILURES:
            FAILURES[step]()
        return step

    def fg(self, x):
        pair, value, gradient = self.step("fg")
        f, g = OBJECTIVES[self.objective](x, self.target)
        f = VALUE_RESULTS[value][0](f, x, self.rng)
        return PAIRS[pair][0](f, ARRAY_RESULTS[gradient][0](g, x, None, self.rng), x)

    def c(self, x):
        return ARRAY_RESULTS[self.step("c")][0](self.matrix @ x, x, None, self.rng)

    def cjprod(self, x, v):
        return ARRAY_RESULTS[self.step("cjprod")][0](self.matrix.T @ v, x, v, self.rng)


# -- one fuzz case ------------------------------------------------------------------

@st.composite
def problems(draw, constrained):
    """(n, m, the arguments but the functions, the exceptions they may cause, the functions)."""
    broken = draw(st.sampled_from([False, False, True]))
    n = draw(st.integers(1, 6))
    m = draw(st.integers(1, 3)) if constrained else 0
    args, errors = {}, set()
    for start, low, high, size in (("x0", "lb", "ub", n), ("y0", "cl", "cu", m))[: 1 + constrained]:
        lower, upper = draw(bounds(size))
        for name, values, none_error in ((start, draw(numbers(size)), AttributeError), (low, lower, IndexError),
                                         (high, upper, IndexError)):
            args[name], array_errors = draw(input_array(values, none_error, broken, wrong_length=name != start))
            errors |= array_errors
    for name in ["tol", "num_corr", "maxiter"] + (["constraintsTol"] if constrained else []):
        good, bad = SCALARS[name]
        args[name], scalar_errors = draw(st.one_of(good, bad) if broken else good)
        errors |= scalar_errors
    args["verbose"] = draw(VERBOSE)
    plans = {
        "fg": draw(FG_PLANS),
        "c": draw(ARRAY_PLANS) if constrained else ["correct"],
        "cjprod": draw(ARRAY_PLANS) if constrained else ["correct"],
    }
    functions = Functions(n, m, objective=draw(st.sampled_from(list(OBJECTIVES))),
                          target=draw(st.lists(FINITE, min_size=n, max_size=n)),
                          matrix=draw(st.lists(FINITE, min_size=n * m, max_size=n * m)), plans=plans,
                          seed=draw(st.integers(0, 2**32 - 1)))
    return n, m, args, errors, functions


def fingerprint(obj):
    """Everything about an argument that a solve must not change."""
    if isinstance(obj, np.ndarray):
        return obj.dtype.str, obj.shape, obj.strides, obj.flags.writeable, obj.tobytes()
    if isinstance(obj, array.array):
        return obj.typecode, obj.tobytes()
    if isinstance(obj, list):
        return [float_bits(value) for value in obj]
    return repr(obj)


def float_bits(value):
    return np.float64(value).tobytes() if isinstance(value, float) else repr(value)


@contextlib.contextmanager
def quiet_failures():
    """Collects the unraisable reports and swallows the tracebacks the bridge prints."""
    reports = []
    saved = sys.unraisablehook
    sys.unraisablehook = lambda report: reports.append((report.exc_type, report.object))
    try:
        with contextlib.redirect_stderr(io.StringIO()):
            yield reports
    finally:
        sys.unraisablehook = saved
        for name in ("last_type", "last_value", "last_traceback", "last_exc"):
            if hasattr(sys, name):
                delattr(sys, name)


def run(method, functions, args):
    """(result or exception type and message, unraisable reports, number of calls)."""
    call = {"fg": functions.fg, **args}
    if method == "solve_constrained":
        call.update(c=functions.c, cjprod=functions.cjprod)
    with quiet_failures() as reports:
        try:
            outcome = getattr(Mivo(), method)(**call)
        except (TypeError, ValueError, IndexError, OverflowError, AttributeError, RuntimeError) as error:
            outcome = (type(error), str(error))
    return outcome, reports, functions.calls


def bits(result):
    """A result with its floats as bytes, so that NaN compares equal to NaN."""
    return [value.tobytes() if isinstance(value, np.ndarray) else float_bits(value) for value in result]


def check_case(case, constrained):
    n, m, args, errors, functions = case
    method = "solve_constrained" if constrained else "solve_unconstrained"
    before = {name: fingerprint(value) for name, value in args.items()}
    with np.errstate(all="ignore"):
        outcome, reports, calls = run(method, functions.fresh(), args)

    assert {name: fingerprint(value) for name, value in args.items()} == before
    if errors:
        event(f"refused: {outcome[0].__name__ if isinstance(outcome, tuple) else 'not refused'}")
        assert isinstance(outcome, tuple) and len(outcome) == 2 and outcome[0] in errors, (outcome, errors)
        assert calls == 0 and reports == []
        return
    assert type(outcome) is tuple and len(outcome) == (9 if constrained else 6), outcome
    if constrained:
        x, y, f, g, slack, status, iterations, evaluations, inner = outcome
        assert type(y) is np.ndarray and y.dtype == np.float64 and y.shape == (m,)
        assert type(slack) is float and type(inner) is int and inner >= 0
    else:
        x, f, g, status, iterations, evaluations = outcome
    for array_out in (x, g):
        assert type(array_out) is np.ndarray and array_out.dtype == np.float64 and array_out.shape == (n,)
    assert type(f) is float and status in STATUSES
    event(f"status {status}")
    event("some function misbehaves" if not all(map(plan_is_correct, functions.plans.values())) else "honest")
    event(f"{'no' if not reports else 'some'} failures reported")
    assert type(iterations) is int and type(evaluations) is int and iterations >= 0 and evaluations >= 0

    # Only the functions' own failures are reported, each under its bridge entry.
    plans = functions.plans
    assert all(kind is not KeyboardInterrupt and context.startswith("dezovuvavu.pymivo.callback_")
               for kind, context in reports)
    if not any(plan_may_fail(plan) for plan in plans.values()):
        assert reports == []

    # With honest functions and consistent bounds no answer lies about feasibility.
    lb, ub = np.asarray(args["lb"], dtype=float), np.asarray(args["ub"], dtype=float)
    honest = all(plan_is_correct(plan) for plan in plans.values())
    # (solve_constrained with maxiter <= 0 runs no solve: x is the start point as
    # given, possibly outside the box, with status SUBOPTIMAL)
    skips_solver = constrained and int(args["maxiter"]) <= 0
    # (a NaN coordinate of the start is left as it is by the projection onto the
    # box, so an objective that is finite there, such as Rosenbrock's at n = 1,
    # which is constant, stops at once with x = NaN: the claims are about starts
    # the solver can move)
    finite_start = np.isfinite(np.asarray(args["x0"], dtype=float)).all()
    if honest and not skips_solver and not np.isnan(lb).any() and not np.isnan(ub).any():
        event("feasibility checked")
        if (lb > ub).any():
            assert status == INFEASIBLE
        elif status in (0, 1, 2, 6) and finite_start:
            assert np.all(x >= lb) and np.all(x <= ub), (x, lb, ub)
        # ... nor about optimality: min |x - t|^2 over a box is t clipped to it.
        tolerance = float(args["tol"])
        if (status == SOLVED and not constrained and functions.objective == "distance" and 0 < tolerance <= 1e-6
                and finite_start):
            event("optimum checked")
            np.testing.assert_allclose(x, np.clip(functions.target, lb, ub), atol=1e-5)

    # The same case again gives the same bits: nothing depends on stale memory.
    with np.errstate(all="ignore"):
        again, again_reports, _ = run(method, functions.fresh(), args)
    assert bits(again) == bits(outcome) and again_reports == reports


@FUZZ
@given(problems(constrained=False))
def test_solve_unconstrained_survives_anything(case):
    check_case(case, constrained=False)


@FUZZ
@given(problems(constrained=True))
def test_solve_constrained_survives_anything(case):
    check_case(case, constrained=True)


# -- the iteration limit of the constrained solve is no success -------------------------


@pytest.mark.parametrize("maxiter", [-1, 0, 1, 2])
def test_iteration_limit_of_the_constrained_solve_is_not_a_success(maxiter):
    """min |x|^2 s.t. x0 + x1 = 1 from (5, 5) needs about eight outer iterations."""
    result = Mivo().solve_constrained(
        lambda x: (float(x @ x), 2.0 * x), np.array([5.0, 5.0]), np.full(2, -10.0), np.full(2, 10.0), np.zeros(1),
        lambda x: np.array([x.sum()]), lambda x, v: np.full(2, v[0]), np.ones(1), np.ones(1),
        1e-10, 1e-8, 5, maxiter, False)
    x, status = result[0], result[5]
    assert abs(x.sum() - 1.0) > 1e-3, "the limit did not cut the solve short"
    assert status == SUBOPTIMAL
