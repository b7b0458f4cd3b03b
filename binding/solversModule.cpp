// dezovuvavu._solvers: the entry points behind dezovuvavu.minimize. They are
// the Mivo solves with two more arguments: a per-iteration hook iteration(x, f)
// that receives the accepted point (a read-only array) and its objective
// value, and stops the solve by returning a true value; and an optional output
// that says where the solvers' messages go. Their results end with a dict that
// summarises the solve.

#define MIVO_IMPORTS_NUMPY
#include "pythonApi.hpp"

#include "pymivoArguments.hpp"
#include "pymivoBatch.hpp"
#include "pymivoBridge.hpp"
#include "pymivoSolve.hpp"

#include <dezovuvavu/augmentedLagrangian.hpp>

namespace {

PyObject* solve_bounded(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    static const SolveEntry entry{"solve_bounded", "dezovuvavu._solvers.solve_bounded", false, true};
    return runSolveEntry(entry, args, nargs, kwnames);
}

PyObject* solve_general(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    static const SolveEntry entry{"solve_general", "dezovuvavu._solvers.solve_general", true, true};
    return runSolveEntry(entry, args, nargs, kwnames);
}

// parameter_range(name, value): the range the solvers' parameter accepts, as
// text, when value lies outside it; None when it lies inside or the name is
// not a parameter. The front ends check their options with it.
PyObject* parameter_range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    const char* name = nullptr;
    double value = 0;
    const Parameter parameters[] = {{"name", &name}, {"value", &value}};
    if (!parseArguments("parameter_range", CallArguments::fromVectorcall(args, nargs, kwnames), parameters, 2, 2))
        return nullptr;
    const char* range = dezovuvavu::AugmentedLagrangian::parameterRange(name, value);
    if (!range) Py_RETURN_NONE;
    return PyUnicode_FromString(range);
}

PyMethodDef functions[] = {
    {"solve_bounded", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(solve_bounded)),
     METH_FASTCALL | METH_KEYWORDS,
     "solve_bounded(fg, x0, lb, ub, tol, num_corr, maxiter, verbose, iteration, output=None, maxfun=None, "
     "maxls=None, parameters=None)\n--\n\n"
     "Bound-constrained solve; returns (x, f, g, status, nIter, funEval, summary)."},
    {"solve_general", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(solve_general)),
     METH_FASTCALL | METH_KEYWORDS,
     "solve_general(fg, x0, lb, ub, y0, c, cjprod, cl, cu, tol, constraintsTol, num_corr, maxiter, verbose, "
     "iteration, output=None, parameters=None)\n--\n\n"
     "Solve with general constraints; returns (x, y, f, g, slack, status, nIter, funEval, nInner, summary)."},
    {"parameter_range", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(parameter_range)),
     METH_FASTCALL | METH_KEYWORDS,
     "parameter_range(name, value)\n--\n\n"
     "The range the solvers' parameter name accepts, as text, when value lies outside it; else None."},
    {nullptr, nullptr, 0, nullptr},
};

int moduleExec(PyObject* module)
{
    if (_import_array() < 0) {
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        return -1;
    }
    return initBridge() && addBatchType(module) ? 0 : -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(moduleExec)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_solvers", "Native entry points of dezovuvavu.minimize.", 0, functions, slots,
    nullptr,               nullptr,    nullptr,
};

} // namespace

PyMODINIT_FUNC PyInit__solvers() { return PyModuleDef_Init(&definition); }
