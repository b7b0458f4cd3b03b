#pragma once

#include "pythonApi.hpp"

// The two solves behind the Python entry points. `names` lists the parameter
// names of the entry point: the fixed ones (8 for a bounded solve, 14 with
// general constraints), which is the whole list for the Mivo methods. The
// _solvers entry points add a per-iteration hook iteration(x, f), whose true
// result stops the solve, and an optional output (None: the console, False:
// nothing, or a callable that receives every message as a str); their result
// tuples end with a dict that summarises the solve. The bounded one also takes
// maxfun and maxls (None: the native defaults), and its dict carries the final
// state: grad, s, y (the stored pairs, oldest first) and theta.
PyObject* solveBounded(const char* function, const char* traceName, const char* const* names, Py_ssize_t count,
                       PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* solveGeneral(const char* function, const char* traceName, const char* const* names, Py_ssize_t count,
                       PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Mivo.solve_unconstrained and Mivo.solve_constrained.
PyObject* Mivo_solve_unconstrained(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* Mivo_solve_constrained(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
