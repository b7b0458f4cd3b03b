#include "pymivoBuffers.hpp"

#include <cstdint>
#include <cstring>

namespace {

bool raiseOutOfBounds()
{
    PyErr_Format(PyExc_IndexError, "Out of bounds on buffer access (axis %d)", 0);
    return false;
}

// Readable name of a buffer's element type, from its struct-module format.
const char* describeFormat(const char* format, bool& complex)
{
    complex = false;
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

// The checks shared by input arrays and result arrays, once a buffer is held:
// one dimension, no indirection, native doubles of 8 bytes.
bool validateDoubleVector(const Py_buffer& view)
{
    if (view.ndim != 1) {
        PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", 1, view.ndim);
        return false;
    }
    if (view.suboffsets && view.suboffsets[0] >= 0) {
        PyErr_Format(PyExc_ValueError, "Buffer not compatible with direct access in dimension %d.", 0);
        return false;
    }
    const char* format = view.format ? view.format : "B";
    if (*format == '>' || *format == '!') {
        PyErr_SetString(PyExc_ValueError, "Big-endian buffer not supported on little-endian compiler");
        return false;
    }
    if (*format == '@' || *format == '=' || *format == '<') ++format;
    bool complex = false;
    if (std::strcmp(format, "d") != 0) {
        PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected %s%s%s but got %s", "'double'", "", "",
                     describeFormat(format, complex));
        return false;
    }
    if (view.itemsize != static_cast<Py_ssize_t>(sizeof(double))) {
        PyErr_Format(PyExc_ValueError, "Item size of buffer (%zd byte%s) does not match size of '%s' (%zd byte%s)",
                     view.itemsize, view.itemsize == 1 ? "" : "s", "double", Py_ssize_t(sizeof(double)), "s");
        return false;
    }
    return true;
}

bool raiseShort(const char* what, Py_ssize_t size, Py_ssize_t count)
{
    PyErr_Format(PyExc_ValueError, "%s has %zd element%s, expected at least %zd", what, size, size == 1 ? "" : "s",
                 count);
    return false;
}

// Every path that is not the plain float64 vector: the exact error, or the copy
// for exotic but valid exporters (an ndarray subclass with its own buffer).
bool copyResultChecked(PyObject* array, Py_ssize_t count, double* out, const char* what)
{
    if (array == Py_None) return raiseOutOfBounds();
    if (!PyArray_Check(array)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(array)->tp_name,
                     PyArray_Type.tp_name);
        return false;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(array, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) return false;
    bool ok = validateDoubleVector(view);
    if (ok && view.shape[0] == 0) ok = raiseOutOfBounds();
    if (ok && view.shape[0] < count) ok = raiseShort(what, view.shape[0], count);
    if (ok) std::memcpy(out, view.buf, count * sizeof(double));
    PyBuffer_Release(&view);
    return ok;
}

} // namespace

bool copyResult(PyObject* array, Py_ssize_t count, double* out, const char* what)
{
    // The common case costs a few flag tests and one block copy.
    if (PyArray_Check(array)) {
        PyArrayObject* a = reinterpret_cast<PyArrayObject*>(array);
        if (PyArray_NDIM(a) == 1 && PyArray_TYPE(a) == NPY_DOUBLE && PyArray_ISNOTSWAPPED(a) &&
            PyArray_IS_C_CONTIGUOUS(a) && PyArray_DIM(a, 0) >= count && PyArray_DIM(a, 0) > 0) {
            std::memcpy(out, PyArray_DATA(a), count * sizeof(double));
            return true;
        }
    }
    return copyResultChecked(array, count, out, what);
}

ArrayArgument::~ArrayArgument()
{
    if (_held) PyBuffer_Release(&_view);
}

bool ArrayArgument::convert(PyObject* object)
{
    if (object == Py_None) {
        _none = true;
        return true;
    }
    if (PyObject_GetBuffer(object, &_view, PyBUF_FULL) < 0) return false;
    _held = true;
    return validateDoubleVector(_view);
}

bool ArrayArgument::checkLayout(Py_ssize_t expected, const char* expectedName) const
{
    if (_none || size() == 0) return true;
    if (size() > 1 && _view.strides[0] != static_cast<Py_ssize_t>(sizeof(double))) {
        PyErr_Format(PyExc_ValueError, "%s must be C-contiguous: its elements are %zd bytes apart, not %zd", _name,
                     _view.strides[0], Py_ssize_t(sizeof(double)));
        return false;
    }
    if (expected > 0 && size() != expected) {
        PyErr_Format(PyExc_ValueError, "%s has %zd element%s but %s has %zd", _name, size(), size() == 1 ? "" : "s",
                     expectedName, expected);
        return false;
    }
    return true;
}

double* ArrayArgument::first()
{
    if (_none || size() == 0) {
        raiseOutOfBounds();
        return nullptr;
    }
    // A buffer at an odd address (bytes sliced at an offset, say) cannot be
    // read as doubles in place; the solver only reads the inputs, so a copy
    // serves as well.
    if (reinterpret_cast<std::uintptr_t>(_view.buf) % alignof(double) != 0) {
        _aligned.resize(static_cast<size_t>(size()));
        std::memcpy(_aligned.data(), _view.buf, _aligned.size() * sizeof(double));
        return _aligned.data();
    }
    return static_cast<double*>(_view.buf);
}
