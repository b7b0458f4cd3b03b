#pragma once

#include "pythonApi.hpp"

// The class Mivo and the module object, once initialised.
extern PyTypeObject MivoType;
extern PyObject* pymivoModule;
