#include "pymivoArguments.hpp"

#include <climits>
#include <cstring>

#include <frameobject.h>

CallArguments CallArguments::fromVectorcall(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    CallArguments call;
    call.positional.assign(args, args + nargs);
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) call.keywords.emplace_back(PyTuple_GET_ITEM(kwnames, i), args[nargs + i]);
    return call;
}

CallArguments CallArguments::fromTupleAndDict(PyObject* args, PyObject* kwargs)
{
    CallArguments call;
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < nargs; ++i) call.positional.push_back(PyTuple_GET_ITEM(args, i));
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (kwargs && PyDict_Next(kwargs, &position, &key, &value)) call.keywords.emplace_back(key, value);
    return call;
}

namespace {

bool raiseArgumentCount(const char* function, bool exact, Py_ssize_t minimum, Py_ssize_t maximum, Py_ssize_t found)
{
    Py_ssize_t expected = found < minimum ? minimum : maximum;
    const char* moreOrLess = found < minimum ? "at least" : "at most";
    if (exact) moreOrLess = "exactly";
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", function, moreOrLess,
                 expected, expected == 1 ? "" : "s", found);
    return false;
}

bool nameIs(PyObject* key, const char* name)
{
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
}

} // namespace

bool bindArguments(const char* function, const char* const* names, Py_ssize_t count, Py_ssize_t required,
                   bool exact, const CallArguments& call, PyObject** values)
{
    const Py_ssize_t nargs = static_cast<Py_ssize_t>(call.positional.size());
    if (nargs > count) return raiseArgumentCount(function, exact, required, count, nargs);
    for (Py_ssize_t i = 0; i < count; ++i) values[i] = i < nargs ? call.positional[i] : nullptr;

    // The parameters after the positional ones, by name; the first one missing
    // counts as the number of arguments given.
    size_t used = 0;
    for (Py_ssize_t i = nargs; i < count; ++i) {
        for (const auto& keyword : call.keywords)
            if (nameIs(keyword.first, names[i])) {
                values[i] = keyword.second;
                ++used;
                break;
            }
        if (!values[i] && i < required) return raiseArgumentCount(function, exact, required, count, i);
    }
    if (used == call.keywords.size()) return true;

    for (const auto& keyword : call.keywords) {
        PyObject* key = keyword.first;
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function);
            return false;
        }
        Py_ssize_t match = -1;
        for (Py_ssize_t i = 0; i < count && match < 0; ++i)
            if (nameIs(key, names[i])) match = i;
        if (match >= nargs) continue;
        if (match >= 0)
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", function, key);
        else
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
        return false;
    }
    return true;
}

namespace {

// The object as a Python int: itself, or the result of its __int__.
PyObject* asInteger(PyObject* object)
{
    if (PyLong_Check(object)) {
        Py_INCREF(object);
        return object;
    }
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
    if (overflow) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to long");
        return false;
    }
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
    if (overflow || value < INT_MIN || value > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool toDouble(PyObject* object, double& out)
{
    const double value = PyFloat_CheckExact(object) ? PyFloat_AS_DOUBLE(object) : PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return false;
    out = value;
    return true;
}

void addTraceback(const char* function)
{
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyCodeObject* code = PyCode_NewEmpty("pymivo.cpp", function, 0);
    PyObject* globals = code ? PyDict_New() : nullptr;
    PyFrameObject* frame = globals ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    PyErr_Restore(type, value, traceback);
    if (frame) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
    Py_XDECREF(globals);
    Py_XDECREF(code);
}

bool toParameterList(PyObject* object, std::vector<std::pair<std::string, double>>& parameters)
{
    if (!object || object == Py_None) return true;
    if (!PyDict_Check(object)) {
        PyErr_Format(PyExc_TypeError, "parameters must be None or a dict, got %.200s", Py_TYPE(object)->tp_name);
        return false;
    }
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(object, &position, &key, &value)) {
        const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
        if (!name) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "parameter names must be strings");
            return false;
        }
        double number = 0;
        if (!toDouble(value, number)) return false;
        parameters.emplace_back(name, number);
    }
    return true;
}
