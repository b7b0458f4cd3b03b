#include "pymivoBatch.hpp"

#include <dezovuvavu/lbfgsbStepper.hpp>
#include "pymivoArguments.hpp"
#include "parameters.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using dezovuvavu::Index;
using dezovuvavu::LBFGSBStepper;
using dezovuvavu::StepperWorkspace;

// What result() reports of a problem whose solve has ended, kept so that its
// stepper (tens of kilobytes at small n) can go as soon as it ends.
struct Outcome {
    double f = 0;
    std::size_t iterations = 0;
    std::size_t evaluations = 0;
    dezovuvavu::LBFGSBSummary summary;
};

struct BatchState {
    Index n = 0;
    int workers = 1;
    // One stepper per problem while it runs; empty once it has ended, its
    // outcome then in outcomes and its final x and g in the rows of xEnd, gEnd.
    std::vector<std::unique_ptr<LBFGSBStepper>> steppers;
    // The scratch of a step, one per slice of the work (each slice runs its
    // steppers in turn on one thread): the steppers keep only their state.
    std::vector<std::unique_ptr<StepperWorkspace>> workspaces;
    std::vector<Outcome> outcomes;
    std::vector<double> xEnd, gEnd;       // K x n
    std::vector<Index> pending;           // problems waiting for an evaluation, in increasing order
    std::vector<double> points;           // K x n: row j is the point of pending[j]
    std::vector<double> values, gradients; // K and K x n: the last tell's F and G, taken over
    std::vector<char> again;              // K: whether the j-th requesting problem asks again
    bool asked = false;                   // requests() has handed out the pending points since the last tell()
};

// The steppers of a slice advance in turn, each stepper's state asked into
// cache while the ones this many places before it advance: at small n the
// states of a large batch outgrow the cache, and one step takes about as long
// as bringing in the state of one or two (see bench/lockstepCost.cpp).
constexpr npy_intp prefetchAhead = 2;

// A thread is worth starting only for enough work: starting one costs about
// as much as a few dozen iterations at ten variables, so each thread gets
// problems of at least this many variables in all.
constexpr npy_intp variablesPerThread = 512;

// Runs work(slice, begin, end) over [0, count) in contiguous slices, one per
// thread, at most `workers` threads and no more than the work is worth (slice
// numbers below `workers`, none run by two threads at once). Slices whose
// thread cannot start run on the calling thread. Returns the first exception
// a slice threw (the other slices still run to their ends).
template <typename Work>
std::exception_ptr forSlices(npy_intp count, Index n, int workers, const Work& work)
{
    const npy_intp worth = std::max<npy_intp>(1, count * std::max<Index>(n, 1) / variablesPerThread);
    const npy_intp slices = std::min<npy_intp>({static_cast<npy_intp>(workers), count, worth});
    std::vector<std::exception_ptr> errors(static_cast<size_t>(std::max<npy_intp>(slices, 1)));
    const auto slice = [&](npy_intp s) {
        try {
            work(s, s * count / slices, (s + 1) * count / slices);
        } catch (...) {
            errors[static_cast<size_t>(s)] = std::current_exception();
        }
    };
    if (slices <= 1) {
        if (count > 0) slice(0);
    } else {
        std::vector<std::thread> threads;
        threads.reserve(static_cast<size_t>(slices - 1));
        npy_intp started = 1;
        try {
            for (; started < slices; ++started) threads.emplace_back(slice, started);
        } catch (const std::exception&) {
        }
        slice(0);
        for (std::thread& thread : threads) thread.join();
        for (npy_intp s = started; s < slices; ++s) slice(s);
    }
    for (const std::exception_ptr& error : errors)
        if (error) return error;
    return nullptr;
}

// Sets the Python exception for one thrown by native code.
void raise(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown native error");
    }
}

// Problem k has ended: keeps what result() reports of it and frees its stepper.
void retire(BatchState& state, Index k)
{
    std::unique_ptr<LBFGSBStepper>& stepper = state.steppers[static_cast<size_t>(k)];
    const size_t row = static_cast<size_t>(k * state.n);
    std::copy(stepper->x().data(), stepper->x().data() + state.n, state.xEnd.data() + row);
    std::copy(stepper->g().data(), stepper->g().data() + state.n, state.gEnd.data() + row);
    Outcome& outcome = state.outcomes[static_cast<size_t>(k)];
    outcome.f = stepper->f();
    outcome.iterations = stepper->iter();
    outcome.evaluations = stepper->funEval();
    outcome.summary = stepper->summary();
    stepper.reset();
}

// After the j-th requesting problem k got its event: on EVALUATE its point
// goes to row j of the points (gathered while its state is in cache), on DONE
// it retires. Whether it asks again goes to again[j].
void settle(BatchState& state, npy_intp j, Index k, dezovuvavu::StepperEvent event)
{
    const bool evaluate = event == dezovuvavu::StepperEvent::EVALUATE;
    state.again[static_cast<size_t>(j)] = evaluate;
    if (evaluate) {
        const double* point = state.steppers[static_cast<size_t>(k)]->point();
        std::copy(point, point + state.n, state.points.data() + j * state.n);
    } else {
        retire(state, k);
    }
}

// Keeps the requesting problems that ask again, in order, with their points
// moved up to their new rows (rows only move up, so in place).
void compact(BatchState& state)
{
    const Index n = state.n;
    size_t kept = 0;
    for (size_t j = 0; j < state.pending.size(); ++j) {
        if (!state.again[j]) continue;
        if (kept != j) {
            state.pending[kept] = state.pending[j];
            std::copy(state.points.data() + j * n, state.points.data() + (j + 1) * n, state.points.data() + kept * n);
        }
        ++kept;
    }
    state.pending.resize(kept);
}

// One caller at a time: tell() gives up the interpreter lock while the
// steppers run, and converting the arguments of any method may run Python code
// (an __array__, a garbage collection) that lets another thread in. Each
// method holds the object busy for its length; a second caller meanwhile gets
// a RuntimeError instead of the state that the first one is changing.
struct Batch {
    PyObject_HEAD BatchState* state;
    bool busy;
};

class Busy {
public:
    explicit Busy(PyObject* self) : _batch(reinterpret_cast<Batch*>(self))
    {
        if (_batch->busy) {
            PyErr_SetString(PyExc_RuntimeError, "the Batch is in use by another call (another thread): a Batch "
                                                "serves one caller at a time");
            _batch = nullptr;
            return;
        }
        _batch->busy = true;
    }
    ~Busy()
    {
        if (_batch) _batch->busy = false;
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    explicit operator bool() const { return _batch != nullptr; }

private:
    Batch* _batch;
};

// A float64 array of ndim dimensions, C-contiguous (a copy where needed).
PyArrayObject* doubles(PyObject* object, int ndim, const char* name)
{
    PyObject* array = PyArray_FROMANY(object, NPY_DOUBLE, ndim, ndim, NPY_ARRAY_IN_ARRAY);
    if (!array) {
        if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "%s must be a %d-dimensional array of numbers", name, ndim);
        }
        return nullptr;
    }
    return reinterpret_cast<PyArrayObject*>(array);
}

// Runs the stepper after it got its values, answering "go on" at the end of
// every iteration, up to its next request or its end.
dezovuvavu::StepperEvent advance(LBFGSBStepper& stepper, dezovuvavu::Scalar f, StepperWorkspace& work)
{
    dezovuvavu::StepperEvent event = stepper.tell(f, work);
    while (event == dezovuvavu::StepperEvent::ITERATION) event = stepper.resume(false, work);
    return event;
}

int Batch_init(PyObject* self, PyObject* args, PyObject* kwargs)
{
    const Busy busy(self);
    if (!busy) return -1;
    if (reinterpret_cast<Batch*>(self)->state) {
        PyErr_SetString(PyExc_RuntimeError, "the Batch is initialised already: make a new one for new problems");
        return -1;
    }
    PyObject *x0Object = nullptr, *lbObject = nullptr, *ubObject = nullptr;
    double tol = 0, maxiter = 0;
    int numCorr = 0, workers = 1;
    // Further solver parameters by name, for every problem alike.
    std::vector<std::pair<std::string, double>> parameters;
    const Parameter table[] = {{"x0", &x0Object},      {"lb", &lbObject},           {"ub", &ubObject},
                               {"tol", &tol},          {"num_corr", &numCorr},      {"maxiter", &maxiter},
                               {"workers", &workers},  {"parameters", &parameters, Py_None}};
    if (!parseArguments("Batch", CallArguments::fromTupleAndDict(args, kwargs), table, 8, 5)) return -1;
    dezovuvavu::LBFGSBSettings settings;
    settings.pgtol = tol;
    settings.maxIter = dezovuvavu::detail::toIterationCount(maxiter);
    for (const auto& parameter : parameters)
        if (!dezovuvavu::setParameter(settings, parameter.first, parameter.second)) {
            PyErr_Format(PyExc_ValueError, "unknown solver parameter '%s'", parameter.first.c_str());
            return -1;
        }
    if (numCorr < 1) {
        PyErr_Format(PyExc_ValueError, "num_corr must be at least 1, got %d", numCorr);
        return -1;
    }
    PyArrayObject* arrays[3] = {doubles(x0Object, 2, "x0"), nullptr, nullptr};
    if (arrays[0]) arrays[1] = doubles(lbObject, 2, "lb");
    if (arrays[1]) arrays[2] = doubles(ubObject, 2, "ub");
    const auto release = [&] {
        for (PyArrayObject* a : arrays) Py_XDECREF(a);
    };
    if (!arrays[2]) {
        release();
        return -1;
    }
    const npy_intp K = PyArray_DIM(arrays[0], 0), n = PyArray_DIM(arrays[0], 1);
    for (int i = 1; i < 3; ++i)
        if (PyArray_DIM(arrays[i], 0) != K || PyArray_DIM(arrays[i], 1) != n) {
            PyErr_Format(PyExc_ValueError, "%s must have the shape of x0, (%zd, %zd)", i == 1 ? "lb" : "ub",
                         static_cast<Py_ssize_t>(K), static_cast<Py_ssize_t>(n));
            release();
            return -1;
        }

    // The steppers are made and started on the workers, without the
    // interpreter lock: the caller's arrays are taken over first, since
    // another thread may change them meanwhile. They go where they do no
    // harm: x0 into the points (row k becomes problem k's first request, x0
    // itself), lb and ub into the rows of xEnd and gEnd, which problem k
    // writes only when it ends, after it has read its bounds there.
    std::unique_ptr<BatchState> state;
    try {
        state = std::make_unique<BatchState>();
        state->n = n;
        state->workers = std::max(1, workers);
        const size_t rows = static_cast<size_t>(K), entries = static_cast<size_t>(K * n);
        state->steppers.resize(rows);
        // A round has at most min(workers, K) slices.
        state->workspaces.resize(static_cast<size_t>(std::max<npy_intp>(1, std::min<npy_intp>(state->workers, K))));
        for (auto& workspace : state->workspaces) workspace = std::make_unique<StepperWorkspace>(n, numCorr);
        state->outcomes.resize(rows);
        state->xEnd.resize(entries);
        state->gEnd.resize(entries);
        state->points.resize(entries);
        state->values.resize(rows);
        state->gradients.resize(entries);
        state->again.resize(rows);
        state->pending.resize(rows);
        for (npy_intp k = 0; k < K; ++k) state->pending[static_cast<size_t>(k)] = k;
        std::vector<double>* takers[3] = {&state->points, &state->xEnd, &state->gEnd};
        for (int i = 0; i < 3; ++i)
            if (entries > 0) std::memcpy(takers[i]->data(), PyArray_DATA(arrays[i]), entries * sizeof(double));
    } catch (const std::bad_alloc&) {
        release();
        PyErr_NoMemory();
        return -1;
    }
    release();
    BatchState& s = *state;
    const double *x0 = s.points.data(), *lb = s.xEnd.data(), *ub = s.gEnd.data();
    std::exception_ptr error;
    Py_BEGIN_ALLOW_THREADS
    error = forSlices(K, n, s.workers, [&](npy_intp, npy_intp begin, npy_intp end) {
        for (npy_intp k = begin; k < end; ++k) {
            auto stepper = std::make_unique<LBFGSBStepper>(n, numCorr, dezovuvavu::silentSink(),
                                                           dezovuvavu::WorkspaceOwner::CALLER);
            dezovuvavu::detail::BoxBounds& bounds = stepper->bounds();
            std::copy(lb + k * n, lb + (k + 1) * n, bounds.lb.data());
            std::copy(ub + k * n, ub + (k + 1) * n, bounds.ub.data());
            bounds.boundInit();
            std::copy(x0 + k * n, x0 + (k + 1) * n, stepper->x().data());
            stepper->settings() = settings;
            s.steppers[static_cast<size_t>(k)] = std::move(stepper);
            settle(s, k, k, s.steppers[static_cast<size_t>(k)]->start());
        }
    });
    Py_END_ALLOW_THREADS
    if (error) {
        raise(error);
        return -1;
    }
    compact(s);
    reinterpret_cast<Batch*>(self)->state = state.release();
    return 0;
}

void Batch_dealloc(PyObject* self)
{
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<Batch*>(self)->state;
    type->tp_free(self);
    Py_DECREF(type);
}

BatchState* stateOf(PyObject* self)
{
    BatchState* state = reinterpret_cast<Batch*>(self)->state;
    if (!state) PyErr_SetString(PyExc_RuntimeError, "the Batch was not initialised");
    return state;
}

// (index, X): the problems that need an evaluation and their points, one row
// each, in fresh arrays.
PyObject* Batch_requests(PyObject* self, PyObject*)
{
    const Busy busy(self);
    if (!busy) return nullptr;
    BatchState* state = stateOf(self);
    if (!state) return nullptr;
    npy_intp k = static_cast<npy_intp>(state->pending.size());
    npy_intp dims[2] = {k, static_cast<npy_intp>(state->n)};
    PyObject* index = PyArray_SimpleNew(1, dims, NPY_INT64);
    PyObject* points = index ? PyArray_SimpleNew(2, dims, NPY_DOUBLE) : nullptr;
    if (!points) {
        Py_XDECREF(index);
        return nullptr;
    }
    auto* indexData = static_cast<npy_int64*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(index)));
    std::copy(state->pending.begin(), state->pending.end(), indexData);
    if (k * state->n > 0)
        std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(points)), state->points.data(),
                    static_cast<size_t>(k * state->n) * sizeof(double));
    state->asked = true;
    return Py_BuildValue("(NN)", index, points);
}

// Hands F[j] and G[j] to the j-th requesting problem and advances every one of
// them to its next request or its end. The steppers are independent, so
// slices of the requests run on separate threads, each also gathering the
// next points and freeing the steppers of the problems that end; the order of
// the requests stays the order of the problems. The values are taken over
// before the interpreter lock is given up: the caller's arrays may change
// meanwhile.
PyObject* Batch_tell(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    const Busy busy(self);
    if (!busy) return nullptr;
    BatchState* state = stateOf(self);
    if (!state) return nullptr;
    if (!state->asked) {
        PyErr_SetString(PyExc_RuntimeError, "tell() without requests(): the values belong to the points of the "
                                             "last requests(), told once");
        return nullptr;
    }
    PyObject *fObject = nullptr, *gObject = nullptr;
    const Parameter parameters[] = {{"F", &fObject}, {"G", &gObject}};
    if (!parseArguments("tell", CallArguments::fromVectorcall(args, nargs, kwnames), parameters, 2, 2)) return nullptr;
    PyArrayObject* F = doubles(fObject, 1, "F");
    PyArrayObject* G = F ? doubles(gObject, 2, "G") : nullptr;
    if (!G) {
        Py_XDECREF(F);
        return nullptr;
    }
    const npy_intp k = static_cast<npy_intp>(state->pending.size());
    if (PyArray_DIM(F, 0) != k || PyArray_DIM(G, 0) != k || PyArray_DIM(G, 1) != state->n) {
        PyErr_Format(PyExc_ValueError, "expected F of shape (%zd,) and G of shape (%zd, %zd) for the %zd requests, "
                     "got F of shape (%zd,) and G of shape (%zd, %zd)", static_cast<Py_ssize_t>(k),
                     static_cast<Py_ssize_t>(k), static_cast<Py_ssize_t>(state->n), static_cast<Py_ssize_t>(k),
                     static_cast<Py_ssize_t>(PyArray_DIM(F, 0)), static_cast<Py_ssize_t>(PyArray_DIM(G, 0)),
                     static_cast<Py_ssize_t>(PyArray_DIM(G, 1)));
        Py_DECREF(F);
        Py_DECREF(G);
        return nullptr;
    }
    const Index n = state->n;
    if (k > 0) std::memcpy(state->values.data(), PyArray_DATA(F), static_cast<size_t>(k) * sizeof(double));
    if (k * n > 0) std::memcpy(state->gradients.data(), PyArray_DATA(G), static_cast<size_t>(k * n) * sizeof(double));
    Py_DECREF(F);
    Py_DECREF(G);
    state->asked = false;
    BatchState& s = *state;
    std::fill(s.again.begin(), s.again.end(), 0); // a slice that fails leaves its problems out of the requests
    std::exception_ptr error;
    Py_BEGIN_ALLOW_THREADS
    error = forSlices(k, n, s.workers, [&](npy_intp slice, npy_intp begin, npy_intp end) {
        StepperWorkspace& work = *s.workspaces[static_cast<size_t>(slice)];
        for (npy_intp j = begin; j < end; ++j) {
            if (j + prefetchAhead < end)
                s.steppers[static_cast<size_t>(s.pending[static_cast<size_t>(j + prefetchAhead)])]->prefetch();
            const Index p = s.pending[static_cast<size_t>(j)];
            LBFGSBStepper& stepper = *s.steppers[static_cast<size_t>(p)];
            std::copy(s.gradients.data() + j * n, s.gradients.data() + (j + 1) * n, stepper.gradient());
            settle(s, j, p, advance(stepper, s.values[static_cast<size_t>(j)], work));
        }
    });
    Py_END_ALLOW_THREADS
    compact(s);
    if (error) {
        raise(error);
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* Batch_done(PyObject* self, void*)
{
    const Busy busy(self);
    if (!busy) return nullptr;
    BatchState* state = stateOf(self);
    if (!state) return nullptr;
    return PyBool_FromLong(state->pending.empty());
}

// The outcome of every problem as arrays (rows in the order of x0): the final
// one of those that have ended, the current one of the others. jac is the
// gradient at x, pg_norm the infinity norm of its projection onto the box.
PyObject* Batch_result(PyObject* self, PyObject*)
{
    const Busy busy(self);
    if (!busy) return nullptr;
    BatchState* state = stateOf(self);
    if (!state) return nullptr;
    const npy_intp K = static_cast<npy_intp>(state->steppers.size()), n = state->n;
    npy_intp matrix[2] = {K, n};
    PyObject* x = PyArray_SimpleNew(2, matrix, NPY_DOUBLE);
    PyObject* jac = x ? PyArray_SimpleNew(2, matrix, NPY_DOUBLE) : nullptr;
    PyObject* fun = jac ? PyArray_SimpleNew(1, matrix, NPY_DOUBLE) : nullptr;
    PyObject* pgNorm = fun ? PyArray_SimpleNew(1, matrix, NPY_DOUBLE) : nullptr;
    PyObject* status = pgNorm ? PyArray_SimpleNew(1, matrix, NPY_INT64) : nullptr;
    PyObject* reason = status ? PyArray_SimpleNew(1, matrix, NPY_INT64) : nullptr;
    PyObject* nit = reason ? PyArray_SimpleNew(1, matrix, NPY_INT64) : nullptr;
    PyObject* nfev = nit ? PyArray_SimpleNew(1, matrix, NPY_INT64) : nullptr;
    PyObject* messages = nfev ? PyList_New(K) : nullptr;
    PyObject* all[] = {x, jac, fun, pgNorm, status, reason, nit, nfev, messages};
    if (!messages) {
        for (PyObject* o : all) Py_XDECREF(o);
        return nullptr;
    }
    const auto data = [](PyObject* a) { return PyArray_DATA(reinterpret_cast<PyArrayObject*>(a)); };
    for (npy_intp k = 0; k < K; ++k) {
        const LBFGSBStepper* running = state->steppers[static_cast<size_t>(k)].get();
        Outcome now;
        const double *xRow = state->xEnd.data() + k * n, *gRow = state->gEnd.data() + k * n;
        if (running) {
            now = Outcome{running->f(), running->iter(), running->funEval(), running->summary()};
            xRow = running->x().data();
            gRow = running->g().data();
        }
        const Outcome& outcome = running ? now : state->outcomes[static_cast<size_t>(k)];
        std::copy(xRow, xRow + n, static_cast<double*>(data(x)) + k * n);
        std::copy(gRow, gRow + n, static_cast<double*>(data(jac)) + k * n);
        static_cast<double*>(data(fun))[k] = outcome.f;
        static_cast<double*>(data(pgNorm))[k] = outcome.summary.projectedGradientNorm;
        static_cast<npy_int64*>(data(status))[k] = static_cast<npy_int64>(outcome.summary.status);
        static_cast<npy_int64*>(data(reason))[k] = static_cast<npy_int64>(outcome.summary.reason);
        static_cast<npy_int64*>(data(nit))[k] = static_cast<npy_int64>(outcome.iterations);
        static_cast<npy_int64*>(data(nfev))[k] = static_cast<npy_int64>(outcome.evaluations);
        PyObject* message = PyUnicode_FromString(outcome.summary.message());
        if (!message) {
            for (PyObject* o : all) Py_DECREF(o);
            return nullptr;
        }
        PyList_SET_ITEM(messages, k, message);
    }
    return Py_BuildValue("{sNsNsNsNsNsNsNsNsN}", "x", x, "jac", jac, "fun", fun, "pg_norm", pgNorm, "status",
                         status, "reason", reason, "nit", nit, "nfev", nfev, "message", messages);
}

PyMethodDef methods[] = {
    {"requests", Batch_requests, METH_NOARGS,
     "requests()\n--\n\n(index, X): the problems that need an evaluation and their points, one row each."},
    {"tell", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(Batch_tell)), METH_FASTCALL | METH_KEYWORDS,
     "tell(F, G)\n--\n\nValues F (k,) and gradients G (k, n) at the points of the last requests(), once."},
    {"result", Batch_result, METH_NOARGS, "result()\n--\n\nThe outcome of every problem, as a dict of arrays."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"done", Batch_done, nullptr, "True when no problem needs an evaluation.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_init, reinterpret_cast<void*>(Batch_init)},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Batch_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_doc, const_cast<char*>("Batch(x0, lb, ub, tol, num_corr, maxiter, workers=1, parameters=None)\n--\n\n"
                                  "Bound-constrained problems, one per row of x0, advanced in lockstep.")},
    {0, nullptr},
};

PyType_Spec spec = {"dezovuvavu._solvers.Batch", sizeof(Batch), 0, Py_TPFLAGS_DEFAULT, slots};

} // namespace

bool addBatchType(PyObject* module)
{
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) return false;
    const int added = PyModule_AddObject(module, "Batch", type);
    if (added < 0) Py_DECREF(type);
    return added == 0;
}
