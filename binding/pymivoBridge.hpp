#pragma once

// The bridge between the native solvers and the caller's Python functions.
//
// A solve function records the callables and the problem sizes in a context of
// its own, then runs the solver with function objects that call the four
// callback_* functions with that context. The bridge hands the point (and v) to
// Python as read-only NumPy arrays and copies the results back. How it meets
// an exception from Python depends on the solve: the Mivo methods contain it
// (a KeyboardInterrupt becomes a stop request, anything else is reported and
// the outputs are set to NaN); the entry points behind minimize keep the first
// one, answer NaN without calling Python again and stop the solve, so that the
// solve function raises it unchanged once the solver has returned.

#include "pythonApi.hpp"

#include <dezovuvavu/outputSink.hpp>

#include <vector>

// The caller's objective, called by the bridge without a Python wrapper in
// between: fg(x, *args) with a fresh, writable copy of the point that fg may
// keep or change. A result that is a tuple (float, float64 vector of n) is
// read in place; anything else goes through parse(result), which returns that
// tuple or raises the error that names what is wrong. The first request at
// firstPoint is answered with firstValue, or raises firstError, from an
// evaluation made before the solve; record.failure receives the first
// exception kept. All borrowed from the solve function's arguments.
struct DirectObjective {
    PyObject* args = nullptr; // a tuple, maybe empty
    PyObject* parse = nullptr;
    PyObject* record = nullptr;     // or null
    PyObject* firstPoint = nullptr; // a float64 vector of n, or null
    PyObject* firstValue = nullptr;
    PyObject* firstError = nullptr; // an exception instance, or null
};

// The state of one solve, on the stack of the function that runs it; the
// function objects that the problem calls carry its address. The callables are
// borrowed from the solve function's arguments, which outlive the solve.
struct SolveContext {
    SolveContext() = default;
    ~SolveContext(); // releases the arrays and a kept exception; needs the interpreter lock
    SolveContext(const SolveContext&) = delete;
    SolveContext& operator=(const SolveContext&) = delete;

    PyObject* fg = nullptr;
    PyObject* c = nullptr;
    PyObject* cjprod = nullptr;
    // Optional per-iteration hook, called as iteration(x, f); a true result stops.
    PyObject* iteration = nullptr;
    // Set when fg is the caller's own objective (the first request's answer
    // is cleared once used); null when fg takes the reused read-only array.
    DirectObjective* direct = nullptr;
    int numVar = 0;
    int numConst = 0;
    // Set by a Ctrl-C (or a kept failure): the solver stops at its next iteration.
    bool stopped = false;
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
    // The writable point handed to the caller's own objective, reused likewise.
    PyObject* directPoint = nullptr;
    // While the native solver works between calls into Python, the thread
    // state it gave up the interpreter lock with; null while the lock is held.
    PyThreadState* released = nullptr;

    // The solves of this module that are running: a solve started from inside
    // fg, c or cjprod would find its own thread among them (see RunningSolve).
    PyThreadState* thread = nullptr;
    SolveContext* next = nullptr;
};

// Registers a context as running on the calling thread for the length of the
// scope. A solve started from inside a caller's function on the same thread is
// refused with RuntimeError: an evaluation that runs a whole solve is almost
// always a mistake (an fg that minimizes itself), and the refusal shows it at
// once. Solves on other threads run side by side. The registry is module state
// guarded by the interpreter lock, which every change and look-up holds.
class RunningSolve {
public:
    explicit RunningSolve(SolveContext& context);
    ~RunningSolve();
    RunningSolve(const RunningSolve&) = delete;
    RunningSolve& operator=(const RunningSolve&) = delete;

    // False, with RuntimeError set, when a solve runs on this thread already.
    static bool noneOnThisThread();

private:
    SolveContext& _context;
};

// The native solver runs without the interpreter lock, so that other threads
// (another solve among them) run Python meanwhile; every entry from the solver
// into Python takes the lock back for its length.
//
// Releases the lock for the length of a native solve.
class WithoutGil {
public:
    explicit WithoutGil(SolveContext& context);
    ~WithoutGil();
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;

private:
    SolveContext& _context;
};

// Holds the lock for the length of a call from the solver into Python; does
// nothing when the lock is held already.
class WithGil {
public:
    explicit WithGil(SolveContext& context);
    ~WithGil();
    WithGil(const WithGil&) = delete;
    WithGil& operator=(const WithGil&) = delete;

private:
    SolveContext& _context;
    bool _took;
};

// Trace flags, process-wide: set by Mivo.__init__.
extern bool verbose_fg;
extern bool verbose_c;
extern bool verbose_cjprod;

// Looks up the built-in print once, at module initialisation.
bool initBridge();

// The problem's function objects call these with the context of their solve.
void callback_fg(SolveContext& context, const double* x, double& f, double* g);
void callback_c(SolveContext& context, const double* x, double* c);
void callback_cjprod(SolveContext& context, const double* x, const double* v, double* g);
// The stop flag, then the per-iteration hook if there is one.
bool callback_iter(SolveContext& context, const double* x);

// With keepFailure: makes the kept exception the pending one and forgets it;
// false when none was kept.
bool raiseKeptFailure(SolveContext& context);

// The solvers' messages handed to a Python callable, one str per message (the
// channel is not passed on); the calls take the interpreter lock. The first
// exception the callable raises, KeyboardInterrupt included, is kept for the
// solve function to raise once the solver has returned: the callable is not
// called again, and the solve is asked to stop at its next iteration, since
// its result is not returned.
class CallableSink : public dezovuvavu::OutputSink {
public:
    // Both borrowed: they must outlive the sink.
    CallableSink(PyObject* callable, SolveContext& context);
    CallableSink(const CallableSink&) = delete;
    CallableSink& operator=(const CallableSink&) = delete;

    void write(dezovuvavu::Channel channel, const char* text, bool flush) override;

private:
    PyObject* _callable;
    SolveContext& _context;
};
