"""The extension module, the Mivo class and what a solve does to its arrays."""

import builtins
import gc
import importlib
import importlib.util
import inspect
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import dezovuvavu.pymivo as pymivo
from conftest import rosenbrock
from dezovuvavu.pymivo import Mivo
from mivo_traces import FG_TRACE, fg_trace_printed, traces_restored  # noqa: F401 (fixture)


def test_namespace():
    assert set(vars(pymivo)) == {
        "Mivo", "np", "__pyx_unpickle_Mivo", "__test__", "__builtins__",
        "__doc__", "__file__", "__loader__", "__name__", "__package__", "__spec__",
    }
    assert pymivo.np is np
    assert pymivo.Mivo is Mivo
    assert callable(pymivo.__pyx_unpickle_Mivo)
    assert pymivo.__test__ == {} and type(pymivo.__test__) is dict
    assert pymivo.__builtins__ in (builtins, vars(builtins))
    assert pymivo.__name__ == "dezovuvavu.pymivo"
    assert pymivo.__package__ == "dezovuvavu"
    assert pymivo.__file__ == pymivo.__spec__.origin
    assert pymivo.__loader__ is pymivo.__spec__.loader


def test_docstring():
    assert pymivo.__doc__ == (
        "\n"
        "MIVO solver implements L-BFGS-B and augmented Lagrangian solver.\n"
        "\n"
        "This module is the Python wrapper around the native MIVO solver library.\n"
    )


@pytest.mark.parametrize("method, parameters", [
    ("solve_unconstrained", "fg x0 lb ub tol num_corr maxiter verbose"),
    ("solve_constrained", "fg x0 lb ub y0 c cjprod cl cu tol constraintsTol num_corr maxiter verbose"),
])
def test_methods_document_their_arguments(method, parameters):
    function = getattr(Mivo, method)
    assert list(inspect.signature(function).parameters) == ["self"] + parameters.split()
    for name in parameters.split():
        assert name in function.__doc__.split("Returns")[0]
    assert "Returns\n-------" in function.__doc__


def test_the_source_folder_says_it_shadows_the_package():
    root = Path(__file__).resolve().parents[2]
    if any(path.suffix in (".so", ".pyd") for path in (root / "dezovuvavu").glob("_solvers*")):
        pytest.skip("an in-place build: the source folder is importable")
    run = subprocess.run([sys.executable, "-c", "import dezovuvavu"], cwd=root, capture_output=True, text=True)
    assert run.returncode != 0
    assert "run Python from another directory" in run.stderr and "circular import" not in run.stderr.splitlines()[-1]


def test_loading_again_gives_the_same_module():
    assert importlib.util.module_from_spec(pymivo.__spec__) is pymivo
    assert importlib.reload(pymivo) is pymivo
    assert pymivo.Mivo is Mivo and pymivo.np is np


def test_mivo_is_a_bare_object():
    solver = Mivo()
    assert repr(Mivo) == "<class 'dezovuvavu.pymivo.Mivo'>"
    assert (Mivo.__module__, Mivo.__name__) == ("dezovuvavu.pymivo", "Mivo")
    assert Mivo.__doc__ is None
    assert not hasattr(solver, "__dict__")
    with pytest.raises(AttributeError):
        solver.anything = 1


def test_creation_ignores_its_arguments():
    assert type(Mivo.__new__(Mivo, 1, 2, 3, 4, debug_x=5)) is Mivo


class Finalised(Mivo):
    finalised = []

    def __del__(self):
        Finalised.finalised.append(self.name)


def test_subclasses_get_a_dict_and_their_finaliser_runs():
    solver = Finalised(debug_fg=False)
    solver.name = "first"
    assert solver.__dict__ == {"name": "first"}
    result = solver.solve_unconstrained(rosenbrock, np.array([-1.2, 1.0]), np.full(2, -2.0), np.full(2, 2.0),
                                        1e-10, 5, 200, False)
    assert result[3] == 0
    del solver
    gc.collect()
    assert Finalised.finalised == ["first"]


def constrained_with_one_iteration(solver):
    solver.solve_constrained(
        rosenbrock, np.array([-1.2, 1.0]), np.full(2, -2.0), np.full(2, 2.0), np.zeros(1),
        lambda x: np.array([x.sum()]), lambda x, v: np.full(x.size, v[0]),
        np.zeros(1), np.ones(1), 1e-8, 1e-8, 3, 1, False,
    )


TRACES = {
    "debug_fg": FG_TRACE,
    "debug_c": "callback_c(*x, *c)",
    "debug_cjprod": "callback_cjprod(*x, *v, *g)",
}


@pytest.mark.parametrize("flag", TRACES)
def test_each_flag_traces_its_function_for_every_object(mivo, capfd, traces_restored, flag):
    Mivo(**{flag: "yes"})
    capfd.readouterr()
    constrained_with_one_iteration(mivo)
    out = capfd.readouterr().out
    for name, trace in TRACES.items():
        assert (trace in out) == (name == flag), name


def test_positional_true_turns_the_objective_trace_on_and_default_off(mivo, capfd, traces_restored):
    assert not fg_trace_printed(mivo, capfd)
    Mivo(True)
    assert fg_trace_printed(mivo, capfd)
    Mivo()
    assert not fg_trace_printed(mivo, capfd)


def constrained_inputs():
    return dict(
        fg=rosenbrock, x0=np.array([-1.2, 1.0]), lb=np.full(2, -2.0), ub=np.full(2, 2.0), y0=np.zeros(1),
        c=lambda x: np.array([x.sum()]), cjprod=lambda x, v: np.full(x.size, v[0]),
        cl=np.zeros(1), cu=np.ones(1), tol=1e-8, constraintsTol=1e-8, num_corr=5, maxiter=50, verbose=False,
    )


def unconstrained_inputs():
    inputs = constrained_inputs()
    return {name: inputs[name] for name in ("fg", "x0", "lb", "ub", "tol", "num_corr", "maxiter", "verbose")}


@pytest.mark.parametrize(
    "method, inputs, arrays, scalars",
    [
        pytest.param("solve_unconstrained", unconstrained_inputs, {0: "x0", 2: "x0"}, (float, int, int, int),
                     id="unconstrained"),
        pytest.param("solve_constrained", constrained_inputs, {0: "x0", 1: "y0", 3: "x0"},
                     (float, float, int, int, int, int), id="constrained"),
    ],
)
def test_results_are_new_arrays_and_inputs_are_untouched(mivo, method, inputs, arrays, scalars):
    """Output arrays are fresh float64 arrays sized like their inputs; no input array is written."""
    args = inputs()
    before = {name: value.copy() for name, value in args.items() if isinstance(value, np.ndarray)}
    result = getattr(mivo, method)(**args)
    assert len(result) == len(arrays) + len(scalars)
    for index, sized_like in arrays.items():
        out = result[index]
        assert type(out) is np.ndarray and out.dtype == np.float64 and out.shape == args[sized_like].shape
        assert all(not np.shares_memory(out, value) for value in args.values() if isinstance(value, np.ndarray))
    assert tuple(type(value) for index, value in enumerate(result) if index not in arrays) == scalars
    for name, value in before.items():
        np.testing.assert_array_equal(args[name], value, err_msg=name)
    assert result[0][0] != args["x0"][0]


def test_already_optimal_start(mivo, capfd):
    capfd.readouterr()
    x0 = np.ones(4)
    x, f, g, status, iterations, evaluations = mivo.solve_unconstrained(
        rosenbrock, x0, np.full(4, -2.0), np.full(4, 2.0), 1e-8, 5, 100, False
    )
    assert (status, iterations, evaluations) == (0, 0, 1)
    assert "already optimal" in capfd.readouterr().out
    np.testing.assert_array_equal(x, x0)
    assert x is not x0 and f == 0.0
    np.testing.assert_array_equal(g, np.zeros(4))
