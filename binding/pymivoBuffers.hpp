#pragma once

// Float64 arrays crossing the module boundary: the caller's input arrays
// (x0, lb, ub, y0, cl, cu) and the arrays that the caller's functions return.

#include "pythonApi.hpp"

#include <vector>

// Copies count doubles from a one-dimensional, C-contiguous float64 ndarray
// with at least count elements into out. Anything else raises (TypeError,
// ValueError or IndexError, naming `what` for a short array) and returns false.
bool copyResult(PyObject* array, Py_ssize_t count, double* out, const char* what);

// An input array argument: any object exporting a writable one-dimensional
// buffer of doubles, or None. Holds the buffer until destroyed.
class ArrayArgument {
public:
    explicit ArrayArgument(const char* name) : _name(name) {}
    ~ArrayArgument();
    ArrayArgument(const ArrayArgument&) = delete;
    ArrayArgument& operator=(const ArrayArgument&) = delete;

    bool convert(PyObject* object);
    bool isNone() const { return _none; }
    Py_ssize_t size() const { return _none ? 0 : _view.shape[0]; }
    // Raises unless the elements are adjacent in memory (the solver reads them
    // as one block) and, when expected > 0, there are as many as expected.
    bool checkLayout(Py_ssize_t expected, const char* expectedName) const;
    // Address of the first element (of an aligned copy when the buffer is not
    // aligned for doubles); IndexError for None or an empty array.
    double* first();

private:
    const char* _name;
    bool _none = false;
    bool _held = false;
    Py_buffer _view{};
    std::vector<double> _aligned;
};
