/*
 * Implements both halves of the pickle protocol for Mivo objects. Mivo_reduce describes an object
 * as a call to the module-level unpickle function, plus a state tuple when the instance has a
 * dictionary. On loading, unpickle checks the checksum and creates a bare instance, and
 * Mivo_setstate then merges the saved dictionary into it. Both loading paths share
 * requireTupleOrNone and applyState, which must run in that order because applyState reads the
 * state with unchecked tuple macros.
 */
#include "pymivoPickle.hpp"

#include "pymivo.hpp"
#include "pymivoArguments.hpp"
#include "pymivoCompat.hpp"

namespace {

constexpr long long checksum = 0xd41d8cd; // of the empty list of native fields

bool requireTupleOrNone(PyObject* state)
{
    if (state == Py_None || PyTuple_CheckExact(state)) return true;
    PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", "tuple", Py_TYPE(state)->tp_name);
    return false;
}

// Restores a subclass's attributes from the first item of the state tuple.
bool applyState(PyObject* object, PyObject* state)
{
    // None passes requireTupleOrNone but is refused here, so __setstate__(None) raises TypeError;
    // unpickle skips this call for None.
    if (state == Py_None) {
        PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
        addTraceback("dezovuvavu.pymivo.__pyx_unpickle_Mivo__set_state");
        return false;
    }
    // An empty tuple, as reduced from an object without a dictionary, leaves nothing to restore.
    if (PyTuple_GET_SIZE(state) < 1) return true;
    PyObject* dict = PyObject_GetAttrString(object, "__dict__");
    if (!dict) {
        // An instance without a __dict__ ignores the state; any other lookup error stays pending
        // and fails the call.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        return true;
    }
    PyObject* result = PyObject_CallMethod(dict, "update", "O", PyTuple_GET_ITEM(state, 0));
    Py_DECREF(dict);
    if (!result) {
        addTraceback("dezovuvavu.pymivo.__pyx_unpickle_Mivo__set_state");
        return false;
    }
    Py_DECREF(result);
    return true;
}

PyObject* unpickle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    PyObject *type = nullptr, *state = nullptr;
    long long received = 0;
    const Parameter parameters[] = {{"__pyx_type", &type}, {"__pyx_checksum", &received}, {"__pyx_state", &state}};
    if (!parseArguments("__pyx_unpickle_Mivo", CallArguments::fromVectorcall(args, nargs, kwnames), parameters, 3, 3)) {
        addTraceback("dezovuvavu.pymivo.__pyx_unpickle_Mivo");
        return nullptr;
    }
    if (received != checksum) {
        // If the import or the attribute lookup fails, that exception stays pending in place of
        // PickleError.
        PyObject* pickle = PyImport_ImportModule("pickle");
        PyObject* pickleError = pickle ? PyObject_GetAttrString(pickle, "PickleError") : nullptr;
        if (pickleError) PyErr_Format(pickleError, "Incompatible checksums (%lld vs 0xd41d8cd = ())", received);
        Py_XDECREF(pickleError);
        Py_XDECREF(pickle);
        addTraceback("dezovuvavu.pymivo.__pyx_unpickle_Mivo");
        return nullptr;
    }
    // Calling __new__ directly creates an instance of the given type without running __init__.
    PyObject* object = PyObject_CallMethod(reinterpret_cast<PyObject*>(&MivoType), "__new__", "O", type);
    if (object && state != Py_None && (!requireTupleOrNone(state) || !applyState(object, state))) {
        // Drops the half-restored object, so the null result also triggers the traceback entry
        // below.
        Py_CLEAR(object);
    }
    if (!object) addTraceback("dezovuvavu.pymivo.__pyx_unpickle_Mivo");
    return object;
}

// Needs static storage, since the function object keeps a pointer to this definition.
PyMethodDef unpickleDefinition = {"__pyx_unpickle_Mivo", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(unpickle)),
                                  METH_FASTCALL | METH_KEYWORDS, nullptr};

} // namespace

PyObject* Mivo_reduce(PyObject* self, PyObject*)
{
    PyObject* function = PyDict_GetItemString(PyModule_GetDict(pymivoModule), "__pyx_unpickle_Mivo");
    if (!function) {
        PyErr_SetString(PyExc_NameError, "name '__pyx_unpickle_Mivo' is not defined");
        return nullptr;
    }
    PyObject* dict = PyObject_GetAttrString(self, "__dict__");
    if (!dict) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
        Py_INCREF(Py_None);
        dict = Py_None;
    }
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(self));
    PyObject* result;
    // A dictionary {"a": 1} gives (function, (type, checksum, None), ({"a": 1},)). Keeping it
    // outside the call's arguments lets pickle create the object first, so attributes may refer
    // back to it.
    if (dict != Py_None)
        result = Py_BuildValue("(O(OLO)(O))", function, type, checksum, Py_None, dict);
    else
        result = Py_BuildValue("(O(OL()))", function, type, checksum);
    Py_DECREF(dict);
    return result;
}

PyObject* Mivo_setstate(PyObject* self, PyObject* state)
{
    if (!requireTupleOrNone(state) || !applyState(self, state)) {
        addTraceback("dezovuvavu.pymivo.Mivo.__setstate__");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* newUnpickleFunction(PyObject* module)
{
    PyObject* moduleName = PyModule_GetNameObject(module);
    if (!moduleName) return nullptr;
    // The module name becomes the function's __module__, through which pickle finds it by name.
    PyObject* function = PyCFunction_NewEx(&unpickleDefinition, nullptr, moduleName);
    Py_DECREF(moduleName);
    return function;
}
