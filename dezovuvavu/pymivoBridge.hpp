#pragma once

// The bridge between the native solvers and the caller's Python functions.
//
// A solve method records the callables and the problem sizes in the bridge
// state of its thread, then runs the solver with the four callback_* functions
// as the problem's function objects. The bridge hands the point (and v) to
// Python as read-only NumPy arrays and copies the results back. How it meets
// an exception from Python depends on the solve: the Mivo methods contain it
// (a KeyboardInterrupt becomes a stop request, anything else is reported and
// the outputs are set to NaN); the entry points behind minimize keep the first
// one, answer NaN without calling Python again and stop the solve, so that the
// solve function raises it unchanged once the solver has returned.

#include "pythonApi.hpp"

#include <dezovuvavu/outputSink.hpp>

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
    // Keep the first exception from Python for the solve function to raise
    // (type, value, traceback once kept) instead of containing it.
    bool keepFailure = false;
    PyObject* failureType = nullptr;
    PyObject* failureValue = nullptr;
    PyObject* failureTraceback = nullptr;
    // With a hook: the last point fg was evaluated at and its value. The solver
    // always accepts the point it evaluated last, so the hook gets f for free.
    std::vector<double> lastX;
    double lastF = 0;
    // The arrays that carry x and v into Python, reused while nobody else holds them.
    PyObject* pointArray = nullptr;
    PyObject* vectorArray = nullptr;
    // While the native solver works between calls into Python, the thread
    // state it gave up the interpreter lock with; null while the lock is held.
    PyThreadState* released = nullptr;
};

BridgeState& bridgeState();

// The native solver runs without the interpreter lock, so that other threads
// (another solve among them) run Python meanwhile; every entry from the solver
// into Python takes the lock back for its length.
//
// Releases the lock for the length of a native solve.
class WithoutGil {
public:
    WithoutGil();
    ~WithoutGil();
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;
};

// Holds the lock for the length of a call from the solver into Python; does
// nothing when the lock is held already.
class WithGil {
public:
    WithGil();
    ~WithGil();
    WithGil(const WithGil&) = delete;
    WithGil& operator=(const WithGil&) = delete;

private:
    bool _took;
};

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

// With keepFailure: makes the kept exception the pending one and forgets it;
// false when none was kept.
bool raiseKeptFailure();

// The solvers' messages handed to a Python callable, one str per message (the
// channel is not passed on); the calls take the interpreter lock. The first
// exception the callable raises, KeyboardInterrupt included, is kept for the
// solve function to raise once the solver has returned: the callable is not
// called again, and the solve is asked to stop at its next iteration, since
// its result is not returned.
class CallableSink : public dezovuvavu::OutputSink {
public:
    explicit CallableSink(PyObject* callable); // borrowed: must outlive the sink
    CallableSink(const CallableSink&) = delete;
    CallableSink& operator=(const CallableSink&) = delete;

    void write(dezovuvavu::Channel channel, const char* text, bool flush) override;

private:
    PyObject* _callable;
};
