#pragma once

// Pickling of Mivo objects. A Mivo has no native fields; its pickled form is
// the class, a fixed checksum of that (empty) field list, and the instance
// dictionary of Python subclasses.

#include "pythonApi.hpp"

PyObject* Mivo_reduce(PyObject* self, PyObject* unused);
PyObject* Mivo_setstate(PyObject* self, PyObject* state);

// The module-level reconstruction function __pyx_unpickle_Mivo, bound to module.
PyObject* newUnpickleFunction(PyObject* module);
