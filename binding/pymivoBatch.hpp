#pragma once

// dezovuvavu._solvers.Batch: many bound-constrained problems of one size,
// advanced in lockstep on native steppers. Each round the caller takes the
// points that need an evaluation (requests), evaluates them as it likes (one
// vectorized call, one call per problem, another process) and hands the values
// back (tell); the native solvers then run, without the interpreter lock and
// spread over worker threads, up to each problem's next request or its end.

#include "pythonApi.hpp"

// Adds the type to the module; false with an exception set on failure.
bool addBatchType(PyObject* module);
