#pragma once

// What Mivo promises its callers to the letter, in one place: the messages of
// argument errors, the conversion rules of its scalar and array arguments, the
// contract of the arrays that fg, c and cjprod return, the texts of the
// callback traces and of an interrupt, traceback entries, and the layouts of
// the result tuples. The _solvers entry points follow the same rules.

#include "pythonApi.hpp"

// -- argument lists ------------------------------------------------------------

// "f() takes exactly 8 positional arguments (7 given)": the word is "exactly"
// for a fixed count, otherwise "at least" (found < minimum) or "at most".
bool raiseArgumentCount(const char* function, bool exact, Py_ssize_t minimum, Py_ssize_t maximum, Py_ssize_t found);
bool raiseKeywordsNotStrings(const char* function);
bool raiseMultipleValues(const char* function, PyObject* keyword);
bool raiseUnexpectedKeyword(const char* function, PyObject* keyword);

// Adds a traceback entry with the given function name to the pending exception.
void addTraceback(const char* function);

// -- scalar arguments ----------------------------------------------------------

// C int from an int, or from any object through its __int__ (floats truncate).
bool toInt(PyObject* object, int& out);
// 64-bit integer, likewise.
bool toLongLong(PyObject* object, long long& out);
// double through the object's __float__.
bool toDouble(PyObject* object, double& out);
// The truth value of any object.
bool toTruth(PyObject* object, bool& out);

// -- arrays --------------------------------------------------------------------

// The checks shared by input arrays and result arrays once a buffer is held:
// one dimension, no indirection, native doubles of 8 bytes.
bool validateDoubleVector(const Py_buffer& view);
// An empty array, or None where an array is needed.
bool raiseOutOfBounds();
// A result that is not an ndarray.
bool raiseNotAnArray(PyObject* object);
// The element count of x0 or y0, which sets a problem size; None has none.
bool problemSize(bool none, Py_ssize_t elements, int& size);

// -- what fg returns -----------------------------------------------------------

// Unpacks exactly two items, as a two-target assignment does (new references).
bool unpackPair(PyObject* result, PyObject** first, PyObject** second);

// -- the bridge's texts ----------------------------------------------------------

// The trace lines announcing the calls, the context under which a failure is
// reported as unraisable, and the notice of a Ctrl-C.
struct CallbackTexts {
    const char* trace;
    const char* context;
};
extern const CallbackTexts fgTexts, cTexts, cjprodTexts, iterationTexts;
extern const char interruptNotice[];

// -- results -------------------------------------------------------------------

// (x, f, g, status, nIter, funEval) and (x, y, f, g, slack, status, nIter,
// funEval, nInner); the arrays are stolen. A summary, when given (stolen as
// well), is appended as the last item, as the _solvers entry points return it.
PyObject* boundedResultTuple(PyObject* x, double f, PyObject* g, int status, int nIter, int funEval,
                             PyObject* summary);
PyObject* generalResultTuple(PyObject* x, PyObject* y, double f, PyObject* g, double slack, int status, int nIter,
                             int funEval, int nInner, PyObject* summary);
