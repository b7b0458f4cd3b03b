#pragma once

#include "pythonApi.hpp"

// One Python entry point that runs a solve: the Mivo methods, whose arguments
// and results are fixed (8 arguments for a bounded solve, 14 with general
// constraints), and the _solvers entry points behind minimize, which take
// these and then a per-iteration hook iteration(x, f), whose true result stops
// the solve, and an optional output (None: the console, False: nothing, or a
// callable that receives every message as a str); their result tuples end
// with a dict that summarises the solve. The bounded one also takes maxfun and
// maxls (None: the native defaults), and its dict carries the final state:
// grad, s, y (the stored pairs, oldest first) and theta. Both take further
// solver parameters by name.
struct SolveEntry {
    const char* function;  // the name in argument errors
    const char* traceName; // the traceback entry of an exception
    bool general;          // general constraints (augmented Lagrangian), or bounds only (L-BFGS-B)
    bool extended;         // the _solvers form
};

PyObject* runSolveEntry(const SolveEntry& entry, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
