#pragma once

// The argument parser of the module functions and methods: positional and
// keyword arguments bound to parameter names, then converted one by one into
// typed targets, in parameter order; the first failure raises.

#include "pythonApi.hpp"

#include <optional>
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

// One parameter: its name, where its value goes and how it is converted there.
// An omitted optional argument converts `fallback` instead, or leaves the
// target as it is when there is none.
class Parameter {
public:
    Parameter(const char* name, PyObject** target, PyObject* fallback = nullptr); // the object itself, borrowed
    Parameter(const char* name, double* target, PyObject* fallback = nullptr);    // through __float__
    Parameter(const char* name, int* target, PyObject* fallback = nullptr);       // through __int__ (Mivo's rule)
    Parameter(const char* name, bool* target, PyObject* fallback = nullptr);      // the truth value
    Parameter(const char* name, long long* target, PyObject* fallback = nullptr); // through __int__, 64 bits
    // None, or an integer through __int__.
    Parameter(const char* name, std::optional<long long>* target, PyObject* fallback = nullptr);
    // A str, as UTF-8 owned by the argument.
    Parameter(const char* name, const char** target, PyObject* fallback = nullptr);
    // None (nothing), or a dict of names and numbers: solver parameters by name.
    Parameter(const char* name, std::vector<std::pair<std::string, double>>* target, PyObject* fallback = nullptr);
    // Any class that converts itself: bool T::convert(PyObject*).
    template <typename T>
    Parameter(const char* name, T* target, PyObject* fallback = nullptr)
        : Parameter(name, target, [](PyObject* value, void* to) { return static_cast<T*>(to)->convert(value); },
                    fallback)
    {
    }

    const char* name() const { return _name; }
    bool convert(PyObject* value) const;

private:
    using Converter = bool (*)(PyObject* value, void* target);
    Parameter(const char* name, void* target, Converter converter, PyObject* fallback);

    const char* _name;
    void* _target;
    Converter _converter;
    PyObject* _fallback;
};

// Binds the call to the parameters and converts every argument. The first
// `required` parameters must be given; a fixed-size list (required == count)
// names its count "exactly" in the error message.
bool parseArguments(const char* function, const CallArguments& call, const Parameter* parameters, Py_ssize_t count,
                    Py_ssize_t required);
