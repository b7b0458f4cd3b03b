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

#include <cmath>
#include <cstddef>
#include <limits>

namespace {

// The two flags select the bounded problem and the extended argument list; parsing, solving and
// building the result tuple are left to runSolveEntry. The entry is static and const, so it is
// built once and shared by all calls.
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
    // name will point at text supplied by the argument parser, and both arguments have to be
    // given. A failed parse returns null and leaves the Python exception to the caller.
    const char* name = nullptr;
    double value = 0;
    const Parameter parameters[] = {{"name", &name}, {"value", &value}};
    if (!parseArguments("parameter_range", CallArguments::fromVectorcall(args, nargs, kwnames), parameters, 2, 2))
        return nullptr;
    const char* range = dezovuvavu::AugmentedLagrangian::parameterRange(name, value);
    // A null range means there is nothing to object to, so it becomes None and not an error.
    if (!range) Py_RETURN_NONE;
    return PyUnicode_FromString(range);
}

// defaults(): the native settings' defaults by parameter name, read from
// the settings structs themselves so that the front ends repeat none of them.
// "bounded": LBFGSBSettings{} (also the inner solves' settings of the
// constrained solver); "constrained": AugmentedLagrangianSettings{}, its
// outer loop's settings and safeguards.
// Counts are ints (a count without limit is infinity), switches bools.
bool setItem(PyObject* dict, const char* name, PyObject* value)
{
    // Takes over the reference to value, even on failure. A null value counts as a failed step, so
    // a constructor call can be written directly as the argument and its exception is kept. The
    // dict takes a reference of its own, hence the release after the insertion.
    if (!value) return false;
    const int failed = PyDict_SetItemString(dict, name, value);
    Py_DECREF(value);
    return failed == 0;
}

PyObject* count(std::size_t value)
{
    // The largest size_t stands for no limit. A count of 1000 becomes the int 1000, while the
    // largest value becomes the float infinity, which Python code can compare with any number.
    if (value == std::numeric_limits<std::size_t>::max()) return PyFloat_FromDouble(HUGE_VAL);
    return PyLong_FromSize_t(value);
}

PyObject* boundedDefaults()
{
    // Value initialisation gives the struct its own defaults, so a changed default shows up here
    // without an edit.
    const dezovuvavu::LBFGSBSettings settings{};
    PyObject* dict = PyDict_New();
    // The chain stops at the first step that fails, with that step's exception set and no further
    // objects created. factr is tolFun expressed in units of the machine epsilon: a tolFun of 1000
    // epsilons is reported as 1000.
    const bool filled =
        dict && setItem(dict, "pgtol", PyFloat_FromDouble(settings.pgtol)) &&
        setItem(dict, "factr", PyFloat_FromDouble(settings.tolFun / std::numeric_limits<dezovuvavu::Scalar>::epsilon())) &&
        setItem(dict, "maxiter", count(settings.maxIter)) && setItem(dict, "maxfun", count(settings.maxFun)) &&
        setItem(dict, "maxls", PyLong_FromLong(settings.maxLs)) &&
        setItem(dict, "verbose", PyBool_FromLong(settings.verbose)) &&
        setItem(dict, "acceptwarningstep", PyBool_FromLong(settings.acceptWarningStep)) &&
        setItem(dict, "scaledcurvaturetest", PyBool_FromLong(settings.scaledCurvatureTest)) &&
        setItem(dict, "compactalgebra", PyBool_FromLong(settings.algebra == dezovuvavu::MiddleAlgebra::COMPACT)) &&
        setItem(dict, "threads", PyLong_FromLong(settings.threads)) &&
        setItem(dict, "threadminsize", PyLong_FromSsize_t(settings.threadMinSize)) &&
        setItem(dict, "splitsums", PyBool_FromLong(settings.splitSums));
    if (filled) return dict;
    // The dict may be null here, when its own creation failed, or partly filled; releasing it also
    // releases the items it already holds.
    Py_XDECREF(dict);
    return nullptr;
}

PyObject* constrainedDefaults()
{
    const dezovuvavu::AugmentedLagrangianSettings settings{};
    // A reference into settings, valid as long as that local lives; the outer settings and the
    // safeguards end up side by side in one flat dict.
    const dezovuvavu::AugmentedLagrangianSafeguards& safeguards = settings.safeguards;
    PyObject* dict = PyDict_New();
    // Works like the chain in boundedDefaults. The name maxiter occurs in both dicts with separate
    // values, which is why defaults() keeps them apart under two keys instead of merging them.
    const bool filled = dict && setItem(dict, "constraintstol", PyFloat_FromDouble(settings.constraintsTol)) &&
                        setItem(dict, "maxiter", count(settings.maxIter)) &&
                        setItem(dict, "progress", PyBool_FromLong(settings.progress)) &&
                        setItem(dict, "warmpairs", PyBool_FromLong(safeguards.warmPairs)) &&
                        setItem(dict, "inexactinner", PyBool_FromLong(safeguards.inexactInner)) &&
                        setItem(dict, "patientinfeasibility", PyBool_FromLong(safeguards.patientInfeasibility)) &&
                        setItem(dict, "keepbest", PyBool_FromLong(safeguards.keepBest)) &&
                        setItem(dict, "confirmsolution", PyBool_FromLong(safeguards.confirmSolution)) &&
                        setItem(dict, "saddlecheck", PyBool_FromLong(safeguards.saddleCheck)) &&
                        setItem(dict, "shortfirststep", PyBool_FromLong(safeguards.shortFirstStep)) &&
                        setItem(dict, "kkttest", PyBool_FromLong(safeguards.kktTest)) &&
                        setItem(dict, "penaltygrowth", PyFloat_FromDouble(safeguards.penaltyGrowth)) &&
                        setItem(dict, "perconstraintpenalty", PyBool_FromLong(safeguards.perConstraintPenalty)) &&
                        setItem(dict, "freshpairsonincrease", PyBool_FromLong(safeguards.freshPairsOnIncrease)) &&
                        setItem(dict, "correctpairs", PyBool_FromLong(safeguards.correctPairs)) &&
                        setItem(dict, "reuseevaluations", PyBool_FromLong(safeguards.reuseEvaluations)) &&
                        setItem(dict, "extrapairs", count(safeguards.extraPairs)) &&
                        setItem(dict, "complementarityprogress", PyBool_FromLong(safeguards.complementarityProgress)) &&
                        setItem(dict, "convergedraise", PyBool_FromLong(safeguards.convergedRaise)) &&
                        setItem(dict, "stopdiverging", PyBool_FromLong(safeguards.stopDiverging)) &&
                        setItem(dict, "multiplierbound", PyFloat_FromDouble(safeguards.multiplierBound)) &&
                        setItem(dict, "initialpenalty", PyFloat_FromDouble(safeguards.initialPenalty)) &&
                        setItem(dict, "innertolfactor", PyFloat_FromDouble(safeguards.innerTolFactor)) &&
                        setItem(dict, "saddlestep", PyFloat_FromDouble(safeguards.saddleStep)) &&
                        setItem(dict, "objectivescale", PyFloat_FromDouble(safeguards.objectiveScale));
    if (filled) return dict;
    Py_XDECREF(dict);
    return nullptr;
}

PyObject* defaults(PyObject*, PyObject*)
{
    PyObject* dict = PyDict_New();
    // setItem takes over each inner dict as soon as it is built. If an inner builder fails it
    // returns null, setItem reports the failure, and the outer dict is dropped together with what
    // it already holds.
    if (dict && setItem(dict, "bounded", boundedDefaults()) && setItem(dict, "constrained", constrainedDefaults()))
        return dict;
    Py_XDECREF(dict);
    return nullptr;
}

// The fast-call functions take more parameters than a PyCFunction, so they are cast to the table's
// type, and the flags tell Python how to call them. Flags and signature have to change together.
// The text before the -- line in a docstring is what Python shows as the signature.
PyMethodDef functions[] = {
    {"solve_bounded", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(solve_bounded)),
     METH_FASTCALL | METH_KEYWORDS,
     "solve_bounded(fg, x0, lb, ub, tol, num_corr, maxiter, verbose, iteration, output=None, maxfun=None, "
     "maxls=None, parameters=None, args=None, parse=None, first=None, record=None)\n--\n\n"
     "Bound-constrained solve; returns (x, f, g, status, nIter, funEval, summary). With parse, fg is called "
     "as fg(x, *args) with a fresh writable copy of x."},
    {"solve_general", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(solve_general)),
     METH_FASTCALL | METH_KEYWORDS,
     "solve_general(fg, x0, lb, ub, y0, c, cjprod, cl, cu, tol, constraintsTol, num_corr, maxiter, verbose, "
     "iteration, output=None, parameters=None, constraint_tolerances=None)\n--\n\n"
     "Solve with general constraints; returns (x, y, f, g, slack, status, nIter, funEval, nInner, summary). "
     "constraint_tolerances: None, or the violation each constraint may keep, in its own units."},
    {"parameter_range", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(parameter_range)),
     METH_FASTCALL | METH_KEYWORDS,
     "parameter_range(name, value)\n--\n\n"
     "The range the solvers' parameter name accepts, as text, when value lies outside it; else None."},
    {"defaults", defaults, METH_NOARGS,
     "defaults()\n--\n\n"
     "The native settings' defaults by parameter name: {'bounded': {...}, 'constrained': {...}}."},
    {nullptr, nullptr, 0, nullptr},
};

int moduleExec(PyObject* module)
{
    // The NumPy function table must be filled first, because the Batch methods call NumPy through
    // it. Whatever error the import left is replaced by an ImportError.
    if (_import_array() < 0) {
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        return -1;
    }
    // The type is added only if the bridge was set up. Python expects 0 for success and -1 with an
    // exception set for failure.
    return initBridge() && addBatchType(module) ? 0 : -1;
}

// The import machinery runs this slot on the module object after creating it, so the set-up
// happens there and not in PyInit__solvers.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(moduleExec)},
    {0, nullptr},
};

// The size 0 says that the module keeps no state of its own in the module object. The definition
// must be static, since Python keeps using it after the import.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_solvers", "Native entry points of dezovuvavu.minimize.", 0, functions, slots,
    nullptr,               nullptr,    nullptr,
};

} // namespace

// Returns the definition, not a finished module; Python then creates the module from it and runs
// moduleExec.
PyMODINIT_FUNC PyInit__solvers() { return PyModuleDef_Init(&definition); }
