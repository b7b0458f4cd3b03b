/*
 * Declares two functions in CPython's fast-call form, where keyword values follow the nargs
 * positional ones.
 */
#pragma once

#include "pythonApi.hpp"

// Mivo.solve_unconstrained and Mivo.solve_constrained.
PyObject* Mivo_solve_unconstrained(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* Mivo_solve_constrained(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
