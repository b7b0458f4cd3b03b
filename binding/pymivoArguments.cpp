/*
 * Turns the arguments of a Python call into C++ variables. Both calling conventions are first
 * brought into one CallArguments, which parseArguments matches by position and name against a
 * table of Parameter entries. Only when every argument has found its place do the converters run,
 * each writing through its entry's untyped target pointer. No references are taken on the way, so
 * the call's arguments must stay alive while the parsed objects and texts are in use.
 */
#include "pymivoArguments.hpp"

#include "pymivoCompat.hpp"
#include "pymivointerface.hpp"

// The keyword values follow the positional ones in args, in the order of kwnames, and nargs does
// not count them. For f(1, 2, tol=3) nargs is 2, kwnames is ("tol",) and the value is args[2 + 0].
// kwnames is null in a call without keywords.
CallArguments CallArguments::fromVectorcall(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    CallArguments call;
    call.positional.assign(args, args + nargs);
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) call.keywords.emplace_back(PyTuple_GET_ITEM(kwnames, i), args[nargs + i]);
    return call;
}

CallArguments CallArguments::fromTupleAndDict(PyObject* args, PyObject* kwargs)
{
    CallArguments call;
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < nargs; ++i) call.positional.push_back(PyTuple_GET_ITEM(args, i));
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (kwargs && PyDict_Next(kwargs, &position, &key, &value)) call.keywords.emplace_back(key, value);
    return call;
}

namespace {

// None adds nothing. Entries are appended one by one, so after a failure the list still holds
// those converted before it.
bool toParameterList(PyObject* object, ParameterList& parameters)
{
    if (object == Py_None) return true;
    if (!PyDict_Check(object)) {
        PyErr_Format(PyExc_TypeError, "parameters must be None or a dict, got %.200s", Py_TYPE(object)->tp_name);
        return false;
    }
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(object, &position, &key, &value)) {
        const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
        if (!name) {
            // The name is null for two reasons: a key that is no string has set no exception yet,
            // while a string that cannot be encoded as UTF-8 has, and that one is kept.
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "parameter names must be strings");
            return false;
        }
        double number = 0;
        if (!toDouble(value, number)) return false;
        parameters.emplace_back(name, number);
    }
    return true;
}

// None leaves out as it was, so the variable's initial value decides what None means.
bool toOptionalLongLong(PyObject* object, std::optional<long long>& out)
{
    if (object == Py_None) return true;
    long long value = 0;
    if (!toLongLong(object, value)) return false;
    out = value;
    return true;
}

// The text belongs to the str object and is valid only as long as that object lives.
bool toText(PyObject* object, const char*& out)
{
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "expected str, got %.200s", Py_TYPE(object)->tp_name);
        return false;
    }
    out = PyUnicode_AsUTF8(object);
    return out != nullptr;
}

// Gives a typed converter the common signature that Parameter stores. The cast is unchecked: T
// must be the type target really points to, which the constructors below ensure by naming both
// together.
template <typename T, bool (*convert)(PyObject*, T&)>
bool into(PyObject* value, void* target)
{
    return convert(value, *static_cast<T*>(target));
}

bool asObject(PyObject* value, void* target)
{
    *static_cast<PyObject**>(target) = value;
    return true;
}

// A key that is no string simply does not match and raises nothing here; parseArguments reports it
// later.
bool nameIs(PyObject* key, const char* name)
{
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
}

} // namespace

// The overloads below end here. The type of the target pointer selects the converter, so a bool*
// is read by truth value and an int* by toInt.
Parameter::Parameter(const char* name, void* target, Converter converter, PyObject* fallback)
    : _name(name), _target(target), _converter(converter), _fallback(fallback)
{
}

Parameter::Parameter(const char* name, PyObject** target, PyObject* fallback)
    : Parameter(name, target, asObject, fallback)
{
}

Parameter::Parameter(const char* name, double* target, PyObject* fallback)
    : Parameter(name, target, into<double, toDouble>, fallback)
{
}

Parameter::Parameter(const char* name, int* target, PyObject* fallback)
    : Parameter(name, target, into<int, toInt>, fallback)
{
}

Parameter::Parameter(const char* name, bool* target, PyObject* fallback)
    : Parameter(name, target, into<bool, toTruth>, fallback)
{
}

Parameter::Parameter(const char* name, long long* target, PyObject* fallback)
    : Parameter(name, target, into<long long, toLongLong>, fallback)
{
}

Parameter::Parameter(const char* name, std::optional<long long>* target, PyObject* fallback)
    : Parameter(name, target, into<std::optional<long long>, toOptionalLongLong>, fallback)
{
}

Parameter::Parameter(const char* name, const char** target, PyObject* fallback)
    : Parameter(name, target, into<const char*, toText>, fallback)
{
}

Parameter::Parameter(const char* name, ParameterList* target, PyObject* fallback)
    : Parameter(name, target, into<ParameterList, toParameterList>, fallback)
{
}

// Without a value the fallback goes through the same converter. Without a fallback either, the
// target keeps its initial value and the call succeeds.
bool Parameter::convert(PyObject* value) const
{
    if (!value) value = _fallback;
    return !value || _converter(value, _target);
}

// Works in three steps: place the values, explain keywords left over, convert. An error in the
// first two leaves all targets untouched; a failed conversion leaves the earlier targets written.
// Required parameters must come first in the table.
bool parseArguments(const char* function, const CallArguments& call, const Parameter* parameters, Py_ssize_t count,
                    Py_ssize_t required)
{
    const bool exact = required == count;
    const Py_ssize_t nargs = static_cast<Py_ssize_t>(call.positional.size());
    if (nargs > count) return raiseArgumentCount(function, exact, required, count, nargs);
    std::vector<PyObject*> values(static_cast<size_t>(count), nullptr);
    for (Py_ssize_t i = 0; i < nargs; ++i) values[static_cast<size_t>(i)] = call.positional[static_cast<size_t>(i)];

    // The parameters after the positional ones, by name; the first one missing
    // counts as the number of arguments given.
    size_t used = 0;
    for (Py_ssize_t i = nargs; i < count; ++i) {
        PyObject*& value = values[static_cast<size_t>(i)];
        for (const auto& keyword : call.keywords)
            if (nameIs(keyword.first, parameters[i].name())) {
                value = keyword.second;
                ++used;
                break;
            }
        if (!value && i < required) return raiseArgumentCount(function, exact, required, count, i);
    }
    // Fewer matches than keywords means that one of them is wrong, and this loop finds which. With
    // parameters a and optional b, the call f(1, a=2) looks only for b above, so used is 0 of 1;
    // here a matches at 0, below nargs = 1, and is reported as given twice. A name matching
    // nowhere stays at -1 and is unexpected.
    if (used != call.keywords.size())
        for (const auto& keyword : call.keywords) {
            PyObject* key = keyword.first;
            if (!PyUnicode_Check(key)) return raiseKeywordsNotStrings(function);
            Py_ssize_t match = -1;
            for (Py_ssize_t i = 0; i < count && match < 0; ++i)
                if (nameIs(key, parameters[i].name())) match = i;
            if (match >= nargs) continue;
            return match >= 0 ? raiseMultipleValues(function, key) : raiseUnexpectedKeyword(function, key);
        }

    for (Py_ssize_t i = 0; i < count; ++i)
        if (!parameters[i].convert(values[static_cast<size_t>(i)])) return false;
    return true;
}
