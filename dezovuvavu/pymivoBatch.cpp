/*
 * Solves many bound-constrained problems of equal size in lockstep, with the caller evaluating all
 * waiting points together. Batch_init gives each row of x0 its own stepper and starts it; then the
 * caller alternates requests(), which hands out the waiting points, and tell(), which feeds the
 * values back and advances those steppers, on several threads if asked. The list of pending
 * problems links the two calls: its order fixes which row belongs to which problem, and it shrinks
 * as problems end. When it is empty, done is true; result() gathers the outcome from the steppers,
 * which are kept to the end.
 */
#include "pymivoBatch.hpp"

#include <dezovuvavu/lbfgsbStepper.hpp>
#include "pymivoArguments.hpp"
#include "parameters.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// What lies behind a Batch once its initialisation has succeeded. A stepper's position is its row
// in x0 and never changes; pending holds such positions.
struct BatchState {
    dezovuvavu::Index n = 0;
    std::vector<std::unique_ptr<dezovuvavu::LBFGSBStepper>> steppers;
    std::vector<dezovuvavu::Index> pending; // problems waiting for an evaluation, in increasing order
    bool asked = false;         // requests() has handed out the pending points since the last tell()
    // Upper limit on the threads of one tell(), counting the calling one; at least 1 after
    // initialisation.
    int workers = 1;
};

// One caller at a time: tell() gives up the interpreter lock while the
// steppers run, and converting the arguments of any method may run Python code
// (an __array__, a garbage collection) that lets another thread in. Each
// method holds the object busy for its length; a second caller meanwhile gets
// a RuntimeError instead of the state that the first one is changing.
struct Batch {
    // Null until Batch_init succeeds: Python's generic allocation fills the object with zeros,
    // which also makes busy start as false.
    PyObject_HEAD BatchState* state;
    // A plain bool is enough, because it is tested and changed while the interpreter lock is held.
    bool busy;
};

// Marks the Batch busy for the length of a scope and clears the mark on every way out. A method
// must test the object after making it: false means that the exception is set and the method has
// to return at once.
class Busy {
public:
    explicit Busy(PyObject* self) : _batch(reinterpret_cast<Batch*>(self))
    {
        if (_batch->busy) {
            PyErr_SetString(PyExc_RuntimeError, "the Batch is in use by another call (another thread): a Batch "
                                                "serves one caller at a time");
            // The mark belongs to the other call, so the destructor must not clear it.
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
    // The same value as minimum and maximum depth demands exactly ndim dimensions. The result is a
    // new reference, which the caller has to release.
    PyObject* array = PyArray_FROMANY(object, NPY_DOUBLE, ndim, ndim, NPY_ARRAY_IN_ARRAY);
    if (!array) {
        // Other errors, such as running out of memory, are passed on unchanged.
        if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "%s must be a %d-dimensional array of numbers", name, ndim);
        }
        return nullptr;
    }
    return reinterpret_cast<PyArrayObject*>(array);
}

PyObject* newArray(int ndim, npy_intp* dims, int type)
{
    return PyArray_SimpleNew(ndim, dims, type);
}

// Runs the stepper after it got its values, answering "go on" at the end of
// every iteration, up to its next request or its end.
bool advance(dezovuvavu::LBFGSBStepper& stepper, dezovuvavu::Scalar f)
{
    // The gradient must already be in the stepper's buffer, since only f is passed here.
    // Batch_tell calls this without the interpreter lock, so nothing in it may touch Python
    // objects.
    dezovuvavu::StepperEvent event = stepper.tell(f);
    while (event == dezovuvavu::StepperEvent::ITERATION) event = stepper.resume(false);
    // False means that the stepper has ended and needs no more values.
    return event == dezovuvavu::StepperEvent::EVALUATE;
}

int Batch_init(PyObject* self, PyObject* args, PyObject* kwargs)
{
    const Busy busy(self);
    if (!busy) return -1;
    // Python code may call __init__ again on a living object; refusing keeps the existing steppers
    // and the pending list from being replaced.
    if (reinterpret_cast<Batch*>(self)->state) {
        PyErr_SetString(PyExc_RuntimeError, "the Batch is initialised already: make a new one for new problems");
        return -1;
    }
    static const char* names[] = {"x0", "lb", "ub", "tol", "num_corr", "maxiter", "workers", "parameters", nullptr};
    PyObject *x0Object, *lbObject, *ubObject, *parametersObject = nullptr;
    // maxiter is parsed as a floating-point number, so the caller can pass infinity;
    // toIterationCount turns it into the count that the settings hold.
    double tol = 0, maxiter = 0;
    int numCorr = 0, workers = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOdid|iO", const_cast<char**>(names), &x0Object, &lbObject,
                                     &ubObject, &tol, &numCorr, &maxiter, &workers, &parametersObject))
        return -1;
    // Further solver parameters by name, for every problem alike.
    dezovuvavu::LBFGSBSettings settings;
    // The tolerance and the iteration limit are set before the named parameters, so a parameter
    // for the same setting is applied last.
    settings.pgtol = tol;
    settings.maxIter = dezovuvavu::detail::toIterationCount(maxiter);
    std::vector<std::pair<std::string, double>> parameters;
    if (!toParameterList(parametersObject, parameters)) return -1;
    for (const auto& parameter : parameters)
        if (!dezovuvavu::setParameter(settings, parameter.first, parameter.second)) {
            PyErr_Format(PyExc_ValueError, "unknown solver parameter '%s'", parameter.first.c_str());
            return -1;
        }
    if (numCorr < 1) {
        PyErr_Format(PyExc_ValueError, "num_corr must be at least 1, got %d", numCorr);
        return -1;
    }
    // Each conversion runs only if the one before it succeeded, so a null last entry reveals a
    // failure of any of the three. The release helper accepts null entries and therefore serves
    // every exit from here on.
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
    // One row per problem, one column per variable. With K = 0 no stepper is made and nothing is
    // pending, so done is true at once.
    const npy_intp K = PyArray_DIM(arrays[0], 0), n = PyArray_DIM(arrays[0], 1);
    for (int i = 1; i < 3; ++i)
        if (PyArray_DIM(arrays[i], 0) != K || PyArray_DIM(arrays[i], 1) != n) {
            PyErr_Format(PyExc_ValueError, "%s must have the shape of x0, (%zd, %zd)", i == 1 ? "lb" : "ub",
                         static_cast<Py_ssize_t>(K), static_cast<Py_ssize_t>(n));
            release();
            return -1;
        }
    const double* x0 = static_cast<const double*>(PyArray_DATA(arrays[0]));
    const double* lb = static_cast<const double*>(PyArray_DATA(arrays[1]));
    const double* ub = static_cast<const double*>(PyArray_DATA(arrays[2]));

    // Built apart from the object, so that an exception discards the half-made steppers and leaves
    // the Batch uninitialised.
    std::unique_ptr<BatchState> state;
    try {
        state = std::make_unique<BatchState>();
        state->n = n;
        state->workers = std::max(1, workers);
        state->steppers.reserve(static_cast<size_t>(K));
        state->pending.reserve(static_cast<size_t>(K));
        for (npy_intp k = 0; k < K; ++k) {
            auto stepper = std::make_unique<dezovuvavu::LBFGSBStepper>(n, numCorr, dezovuvavu::silentSink());
            dezovuvavu::detail::BoxBounds& bounds = stepper->bounds();
            // Row k starts at element k * n: with n = 3, problem 2 takes elements 6 to 8. Bounds,
            // starting point and settings all have to be in place before start().
            std::copy(lb + k * n, lb + (k + 1) * n, bounds.lb.data());
            std::copy(ub + k * n, ub + (k + 1) * n, bounds.ub.data());
            bounds.boundInit();
            std::copy(x0 + k * n, x0 + (k + 1) * n, stepper->x().data());
            stepper->settings() = settings;
            // A problem that asks for no evaluation at its start is not pending, but its stepper
            // is still kept, so positions go on matching the rows of x0. Walking k upwards gives
            // pending its increasing order.
            if (stepper->start() == dezovuvavu::StepperEvent::EVALUATE) state->pending.push_back(k);
            state->steppers.push_back(std::move(stepper));
        }
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    // The steppers now hold copies of the rows, so the arrays can go, whether the loop finished or
    // threw.
    release();
    // The handlers above only set an exception; this test turns it into the failure result.
    if (PyErr_Occurred()) return -1;
    reinterpret_cast<Batch*>(self)->state = state.release();
    return 0;
}

void Batch_dealloc(PyObject* self)
{
    // The type was created at run time, so each instance owns a reference to it. The pointer is
    // read before the memory is freed, and the reference is released last.
    PyTypeObject* type = Py_TYPE(self);
    // The state is null when initialisation never succeeded, and deleting null does nothing.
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

// (index, X): the problems that need an evaluation and their points, one row each.
PyObject* Batch_requests(PyObject* self, PyObject*)
{
    const Busy busy(self);
    if (!busy) return nullptr;
    BatchState* state = stateOf(self);
    if (!state) return nullptr;
    npy_intp k = static_cast<npy_intp>(state->pending.size());
    // The one-dimensional index array reads just the first entry, so both arrays share this shape.
    // With nothing pending they have zero rows.
    npy_intp dims[2] = {k, static_cast<npy_intp>(state->n)};
    PyObject* index = newArray(1, dims, NPY_INT64);
    PyObject* points = index ? newArray(2, dims, NPY_DOUBLE) : nullptr;
    if (!points) {
        Py_XDECREF(index);
        return nullptr;
    }
    auto* indexData = static_cast<npy_int64*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(index)));
    auto* pointData = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(points)));
    for (npy_intp j = 0; j < k; ++j) {
        const dezovuvavu::Index p = state->pending[static_cast<size_t>(j)];
        indexData[j] = p;
        // The points are copied, so what the caller does to X cannot disturb a stepper. The test
        // leaves out empty copies when there are no variables.
        if (state->n > 0)
            std::memcpy(pointData + j * state->n, state->steppers[static_cast<size_t>(p)]->point(),
                        static_cast<size_t>(state->n) * sizeof(double));
    }
    // Asking again before tell() is allowed and returns the same problems and points, as nothing
    // has been advanced.
    state->asked = true;
    // The N format hands both references over to the tuple.
    return Py_BuildValue("(NN)", index, points);
}

// Hands F[j] and G[j] to the j-th requesting problem and advances every one of
// them to its next request. The steppers are independent, so slices of the
// requests run on separate threads; the order of the requests stays the order
// of the problems. The values are taken over before the interpreter lock is
// given up: the caller's arrays may change meanwhile.
PyObject* Batch_tell(PyObject* self, PyObject* args)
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
    PyObject *fObject, *gObject;
    if (!PyArg_ParseTuple(args, "OO:tell", &fObject, &gObject)) return nullptr;
    PyArrayObject* F = doubles(fObject, 1, "F");
    PyArrayObject* G = F ? doubles(gObject, 2, "G") : nullptr;
    if (!G) {
        Py_XDECREF(F);
        return nullptr;
    }
    const npy_intp k = static_cast<npy_intp>(state->pending.size());
    // A wrong shape is refused before any stepper is touched and while asked is still true, so the
    // caller can repeat tell() with corrected arrays.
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
    const double* g = static_cast<const double*>(PyArray_DATA(G));
    const dezovuvavu::Index n = state->n;
    std::vector<double> f;
    // One char per request, because several threads write neighbouring elements at the same time.
    // A vector of bool packs its elements into shared words, where such writes would collide.
    std::vector<char> again;
    try {
        f.assign(static_cast<const double*>(PyArray_DATA(F)), static_cast<const double*>(PyArray_DATA(F)) + k);
        again.resize(static_cast<size_t>(k));
    } catch (const std::bad_alloc&) {
        Py_DECREF(F);
        Py_DECREF(G);
        return PyErr_NoMemory();
    }
    // Each gradient goes into its stepper's own buffer, where the stepper reads it; the values in
    // f are passed along later by run.
    if (n > 0)
        for (npy_intp j = 0; j < k; ++j)
            std::memcpy(state->steppers[static_cast<size_t>(state->pending[static_cast<size_t>(j)])]->gradient(),
                        g + j * n, static_cast<size_t>(n) * sizeof(double));
    Py_DECREF(F);
    Py_DECREF(G);
    // From here the values count as used up, and another tell() needs a new requests() first.
    state->asked = false;
    // Slices do not overlap, so each thread works on its own steppers and its own elements of
    // again, and no lock is needed. The pending list is only read until all threads are done.
    const auto run = [&](npy_intp begin, npy_intp end) {
        for (npy_intp j = begin; j < end; ++j) {
            dezovuvavu::LBFGSBStepper& stepper = *state->steppers[static_cast<size_t>(state->pending[static_cast<size_t>(j)])];
            again[static_cast<size_t>(j)] = advance(stepper, f[static_cast<size_t>(j)]);
        }
    };
    bool threadFailure = false;
    Py_BEGIN_ALLOW_THREADS
    const npy_intp workers = std::min<npy_intp>(state->workers, k);
    // The worker count is limited to the number of requests, so no slice is empty. With no
    // requests it is 0, and run(0, 0) does nothing.
    if (workers <= 1) {
        run(0, k);
    } else {
        std::vector<std::thread> threads;
        try {
            // Worker w takes the requests from w * k / workers up to the next such boundary. For k
            // = 10 and 4 workers the boundaries are 0, 2, 5, 7 and 10, giving slices of 2, 3, 2
            // and 3.
            for (npy_intp w = 1; w < workers; ++w) threads.emplace_back(run, w * k / workers, (w + 1) * k / workers);
        } catch (const std::exception&) {
            // The threads already started keep running. If the one for slice 3 of 4 fails, two
            // threads exist, so the loop after the joins begins at slice 3.
            threadFailure = true;
        }
        // The calling thread does slice 0 itself instead of waiting idle.
        run(0, k / workers);
        // All threads must be joined before the locals that run refers to go away; destroying a
        // running std::thread would also end the process.
        for (std::thread& thread : threads) thread.join();
        // Slices whose thread could not start run here.
        if (threadFailure)
            for (npy_intp w = static_cast<npy_intp>(threads.size()) + 1; w < workers; ++w)
                run(w * k / workers, (w + 1) * k / workers);
    }
    Py_END_ALLOW_THREADS
    std::vector<dezovuvavu::Index> next;
    next.reserve(state->pending.size());
    // Filters without reordering: pending 0, 2, 5 with answers 1, 0, 1 becomes 0, 5.
    for (npy_intp j = 0; j < k; ++j)
        if (again[static_cast<size_t>(j)]) next.push_back(state->pending[static_cast<size_t>(j)]);
    state->pending.swap(next);
    Py_RETURN_NONE;
}

PyObject* Batch_done(PyObject* self, void*)
{
    // Even this read takes the busy mark, because a tell() on another thread may be changing the
    // list; reading done at that moment raises the RuntimeError.
    const Busy busy(self);
    if (!busy) return nullptr;
    BatchState* state = stateOf(self);
    if (!state) return nullptr;
    return PyBool_FromLong(state->pending.empty());
}

// The outcome of every problem as arrays (rows in the order of x0); jac is the
// gradient at x, pg_norm the infinity norm of its projection onto the box.
PyObject* Batch_result(PyObject* self, PyObject*)
{
    const Busy busy(self);
    if (!busy) return nullptr;
    BatchState* state = stateOf(self);
    if (!state) return nullptr;
    // Nothing here requires the problems to have ended; each row shows what its stepper holds at
    // the time of the call.
    const npy_intp K = static_cast<npy_intp>(state->steppers.size()), n = state->n;
    npy_intp matrix[2] = {K, n};
    // Each allocation depends on the one before, so a null messages list reveals any failure, and
    // the clean-up has to accept null entries. The one-dimensional arrays use only the first entry
    // of matrix, K.
    PyObject* x = newArray(2, matrix, NPY_DOUBLE);
    PyObject* jac = x ? newArray(2, matrix, NPY_DOUBLE) : nullptr;
    PyObject* fun = jac ? newArray(1, matrix, NPY_DOUBLE) : nullptr;
    PyObject* pgNorm = fun ? newArray(1, matrix, NPY_DOUBLE) : nullptr;
    PyObject* status = pgNorm ? newArray(1, matrix, NPY_INT64) : nullptr;
    PyObject* reason = status ? newArray(1, matrix, NPY_INT64) : nullptr;
    PyObject* nit = reason ? newArray(1, matrix, NPY_INT64) : nullptr;
    PyObject* nfev = nit ? newArray(1, matrix, NPY_INT64) : nullptr;
    PyObject* messages = nfev ? PyList_New(K) : nullptr;
    PyObject* all[] = {x, jac, fun, pgNorm, status, reason, nit, nfev, messages};
    if (!messages) {
        for (PyObject* o : all) Py_XDECREF(o);
        return nullptr;
    }
    const auto data = [](PyObject* a) { return PyArray_DATA(reinterpret_cast<PyArrayObject*>(a)); };
    for (npy_intp k = 0; k < K; ++k) {
        const dezovuvavu::LBFGSBStepper& s = *state->steppers[static_cast<size_t>(k)];
        const dezovuvavu::LBFGSBSummary& summary = s.summary();
        if (n > 0) {
            std::memcpy(static_cast<double*>(data(x)) + k * n, s.x().data(), static_cast<size_t>(n) * sizeof(double));
            std::memcpy(static_cast<double*>(data(jac)) + k * n, s.g().data(),
                        static_cast<size_t>(n) * sizeof(double));
        }
        static_cast<double*>(data(fun))[k] = s.f();
        static_cast<double*>(data(pgNorm))[k] = summary.projectedGradientNorm;
        static_cast<npy_int64*>(data(status))[k] = static_cast<npy_int64>(summary.status);
        static_cast<npy_int64*>(data(reason))[k] = static_cast<npy_int64>(summary.reason);
        static_cast<npy_int64*>(data(nit))[k] = static_cast<npy_int64>(s.iter());
        static_cast<npy_int64*>(data(nfev))[k] = static_cast<npy_int64>(s.funEval());
        PyObject* message = PyUnicode_FromString(summary.message());
        if (!message) {
            // All nine objects exist by now, and the list may be released although its later slots
            // are still empty.
            for (PyObject* o : all) Py_DECREF(o);
            return nullptr;
        }
        // The list takes over the reference to the message.
        PyList_SET_ITEM(messages, k, message);
    }
    // Each N hands a reference to the dict, so nothing is released here.
    return Py_BuildValue("{sNsNsNsNsNsNsNsNsN}", "x", x, "jac", jac, "fun", fun, "pg_norm", pgNorm, "status",
                         status, "reason", reason, "nit", nit, "nfev", nfev, "message", messages);
}

PyMethodDef methods[] = {
    {"requests", Batch_requests, METH_NOARGS,
     "requests()\n--\n\n(index, X): the problems that need an evaluation and their points, one row each."},
    {"tell", Batch_tell, METH_VARARGS,
     "tell(F, G)\n--\n\nValues F (k,) and gradients G (k, n) at the points of the last requests(), once."},
    {"result", Batch_result, METH_NOARGS, "result()\n--\n\nThe outcome of every problem, as a dict of arrays."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"done", Batch_done, nullptr, "True when no problem needs an evaluation.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The generic constructor supplies the zeroed object that Batch_init and Batch_dealloc rely on.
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

// The default flags do not include the one that permits subclasses, so Python code cannot derive
// from Batch.
PyType_Spec spec = {"dezovuvavu._solvers.Batch", sizeof(Batch), 0, Py_TPFLAGS_DEFAULT, slots};

} // namespace

bool addBatchType(PyObject* module)
{
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) return false;
    const int added = PyModule_AddObject(module, "Batch", type);
    // PyModule_AddObject takes over the reference only when it succeeds, so after a failure it
    // must be released here.
    if (added < 0) Py_DECREF(type);
    return added == 0;
}
