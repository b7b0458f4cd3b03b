#pragma once

// The bridge between the native solvers and the caller's Python functions.
//
// A solve method records the callables and the problem sizes in the bridge
// state of its thread, then runs the solver with the four callback_* functions
// as the problem's function objects. The bridge hands the point (and v) to
// Python as read-only NumPy arrays, copies the results back, and contains every
// Python exception: a KeyboardInterrupt becomes a stop request, anything else
// is reported and the outputs are set to NaN.

#include "pythonApi.hpp"

#include <vector>

// State of the solve running on one thread. The callables are borrowed from the
// solve method's arguments, which outlive the solve.
struct BridgeState {
    PyObject* fg = nullptr;
    PyObject* c = nullptr;
    PyObject* cjprod = nullptr;
    // Optional per-iteration hook, called as iteration(x, f); a true result stops.
    PyObject* iteration = nullptr;
    int numVar = 0;
    int numConst = 0;
    bool stopped = false;
    bool solving = false;
    // With a hook: the last point fg was evaluated at and its value. The solver
    // always accepts the point it evaluated last, so the hook gets f for free.
    std::vector<double> lastX;
    double lastF = 0;
    // The arrays that carry x and v into Python, reused while nobody else holds them.
    PyObject* pointArray = nullptr;
    PyObject* vectorArray = nullptr;
};

BridgeState& bridgeState();

// Trace flags, process-wide: set by Mivo.__init__.
extern bool verbose_fg;
extern bool verbose_c;
extern bool verbose_cjprod;

// Looks up the built-in print once, at module initialisation.
bool initBridge();

void callback_fg(const double* x, double& f, double* g);
void callback_c(const double* x, double* c);
void callback_cjprod(const double* x, const double* v, double* g);
// The stop flag, then the per-iteration hook if there is one.
bool callback_iter(const double* x);
