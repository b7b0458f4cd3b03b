#include "pymivoBridge.hpp"

#include "pymivoArguments.hpp"
#include "pymivoBuffers.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

bool verbose_fg = false;
bool verbose_c = false;
bool verbose_cjprod = false;

namespace {

thread_local BridgeState state;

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

// Unpacks exactly two items, as a two-target assignment does.
bool unpackPair(PyObject* result, PyObject** first, PyObject** second)
{
    if (PyTuple_CheckExact(result) || PyList_CheckExact(result)) {
        const Py_ssize_t size = Py_SIZE(result);
        if (size != 2) {
            if (size > 2)
                PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t(2));
            else
                PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", size, size == 1 ? "" : "s");
            return false;
        }
        PyObject** items = PyTuple_CheckExact(result) ? &PyTuple_GET_ITEM(result, 0) : &PyList_GET_ITEM(result, 0);
        Py_INCREF(items[0]);
        Py_INCREF(items[1]);
        *first = items[0];
        *second = items[1];
        return true;
    }
    PyObject* iterator = PyObject_GetIter(result);
    if (!iterator) return false;
    PyObject* items[2] = {nullptr, nullptr};
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < 2; ++i) {
        items[i] = PyIter_Next(iterator);
        if (!items[i]) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", i, i == 1 ? "" : "s");
            ok = false;
        }
    }
    if (ok) {
        PyObject* extra = PyIter_Next(iterator);
        if (extra) {
            Py_DECREF(extra);
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t(2));
            ok = false;
        } else if (PyErr_Occurred()) {
            ok = false;
        }
    }
    Py_DECREF(iterator);
    if (!ok) {
        Py_XDECREF(items[0]);
        Py_XDECREF(items[1]);
        return false;
    }
    *first = items[0];
    *second = items[1];
    return true;
}

// A pending KeyboardInterrupt becomes a stop request: the notice is printed,
// the interrupt cleared and the stop flag set. False when another exception is
// pending, or when printing the notice failed (its exception is then pending).
bool interruptStops()
{
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return false;
    PyObject *savedType, *savedValue, *savedTraceback;
    PyErr_GetExcInfo(&savedType, &savedValue, &savedTraceback);
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    // While the message prints, the interrupt is the exception being handled.
    PyErr_SetExcInfo(type, value, traceback);
    const bool printed = printText("User pressed CTRL-C.");
    if (printed) state.stopped = true;
    PyErr_SetExcInfo(savedType, savedValue, savedTraceback);
    return printed;
}

// Keeps the pending exception for the solve function to raise, unless one is
// kept already, and asks the solver to stop.
void keepFailure()
{
    if (state.failureType)
        PyErr_Clear();
    else
        PyErr_Fetch(&state.failureType, &state.failureValue, &state.failureTraceback);
    state.stopped = true;
}

// After a kept failure the evaluations answer NaN at once, without Python.
bool failedAlready() { return state.failureType != nullptr; }

// Ends a call whose protected block raised, and overwrites the outputs with NaN
// so that the solver never takes stale numbers for values at a new point. With
// keepFailure the exception is kept. Otherwise a KeyboardInterrupt becomes a
// stop request, and any other exception is printed with its traceback and
// reported as unraisable under the bridge's name.
template <typename Poison>
void handleFailure(const char* context, Poison poisonOutputs)
{
    if (state.keepFailure) {
        keepFailure();
        poisonOutputs();
        return;
    }
    if (interruptStops()) return;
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
    PyObject* name = PyUnicode_FromString(context);
    PyErr_WriteUnraisable(name ? name : Py_None);
    Py_XDECREF(name);
    poisonOutputs();
}

} // namespace

BridgeState& bridgeState() { return state; }

bool raiseKeptFailure()
{
    if (!state.failureType) return false;
    PyErr_Restore(state.failureType, state.failureValue, state.failureTraceback);
    state.failureType = state.failureValue = state.failureTraceback = nullptr;
    return true;
}

WithoutGil::WithoutGil() { state.released = PyEval_SaveThread(); }

WithoutGil::~WithoutGil()
{
    PyThreadState* released = state.released;
    state.released = nullptr;
    PyEval_RestoreThread(released);
}

WithGil::WithGil() : _took(state.released != nullptr)
{
    if (!_took) return;
    PyThreadState* released = state.released;
    state.released = nullptr;
    PyEval_RestoreThread(released);
}

WithGil::~WithGil()
{
    if (_took) state.released = PyEval_SaveThread();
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

void callback_fg(const double* x, double& f, double* g)
{
    const int n = state.numVar;
    if (failedAlready()) {
        f = notANumber;
        std::fill(g, g + n, notANumber);
        return;
    }
    const WithGil gil;
    PyObject *point = nullptr, *result = nullptr, *value = nullptr, *gradient = nullptr;
    bool ok = (point = arrayOf(state.pointArray, x, n)) != nullptr;
    if (ok && verbose_fg) ok = printText("callback_fg(*x,&f,*g)") && printLabelled("x=", point);
    if (ok) ok = (result = PyObject_CallOneArg(state.fg, point)) != nullptr;
    if (ok) ok = unpackPair(result, &value, &gradient);
    if (ok && verbose_fg) ok = printLabelled("f=", value) && printLabelled("g=", gradient);
    double fx = 0;
    if (ok) ok = toDouble(value, fx);
    if (ok) {
        f = fx;
        ok = copyResult(gradient, n, g, "gradient");
    }
    if (ok && state.iteration) {
        state.lastX.assign(x, x + n);
        state.lastF = fx;
    }
    Py_XDECREF(point);
    Py_XDECREF(result);
    Py_XDECREF(value);
    Py_XDECREF(gradient);
    if (!ok) handleFailure("dezovuvavu.pymivo.callback_fg", [&] {
        f = notANumber;
        std::fill(g, g + n, notANumber);
    });
}

void callback_c(const double* x, double* c)
{
    const int n = state.numVar;
    const int m = state.numConst;
    if (failedAlready()) {
        std::fill(c, c + m, notANumber);
        return;
    }
    const WithGil gil;
    PyObject *point = nullptr, *result = nullptr;
    bool ok = (point = arrayOf(state.pointArray, x, n)) != nullptr;
    if (ok && verbose_c) ok = printText("callback_c(*x, *c)") && printLabelled("x=", point);
    if (ok) ok = (result = PyObject_CallOneArg(state.c, point)) != nullptr;
    if (ok && verbose_c) ok = printLabelled("c=", result);
    if (ok) ok = copyResult(result, m, c, "constraint values");
    Py_XDECREF(point);
    Py_XDECREF(result);
    if (!ok) handleFailure("dezovuvavu.pymivo.callback_c", [&] { std::fill(c, c + m, notANumber); });
}

void callback_cjprod(const double* x, const double* v, double* g)
{
    const int n = state.numVar;
    const int m = state.numConst;
    if (failedAlready()) {
        std::fill(g, g + n, notANumber);
        return;
    }
    const WithGil gil;
    PyObject *point = nullptr, *vector = nullptr, *result = nullptr;
    bool ok = (point = arrayOf(state.pointArray, x, n)) != nullptr &&
              (vector = arrayOf(state.vectorArray, v, m)) != nullptr;
    if (ok && verbose_cjprod)
        ok = printText("callback_cjprod(*x, *v, *g)") && printLabelled("x=", point) && printLabelled("v=", vector);
    if (ok) {
        PyObject* args[2] = {point, vector};
        ok = (result = PyObject_Vectorcall(state.cjprod, args, 2, nullptr)) != nullptr;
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
    if (!ok) handleFailure("dezovuvavu.pymivo.callback_cjprod", [&] { std::fill(g, g + n, notANumber); });
}

bool callback_iter(const double* x)
{
    // Without a hook nothing of Python's is needed: the stop flag is this thread's.
    if (state.stopped || !state.iteration) return state.stopped;
    const WithGil gil;
    const int n = state.numVar;
    const bool known = state.lastX.size() == static_cast<size_t>(n) &&
                       std::equal(state.lastX.begin(), state.lastX.end(), x);
    PyObject *point = nullptr, *value = nullptr, *result = nullptr;
    bool ok = (point = arrayOf(state.pointArray, x, n)) != nullptr &&
              (value = PyFloat_FromDouble(known ? state.lastF : notANumber));
    if (ok) {
        PyObject* args[2] = {point, value};
        ok = (result = PyObject_Vectorcall(state.iteration, args, 2, nullptr)) != nullptr;
    }
    int stop = 0;
    if (ok) ok = (stop = PyObject_IsTrue(result)) >= 0;
    Py_XDECREF(point);
    Py_XDECREF(value);
    Py_XDECREF(result);
    if (ok) return stop != 0;
    // A failing hook ends the solve: after a reported failure nothing that the
    // hook was meant to decide can be trusted.
    handleFailure("dezovuvavu.pymivo.callback_iter", [] {});
    return true;
}

CallableSink::CallableSink(PyObject* callable) : _callable(callable) {}

void CallableSink::write(dezovuvavu::Channel, const char* text, bool)
{
    if (failedAlready()) return;
    const WithGil gil;
    PyObject* message = PyUnicode_FromString(text);
    PyObject* result = message ? PyObject_CallOneArg(_callable, message) : nullptr;
    Py_XDECREF(message);
    if (result) {
        Py_DECREF(result);
        return;
    }
    keepFailure();
}
