#include "pymivoBridge.hpp"

#include "pymivoBuffers.hpp"
#include "pymivoCompat.hpp"

#include <numpy/arrayscalars.h>

#include <algorithm>
#include <cstring>
#include <limits>

bool verbose_fg = false;
bool verbose_c = false;
bool verbose_cjprod = false;

namespace {

// The head of the list of running solves (see RunningSolve).
SolveContext* runningSolves = nullptr;

PyObject* builtinPrint = nullptr;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// print(*items) through Python's own print, so that traces interleave with the
// caller's output and follow any redirection of sys.stdout.
bool print(std::initializer_list<PyObject*> items)
{
    PyObject* args[4];
    size_t n = 0;
    for (PyObject* item : items) args[n++] = item;
    PyObject* result = PyObject_Vectorcall(builtinPrint, args, n, nullptr);
    Py_XDECREF(result);
    return result != nullptr;
}

bool printText(const char* text)
{
    PyObject* s = PyUnicode_FromString(text);
    if (!s) return false;
    const bool ok = print({s});
    Py_DECREF(s);
    return ok;
}

bool printLabelled(const char* label, PyObject* value)
{
    PyObject* s = PyUnicode_FromString(label);
    if (!s) return false;
    const bool ok = print({s, value});
    Py_DECREF(s);
    return ok;
}

// The k doubles at data as a read-only float64 array that owns its memory. It
// is a copy, not a view of the solver's buffer: whatever the caller keeps (the
// array, a slice of it, a traceback that holds either) stays valid after the
// solver has moved on or freed its storage. One array is reused from call to
// call while the bridge holds the only reference, so the usual cost is one
// block copy.
PyObject* arrayOf(PyObject*& cache, const double* data, int k)
{
    if (!data) {
        PyErr_SetString(PyExc_ValueError, "the solver passed a null array");
        return nullptr;
    }
    if (!cache || Py_REFCNT(cache) != 1 || PyArray_DIM(reinterpret_cast<PyArrayObject*>(cache), 0) != k) {
        Py_CLEAR(cache);
        npy_intp dims[1] = {k};
        cache = PyArray_SimpleNew(1, dims, NPY_DOUBLE);
        if (!cache) return nullptr;
    }
    PyArrayObject* array = reinterpret_cast<PyArrayObject*>(cache);
    PyArray_CLEARFLAGS(array, NPY_ARRAY_WRITEABLE);
    std::memcpy(PyArray_DATA(array), data, static_cast<size_t>(k) * sizeof(double));
    Py_INCREF(cache);
    return cache;
}

// A pending KeyboardInterrupt becomes a stop request: the notice is printed,
// the interrupt cleared and the stop flag set. False when another exception is
// pending, or when printing the notice failed (its exception is then pending).
bool interruptStops(SolveContext& context)
{
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return false;
    PyObject *savedType, *savedValue, *savedTraceback;
    PyErr_GetExcInfo(&savedType, &savedValue, &savedTraceback);
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    // While the message prints, the interrupt is the exception being handled.
    PyErr_SetExcInfo(type, value, traceback);
    const bool printed = printText(interruptNotice);
    if (printed) context.stopped = true;
    PyErr_SetExcInfo(savedType, savedValue, savedTraceback);
    return printed;
}

// Keeps the pending exception for the solve function to raise, unless one is
// kept already, and asks the solver to stop. A direct objective's record learns
// of it (its failure attribute), so that the front end can tell the caller's
// exception from the solver's own.
void keepFailure(SolveContext& context)
{
    if (context.failureType) {
        PyErr_Clear();
    } else {
        PyErr_Fetch(&context.failureType, &context.failureValue, &context.failureTraceback);
        PyObject* record = context.direct ? context.direct->record : nullptr;
        if (record) {
            PyErr_NormalizeException(&context.failureType, &context.failureValue, &context.failureTraceback);
            if (PyObject_SetAttrString(record, "failure", context.failureValue) < 0) PyErr_Clear();
        }
    }
    context.stopped = true;
}

// After a kept failure the evaluations answer NaN at once, without Python.
bool failedAlready(const SolveContext& context) { return context.failureType != nullptr; }

// Ends a call whose protected block raised, and overwrites the outputs with NaN
// so that the solver never takes stale numbers for values at a new point. With
// keepFailure the exception is kept. Otherwise a KeyboardInterrupt becomes a
// stop request, and any other exception is printed with its traceback and
// reported as unraisable under the bridge's name.
template <typename Poison>
void handleFailure(SolveContext& context, const CallbackTexts& texts, Poison poisonOutputs)
{
    if (context.keepFailure) {
        keepFailure(context);
        poisonOutputs();
        return;
    }
    if (interruptStops(context)) return;
    // One exception object for both reports: the one printed (and recorded as
    // the last exception) is the one passed to the unraisable hook.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback) PyException_SetTraceback(value, traceback);
    Py_XINCREF(type);
    Py_XINCREF(value);
    Py_XINCREF(traceback);
    PyErr_Restore(type, value, traceback);
    PyErr_PrintEx(1);
    PyErr_Restore(type, value, traceback);
    PyObject* name = PyUnicode_FromString(texts.context);
    PyErr_WriteUnraisable(name ? name : Py_None);
    Py_XDECREF(name);
    poisonOutputs();
}

// f as the plain form carries it: a float or NumPy's float64 (not a subclass,
// whose __float__ may differ).
bool plainValue(PyObject* value, double& f)
{
    if (PyFloat_CheckExact(value)) {
        f = PyFloat_AS_DOUBLE(value);
        return true;
    }
    if (Py_IS_TYPE(value, &PyDoubleArrType_Type)) {
        f = PyArrayScalar_VAL(value, Double);
        return true;
    }
    return false;
}

// g as the plain forms carry it: a one-dimensional, C-contiguous, native
// float64 ndarray of n elements, or a list of n floats; copied into g.
bool plainGradient(PyObject* gradient, int n, double* g)
{
    if (PyArray_CheckExact(gradient)) {
        PyArrayObject* a = reinterpret_cast<PyArrayObject*>(gradient);
        if (PyArray_NDIM(a) != 1 || PyArray_TYPE(a) != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(a) ||
            !PyArray_IS_C_CONTIGUOUS(a) || PyArray_DIM(a, 0) != n)
            return false;
        std::memcpy(g, PyArray_DATA(a), static_cast<size_t>(n) * sizeof(double));
        return true;
    }
    if (!PyList_CheckExact(gradient) || PyList_GET_SIZE(gradient) != n) return false;
    for (int i = 0; i < n; ++i)
        if (!PyFloat_CheckExact(PyList_GET_ITEM(gradient, i))) return false;
    for (int i = 0; i < n; ++i) g[i] = PyFloat_AS_DOUBLE(PyList_GET_ITEM(gradient, i));
    return true;
}

// Reads (f, g) from a tuple of the plain forms into f and g; false (nothing
// raised) for anything else.
bool plainPair(PyObject* result, int n, double& f, double* g)
{
    return PyTuple_CheckExact(result) && PyTuple_GET_SIZE(result) == 2 &&
           plainValue(PyTuple_GET_ITEM(result, 0), f) && plainGradient(PyTuple_GET_ITEM(result, 1), n, g);
}

// The array fg(x) gets: the one of the last call when nothing but the bridge
// holds it any more (not even weakly) and fg left it a plain vector of n
// doubles (its dtype, shape and strides can be reassigned in place), else a
// new one. A point fg kept, or a view of it, holds a reference and so is never
// written again; reuse spares a large problem an allocation per evaluation,
// whose fresh pages the system must fault in and clear.
PyObject* directPoint(SolveContext& context)
{
    const int n = context.numVar;
    PyObject*& cache = context.directPoint;
    if (cache && Py_REFCNT(cache) == 1 && !reinterpret_cast<PyArrayObject_fields*>(cache)->weakreflist) {
        PyArrayObject* array = reinterpret_cast<PyArrayObject*>(cache);
        if (PyArray_NDIM(array) == 1 && PyArray_DIM(array, 0) == n && PyArray_TYPE(array) == NPY_DOUBLE &&
            PyArray_ISNOTSWAPPED(array) && PyArray_CHKFLAGS(array, NPY_ARRAY_OWNDATA | NPY_ARRAY_C_CONTIGUOUS)) {
            PyArray_ENABLEFLAGS(array, NPY_ARRAY_WRITEABLE);
            Py_INCREF(cache);
            return cache;
        }
    }
    Py_CLEAR(cache);
    npy_intp dims[1] = {n};
    cache = PyArray_SimpleNew(1, dims, NPY_DOUBLE);
    if (!cache) return nullptr;
    Py_INCREF(cache);
    return cache;
}

// fg(x, *args) with a copy of the point of its own: the caller may keep it or
// write to it, and no later evaluation touches it.
PyObject* callDirect(SolveContext& context, const double* x)
{
    const int n = context.numVar;
    PyObject* point = directPoint(context);
    if (!point) return nullptr;
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(point)), x, static_cast<size_t>(n) * sizeof(double));
    if (verbose_fg && !(printText(fgTexts.trace) && printLabelled("x=", point))) {
        Py_DECREF(point);
        return nullptr;
    }
    PyObject* args = context.direct->args;
    const Py_ssize_t extra = PyTuple_GET_SIZE(args);
    PyObject* result;
    if (extra == 0) {
        result = PyObject_CallOneArg(context.fg, point);
    } else if (extra < 8) {
        PyObject* stack[8] = {point};
        for (Py_ssize_t i = 0; i < extra; ++i) stack[i + 1] = PyTuple_GET_ITEM(args, i);
        result = PyObject_Vectorcall(context.fg, stack, static_cast<size_t>(extra) + 1, nullptr);
    } else {
        PyObject* all = PyTuple_New(extra + 1);
        if (all) {
            Py_INCREF(point);
            PyTuple_SET_ITEM(all, 0, point);
            for (Py_ssize_t i = 0; i < extra; ++i) {
                PyObject* item = PyTuple_GET_ITEM(args, i);
                Py_INCREF(item);
                PyTuple_SET_ITEM(all, i + 1, item);
            }
        }
        result = all ? PyObject_Call(context.fg, all, nullptr) : nullptr;
        Py_XDECREF(all);
    }
    Py_DECREF(point);
    return result;
}

// The first request at the point of the early evaluation takes its outcome
// (a new reference to the value, or null with its exception raised); any
// other point, or a later request, calls fg. The early outcome serves once.
PyObject* directResult(SolveContext& context, const double* x)
{
    DirectObjective& direct = *context.direct;
    if (direct.firstPoint) {
        const double* first = static_cast<const double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(direct.firstPoint)));
        const bool same = std::equal(x, x + context.numVar, first);
        direct.firstPoint = nullptr;
        if (same && direct.firstError) {
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(direct.firstError)), direct.firstError);
            return nullptr;
        }
        if (same) {
            Py_INCREF(direct.firstValue);
            return direct.firstValue;
        }
    }
    return callDirect(context, x);
}

// One evaluation of the caller's objective: the plain result read in place,
// anything else through parse, which returns the plain form or raises. The
// trace prints what parse returns, as it did when fg was parse's wrapper.
bool evaluateDirect(SolveContext& context, const double* x, double& f, double* g)
{
    const int n = context.numVar;
    PyObject* result = directResult(context, x);
    if (!result) return false;
    bool ok = !verbose_fg && plainPair(result, n, f, g);
    if (!ok) {
        PyObject* parsed = PyObject_CallOneArg(context.direct->parse, result);
        Py_DECREF(result);
        if (!parsed) return false;
        result = parsed;
        ok = plainPair(result, n, f, g);
        if (!ok) PyErr_SetString(PyExc_TypeError, "parse must return a pair (float, float64 vector of n)");
    }
    if (ok && verbose_fg)
        ok = printLabelled("f=", PyTuple_GET_ITEM(result, 0)) && printLabelled("g=", PyTuple_GET_ITEM(result, 1));
    Py_DECREF(result);
    return ok;
}

} // namespace

SolveContext::~SolveContext()
{
    Py_CLEAR(pointArray);
    Py_CLEAR(directPoint);
    Py_CLEAR(vectorArray);
    Py_CLEAR(failureType);
    Py_CLEAR(failureValue);
    Py_CLEAR(failureTraceback);
}

RunningSolve::RunningSolve(SolveContext& context) : _context(context)
{
    _context.thread = PyThreadState_Get();
    _context.next = runningSolves;
    runningSolves = &_context;
}

RunningSolve::~RunningSolve()
{
    SolveContext** link = &runningSolves;
    while (*link != &_context) link = &(*link)->next;
    *link = _context.next;
    _context.next = nullptr;
    _context.thread = nullptr;
}

bool RunningSolve::noneOnThisThread()
{
    const PyThreadState* thread = PyThreadState_Get();
    for (const SolveContext* running = runningSolves; running; running = running->next)
        if (running->thread == thread) {
            PyErr_SetString(PyExc_RuntimeError, "a solve is already running on this thread: fg, c and cjprod must "
                                                "not start another solve");
            return false;
        }
    return true;
}

bool raiseKeptFailure(SolveContext& context)
{
    if (!context.failureType) return false;
    PyErr_Restore(context.failureType, context.failureValue, context.failureTraceback);
    context.failureType = context.failureValue = context.failureTraceback = nullptr;
    return true;
}

WithoutGil::WithoutGil(SolveContext& context) : _context(context) { _context.released = PyEval_SaveThread(); }

WithoutGil::~WithoutGil()
{
    PyThreadState* released = _context.released;
    _context.released = nullptr;
    PyEval_RestoreThread(released);
}

WithGil::WithGil(SolveContext& context) : _context(context), _took(context.released != nullptr)
{
    if (!_took) return;
    PyThreadState* released = _context.released;
    _context.released = nullptr;
    PyEval_RestoreThread(released);
}

WithGil::~WithGil()
{
    if (_took) _context.released = PyEval_SaveThread();
}

bool initBridge()
{
    PyObject* builtins = PyEval_GetBuiltins();
    builtinPrint = builtins ? PyDict_GetItemString(builtins, "print") : nullptr;
    if (!builtinPrint) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'print' is not defined");
        return false;
    }
    Py_INCREF(builtinPrint);
    return true;
}

void callback_fg(SolveContext& context, const double* x, double& f, double* g)
{
    const int n = context.numVar;
    if (failedAlready(context)) {
        f = notANumber;
        std::fill(g, g + n, notANumber);
        return;
    }
    const WithGil gil(context);
    if (context.direct) {
        if (!evaluateDirect(context, x, f, g)) handleFailure(context, fgTexts, [&] {
            f = notANumber;
            std::fill(g, g + n, notANumber);
        });
        else if (context.iteration) {
            context.lastX.assign(x, x + n);
            context.lastF = f;
        }
        return;
    }
    PyObject *point = nullptr, *result = nullptr, *value = nullptr, *gradient = nullptr;
    bool ok = (point = arrayOf(context.pointArray, x, n)) != nullptr;
    if (ok && verbose_fg) ok = printText(fgTexts.trace) && printLabelled("x=", point);
    if (ok) ok = (result = PyObject_CallOneArg(context.fg, point)) != nullptr;
    if (ok) ok = unpackPair(result, &value, &gradient);
    if (ok && verbose_fg) ok = printLabelled("f=", value) && printLabelled("g=", gradient);
    double fx = 0;
    if (ok) ok = toDouble(value, fx);
    if (ok) {
        f = fx;
        ok = copyResult(gradient, n, g, "gradient");
    }
    if (ok && context.iteration) {
        context.lastX.assign(x, x + n);
        context.lastF = fx;
    }
    Py_XDECREF(point);
    Py_XDECREF(result);
    Py_XDECREF(value);
    Py_XDECREF(gradient);
    if (!ok) handleFailure(context, fgTexts, [&] {
        f = notANumber;
        std::fill(g, g + n, notANumber);
    });
}

void callback_c(SolveContext& context, const double* x, double* c)
{
    const int n = context.numVar;
    const int m = context.numConst;
    if (failedAlready(context)) {
        std::fill(c, c + m, notANumber);
        return;
    }
    const WithGil gil(context);
    PyObject *point = nullptr, *result = nullptr;
    bool ok = (point = arrayOf(context.pointArray, x, n)) != nullptr;
    if (ok && verbose_c) ok = printText(cTexts.trace) && printLabelled("x=", point);
    if (ok) ok = (result = PyObject_CallOneArg(context.c, point)) != nullptr;
    if (ok && verbose_c) ok = printLabelled("c=", result);
    if (ok) ok = copyResult(result, m, c, "constraint values");
    Py_XDECREF(point);
    Py_XDECREF(result);
    if (!ok) handleFailure(context, cTexts, [&] { std::fill(c, c + m, notANumber); });
}

void callback_cjprod(SolveContext& context, const double* x, const double* v, double* g)
{
    const int n = context.numVar;
    const int m = context.numConst;
    if (failedAlready(context)) {
        std::fill(g, g + n, notANumber);
        return;
    }
    const WithGil gil(context);
    PyObject *point = nullptr, *vector = nullptr, *result = nullptr;
    bool ok = (point = arrayOf(context.pointArray, x, n)) != nullptr &&
              (vector = arrayOf(context.vectorArray, v, m)) != nullptr;
    if (ok && verbose_cjprod)
        ok = printText(cjprodTexts.trace) && printLabelled("x=", point) && printLabelled("v=", vector);
    if (ok) {
        PyObject* args[2] = {point, vector};
        ok = (result = PyObject_Vectorcall(context.cjprod, args, 2, nullptr)) != nullptr;
    }
    if (ok && verbose_cjprod) {
        // The result's length next to n, so that a short product stands out.
        const Py_ssize_t length = PyObject_Length(result);
        PyObject *label = nullptr, *lengthObject = nullptr, *nObject = nullptr;
        ok = length >= 0 && (label = PyUnicode_FromString("g=")) && (lengthObject = PyLong_FromSsize_t(length)) &&
             (nObject = PyLong_FromLong(n)) && print({label, lengthObject, nObject, result});
        Py_XDECREF(label);
        Py_XDECREF(lengthObject);
        Py_XDECREF(nObject);
    }
    if (ok) ok = copyResult(result, n, g, "product");
    Py_XDECREF(point);
    Py_XDECREF(vector);
    Py_XDECREF(result);
    if (!ok) handleFailure(context, cjprodTexts, [&] { std::fill(g, g + n, notANumber); });
}

bool callback_iter(SolveContext& context, const double* x)
{
    // Without a hook nothing of Python's is needed: the stop flag is the solve's own.
    if (context.stopped || !context.iteration) return context.stopped;
    const WithGil gil(context);
    const int n = context.numVar;
    const bool known = context.lastX.size() == static_cast<size_t>(n) &&
                       std::equal(context.lastX.begin(), context.lastX.end(), x);
    PyObject *point = nullptr, *value = nullptr, *result = nullptr;
    bool ok = (point = arrayOf(context.pointArray, x, n)) != nullptr &&
              (value = PyFloat_FromDouble(known ? context.lastF : notANumber));
    if (ok) {
        PyObject* args[2] = {point, value};
        ok = (result = PyObject_Vectorcall(context.iteration, args, 2, nullptr)) != nullptr;
    }
    int stop = 0;
    if (ok) ok = (stop = PyObject_IsTrue(result)) >= 0;
    Py_XDECREF(point);
    Py_XDECREF(value);
    Py_XDECREF(result);
    if (ok) return stop != 0;
    // A failing hook ends the solve: after a reported failure nothing that the
    // hook was meant to decide can be trusted.
    handleFailure(context, iterationTexts, [] {});
    return true;
}

CallableSink::CallableSink(PyObject* callable, SolveContext& context) : _callable(callable), _context(context) {}

void CallableSink::write(dezovuvavu::Channel, const char* text, bool)
{
    if (failedAlready(_context)) return;
    const WithGil gil(_context);
    PyObject* message = PyUnicode_FromString(text);
    PyObject* result = message ? PyObject_CallOneArg(_callable, message) : nullptr;
    Py_XDECREF(message);
    if (result) {
        Py_DECREF(result);
        return;
    }
    keepFailure(_context);
}
