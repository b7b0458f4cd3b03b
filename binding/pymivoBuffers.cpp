#include "pymivoBuffers.hpp"

#include "pymivoCompat.hpp"

#include <cstdint>
#include <cstring>

namespace {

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
    if (!PyArray_Check(array)) return raiseNotAnArray(array);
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
