"""Pickling and copying of Mivo objects."""

import copy
import pickle
import re
import traceback

import pytest

from dezovuvavu.pymivo import Mivo, __pyx_unpickle_Mivo
from mivo_traces import fg_trace_printed, traces_restored  # noqa: F401 (fixture)

CHECKSUM = 222419149


class Configured(Mivo):
    """A subclass that keeps its own settings."""

    def __init__(self, name, weights):
        super().__init__()
        self.name = name
        self.weights = weights


class StateTuple(tuple):
    pass


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_round_trip(protocol):
    solver = Mivo()
    restored = pickle.loads(pickle.dumps(solver, protocol))
    assert type(restored) is Mivo and restored is not solver
    sub = Configured("lbfgsb", [1.0, 2.0])
    restored = pickle.loads(pickle.dumps(sub, protocol))
    assert type(restored) is Configured and restored is not sub
    assert restored.__dict__ == {"name": "lbfgsb", "weights": [1.0, 2.0]}


def test_unpickling_leaves_the_trace_flags_alone(mivo, capfd, traces_restored):
    sub = Configured("x", [])
    Mivo(True)
    pickle.loads(pickle.dumps(mivo))
    pickle.loads(pickle.dumps(sub))
    copy.deepcopy(sub)
    assert fg_trace_printed(mivo, capfd)


def test_reduce_values():
    assert Mivo().__reduce__() == (__pyx_unpickle_Mivo, (Mivo, CHECKSUM, ()))
    sub = Configured("a", [3])
    reduced = sub.__reduce__()
    assert reduced == (__pyx_unpickle_Mivo, (Configured, CHECKSUM, None), ({"name": "a", "weights": [3]},))
    assert reduced[2][0] is sub.__dict__


def test_stored_format_names_the_module():
    stream = b"cdezovuvavu.pymivo\n__pyx_unpickle_Mivo\n(cdezovuvavu.pymivo\nMivo\nI222419149\n(ttR."
    assert type(pickle.loads(stream)) is Mivo
    assert b"cdezovuvavu.pymivo\n__pyx_unpickle_Mivo\n" in pickle.dumps(Mivo(), 0)


def test_copies_are_distinct_objects():
    solver = Mivo()
    assert type(copy.copy(solver)) is Mivo and copy.copy(solver) is not solver
    assert type(copy.deepcopy(solver)) is Mivo and copy.deepcopy(solver) is not solver
    sub = Configured("b", [1.0])
    shallow, deep = copy.copy(sub), copy.deepcopy(sub)
    assert shallow.weights is sub.weights
    assert deep.weights == sub.weights and deep.weights is not sub.weights


def test_unpickle_function_builds_objects():
    assert type(__pyx_unpickle_Mivo(Mivo, CHECKSUM, None)) is Mivo
    made = __pyx_unpickle_Mivo(__pyx_type=Configured, __pyx_checksum=CHECKSUM, __pyx_state=({"name": "c"},))
    assert type(made) is Configured and made.__dict__ == {"name": "c"}


@pytest.mark.parametrize(
    "args, error, message",
    [
        pytest.param((Mivo, 0, ()), pickle.PickleError, "Incompatible checksums (0 vs 0xd41d8cd = ())",
                     id="checksum-0"),
        pytest.param((Mivo, CHECKSUM + 1, ()), pickle.PickleError,
                     "Incompatible checksums (222419150 vs 0xd41d8cd = ())", id="checksum-off-by-one"),
        pytest.param((Mivo, 2**64, ()), OverflowError, "value too large to convert to long", id="checksum-too-large"),
        pytest.param((Mivo, CHECKSUM, []), TypeError, "Expected tuple, got list", id="state-list"),
        pytest.param((Mivo, CHECKSUM, StateTuple()), TypeError, "Expected tuple, got StateTuple",
                     id="state-tuple-subclass"),
        pytest.param((int, CHECKSUM, ()), TypeError,
                     "dezovuvavu.pymivo.Mivo.__new__(int): int is not a subtype of dezovuvavu.pymivo.Mivo",
                     id="not-a-mivo-type"),
        pytest.param((Mivo, CHECKSUM), TypeError,
                     "__pyx_unpickle_Mivo() takes exactly 3 positional arguments (2 given)", id="two-arguments"),
    ],
)
def test_unpickle_errors(args, error, message):
    with pytest.raises(error, match=f"^{re.escape(message)}$") as excinfo:
        __pyx_unpickle_Mivo(*args)
    assert traceback.extract_tb(excinfo.tb)[-1].name == "dezovuvavu.pymivo.__pyx_unpickle_Mivo"


@pytest.mark.parametrize(
    "state, message",
    [
        pytest.param([], "Expected tuple, got list", id="list"),
        pytest.param(StateTuple(({},)), "Expected tuple, got StateTuple", id="tuple-subclass"),
        pytest.param(None, "object of type 'NoneType' has no len()", id="none"),
    ],
)
def test_setstate_errors(state, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$") as excinfo:
        Configured("d", []).__setstate__(state)
    assert "dezovuvavu.pymivo.Mivo.__setstate__" in [entry.name for entry in traceback.extract_tb(excinfo.tb)]


def test_setstate_updates_a_subclass_dict():
    sub = Configured("e", [1])
    assert sub.__setstate__(({"weights": [2], "extra": 3}, "ignored")) is None
    assert sub.__dict__ == {"name": "e", "weights": [2], "extra": 3}
    sub.__setstate__(())
    assert sub.__dict__ == {"name": "e", "weights": [2], "extra": 3}
    plain = Mivo()
    assert plain.__setstate__(({"name": "f"},)) is None
    assert not hasattr(plain, "__dict__")
