// The entry points that run a solve: argument checks, the solve's context, the
// native solve without the interpreter lock, and the result tuples. One
// skeleton serves both kinds of solve; what sets them apart is in Bounded and
// General below.

#include "pymivoSolve.hpp"

#include "pymivoArguments.hpp"
#include "pymivoBridge.hpp"
#include "pymivoBuffers.hpp"
#include "pymivoCompat.hpp"
#include "pymivointerface.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

struct Release {
    void operator()(PyObject* object) const { Py_DECREF(object); }
};
// An owned reference.
using Reference = std::unique_ptr<PyObject, Release>;

bool checkCorrections(int numCorr)
{
    if (numCorr >= 1) return true;
    PyErr_Format(PyExc_ValueError, "num_corr must be at least 1, got %d", numCorr);
    return false;
}

double* dataOf(PyObject* array) { return static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array))); }

Reference newOnes(int size)
{
    npy_intp dims[1] = {size};
    Reference array(PyArray_SimpleNew(1, dims, NPY_DOUBLE));
    if (array) std::fill_n(dataOf(array.get()), size, 1.0);
    return array;
}

// Where the solver's messages go: the console for None (and for the Mivo
// methods, which have no output argument), nowhere for False, and a callable
// for every message otherwise.
class OutputArgument {
public:
    explicit OutputArgument(SolveContext& context) : _context(context) {}

    bool convert(PyObject* output)
    {
        if (output == Py_None) return true;
        if (output == Py_False) {
            _fixed = &dezovuvavu::silentSink();
            return true;
        }
        if (!PyCallable_Check(output)) {
            PyErr_Format(PyExc_TypeError, "output must be None, False or a callable, got %.200s",
                         Py_TYPE(output)->tp_name);
            return false;
        }
        _callable.emplace(output, _context);
        return true;
    }
    dezovuvavu::OutputSink& sink() { return _callable ? static_cast<dezovuvavu::OutputSink&>(*_callable) : *_fixed; }

private:
    SolveContext& _context;
    dezovuvavu::OutputSink* _fixed = &dezovuvavu::consoleSink();
    std::optional<CallableSink> _callable;
};

// Everything an entry point takes, converted.
struct SolveArguments {
    explicit SolveArguments(SolveContext& context) : output(context) {}

    PyObject* fg = nullptr;
    PyObject* c = nullptr;
    PyObject* cjprod = nullptr;
    PyObject* iteration = Py_None;
    ArrayArgument x0{"x0"}, lb{"lb"}, ub{"ub"}, y0{"y0"}, cl{"cl"}, cu{"cu"};
    // solve_general only: None, or one tolerance per constraint.
    ArrayArgument constraintTolerances{"constraint_tolerances"};
    double tol = 0, constraintsTol = 0;
    int numCorr = 0, maxiter = 0;
    bool verbose = false;
    OutputArgument output;
    std::optional<long long> maxfun, maxls;
    ParameterList parameters;
    // The direct objective's parts (see DirectObjective); parse None: fg takes
    // the bridge's reused read-only array.
    PyObject* args = Py_None;
    PyObject* parse = Py_None;
    PyObject* first = Py_None;
    PyObject* record = Py_None;
};

// With parse given, fg is the caller's objective, called directly: args a
// tuple, first None or (point, value, error) with point a float64 vector of n
// and error None or an exception instance, record None or any object.
bool directObjective(const SolveArguments& a, int n, DirectObjective& direct)
{
    if (a.parse == Py_None) return true;
    if (!PyTuple_Check(a.args) || !PyCallable_Check(a.parse)) {
        PyErr_SetString(PyExc_TypeError, "args must be a tuple and parse a callable");
        return false;
    }
    direct.args = a.args;
    direct.parse = a.parse;
    direct.record = a.record != Py_None ? a.record : nullptr;
    if (a.first == Py_None) return true;
    PyObject *point = nullptr, *value = nullptr, *error = nullptr;
    if (!PyTuple_Check(a.first) || PyTuple_GET_SIZE(a.first) != 3 ||
        !PyArray_Check(point = PyTuple_GET_ITEM(a.first, 0)) ||
        PyArray_NDIM(reinterpret_cast<PyArrayObject*>(point)) != 1 ||
        PyArray_TYPE(reinterpret_cast<PyArrayObject*>(point)) != NPY_DOUBLE ||
        !PyArray_ISCARRAY_RO(reinterpret_cast<PyArrayObject*>(point)) ||
        PyArray_DIM(reinterpret_cast<PyArrayObject*>(point), 0) != n ||
        ((error = PyTuple_GET_ITEM(a.first, 2)) != Py_None && !PyExceptionInstance_Check(error))) {
        PyErr_SetString(PyExc_TypeError, "first must be None or (point, value, error): a float64 vector of n, "
                                         "fg's result there, and None or the exception it raised");
        return false;
    }
    value = PyTuple_GET_ITEM(a.first, 1);
    direct.firstPoint = point;
    direct.firstValue = value;
    direct.firstError = error != Py_None ? error : nullptr;
    return true;
}

Py_ssize_t sizeOf(std::size_t value) { return static_cast<Py_ssize_t>(value); }

bool setItem(PyObject* dict, const char* key, PyObject* value)
{
    if (!value) return false;
    const int result = PyDict_SetItemString(dict, key, value);
    Py_DECREF(value);
    return result == 0;
}

PyObject* newArray(int rows, int columns, const std::vector<double>& values, bool matrix)
{
    npy_intp dims[2] = {rows, columns};
    PyObject* array = matrix ? PyArray_SimpleNew(2, dims, NPY_DOUBLE) : PyArray_SimpleNew(1, dims + 1, NPY_DOUBLE);
    if (array) std::copy(values.begin(), values.end(), dataOf(array));
    return array;
}

// The problem's function objects call the bridge with the solve's context;
// they carry its address, which keeps them as cheap to copy and to call as a
// plain function pointer.
void connect(SolveRequest& request, SolveContext& context)
{
    SolveContext* const solve = &context;
    request.fg = [solve](const double* x, double& f, double* g) { callback_fg(*solve, x, f, g); };
    request.callback = [solve](const double* x) { return callback_iter(*solve, x); };
}

void connect(ConstrainedRequest& request, SolveContext& context)
{
    connect(static_cast<SolveRequest&>(request), context);
    SolveContext* const solve = &context;
    request.cf = [solve](const double* x, double* values) { callback_c(*solve, x, values); };
    request.cJprod = [solve](const double* x, const double* v, double* g) { callback_cjprod(*solve, x, v, g); };
}

// The bound-constrained solve.
struct Bounded {
    using Request = SolveRequest;
    using Result = BoundedResult;
    static constexpr bool general = false;
    static constexpr Py_ssize_t fixed = 8;
    static constexpr int arrays = 3; // x0, lb, ub

    static std::vector<Parameter> parameters(SolveArguments& a)
    {
        return {{"fg", &a.fg},
                {"x0", &a.x0},
                {"lb", &a.lb},
                {"ub", &a.ub},
                {"tol", &a.tol},
                {"num_corr", &a.numCorr},
                {"maxiter", &a.maxiter},
                {"verbose", &a.verbose},
                {"iteration", &a.iteration},
                {"output", &a.output, Py_None},
                {"maxfun", &a.maxfun, Py_None},
                {"maxls", &a.maxls, Py_None},
                {"parameters", &a.parameters, Py_None},
                {"args", &a.args, Py_None},
                {"parse", &a.parse, Py_None},
                {"first", &a.first, Py_None},
                {"record", &a.record, Py_None}};
    }

    // The limits go ahead of the further parameters, which may set them again.
    static void prepare(Request& request, Result& result, const SolveArguments& a, double* const*, int, PyObject*,
                        bool extended)
    {
        ParameterList limits;
        if (a.maxfun) limits.emplace_back("maxfun", static_cast<double>(*a.maxfun));
        if (a.maxls) limits.emplace_back("maxls", static_cast<double>(*a.maxls));
        request.parameters.insert(request.parameters.begin(), limits.begin(), limits.end());
        result.wantState = extended;
    }

    static void run(const Request& request, Result& result) { solve(request, result); }

    // The summary and the final state: grad (the plain gradient at x), s and
    // y (the stored correction pairs as rows, oldest first) and theta.
    static PyObject* summary(const Result& r, int n)
    {
        const dezovuvavu::LBFGSBSummary& s = r.summary;
        Reference dict(Py_BuildValue("{s:i,s:s,s:n,s:n,s:n,s:n,s:d}", "reason", static_cast<int>(s.reason), "message",
                                     s.message(), "evaluations", sizeOf(s.evaluations), "refreshes",
                                     sizeOf(s.refreshes), "skipped_updates", sizeOf(s.skippedUpdates),
                                     "line_search_warnings", sizeOf(s.lineSearchWarnings), "pg_norm",
                                     s.projectedGradientNorm));
        if (!dict || !setItem(dict.get(), "grad", newArray(1, n, r.gradient, false)) ||
            !setItem(dict.get(), "s", newArray(r.pairs, n, r.s, true)) ||
            !setItem(dict.get(), "y", newArray(r.pairs, n, r.y, true)) ||
            !setItem(dict.get(), "theta", PyFloat_FromDouble(r.theta)))
            return nullptr;
        return dict.release();
    }

    static PyObject* tuple(Reference x, Reference, Reference g, const Result& r, int status, PyObject* summary)
    {
        return boundedResultTuple(x.release(), r.f, g.release(), status, r.iter, r.funEval, summary);
    }
};

// The solve with general constraints.
struct General {
    using Request = ConstrainedRequest;
    using Result = ConstrainedResult;
    static constexpr bool general = true;
    static constexpr Py_ssize_t fixed = 14;
    static constexpr int arrays = 6; // x0, lb, ub, y0, cl, cu

    static std::vector<Parameter> parameters(SolveArguments& a)
    {
        return {{"fg", &a.fg},
                {"x0", &a.x0},
                {"lb", &a.lb},
                {"ub", &a.ub},
                {"y0", &a.y0},
                {"c", &a.c},
                {"cjprod", &a.cjprod},
                {"cl", &a.cl},
                {"cu", &a.cu},
                {"tol", &a.tol},
                {"constraintsTol", &a.constraintsTol},
                {"num_corr", &a.numCorr},
                {"maxiter", &a.maxiter},
                {"verbose", &a.verbose},
                {"iteration", &a.iteration},
                {"output", &a.output, Py_None},
                {"parameters", &a.parameters, Py_None},
                {"constraint_tolerances", &a.constraintTolerances, Py_None}};
    }

    // The constraints: data holds the addresses of x0, lb, ub, y0, cl, cu and
    // the tolerances per constraint (null for none).
    static void prepare(Request& request, Result& result, const SolveArguments& a, double* const* data, int m,
                        PyObject* y, bool)
    {
        request.numConst = m;
        request.y0 = data[3];
        request.lbC = data[4];
        request.ubC = data[5];
        request.constraintsTol = a.constraintsTol;
        if (data[6]) request.constraintTolerances.assign(data[6], data[6] + m);
        result.y = dataOf(y);
    }

    static void run(const Request& request, Result& result) { solveConstrained(request, result); }

    // The counts of trouble (refreshes, skipped updates, line-search warnings)
    // are those of the last inner solve.
    static PyObject* summary(const Result& r, int)
    {
        const dezovuvavu::AugmentedLagrangianSummary& s = r.summary;
        const dezovuvavu::LBFGSBSummary& inner = s.lastInner;
        return Py_BuildValue("{s:i,s:s,s:n,s:n,s:n,s:d,s:d,s:d,s:d,s:d,s:d,s:i,s:i,s:s,s:n,s:n,s:n}", "reason",
                             static_cast<int>(s.reason), "message", s.message(), "outer_iterations",
                             sizeOf(s.outerIterations), "inner_iterations", sizeOf(s.innerIterations), "evaluations",
                             sizeOf(s.evaluations), "penalty", s.penalty, "violation", s.constraintViolation,
                             "relative_violation", s.relativeViolation, "complementarity", s.complementarity,
                             "stationarity", s.stationarity, "stationarity_tol", s.stationarityTolerance,
                             "inner_status", static_cast<int>(inner.status), "inner_reason",
                             static_cast<int>(inner.reason), "inner_message", inner.message(), "refreshes",
                             sizeOf(inner.refreshes), "skipped_updates", sizeOf(inner.skippedUpdates),
                             "line_search_warnings", sizeOf(inner.lineSearchWarnings));
    }

    static PyObject* tuple(Reference x, Reference y, Reference g, const Result& r, int status, PyObject* summary)
    {
        return generalResultTuple(x.release(), y.release(), r.f, g.release(), r.slack, status, r.iter, r.funEval,
                                  r.inner, summary);
    }
};

// Runs a native solve without the interpreter lock (the bridge takes it back
// for every call into Python), turning a C++ exception into a Python one once
// the lock is held again.
template <typename Run>
bool runNative(SolveContext& context, Run run)
{
    try {
        const WithoutGil released(context);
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

PyObject* fail(const SolveEntry& entry)
{
    addTraceback(entry.traceName);
    return nullptr;
}

template <typename Kind>
PyObject* runSolve(const SolveEntry& entry, const CallArguments& call)
{
    SolveContext context;
    SolveArguments a(context);
    const std::vector<Parameter> table = Kind::parameters(a);
    const Py_ssize_t count = entry.extended ? static_cast<Py_ssize_t>(table.size()) : Kind::fixed;
    if (!parseArguments(entry.function, call, table.data(), count, entry.extended ? Kind::fixed + 1 : Kind::fixed))
        return fail(entry);

    // x0 sets n and y0 sets m; the bounds must have as many elements.
    int n = 0, m = 0;
    ArrayArgument* const arrays[] = {&a.x0, &a.lb, &a.ub, &a.y0, &a.cl, &a.cu};
    if (!problemSize(a.x0.isNone(), a.x0.size(), n) ||
        (Kind::general && !problemSize(a.y0.isNone(), a.y0.size(), m)) || !checkCorrections(a.numCorr) ||
        !RunningSolve::noneOnThisThread())
        return fail(entry);
    for (int i = 0; i < Kind::arrays; ++i)
        if (!arrays[i]->checkLayout(i % 3 == 0 ? -1 : i < 3 ? n : m, i < 3 ? "x0" : "y0")) return fail(entry);
    double* data[7] = {};
    for (int i = 0; i < Kind::arrays; ++i)
        if (!(data[i] = arrays[i]->first())) return fail(entry);
    // Only the extended entry point reads the tolerances (the Mivo methods'
    // fixed arguments leave the argument unconverted).
    ArrayArgument& tolerances = a.constraintTolerances;
    if (Kind::general && entry.extended && !tolerances.isNone() && m > 0 &&
        !(tolerances.checkLayout(m, "y0") && (data[6] = tolerances.first())))
        return fail(entry);

    Reference x = newOnes(n);
    Reference y = x && Kind::general ? newOnes(m) : nullptr;
    Reference g = x && (y || !Kind::general) ? newOnes(n) : nullptr;
    if (!g) return fail(entry);
    DirectObjective direct;
    if (!directObjective(a, n, direct)) return fail(entry);

    typename Kind::Request request;
    connect(request, context);
    request.numVar = n;
    request.x0 = data[0];
    request.lb = data[1];
    request.ub = data[2];
    request.numCorr = a.numCorr;
    request.tol = a.tol;
    request.maxiter = a.maxiter;
    request.verbose = a.verbose;
    request.parameters = std::move(a.parameters);
    request.output = &a.output.sink();
    typename Kind::Result result;
    result.x = dataOf(x.get());
    result.g = dataOf(g.get());
    Kind::prepare(request, result, a, data, m, y.get(), entry.extended);

    context.fg = a.fg;
    context.c = a.c;
    context.cjprod = a.cjprod;
    context.iteration = a.iteration != Py_None ? a.iteration : nullptr;
    context.direct = direct.parse ? &direct : nullptr;
    context.numVar = n;
    context.numConst = m;
    // The entry points behind minimize raise the first exception from Python
    // once the solver has returned; the Mivo methods contain it.
    context.keepFailure = entry.extended;
    bool ok;
    {
        const RunningSolve running(context);
        ok = runNative(context, [&] { Kind::run(request, result); });
    }
    if (raiseKeptFailure(context)) return nullptr;
    if (!ok) return fail(entry);
    PyObject* summary = nullptr;
    if (entry.extended && !(summary = Kind::summary(result, n))) return fail(entry);
    // A Ctrl-C normally ends the solve at the solver's next per-iteration
    // callback. When the solver ended first for another reason (the interrupted
    // evaluation left it without a finite start value, or a step search failed
    // on the stale numbers an interrupted call left behind), the interrupt
    // still decides the status: the caller stopped the solve.
    const int status = context.stopped ? static_cast<int>(dezovuvavu::SolverStatus::CALLBACK_STOP) : result.status;
    return Kind::tuple(std::move(x), std::move(y), std::move(g), result, status, summary);
}

} // namespace

PyObject* runSolveEntry(const SolveEntry& entry, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    const CallArguments call = CallArguments::fromVectorcall(args, nargs, kwnames);
    return entry.general ? runSolve<General>(entry, call) : runSolve<Bounded>(entry, call);
}
