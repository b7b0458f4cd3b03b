// The solve methods of Mivo: argument checks, the bridge state for the length
// of the solve, the native entry functions, and the result tuples.

#include "pymivoSolve.hpp"

#include "pymivoArguments.hpp"
#include "pymivoBridge.hpp"
#include "pymivoBuffers.hpp"
#include "pymivointerface.hpp"

#include <dezovuvavu/lbfgsb.hpp>

#include <algorithm>
#include <climits>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// Element count of x0 or y0, which sets a problem size.
bool problemSize(const ArrayArgument& array, int& size)
{
    if (array.isNone()) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'shape'");
        return false;
    }
    if (array.size() > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return false;
    }
    size = static_cast<int>(array.size());
    return true;
}

bool checkCorrections(int numCorr)
{
    if (numCorr >= 1) return true;
    PyErr_Format(PyExc_ValueError, "num_corr must be at least 1, got %d", numCorr);
    return false;
}

// The bridge state is per thread and serves one solve: a solve started from
// inside fg, c or cjprod would take it over from the running one.
bool checkNotNested()
{
    if (!bridgeState().solving) return true;
    PyErr_SetString(PyExc_RuntimeError,
                    "a solve is already running on this thread: fg, c and cjprod must not start another solve");
    return false;
}

PyObject* newOnes(int size)
{
    npy_intp dims[1] = {size};
    PyObject* array = PyArray_SimpleNew(1, dims, NPY_DOUBLE);
    if (array) {
        double* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
        for (int i = 0; i < size; ++i) data[i] = 1.0;
    }
    return array;
}

double* dataOf(PyObject* array) { return static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array))); }

// Installs the callables and sizes for one solve and clears them afterwards, so
// that nothing of the caller's stays referenced or reachable after it returns.
// keepFailure: the first exception from Python ends the solve and is raised by
// the solve function (the entry points behind minimize); otherwise the bridge
// contains it (the Mivo methods).
class SolveScope {
public:
    SolveScope(PyObject* fg, PyObject* c, PyObject* cjprod, PyObject* iteration, int numVar, int numConst,
               bool keepFailure)
        : _state(bridgeState())
    {
        _state.keepFailure = keepFailure;
        _state.fg = fg;
        _state.c = c;
        _state.cjprod = cjprod;
        _state.iteration = iteration;
        _state.lastX.clear();
        _state.numVar = numVar;
        _state.numConst = numConst;
        _state.stopped = false;
        _state.solving = true;
    }
    ~SolveScope()
    {
        _state.fg = _state.c = _state.cjprod = _state.iteration = nullptr;
        _state.lastX = std::vector<double>();
        Py_CLEAR(_state.pointArray);
        Py_CLEAR(_state.vectorArray);
        Py_CLEAR(_state.failureType);
        Py_CLEAR(_state.failureValue);
        Py_CLEAR(_state.failureTraceback);
        _state.keepFailure = false;
        _state.solving = false;
    }
    SolveScope(const SolveScope&) = delete;
    SolveScope& operator=(const SolveScope&) = delete;

private:
    BridgeState& _state;
};

// Runs a native solve without the interpreter lock (the bridge takes it back
// for every call into Python), turning a C++ exception into a Python one once
// the lock is held again.
template <typename Run>
bool runNative(Run run)
{
    try {
        const WithoutGil released;
        run();
        return true;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return false;
}

PyObject* fail(const char* function)
{
    addTraceback(function);
    return nullptr;
}

// A Ctrl-C normally ends the solve at the solver's next per-iteration callback.
// When the solver ended first for another reason (the interrupted evaluation
// left it without a finite start value, or a step search failed on the stale
// numbers an interrupted call left behind), the interrupt still decides the
// status: the caller stopped the solve.
int interruptedStatus(int status) { return bridgeState().stopped ? static_cast<int>(dezovuvavu::SolverStatus::CALLBACK_STOP) : status; }

// The optional per-iteration hook: the argument after the fixed ones, None for none.
PyObject* iterationHook(PyObject* const* values, Py_ssize_t count, Py_ssize_t fixed)
{
    return count > fixed && values[fixed] != Py_None ? values[fixed] : nullptr;
}

// Where the solver's messages go: the console for None (and for the Mivo
// methods, which have no output argument), nowhere for False, and a callable
// for every message otherwise.
class OutputArgument {
public:
    bool convert(PyObject* output)
    {
        if (!output || output == Py_None) return true;
        if (output == Py_False) {
            _fixed = &dezovuvavu::silentSink();
            return true;
        }
        if (!PyCallable_Check(output)) {
            PyErr_Format(PyExc_TypeError, "output must be None, False or a callable, got %.200s",
                         Py_TYPE(output)->tp_name);
            return false;
        }
        _callable.emplace(output);
        return true;
    }
    dezovuvavu::OutputSink& sink() { return _callable ? static_cast<dezovuvavu::OutputSink&>(*_callable) : *_fixed; }

private:
    dezovuvavu::OutputSink* _fixed = &dezovuvavu::consoleSink();
    std::optional<CallableSink> _callable;
};

Py_ssize_t sizeOf(std::size_t value) { return static_cast<Py_ssize_t>(value); }

PyObject* summaryDict(const dezovuvavu::LBFGSBSummary& s)
{
    return Py_BuildValue("{s:i,s:s,s:n,s:n,s:n,s:n,s:d}", "reason", static_cast<int>(s.reason), "message",
                         s.message(), "evaluations", sizeOf(s.evaluations),
                         "refreshes", sizeOf(s.refreshes), "skipped_updates", sizeOf(s.skippedUpdates),
                         "line_search_warnings", sizeOf(s.lineSearchWarnings), "pg_norm", s.projectedGradientNorm);
}

// The counts of trouble (refreshes, skipped updates, line-search warnings) are
// those of the last inner solve.
PyObject* summaryDict(const dezovuvavu::AugmentedLagrangianSummary& s)
{
    const dezovuvavu::LBFGSBSummary& inner = s.lastInner;
    return Py_BuildValue("{s:i,s:s,s:n,s:n,s:n,s:d,s:d,s:d,s:d,s:d,s:d,s:i,s:i,s:s,s:n,s:n,s:n}", "reason",
                         static_cast<int>(s.reason), "message", s.message(),
                         "outer_iterations", sizeOf(s.outerIterations), "inner_iterations", sizeOf(s.innerIterations),
                         "evaluations", sizeOf(s.evaluations), "penalty", s.penalty, "violation",
                         s.constraintViolation, "relative_violation", s.relativeViolation, "complementarity",
                         s.complementarity, "stationarity", s.stationarity, "stationarity_tol", s.stationarityTolerance, "inner_status",
                         static_cast<int>(inner.status), "inner_reason",
                         static_cast<int>(inner.reason), "inner_message",
                         inner.message(), "refreshes", sizeOf(inner.refreshes),
                         "skipped_updates", sizeOf(inner.skippedUpdates), "line_search_warnings",
                         sizeOf(inner.lineSearchWarnings));
}

// An optional limit: None or absent leaves the solver's default; any integer
// goes to setParameter, which reads negative limits as 0 (maxfun) or 1 (maxls).
bool optionalLimit(PyObject* object, std::optional<double>& limit)
{
    if (!object || object == Py_None) return true;
    long long value = 0;
    if (!toLongLong(object, value)) return false;
    limit = static_cast<double>(value);
    return true;
}

PyObject* newArray(int rows, int columns, const std::vector<double>& values, bool matrix)
{
    npy_intp dims[2] = {rows, columns};
    PyObject* array = matrix ? PyArray_SimpleNew(2, dims, NPY_DOUBLE) : PyArray_SimpleNew(1, dims + 1, NPY_DOUBLE);
    if (array) std::copy(values.begin(), values.end(), dataOf(array));
    return array;
}

bool setItem(PyObject* dict, const char* key, PyObject* value)
{
    if (!value) return false;
    const int result = PyDict_SetItemString(dict, key, value);
    Py_DECREF(value);
    return result == 0;
}

// The final state of a bounded solve: grad (the plain gradient at x), s and y
// (the stored correction pairs as rows, oldest first) and theta.
bool addState(PyObject* dict, const BoundedSolveExtras& extras, int n)
{
    return setItem(dict, "grad", newArray(1, n, extras.gradient, false)) &&
           setItem(dict, "s", newArray(extras.pairs, n, extras.s, true)) &&
           setItem(dict, "y", newArray(extras.pairs, n, extras.y, true)) &&
           setItem(dict, "theta", PyFloat_FromDouble(extras.theta));
}

} // namespace

PyObject* solveBounded(const char* function, const char* traceName, const char* const* names, Py_ssize_t count,
                       PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    constexpr Py_ssize_t fixed = 8;
    const bool extended = count > fixed;
    const Py_ssize_t required = extended ? fixed + 1 : fixed;
    PyObject* v[fixed + 5];
    ArrayArgument x0("x0"), lb("lb"), ub("ub");
    OutputArgument output;
    BoundedSolveExtras extras;
    double tol = 0;
    int numCorr = 0, maxiter = 0, verbose = 0;
    if (!bindArguments(function, names, count, required, count == required,
                       CallArguments::fromVectorcall(args, nargs, kwnames), v) ||
        !x0.convert(v[1]) || !lb.convert(v[2]) || !ub.convert(v[3]) || !toDouble(v[4], tol) ||
        !toInt(v[5], numCorr) || !toInt(v[6], maxiter) || (verbose = PyObject_IsTrue(v[7])) < 0 ||
        !output.convert(count > fixed + 1 ? v[fixed + 1] : nullptr) ||
        !optionalLimit(count > fixed + 2 ? v[fixed + 2] : nullptr, extras.maxfun) ||
        !optionalLimit(count > fixed + 3 ? v[fixed + 3] : nullptr, extras.maxls) ||
        !toParameterList(count > fixed + 4 ? v[fixed + 4] : nullptr, extras.parameters))
        return fail(traceName);
    int n = 0;
    if (!problemSize(x0, n) || !checkCorrections(numCorr) || !checkNotNested() || !x0.checkLayout(-1, "x0") ||
        !lb.checkLayout(n, "x0") || !ub.checkLayout(n, "x0"))
        return fail(traceName);
    double *x0Data = x0.first(), *lbData = x0Data ? lb.first() : nullptr, *ubData = lbData ? ub.first() : nullptr;
    if (!ubData) return fail(traceName);

    PyObject* x = newOnes(n);
    PyObject* g = x ? newOnes(n) : nullptr;
    if (!g) {
        Py_XDECREF(x);
        return fail(traceName);
    }
    double f = 0.0;
    int status = 1, nIter = 0, funEval = 0;
    dezovuvavu::LBFGSBSummary summary;
    bool ok, failed;
    {
        SolveScope scope(v[0], nullptr, nullptr, iterationHook(v, count, fixed), n, 0, extended);
        ok = runNative([&] {
            solve(callback_fg, callback_iter, n, x0Data, lbData, ubData, numCorr, dataOf(x), f, dataOf(g), status,
                  nIter, funEval, tol, maxiter, verbose != 0, output.sink(), summary, extended ? &extras : nullptr);
        });
        failed = raiseKeptFailure();
    }
    if (failed) {
        Py_DECREF(x);
        Py_DECREF(g);
        return nullptr;
    }
    PyObject* summaryObject = nullptr;
    if (!ok ||
        (extended && !((summaryObject = summaryDict(summary)) && addState(summaryObject, extras, n)))) {
        Py_XDECREF(summaryObject);
        Py_DECREF(x);
        Py_DECREF(g);
        return fail(traceName);
    }
    if (!extended) return Py_BuildValue("(NdNiii)", x, f, g, interruptedStatus(status), nIter, funEval);
    return Py_BuildValue("(NdNiiiN)", x, f, g, interruptedStatus(status), nIter, funEval, summaryObject);
}

PyObject* solveGeneral(const char* function, const char* traceName, const char* const* names, Py_ssize_t count,
                       PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    constexpr Py_ssize_t fixed = 14;
    const bool extended = count > fixed;
    const Py_ssize_t required = extended ? fixed + 1 : fixed;
    PyObject* v[fixed + 3];
    ArrayArgument x0("x0"), lb("lb"), ub("ub"), y0("y0"), cl("cl"), cu("cu");
    OutputArgument output;
    ParameterList parameters;
    double tol = 0, constraintsTol = 0;
    int numCorr = 0, maxiter = 0, verbose = 0;
    if (!bindArguments(function, names, count, required, count == required,
                       CallArguments::fromVectorcall(args, nargs, kwnames), v) ||
        !x0.convert(v[1]) || !lb.convert(v[2]) || !ub.convert(v[3]) || !y0.convert(v[4]) || !cl.convert(v[7]) ||
        !cu.convert(v[8]) || !toDouble(v[9], tol) || !toDouble(v[10], constraintsTol) || !toInt(v[11], numCorr) ||
        !toInt(v[12], maxiter) || (verbose = PyObject_IsTrue(v[13])) < 0 ||
        !output.convert(count > fixed + 1 ? v[fixed + 1] : nullptr) ||
        !toParameterList(count > fixed + 2 ? v[fixed + 2] : nullptr, parameters))
        return fail(traceName);

    int n = 0, m = 0;
    if (!problemSize(x0, n) || !problemSize(y0, m) || !checkCorrections(numCorr) || !checkNotNested() ||
        !x0.checkLayout(-1, "x0") || !lb.checkLayout(n, "x0") || !ub.checkLayout(n, "x0") ||
        !y0.checkLayout(-1, "y0") || !cl.checkLayout(m, "y0") || !cu.checkLayout(m, "y0"))
        return fail(traceName);
    double* data[6] = {};
    ArrayArgument* arrays[6] = {&x0, &lb, &ub, &y0, &cl, &cu};
    for (int i = 0; i < 6; ++i)
        if (!(data[i] = arrays[i]->first())) return fail(traceName);

    PyObject* x = newOnes(n);
    PyObject* y = x ? newOnes(m) : nullptr;
    PyObject* g = y ? newOnes(n) : nullptr;
    if (!g) {
        Py_XDECREF(x);
        Py_XDECREF(y);
        return fail(traceName);
    }
    double f = 0.0, slack = 0.0;
    int status = 1, nIter = 0, funEval = 0, nInner = 0;
    dezovuvavu::AugmentedLagrangianSummary summary;
    bool ok, failed;
    {
        SolveScope scope(v[0], v[5], v[6], iterationHook(v, count, fixed), n, m, extended);
        ok = runNative([&] {
            solveConstrained(callback_fg, callback_iter, n, data[0], data[1], data[2], m, data[3], data[4], data[5],
                             callback_c, callback_cjprod, numCorr, dataOf(x), dataOf(y), f, dataOf(g), slack, status,
                             nIter, funEval, nInner, tol, constraintsTol, maxiter, verbose != 0, output.sink(),
                             summary, parameters);
        });
        failed = raiseKeptFailure();
    }
    if (failed) {
        Py_DECREF(x);
        Py_DECREF(y);
        Py_DECREF(g);
        return nullptr;
    }
    PyObject* summaryObject = nullptr;
    if (!ok || (extended && !(summaryObject = summaryDict(summary)))) {
        Py_DECREF(x);
        Py_DECREF(y);
        Py_DECREF(g);
        return fail(traceName);
    }
    const int finalStatus = interruptedStatus(status);
    if (!extended) return Py_BuildValue("(NNdNdiiii)", x, y, f, g, slack, finalStatus, nIter, funEval, nInner);
    return Py_BuildValue("(NNdNdiiiiN)", x, y, f, g, slack, finalStatus, nIter, funEval, nInner, summaryObject);
}

PyObject* Mivo_solve_unconstrained(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    static const char* const names[] = {"fg", "x0", "lb", "ub", "tol", "num_corr", "maxiter", "verbose"};
    return solveBounded("solve_unconstrained", "dezovuvavu.pymivo.Mivo.solve_unconstrained", names, 8, args, nargs,
                        kwnames);
}

PyObject* Mivo_solve_constrained(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    static const char* const names[] = {"fg", "x0", "lb",  "ub",             "y0",       "c",       "cjprod",
                                        "cl", "cu", "tol", "constraintsTol", "num_corr", "maxiter", "verbose"};
    return solveGeneral("solve_constrained", "dezovuvavu.pymivo.Mivo.solve_constrained", names, 14, args, nargs,
                        kwnames);
}
