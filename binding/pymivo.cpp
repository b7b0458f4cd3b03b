// The extension module dezovuvavu.pymivo and its class Mivo.

#define MIVO_IMPORTS_NUMPY
#include "pymivo.hpp"

#include "pymivoArguments.hpp"
#include "pymivoBridge.hpp"
#include "pymivoCompat.hpp"
#include "pymivoPickle.hpp"
#include "pymivoSolve.hpp"

#include <cstdio>
#include <cstring>

// Non-null from the moment moduleExec starts initialising a module, and set back to null if that
// fails. moduleCreate and moduleExec both use it to tell a first import from a repeated one.
PyObject* pymivoModule = nullptr;

namespace {

// Ignores the constructor arguments, which Mivo_init reads afterwards. The object is a bare Python
// header without fields, so there is nothing else to set up here.
PyObject* Mivo_new(PyTypeObject* type, PyObject*, PyObject*) { return type->tp_alloc(type, 0); }

// A finaliser may store a new reference to the object and so bring it back to life. The negative
// result reports that, and the memory must then stay allocated.
void Mivo_dealloc(PyObject* self)
{
    PyTypeObject* type = Py_TYPE(self);
    if (type->tp_finalize && PyObject_CallFinalizerFromDealloc(self) < 0) return;
    type->tp_free(self);
}

// Mivo(debug_fg=False, debug_c=False, debug_cjprod=False): switches the traces
// of the caller's functions, for every Mivo object of the process. The flags
// are set in order: a failing truth test leaves the earlier ones set.
int Mivo_init(PyObject*, PyObject* args, PyObject* kwargs)
{
    // An omitted flag is not left as it was: its fallback Py_False is converted like a given
    // value. So Mivo() after Mivo(debug_c=True) switches the trace of c off again.
    const Parameter parameters[] = {{"debug_fg", &verbose_fg, Py_False},
                                    {"debug_c", &verbose_c, Py_False},
                                    {"debug_cjprod", &verbose_cjprod, Py_False}};
    if (parseArguments("__init__", CallArguments::fromTupleAndDict(args, kwargs), parameters, 3, 0)) return 0;
    addTraceback("dezovuvavu.pymivo.Mivo.__init__");
    return -1;
}

PyObject* Mivo_solve_unconstrained(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    // Both solve methods pass their raw vectorcall arguments to runSolveEntry and differ only in
    // this entry: its two names, and the third field, which is true for the constrained solve.
    static const SolveEntry entry{"solve_unconstrained", "dezovuvavu.pymivo.Mivo.solve_unconstrained", false, false};
    return runSolveEntry(entry, args, nargs, kwnames);
}

PyObject* Mivo_solve_constrained(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    static const SolveEntry entry{"solve_constrained", "dezovuvavu.pymivo.Mivo.solve_constrained", true, false};
    return runSolveEntry(entry, args, nargs, kwnames);
}

// The methods' docstrings (numpydoc); the first lines give inspect.signature
// the parameters.
const char solveConstrainedDoc[] =
    "solve_constrained($self, fg, x0, lb, ub, y0, c, cjprod, cl, cu, tol, constraintsTol, num_corr, maxiter, "
    "verbose)\n--\n\n"
    "Minimise fg(x) subject to lb <= x <= ub and cl <= c(x) <= cu (augmented Lagrangian).\n\n"
    "Parameters\n----------\n"
    "fg : callable\n    ``fg(x)`` returns ``(f, gradient)``; ``x`` is a read-only float64 array.\n"
    "x0, lb, ub : ndarray\n    Start point and bounds: one-dimensional contiguous float64 arrays of n values;\n"
    "    infinite bounds mean no bound.\n"
    "y0 : ndarray\n    Start multipliers, m values.\n"
    "c : callable\n    ``c(x)`` returns the m constraint values.\n"
    "cjprod : callable\n    ``cjprod(x, v)`` returns J(x)^T v, n values.\n"
    "cl, cu : ndarray\n    Lower and upper bounds of c(x), m values each.\n"
    "tol : float\n    Projected-gradient tolerance of the inner solves.\n"
    "constraintsTol : float\n    Tolerance on the constraint violation and complementarity.\n"
    "num_corr : int\n    Correction pairs of the limited-memory matrix.\n"
    "maxiter : int\n    Outer iterations.\n"
    "verbose : bool\n    Print the progress table.\n\n"
    "Returns\n-------\n"
    "tuple\n    ``(x, y, f, g, slack, status, outer_iterations, evaluations, inner_iterations)``: ``y`` the\n"
    "    multipliers, ``g`` the projected gradient of the augmented Lagrangian, ``slack`` the\n"
    "    complementarity measure (0 when met), ``status`` 0 to 6 (0 solved).\n\n"
    "Notes\n-----\n"
    "An exception raised in fg, c or cjprod is printed and counts as a non-finite evaluation.\n"
    "The solver's notes go to the process's standard output and error.\n";

// CPython splits off the signature only if the text starts with the method's own name and the
// closing parenthesis is followed at once by a newline, two dashes and an empty line. Otherwise
// the whole text shows up as the docstring and inspect.signature finds nothing, so keep the name
// here in step with MivoMethods.
const char solveUnconstrainedDoc[] =
    "solve_unconstrained($self, fg, x0, lb, ub, tol, num_corr, maxiter, verbose)\n--\n\n"
    "Minimise fg(x) subject to lb <= x <= ub (L-BFGS-B).\n\n"
    "Parameters\n----------\n"
    "fg : callable\n    ``fg(x)`` returns ``(f, gradient)``; ``x`` is a read-only float64 array.\n"
    "x0, lb, ub : ndarray\n    Start point and bounds: one-dimensional contiguous float64 arrays of n values;\n"
    "    infinite bounds mean no bound.\n"
    "tol : float\n    Projected-gradient tolerance.\n"
    "num_corr : int\n    Correction pairs of the limited-memory matrix.\n"
    "maxiter : int\n    Iterations.\n"
    "verbose : bool\n    Print the progress table.\n\n"
    "Returns\n-------\n"
    "tuple\n    ``(x, f, g, status, iterations, evaluations)``: ``g`` the projected gradient,\n"
    "    ``status`` 0 to 6 (0 solved).\n\n"
    "Notes\n-----\n"
    "An exception raised in fg is printed and counts as a non-finite evaluation.\n"
    "The solver's notes go to the process's standard output and error.\n";

// The flags must agree with each function's real parameter list, because the casts hide a mismatch
// from the compiler. FASTCALL with KEYWORDS passes the four parameters of the solve methods,
// NOARGS and O pass two. The detour through void* avoids the warning about casting between unlike
// function types. The null entry ends the table.
PyMethodDef MivoMethods[] = {
    {"solve_constrained", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(Mivo_solve_constrained)),
     METH_FASTCALL | METH_KEYWORDS, solveConstrainedDoc},
    {"solve_unconstrained", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(Mivo_solve_unconstrained)),
     METH_FASTCALL | METH_KEYWORDS, solveUnconstrainedDoc},
    {"__reduce__", Mivo_reduce, METH_NOARGS, nullptr},
    {"__setstate__", Mivo_setstate, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Interpreter in which the module was first loaded: its global state cannot be
// shared with another one.
int64_t mainInterpreter = -1;

// Copies one attribute of the import spec to the module under another name. The returned module is
// only a success mark, without a new reference; null means that a Python exception is set, also
// when the spec lacks the attribute. With allowNone false a None is skipped and counts as success:
// a plain module has no submodule_search_locations, and a __path__ attribute would make it look
// like a package.
PyObject* copySpecAttribute(PyObject* spec, PyObject* module, const char* from, const char* to, bool allowNone)
{
    PyObject* value = PyObject_GetAttrString(spec, from);
    if (!value) return nullptr;
    int result = 0;
    if (allowNone || value != Py_None) result = PyObject_SetAttrString(module, to, value);
    Py_DECREF(value);
    return result < 0 ? nullptr : module;
}

// First phase of the import: makes the module object, which the interpreter then passes to
// moduleExec to be filled.
PyObject* moduleCreate(PyObject* spec, PyModuleDef*)
{
    // The first load records its interpreter, and later loads must come from the same one. The
    // check stands before the reuse of pymivoModule, so that a second interpreter is never handed
    // the first one's object.
    const int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (mainInterpreter == -1) {
        mainInterpreter = current;
    } else if (current != mainInterpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    // A repeated import, for example after the entry in sys.modules was deleted, gets the existing
    // module. The caller owns the result, hence the new reference; moduleExec then recognises the
    // module and does nothing.
    if (pymivoModule) {
        Py_INCREF(pymivoModule);
        return pymivoModule;
    }
    PyObject* name = PyObject_GetAttrString(spec, "name");
    PyObject* module = name ? PyModule_NewObject(name) : nullptr;
    Py_XDECREF(name);
    if (!module) return nullptr;
    if (!copySpecAttribute(spec, module, "loader", "__loader__", true) ||
        !copySpecAttribute(spec, module, "origin", "__file__", true) ||
        !copySpecAttribute(spec, module, "parent", "__package__", true) ||
        !copySpecAttribute(spec, module, "submodule_search_locations", "__path__", false)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

// Compares major and minor version only, so a differing patch level passes. The character after
// the match must not be a digit: compiled "3.1" is a prefix of runtime "3.12.4", but the '2' that
// follows shows another version, while "3.12" is followed by '.' and matches.
bool warnOnVersionMismatch()
{
    char compiled[32];
    std::snprintf(compiled, sizeof compiled, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    const char* runtime = Py_GetVersion();
    const size_t length = std::strlen(compiled);
    if (std::strncmp(runtime, compiled, length) == 0 && (runtime[length] < '0' || runtime[length] > '9')) return true;
    char message[200];
    std::snprintf(message, sizeof message, "compiletime version %s of module '%.100s' does not match runtime version %s",
                  compiled, "dezovuvavu.pymivo", runtime);
    // A null category means RuntimeWarning. Where warnings are turned into errors the call returns
    // -1, and the false result then makes the import fail with that exception.
    return PyErr_WarnEx(nullptr, message, 1) == 0;
}

// Takes over the caller's reference to value in every case: PyModule_AddObject steals it only on
// success, so the failure path releases it here. A null value counts as a failure whose exception
// is already set, which lets callers pass the result of a creating call directly.
bool addObject(PyObject* module, const char* name, PyObject* value)
{
    if (!value) return false;
    const int result = PyModule_AddObject(module, name, value);
    if (result < 0) Py_DECREF(value);
    return result == 0;
}

// Stops at the first step that fails. The type must be ready before it is published in the module.
bool initialise(PyObject* module)
{
    if (!warnOnVersionMismatch() || !initBridge()) return false;
    if (PyType_Ready(&MivoType) < 0) return false;
    // MivoType is a static object and addObject consumes a reference, so one is added for the
    // module to own.
    Py_INCREF(&MivoType);
    if (!addObject(module, "Mivo", reinterpret_cast<PyObject*>(&MivoType))) return false;
    if (!addObject(module, "np", PyImport_ImportModule("numpy"))) return false;
    // Fills numpy's table of C function pointers, through which the array calls go; none of them
    // may run before this succeeds.
    if (_import_array() < 0) {
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        return false;
    }
    verbose_fg = verbose_c = verbose_cjprod = false;
    return addObject(module, "__pyx_unpickle_Mivo", newUnpickleFunction(module)) &&
           addObject(module, "__test__", PyDict_New()) &&
           addObject(module, "__builtins__", PyImport_ImportModule("builtins"));
}

// Second phase of the import. An already initialised module passes unchanged, so its trace flags
// and attributes survive a repeated import; a different module object is refused.
int moduleExec(PyObject* module)
{
    if (pymivoModule) {
        if (pymivoModule == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'pymivo' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    // Set before initialise and withdrawn if that fails, so that the next attempt finds null in
    // moduleCreate and starts with a fresh module.
    pymivoModule = module;
    if (initialise(module)) return 0;
    pymivoModule = nullptr;
    // The interpreter expects an exception along with -1. One that is already set keeps its type
    // and message and gains a traceback entry; otherwise a general ImportError is raised.
    if (PyErr_Occurred())
        addTraceback("init dezovuvavu.pymivo");
    else
        PyErr_SetString(PyExc_ImportError, "init dezovuvavu.pymivo");
    return -1;
}

PyModuleDef_Slot moduleSlots[] = {
    {Py_mod_create, reinterpret_cast<void*>(moduleCreate)},
    {Py_mod_exec, reinterpret_cast<void*>(moduleExec)},
    {0, nullptr},
};

// The size 0 says that the module keeps no state of its own, as it lives in globals of the
// process; a negative size is not allowed with slots.
PyModuleDef moduleDefinition = {
    PyModuleDef_HEAD_INIT,
    "pymivo",
    "\n"
    "MIVO solver implements L-BFGS-B and augmented Lagrangian solver.\n"
    "\n"
    "This module is the Python wrapper around the native MIVO solver library.\n",
    0,
    nullptr,
    moduleSlots,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

// Built when the library is loaded, before PyInit_pymivo can run. Only the fields that differ from
// the defaults are set: PyType_Ready, called in initialise, inherits the rest from object, among
// them the tp_alloc and tp_free that Mivo_new and Mivo_dealloc call. No Mivo object may therefore
// be made earlier. A field added to the object would need a larger tp_basicsize.
PyTypeObject MivoType = [] {
    PyTypeObject type{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    type.tp_name = "dezovuvavu.pymivo.Mivo";
    type.tp_basicsize = sizeof(PyObject);
    type.tp_dealloc = Mivo_dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    type.tp_methods = MivoMethods;
    type.tp_init = Mivo_init;
    type.tp_new = Mivo_new;
    return type;
}();

// Returns the definition and not a finished module; the interpreter then runs moduleCreate and
// moduleExec from its slots.
PyMODINIT_FUNC PyInit_pymivo() { return PyModuleDef_Init(&moduleDefinition); }
