/*
 * Turns Python objects into C++ values and sets the Python exception when that cannot be done. The
 * converters and checks return false, or null, with an exception pending, and write their output
 * argument only on success. The raise functions return false so that a failing check can be left
 * with a single return statement. No state is kept here beyond constant texts, but every function
 * works on Python objects or the pending exception, so the caller has to hold the interpreter
 * lock.
 */
#include "pymivoCompat.hpp"

#include <climits>
#include <cstring>

#include <frameobject.h>

// With bounds 2 and 3 and exact false, 1 argument gives "at least 2" and 4 give "at most 3". With
// exact set, both bounds must be equal, or the number named would depend on which side was missed.
bool raiseArgumentCount(const char* function, bool exact, Py_ssize_t minimum, Py_ssize_t maximum, Py_ssize_t found)
{
    const Py_ssize_t expected = found < minimum ? minimum : maximum;
    const char* moreOrLess = exact ? "exactly" : found < minimum ? "at least" : "at most";
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", function, moreOrLess,
                 expected, expected == 1 ? "" : "s", found);
    return false;
}

bool raiseKeywordsNotStrings(const char* function)
{
    PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function);
    return false;
}

// The %U format reads keyword as a Python str, so the type of the keyword has to be checked before
// this is called.
bool raiseMultipleValues(const char* function, PyObject* keyword)
{
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", function, keyword);
    return false;
}

bool raiseUnexpectedKeyword(const char* function, PyObject* keyword)
{
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, keyword);
    return false;
}

// Adds an entry named after function to the traceback of the pending exception, so one must be
// pending on entry.
void addTraceback(const char* function)
{
    PyObject *type, *value, *traceback;
    // Fetching clears the error indicator, so the objects below are created with no exception
    // pending. The restore puts the original back and discards any error their creation raised.
    PyErr_Fetch(&type, &value, &traceback);
    // Each object is created only if the one before it succeeded. When one fails, the exception
    // simply goes on without the extra entry.
    PyCodeObject* code = PyCode_NewEmpty("pymivo.cpp", function, 0);
    PyObject* globals = code ? PyDict_New() : nullptr;
    PyFrameObject* frame = globals ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    PyErr_Restore(type, value, traceback);
    if (frame) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
    Py_XDECREF(globals);
    Py_XDECREF(code);
}

namespace {

// The object as a Python int: itself, or the result of its __int__.
PyObject* asInteger(PyObject* object)
{
    if (PyLong_Check(object)) {
        // The caller gets an owned reference on this path as on the __int__ path, so it can
        // release the result without asking which was taken.
        Py_INCREF(object);
        return object;
    }
    // A float passes through here, so 2.7 becomes 2; a str has no integer slot and raises
    // TypeError.
    PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
    if (!number || !number->nb_int) {
        PyErr_SetString(PyExc_TypeError, "an integer is required");
        return nullptr;
    }
    PyObject* result = number->nb_int(object);
    if (result && !PyLong_Check(result)) {
        PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(result)->tp_name);
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

} // namespace

bool toLongLong(PyObject* object, long long& out)
{
    PyObject* integer = asInteger(object);
    if (!integer) return false;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(integer, &overflow);
    Py_DECREF(integer);
    // On overflow the conversion returns -1 without setting an exception, so it has to be raised
    // here.
    if (overflow) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to long");
        return false;
    }
    // -1 is both a valid value and the error mark; the pending exception tells them apart. An
    // exception left over from before the call would make a valid -1 look like a failure.
    if (value == -1 && PyErr_Occurred()) return false;
    out = value;
    return true;
}

bool toInt(PyObject* object, int& out)
{
    PyObject* integer = asInteger(object);
    if (!integer) return false;
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(integer, &overflow);
    Py_DECREF(integer);
    if (value == -1 && PyErr_Occurred()) return false;
    // Both tests are needed because the width of long depends on the platform: 2147483648 fits a
    // 64-bit long and fails the range test, while with a 32-bit long it sets overflow.
    if (overflow || value < INT_MIN || value > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool toDouble(PyObject* object, double& out)
{
    // An exact float is read directly; other objects go through the general conversion, which may
    // run Python code and raise.
    const double value = PyFloat_CheckExact(object) ? PyFloat_AS_DOUBLE(object) : PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return false;
    out = value;
    return true;
}

bool toTruth(PyObject* object, bool& out)
{
    // The truth test can run the object's own __bool__ or __len__; a negative result means that it
    // raised.
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
}

namespace {

// Readable name of a buffer's element type, from its struct-module format.
const char* describeFormat(const char* format)
{
    bool complex = false;
    // The prefix marks a complex type, so "Zd" is named 'complex double'.
    if (*format == 'Z') {
        complex = true;
        ++format;
    }
    switch (*format) {
    case 'c': return "'char'";
    case 'b': return "'signed char'";
    case 'B': return "'unsigned char'";
    case 'h': return "'short'";
    case 'H': return "'unsigned short'";
    case 'i': return "'int'";
    case 'I': return "'unsigned int'";
    case 'l': return "'long'";
    case 'L': return "'unsigned long'";
    case 'q': return "'long long'";
    case 'Q': return "'unsigned long long'";
    case '?': return "'bool'";
    case 'f': return complex ? "'complex float'" : "'float'";
    case 'd': return complex ? "'complex double'" : "'double'";
    case 'g': return complex ? "'complex long double'" : "'long double'";
    case 'T': return "a struct";
    case 'O': return "Python object";
    case 'P': return "a pointer";
    case 's':
    case 'p': return "a string";
    case '\0': return "end";
    default: return "unparseable format string";
    }
}

} // namespace

// Strides are not looked at, so a vector with gaps passes. Contiguity has to come from the buffer
// request, as in copyResultChecked, or from ArrayArgument::checkLayout. The dimension test comes
// first because the later code reads entry 0 of the per-axis arrays.
bool validateDoubleVector(const Py_buffer& view)
{
    if (view.ndim != 1) {
        PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", 1, view.ndim);
        return false;
    }
    // A suboffset of zero or more means the elements are reached through a pointer, so they cannot
    // be read straight from the buffer address. A negative one means no such step.
    if (view.suboffsets && view.suboffsets[0] >= 0) {
        PyErr_Format(PyExc_ValueError, "Buffer not compatible with direct access in dimension %d.", 0);
        return false;
    }
    // In the buffer protocol a null format stands for unsigned bytes, which the comparison below
    // then rejects.
    const char* format = view.format ? view.format : "B";
    if (*format == '>' || *format == '!') {
        PyErr_SetString(PyExc_ValueError, "Big-endian buffer not supported on little-endian compiler");
        return false;
    }
    // Skips one byte-order mark: "<d" becomes "d" and passes, while "<f" is reported as 'float'.
    // The whole remainder is compared, so a format with anything after the "d" fails too.
    if (*format == '@' || *format == '=' || *format == '<') ++format;
    if (std::strcmp(format, "d") != 0) {
        PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected %s%s%s but got %s", "'double'", "", "",
                     describeFormat(format));
        return false;
    }
    // Callers copy count * sizeof(double) bytes, so the item size the exporter states must agree
    // with its format.
    if (view.itemsize != static_cast<Py_ssize_t>(sizeof(double))) {
        PyErr_Format(PyExc_ValueError, "Item size of buffer (%zd byte%s) does not match size of '%s' (%zd byte%s)",
                     view.itemsize, view.itemsize == 1 ? "" : "s", "double", Py_ssize_t(sizeof(double)), "s");
        return false;
    }
    return true;
}

bool raiseOutOfBounds()
{
    PyErr_Format(PyExc_IndexError, "Out of bounds on buffer access (axis %d)", 0);
    return false;
}

bool raiseNotAnArray(PyObject* object)
{
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(object)->tp_name, PyArray_Type.tp_name);
    return false;
}

// Narrows an element count to the int that the problem sizes are held in. An empty array is
// accepted and gives 0.
bool problemSize(bool none, Py_ssize_t elements, int& size)
{
    if (none) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'shape'");
        return false;
    }
    if (elements > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return false;
    }
    size = static_cast<int>(elements);
    return true;
}

namespace {

// Counts above 2 share one message that does not name the count, so a caller that stopped at the
// third item can pass 3 for any longer sequence.
bool raiseUnpackCount(Py_ssize_t found)
{
    if (found > 2)
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t(2));
    else
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", found, found == 1 ? "" : "s");
    return false;
}

} // namespace

// Hands out two new references that the caller must release; on failure neither output is written.
bool unpackPair(PyObject* result, PyObject** first, PyObject** second)
{
    // Subclasses are left to the iterator path, since they may define their own iteration.
    if (PyTuple_CheckExact(result) || PyList_CheckExact(result)) {
        const Py_ssize_t size = Py_SIZE(result);
        if (size != 2) return raiseUnpackCount(size);
        PyObject** items = PyTuple_CheckExact(result) ? &PyTuple_GET_ITEM(result, 0) : &PyList_GET_ITEM(result, 0);
        // The items are borrowed from the container, so they need references of their own to
        // outlive it.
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
        // Null means either exhaustion or an error, and the pending exception decides which. At
        // exhaustion i is the number of items obtained: a generator that yields one value fails at
        // i = 1 with "need more than 1 value to unpack".
        if (!items[i]) ok = PyErr_Occurred() ? false : raiseUnpackCount(i);
    }
    if (ok) {
        // A third item is requested just to prove that there is none; if one comes, it is released
        // and the pair refused.
        PyObject* extra = PyIter_Next(iterator);
        if (extra) {
            Py_DECREF(extra);
            ok = raiseUnpackCount(3);
        } else if (PyErr_Occurred()) {
            ok = false;
        }
    }
    Py_DECREF(iterator);
    if (!ok) {
        // One or both items may still be null here, when iteration ended early.
        Py_XDECREF(items[0]);
        Py_XDECREF(items[1]);
        return false;
    }
    *first = items[0];
    *second = items[1];
    return true;
}

const CallbackTexts fgTexts = {"callback_fg(*x,&f,*g)", "dezovuvavu.pymivo.callback_fg"};
const CallbackTexts cTexts = {"callback_c(*x, *c)", "dezovuvavu.pymivo.callback_c"};
const CallbackTexts cjprodTexts = {"callback_cjprod(*x, *v, *g)", "dezovuvavu.pymivo.callback_cjprod"};
// The first text is null here, unlike in the three above, so code that uses it has to allow for
// that.
const CallbackTexts iterationTexts = {nullptr, "dezovuvavu.pymivo.callback_iter"};
const char interruptNotice[] = "User pressed CTRL-C.";

// The N format takes over the caller's references to x, g and summary, so the caller must not
// release them afterwards. The tuple has 7 items with a summary and 6 when it is null.
PyObject* boundedResultTuple(PyObject* x, double f, PyObject* g, int status, int nIter, int funEval, PyObject* summary)
{
    if (summary) return Py_BuildValue("(NdNiiiN)", x, f, g, status, nIter, funEval, summary);
    return Py_BuildValue("(NdNiii)", x, f, g, status, nIter, funEval);
}

// References to x, y, g and summary are taken over in the same way. The tuple has 9 items, or 10
// with a summary.
PyObject* generalResultTuple(PyObject* x, PyObject* y, double f, PyObject* g, double slack, int status, int nIter,
                             int funEval, int nInner, PyObject* summary)
{
    if (summary)
        return Py_BuildValue("(NNdNdiiiiN)", x, y, f, g, slack, status, nIter, funEval, nInner, summary);
    return Py_BuildValue("(NNdNdiiii)", x, y, f, g, slack, status, nIter, funEval, nInner);
}
