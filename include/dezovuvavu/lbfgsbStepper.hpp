#pragma once

// L-BFGS-B as a resumable state machine: it asks for evaluations instead of
// calling a problem, so that the caller decides how and where f and g are
// computed (in process, in batches, elsewhere).
//
//     LBFGSBStepper stepper(n, m);
//     (fill stepper.bounds().lb, .ub; call stepper.bounds().boundInit();
//      write the start point into stepper.x())
//     for (StepperEvent e = stepper.start(); e != StepperEvent::DONE;) {
//         if (e == StepperEvent::EVALUATE) {
//             Scalar f = objective(stepper.point(), stepper.gradient());
//             e = stepper.tell(f);
//         } else {                       // ITERATION: x() is the new iterate
//             e = stepper.resume(wantToStop);
//         }
//     }
//     stepper.summary().status, stepper.x(), stepper.f(), ...
//
// All storage is allocated by the constructor (for n variables and m pairs);
// tell and resume allocate nothing, and start only when the settings ask for
// threads that the stepper has not made yet. The scratch of a step lives in a
// StepperWorkspace: the stepper's own, or, for a stepper made with
// WorkspaceOwner::CALLER, one that every tell and resume passes in, so that
// many steppers advanced in turn on one thread share one.
//
// The stepper reports what happened and prints no progress: its events and
// accessors (iter(), funEval(), step(), f(), summary()) are what a driver
// formats into a table (LBFGSB does). Its notes and warnings (a refresh, a
// skipped update, the step search's diagnostics) and the messages of the
// stops that no test of a verbose table covers (infeasible bounds, an optimal
// or non-finite start, a non-finite direction) go to the output sink.

#include <dezovuvavu/middleAlgebra.hpp>
#include <dezovuvavu/outputSink.hpp>
#include <dezovuvavu/solveSummary.hpp>
#include <dezovuvavu/detail/boxBounds.hpp>
#include <dezovuvavu/detail/cauchyPoint.hpp>
#include <dezovuvavu/detail/correctionStore.hpp>
#include <dezovuvavu/detail/middleMatrix.hpp>
#include <dezovuvavu/detail/stepSearch.hpp>
#include <dezovuvavu/detail/subspace.hpp>
#include <dezovuvavu/detail/workerPool.hpp>

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace dezovuvavu {

enum class StepperEvent {
    EVALUATE,  // write g at point() into gradient(), then tell(f)
    // Iteration iter() ended without a stopping test firing: resume(stop).
    // iter() == 0 is the start point, evaluated and not optimal, before the
    // first iteration.
    ITERATION,
    DONE, // the solve ended: summary() says how
};

struct LBFGSBSettings {
    Scalar pgtol = 1e-8;                  // tolerance on the projected-gradient infinity norm
    Scalar tolFun = 2.220446049250313e-14; // tolerance on the relative reduction of f
    std::size_t maxIter = 50000;
    // Evaluation limit, tested with the iteration limit at the end of an
    // iteration: the solve stops once summary().evaluations has reached it, so
    // the result is always an accepted point, and the last iteration may
    // exceed the limit by the evaluations of its own step search. The start
    // point and the first iteration are always evaluated.
    std::size_t maxFun = std::numeric_limits<std::size_t>::max(); // no limit
    // Trial points one step search may evaluate (the halvings that recover
    // from non-finite values not counted); values below 1 act as 1.
    int maxLs = 19;
    // Safeguards, off by default. acceptWarningStep: a step search that ends
    // in a warning (rounding errors, a tiny interval, the lower step limit)
    // keeps its last trial when it lowered f, instead of failing and emptying
    // the store. scaledCurvatureTest: a pair is skipped when s.y <= eps (-g.s)
    // (g the gradient before the step), a test that rescaling f leaves
    // unchanged, instead of s.y <= eps y.y.
    bool acceptWarningStep = false;
    bool scaledCurvatureTest = false;
    // Progress table and stop messages, written by the driver (LBFGSB), and
    // the subspace step's fallback message.
    bool verbose = false;
    // With verbose: the table in the caller's terms (iteration, f, projected-
    // gradient norm, evaluations) and a closing summary in plain words,
    // instead of the classic table and its stop messages.
    bool plainProgress = false;
    // Largest change of any variable in the first iteration of a solve that
    // starts without correction pairs (infinity: no limit).
    Scalar firstStepLimit = std::numeric_limits<Scalar>::infinity();
    // How products with the middle matrix are formed (see middleAlgebra.hpp):
    // the compact factorization costs a fraction of the explicit inverse per
    // iteration and changes the iterates only by rounding.
    MiddleAlgebra algebra = MiddleAlgebra::EXPLICIT_INVERSE;
    // Threads for the passes over n (the products with S and Y, the store
    // update, the Cauchy and subspace passes) in solves of at least
    // threadMinSize variables. Unless splitSums, only row-wise work is shared
    // and the iterates do not depend on the thread count; splitSums shares the
    // sums over n too, which changes their rounding.
    int threads = 1;
    Index threadMinSize = 50000;
    bool splitSums = false;

    // Empty when every setting lies in its range (parameterRange below), else
    // the first one that does not, by its parameter name: "maxls must be a
    // count >= 1, got 0".
    std::string validate() const;
};

// Sets one setting by its parameter name (compared in lower case): "pgtol",
// "maxiter", "maxfun", "maxls", "factr" (tolFun in units of machine epsilon),
// "verbose", "plainprogress", "acceptwarningstep", "scaledcurvaturetest", "compactalgebra"
// (nonzero: MiddleAlgebra::COMPACT), "threads" (at least 1), "threadminsize",
// "splitsums". Iteration and
// evaluation counts are rounded half away from zero; negative or NaN means 0,
// beyond size_t no limit. False for an unknown name, which changes nothing.
bool setParameter(LBFGSBSettings& settings, std::string parameter, Scalar value);

// The range a parameter accepts, as text ("a number >= 0"), when value lies
// outside it; nullptr when value lies inside or the name is unknown. The
// ranges: "pgtol" and "factr" numbers >= 0, "maxiter" and "maxfun" counts >= 0
// (infinity: no limit), "maxls" a count >= 1, "threads" a count from 1 to
// 1024, "threadminsize" a count >= 0, the switches any number.
// setParameter itself takes any value as described above; front ends that
// want out-of-range values refused ask here first.
const char* parameterRange(std::string parameter, Scalar value);

// The scratch of one step of an LBFGSBStepper for n variables and m pairs
// (the store update's products, the middle matrix and its factors, the
// Cauchy point's and the subspace step's work): nothing in it outlives the
// tell or resume that uses it. Any stepper of the same n and m may use it,
// one at a time.
class StepperWorkspace {
public:
    // Throws std::invalid_argument when m < 1.
    StepperWorkspace(Index n, Index m);
    Index n() const { return _store.n(); }
    Index m() const { return _store.m(); }

private:
    friend class LBFGSBStepper;
    detail::StoreScratch _store;
    detail::MiddleMatrix _middle;
    detail::CauchyWorkspace _cauchy;
    detail::SubspaceWorkspace _subspace;
};

// Who provides a stepper's workspace: the stepper itself, or the caller of
// every tell and resume.
enum class WorkspaceOwner { STEPPER, CALLER };

class LBFGSBStepper {
public:
    // Throws std::invalid_argument when m < 1.
    LBFGSBStepper(Index n, Index m, OutputSink& output = consoleSink(),
                  WorkspaceOwner workspace = WorkspaceOwner::STEPPER);

    LBFGSBSettings& settings() { return _settings; }
    const LBFGSBSettings& settings() const { return _settings; }
    detail::BoxBounds& bounds() { return _bounds; }
    // The current point: the start point before start(), the iterate after.
    Vector& x() { return _x; }

    // Begins a solve from x(), keeping the correction store of a previous solve.
    StepperEvent start();
    // After EVALUATE: the value at point(); the gradient is in gradient().
    StepperEvent tell(Scalar f);
    // After ITERATION: whether the caller asks to stop.
    StepperEvent resume(bool stop);
    // The same with the caller's workspace (for this n and m; std::logic_error
    // otherwise, and from the forms above for a stepper without its own).
    StepperEvent tell(Scalar f, StepperWorkspace& work);
    StepperEvent resume(bool stop, StepperWorkspace& work);

    const Scalar* point() const { return _evalPoint->data(); }
    Scalar* gradient() { return _evalGradient->data(); }
    // The value the requested f replaces (the last one held in its place). A
    // problem that leaves f unwritten, as an interrupted evaluation does,
    // hands this back, just as it leaves the gradient buffer as it was.
    Scalar pendingValue() const { return *_evalValue; }

    // Empties the correction store and the evaluation count before a new solve.
    void restart();
    // Between solves (not while one runs): adds the pair (s, y) to the
    // correction store for the working set the store was last updated with, or
    // skips it when its curvature s.y is not clearly positive (s.y <= eps y.y;
    // then false). With the stepper's own workspace (std::logic_error without).
    bool addPair(const Vector& s, const Vector& y);

    // Asks the processor to start bringing the state that the next tell or
    // resume works on into cache, and returns at once: a hint, which changes
    // nothing else. A caller that advances many small steppers in turn
    // (their states together larger than the cache) asks it of the next
    // stepper before it advances the current one, so that the next state
    // arrives while the current one works instead of on demand.
    void prefetch() const;

    const Vector& x() const { return _x; }
    Scalar f() const { return _f; }
    // The plain gradient at x(); NaN when the solve evaluated nothing
    // (infeasible bounds).
    const Vector& g() const { return _g; }
    const Vector& pg() const; // x - P(x - g)
    std::size_t iter() const { return _iter; }
    std::size_t funEval() const { return _funEval; }
    // The length of the last accepted step along its search direction.
    Scalar step() const { return _stp; }
    // Whether the event just returned came right after an accepted step: at
    // ITERATION (iter() > 0), and at DONE when a stopping test fired at the
    // new point (not when the caller stopped the solve at ITERATION).
    bool stepAccepted() const { return _stepAccepted; }
    const LBFGSBSummary& summary() const { return _summary; }
    const detail::CorrectionStore& store() const { return _store; }

private:
    StepperWorkspace& checked(StepperWorkspace* work) const;
    StepperEvent beginIteration(StepperWorkspace& work);
    StepperEvent afterSearch(detail::SearchStep step, StepperWorkspace& work);
    StepperEvent finish(SolverStatus status, StopReason reason);
    StepperEvent evaluate(Vector& point, Scalar& value, Vector& gradient);
    void projectedGradient();
    Scalar acceptTrialPoint(Scalar& pgNorm);
    void refresh();
    void shareRows();

    OutputSink* _output;
    LBFGSBSettings _settings;
    detail::BoxBounds _bounds;
    detail::CorrectionStore _store;
    std::unique_ptr<StepperWorkspace> _ownWorkspace; // with WorkspaceOwner::STEPPER
    detail::LineSearchMT _search;
    LBFGSBSummary _summary;
    // The threads of the passes over n, made by start() for the settings of
    // the solve and kept while they stay the same, and the blocks' partial sums.
    std::unique_ptr<detail::WorkerPool> _pool;
    detail::Storage _partials;
    detail::RowSharing _sharing;
    // S^T g and Y^T g formed by the last store update, for the next subspace
    // step; S^T d and Y^T d for the next Cauchy point, d its direction at the
    // new point, formed with s and y.
    // With those, S^T Z Z^T g and Y^T Z Z^T g (Z the free variables of the
    // working set), for the subspace step's reduced gradient.
    detail::Storage _gProducts, _dProducts, _zgProducts;
    bool _gProductsReady = false;
    bool _dProductsReady = false;
    bool _zgProductsReady = false;
    Vector _cauchyDirection;
    // The start of the next Cauchy point's path, found in the pass that forms
    // s and y (with split sums under the compact algebra, with finite
    // bounds): its direction in _cauchyDirection, its working set in
    // _workingSetOld, the blocks' numbers here; ready until that Cauchy point.
    // Then the blocks where the working set may have changed, for formK.
    std::vector<detail::CauchyBlockStart> _cauchyStart;
    bool _cauchyStartReady = false;
    std::unique_ptr<bool[]> _changedBlocks;

    bool _searching = false; // the pending evaluation belongs to a step search
    bool _iterating = false;
    bool _stepAccepted = false;
    Scalar _f;
    Vector _x, _g;
    std::size_t _iter = 0;
    std::size_t _funEval = 0;
    Vector _s, _y;
    Vector _xCP, _workingSet, _workingSetOld;
    bool _allFree = true; // the working set is all ones
    detail::Storage _c; // 2k
    Vector _xSubspace, _deltaX;
    // The projected gradient is formed when asked for: the iteration needs
    // only its largest entry, which the pass forming s and y finds.
    mutable Vector _projectedGradient;
    mutable bool _pgPending = false; // to be formed from x, g and the bounds
    bool _pgIsG = false; // no finite bound: the projected gradient is g itself
    Scalar _stp = 0;
    Scalar _gs = 0; // g.s at the old point, for the scaled curvature test
    // s.y and y.y from the pass that formed s and y (with split sums).
    struct Curvature {
        Scalar sy, yy;
    } _curvature{0, 0};
    Scalar _fNew;
    Vector _xNew, _gNew;
    Vector* _evalPoint;
    Vector* _evalGradient;
    const Scalar* _evalValue;
};

} // namespace dezovuvavu
