#pragma once

// Argument handling of the module's functions: binding positional and keyword
// arguments to parameter names, scalar conversions, and traceback entries.

#include "pythonApi.hpp"

#include <string>

#include <utility>
#include <vector>

// Positional arguments and keyword (name, value) pairs of one call, gathered
// from either calling convention.
struct CallArguments {
    std::vector<PyObject*> positional;
    std::vector<std::pair<PyObject*, PyObject*>> keywords;

    static CallArguments fromVectorcall(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
    static CallArguments fromTupleAndDict(PyObject* args, PyObject* kwargs);
};

// Binds the call to the parameter names: values[i] receives the argument of
// names[i] (borrowed), or stays null for an omitted optional one. The first
// `required` parameters must be given; `exact` says whether the count of
// parameters is fixed (for the error message).
bool bindArguments(const char* function, const char* const* names, Py_ssize_t count, Py_ssize_t required,
                   bool exact, const CallArguments& call, PyObject** values);

// C int from an int, or from any object through its __int__ (floats truncate).
bool toInt(PyObject* object, int& out);
// 64-bit integer, likewise.
bool toLongLong(PyObject* object, long long& out);
// double through the object's __float__.
bool toDouble(PyObject* object, double& out);

// Solver parameters by name: None (nothing) or a dict of names and numbers.
bool toParameterList(PyObject* object, std::vector<std::pair<std::string, double>>& parameters);

// Adds a traceback entry with the given function name to the pending exception.
void addTraceback(const char* function);
