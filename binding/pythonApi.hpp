#pragma once

// CPython and NumPy C APIs for the extension module. Every translation unit of
// the module shares one table of NumPy function pointers; the module's own
// initialisation fills it.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL dezovuvavu_pymivo_ARRAY_API
#ifndef MIVO_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
