#include <dezovuvavu/lbfgsbStepper.hpp>
#include "parameters.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace dezovuvavu {

using namespace detail;

namespace {

constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
constexpr Scalar notANumber = std::numeric_limits<Scalar>::quiet_NaN();

// Largest absolute entry; 0 for a problem without variables.
Scalar infinityNorm(const Vector& v) { return v.size() > 0 ? v.lpNorm<Eigen::Infinity>() : 0.0; }

// A prefetch, for writing, of every 64-byte line that [begin, begin + bytes)
// touches. A hint only: compilers without the builtin skip it.
void prefetchLines([[maybe_unused]] const void* begin, [[maybe_unused]] std::size_t bytes)
{
#if defined(__GNUC__) || defined(__clang__)
    constexpr std::uintptr_t line = 64;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(begin) / line * line;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(begin) + bytes;
    for (std::uintptr_t address = first; address < end; address += line)
        __builtin_prefetch(reinterpret_cast<const void*>(address), 1, 3);
#endif
}

} // namespace

StepperWorkspace::StepperWorkspace(Index n, Index m) : _store(n, m), _middle(m), _cauchy(n, m), _subspace(n, m) {}

LBFGSBStepper::LBFGSBStepper(Index n, Index m, OutputSink& output, WorkspaceOwner workspace)
    : _output(&output),
      _bounds(n),
      _store(n, m, CorrectionStore::Scratch::CALLER),
      _ownWorkspace(workspace == WorkspaceOwner::STEPPER ? std::make_unique<StepperWorkspace>(n, m) : nullptr),
      _search(output),
      _partials(blockCount(n) * CorrectionStore::partialsPerBlock(m)),
      _gProducts(2 * m),
      _dProducts(2 * m),
      _zgProducts(2 * m),
      _cauchyDirection(n),
      _cauchyStart(blockCount(n)),
      _changedBlocks(std::make_unique<bool[]>(blockCount(n))),
      _f(infinity),
      _x(n),
      _g(Vector::Constant(n, notANumber)),
      _s(n),
      _y(n),
      _xCP(n),
      _workingSet(Vector::Ones(n)),
      _workingSetOld(n),
      _c(2 * m),
      _xSubspace(n),
      _deltaX(n),
      _projectedGradient(n),
      _fNew(infinity),
      _xNew(n),
      _gNew(n),
      _evalPoint(&_x),
      _evalGradient(&_g),
      _evalValue(&_f)
{
}

StepperEvent LBFGSBStepper::finish(SolverStatus status, StopReason reason)
{
    _summary.status = status;
    _summary.reason = reason;
    _summary.iterations = _iterating ? _iter : 0;
    _searching = false;
    return StepperEvent::DONE;
}

StepperEvent LBFGSBStepper::evaluate(Vector& point, Scalar& value, Vector& gradient)
{
    _evalPoint = &point;
    _evalValue = &value;
    _evalGradient = &gradient;
    return StepperEvent::EVALUATE;
}

// The pool lives as long as the stepper and is remade only when a solve asks
// for a different number of threads, so restarted solves (the inner solves of
// the augmented Lagrangian) share it.
void LBFGSBStepper::shareRows()
{
    const int threads = _x.size() >= _settings.threadMinSize ? std::max(_settings.threads, 1) : 1;
    if (threads == 1) {
        _pool.reset();
    } else if (!_pool || _pool->size() != threads) {
        _pool.reset();
        _pool = std::make_unique<WorkerPool>(threads);
    }
    _sharing = RowSharing{_pool.get(), _settings.splitSums, _partials.data(),
                          CorrectionStore::partialsPerBlock(_store.capacity())};
    _search.share(_sharing);
}

StepperEvent LBFGSBStepper::start()
{
    shareRows();
    _summary = LBFGSBSummary();
    _iterating = false;
    _cauchyStartReady = false; // x may have been moved since
    _stepAccepted = false;

    // Without a finite gradient at a feasible start there is no projected
    // gradient to report: NaN says so, instead of leaving stale or unset values.
    if (!_bounds.initFeasible(_x)) {
        _g.fill(notANumber);
        _projectedGradient.fill(notANumber);
        _pgIsG = false;
        _pgPending = false;
        _output->emit(Level::result, Channel::standardOutput, "Problem is not feasible.\n", true);
        return finish(SolverStatus::INFEASIBLE, StopReason::INFEASIBLE_BOUNDS);
    }
    _funEval = 1;
    _summary.evaluations = 1;
    _searching = false;
    return evaluate(_x, _f, _g);
}

StepperWorkspace& LBFGSBStepper::checked(StepperWorkspace* work) const
{
    if (!work) throw std::logic_error("LBFGSBStepper: a step without a workspace (the stepper has none of its own)");
    if (work->n() != _x.size() || work->m() != _store.capacity())
        throw std::logic_error("LBFGSBStepper: a workspace for another number of variables or pairs");
    return *work;
}

StepperEvent LBFGSBStepper::tell(Scalar f) { return tell(f, checked(_ownWorkspace.get())); }

StepperEvent LBFGSBStepper::resume(bool stop) { return resume(stop, checked(_ownWorkspace.get())); }

StepperEvent LBFGSBStepper::tell(Scalar f, StepperWorkspace& work)
{
    checked(&work);
    if (_searching) {
        _fNew = f;
        ++_funEval;
        ++_summary.evaluations;
        const SearchLine line{_x, _f, _g, _deltaX};
        return afterSearch(_search.tell(line, _bounds, _stp, _fNew, _gNew, _xNew), work);
    }

    _f = f;
    if (hasNanInf(_f) || hasNanInf(_g)) {
        _projectedGradient.fill(notANumber);
        _pgIsG = false;
        _pgPending = false;
        _output->emit(Level::result, Channel::standardOutput, "encountered INF or NAN in function value or gradient\n",
                      false);
        return finish(SolverStatus::INIT_POINT_ERROR, StopReason::NON_FINITE_START);
    }
    projectedGradient();
    _summary.projectedGradientNorm = infinityNorm(pg());
    if (_summary.projectedGradientNorm < _settings.pgtol) {
        _output->emit(Level::result, Channel::standardOutput, "already optimal\n", true);
        return finish(SolverStatus::SOLVED, StopReason::OPTIMAL_START);
    }
    _iter = 0;
    return StepperEvent::ITERATION;
}

// Cauchy point, middle matrix, subspace step, then the first trial of the step search.
StepperEvent LBFGSBStepper::beginIteration(StepperWorkspace& work)
{
    // Without finite bounds the projected path is the steepest-descent ray,
    // and the subspace step below covers it: after the first iteration the
    // step starts from x itself (read in place, not copied), and the working
    // set stays as it is, every variable free.
    // The Cauchy point writes every entry of the working set, so the old one
    // moves aside rather than being copied.
    const bool cauchy = _bounds.constrained || _iter == 1;
    if (cauchy) _workingSetOld.swap(_workingSet);
    _store.setAlgebra(_settings.algebra, &work._store);
    VectorView c = _c.vector(2 * _store.size());
    const bool wasAllFree = _allFree;
    // Under the compact algebra the subspace step's passes form the Cauchy
    // point's rows where they read them, from x, g, the bounds and the
    // working set (x - t g while every variable is free).
    const bool compact = _settings.algebra == MiddleAlgebra::COMPACT;
    // A start found by the pass that formed s and y (see acceptTrialPoint),
    // used under the settings it was found for: its blocks' flags then tell
    // formK where the working set may have changed.
    const bool startKnown = cauchy && _cauchyStartReady && compact && _sharing.splitting();
    const CauchyStart start{&_cauchyDirection, _cauchyStart.data()};
    if (cauchy)
        _allFree = cauchyPoint(_store, _x, _g, _bounds, work._cauchy, _xCP, c, _workingSet, _sharing,
                               _dProductsReady ? _dProducts.data() : nullptr, !compact,
                               startKnown ? &start : nullptr) == 0;
    else
        c.setZero();
    _cauchyStartReady = false;
    if (startKnown)
        for (std::size_t block = 0; block < _cauchyStart.size(); ++block) _changedBlocks[block] = _cauchyStart[block].changed;
    _dProductsReady = false;
    const Vector& xCP = cauchy ? _xCP : _x;
    const ReducedProducts reduced{&_g, _zgProductsReady ? _zgProducts.data() : nullptr};
    // Two working sets that both free every variable have nothing to correct.
    const bool unchanged = !cauchy || (wasAllFree && _allFree);
    formK(_store, _workingSet, unchanged ? _workingSet : _workingSetOld, work._middle,
          _settings.algebra == MiddleAlgebra::COMPACT, _allFree, _sharing, reduced,
          startKnown ? _changedBlocks.get() : nullptr);
    // The step deltaX and its slope deltaX.g come out of the subspace step's
    // last pass. g is finite, so under the compact algebra a finite slope
    // proves deltaX finite; the explicit algebra keeps the full test, in
    // which finite entries whose sum overflows count as non-finite too.
    const bool slopeProvesFinite = compact;
    StepLimit limit;
    UnitTrial trial{&_xNew, &_gNew};
    const Scalar gd = subsm(_store, work._middle, _x, _g, _bounds, xCP, ConstVectorView(c.data(), c.size()), _workingSet,
                            _settings.verbose, *_output, work._subspace, _xSubspace, _sharing,
                            _gProductsReady ? _gProducts.data() : nullptr, &_deltaX,
                            FreeGradientProducts{reduced.products, work._cauchy.pathLength, cauchy && compact}, &limit, &trial);
    _gProductsReady = false;
    _zgProductsReady = false;

    if ((!slopeProvesFinite || hasNanInf(gd)) && hasNanInf(_deltaX)) {
        _output->emit(Level::result, Channel::standardOutput, "encountered INF or NAN internally in solver\n", false);
        return finish(SolverStatus::NUM_ERROR, StopReason::NON_FINITE_DIRECTION);
    }

    // The first iteration of a solve steps along the plain projected gradient,
    // unless the store kept pairs from an earlier solve: then the direction is
    // already scaled by the model.
    _stp = 0;
    const SearchLine line{_x, _f, _g, _deltaX};
    const bool steepestDescent = _iter == 1 && _store.size() == 0;
    return afterSearch(_search.begin(line, _bounds, steepestDescent, _settings.maxLs, _settings.acceptWarningStep,
                                     _settings.firstStepLimit, gd, slopeProvesFinite,
                                     _stp, _fNew, _gNew, _xNew, limit.formed ? &limit.value : nullptr, trial.formed),
                       work);
}

StepperEvent LBFGSBStepper::afterSearch(SearchStep step, StepperWorkspace& work)
{
    if (step == SearchStep::EVALUATE) {
        _searching = true;
        return evaluate(_xNew, _fNew, _gNew);
    }
    if (_search.warned()) ++_summary.lineSearchWarnings;
    if (step == SearchStep::FAILED) {
        const SearchFailure failure = _search.failure();
        _summary.searchFailure = failure;
        if (_store.size() == 0) return finish(SolverStatus::SUBOPTIMAL, StopReason::LINE_SEARCH_FAILED);
        // The quasi-Newton model misled the search: forget it and repeat the
        // iteration from steepest descent. The failed search is not counted.
        refresh();
        ++_summary.refreshes;
        _output->emit(Level::note, Channel::standardOutput, "refresh() called\n", true);
        --_funEval;
        return beginIteration(work);
    }

    Scalar pgNorm;
    const Scalar relativeReduction = acceptTrialPoint(pgNorm);
    _summary.projectedGradientNorm = pgNorm;
    _stepAccepted = true;

    if (step == SearchStep::UNBOUNDED) return finish(SolverStatus::UNBOUNDED, StopReason::UNBOUNDED_DIRECTION);
    if (pgNorm < _settings.pgtol) return finish(SolverStatus::SOLVED, StopReason::PROJECTED_GRADIENT);
    if (relativeReduction < _settings.tolFun) return finish(SolverStatus::SOLVED, StopReason::RELATIVE_REDUCTION);
    if (_iter >= _settings.maxIter) return finish(SolverStatus::SUBOPTIMAL, StopReason::ITERATION_LIMIT);
    // Only here, between iterations: x is an accepted point with its pair
    // formed, never a trial of an unfinished search.
    if (_summary.evaluations >= _settings.maxFun) return finish(SolverStatus::SUBOPTIMAL, StopReason::EVALUATION_LIMIT);
    _searching = false;
    return StepperEvent::ITERATION;
}

StepperEvent LBFGSBStepper::resume(bool stop, StepperWorkspace& work)
{
    checked(&work);
    _stepAccepted = false;
    if (stop) return finish(SolverStatus::CALLBACK_STOP, StopReason::CALLBACK);
    // After iteration 0 there is no pair yet. While every variable is free
    // (always without finite bounds) the compact step needs S^T g and Y^T g
    // next: the store forms them in its pass over S and Y when its working
    // set leaves every variable free.
    // With finite bounds the next Cauchy point needs S^T d and Y^T d, d its
    // direction at x (see acceptTrialPoint): they ride along in the same pass.
    const bool withG = _settings.algebra == MiddleAlgebra::COMPACT;
    const bool withD = withG && _bounds.constrained;
    if (_iterating) {
        UpdateExtras extras;
        extras.curvatureKnown = _sharing.splitting();
        extras.sy = _curvature.sy;
        extras.yy = _curvature.yy;
        extras.allFree = _allFree;
        if (withD) {
            extras.d = &_cauchyDirection;
            extras.dProducts = _dProducts.data();
            extras.zgProducts = _zgProducts.data();
        }
        const bool accepted = _store.updateB(_s, _y, _workingSet, *_output, _settings.scaledCurvatureTest, _gs,
                                             _sharing, withG ? &_g : nullptr, _gProducts.data(), &work._store, extras);
        if (!accepted) ++_summary.skippedUpdates;
        _gProductsReady = withG && _store.gProductsFormed();
        _dProductsReady = withD && _store.dProductsFormed();
        _zgProductsReady = withD && _store.zgProductsFormed();
    }
    _iterating = true;
    ++_iter;
    return beginIteration(work);
}

// pg = x - P(x - g): zero where a variable sits at a bound and the gradient
// points out of the box, g itself far from the bounds.
void LBFGSBStepper::projectedGradient()
{
    // Without finite bounds that is g itself (g is finite here): pg() then
    // answers with g, neither copied nor reading x and the bounds.
    _pgIsG = !_bounds.constrained;
    _pgPending = false;
    if (!_pgIsG) _projectedGradient = _g.cwiseMax(_x - _bounds.ub).cwiseMin(_x - _bounds.lb);
}

const Vector& LBFGSBStepper::pg() const
{
    if (_pgIsG) return _g;
    if (_pgPending) {
        _projectedGradient = _g.cwiseMax(_x - _bounds.ub).cwiseMin(_x - _bounds.lb);
        _pgPending = false;
    }
    return _projectedGradient;
}

// Takes over the accepted trial point and forms the correction pair; returns
// the relative reduction of f, (f_old - f_new) / (|f_new| + 1), and sets
// pgNorm, the largest entry of the new projected gradient.
Scalar LBFGSBStepper::acceptTrialPoint(Scalar& pgNorm)
{
    // One pass, its blocks shared among the workers, forms s = x+ - x and
    // y = g+ - g, the projected gradient at x+ (g+ itself without finite
    // bounds) and its largest entry (a maximum is the same in any order),
    // the projected gradient itself left to pg();
    // with split sums also the blocks' shares of
    // s.y and y.y (the store's curvature test and theta) and of g.s, the
    // slope of the step at the old point.
    const Index n = _x.size();
    const bool gNorm = !_bounds.constrained;
    const Vector& lb = _bounds.lb;
    const Vector& ub = _bounds.ub;
    const bool split = _sharing.splitting();
    const bool splitSlope = _settings.scaledCurvatureTest && split;
    // Under the compact algebra with finite bounds, also the direction of the
    // next Cauchy point's path at the new point, for the store update to
    // multiply with S and Y in the pass it makes anyway.
    const bool direction = _bounds.constrained && _settings.algebra == MiddleAlgebra::COMPACT;
    // With split sums, the whole start of that path (see CauchyStart): the
    // working set goes to the buffer that the next Cauchy point swaps in.
    const bool pathStart = direction && split;
    // Each block's numbers: its shares of s.y, y.y and g.s, then its largest |g+|.
    _sharing.forBlocks(n, [&](Index b, Index len, Index block) {
        auto s = _s.segment(b, len);
        auto y = _y.segment(b, len);
        s = _xNew.segment(b, len) - _x.segment(b, len);
        y = _gNew.segment(b, len) - _g.segment(b, len);
        MatrixView part = _sharing.partial(block, 4, 1);
        if (split) {
            part(0, 0) = y.dot(s);
            part(1, 0) = y.squaredNorm();
        }
        if (splitSlope) part(2, 0) = _g.segment(b, len).dot(s);
        if (gNorm) {
            part(3, 0) = _gNew.segment(b, len).lpNorm<Eigen::Infinity>();
        } else {
            part(3, 0) = _gNew.segment(b, len)
                             .cwiseMax(_xNew.segment(b, len) - ub.segment(b, len))
                             .cwiseMin(_xNew.segment(b, len) - lb.segment(b, len))
                             .lpNorm<Eigen::Infinity>();
        }
        if (pathStart)
            _cauchyStart[block] =
                startBlock(_xNew, _gNew, _bounds, b, b + len, _cauchyDirection, _workingSetOld, _workingSet);
        else if (direction)
            for (Index i = b; i < b + len; ++i)
                _cauchyDirection[i] = cauchyDirection(_xNew[i], _gNew[i], lb[i], ub[i]);
    });
    _cauchyStartReady = pathStart;
    pgNorm = 0;
    for (Index block = 0; block < blockCount(n); ++block)
        pgNorm = std::max(pgNorm, _sharing.partial(block, 4, 1)(3, 0));
    if (split) {
        const MatrixView total = _sharing.total(n, 3, 1);
        _curvature = Curvature{total(0, 0), total(1, 0)};
        if (splitSlope) _gs = total(2, 0);
    } else if (_settings.scaledCurvatureTest) {
        _gs = _g.dot(_s);
    }
    _x.swap(_xNew);
    const Scalar relativeReduction = (_f - _fNew) / (std::fabs(_fNew) + 1);
    _f = _fNew;
    _g.swap(_gNew);
    _pgIsG = gNorm;
    _pgPending = !gNorm;
    return relativeReduction;
}

void LBFGSBStepper::refresh()
{
    _store.refresh();
    _workingSet.setOnes();
    _allFree = true;
    _gProductsReady = false;
    _dProductsReady = false;
    _zgProductsReady = false;
    _cauchyStartReady = false;
    _fNew = infinity;
}

// What a step of a small problem reads and writes: the stepper itself (the
// step search's state among it), its n-vectors and 2m-vectors, and the
// store's pairs and products with room for the next pair. Beyond a few dozen
// variables the state outgrows what a prefetch ahead of one step can bring
// in, and the passes over the vectors stream them anyway: there only the
// stepper itself is asked for.
void LBFGSBStepper::prefetch() const
{
    constexpr Index smallProblem = 64;
    prefetchLines(this, sizeof(*this));
    if (_x.size() > smallProblem) return;
    const std::size_t n = static_cast<std::size_t>(_x.size());
    const Vector* vectors[] = {&_x, &_g, &_s, &_y, &_xNew, &_gNew, &_deltaX, &_cauchyDirection, &_xCP,
                               &_xSubspace, &_workingSet, &_workingSetOld, &_bounds.lb, &_bounds.ub};
    for (const Vector* v : vectors) prefetchLines(v->data(), n * sizeof(Scalar));
    const std::size_t m = static_cast<std::size_t>(_store.capacity());
    for (const Storage* products : {&_c, &_gProducts, &_dProducts, &_zgProducts})
        prefetchLines(products->data(), 2 * m * sizeof(Scalar));
    prefetchLines(_partials.data(), 4 * sizeof(Scalar));
    const std::size_t k = static_cast<std::size_t>(std::min(_store.size() + 1, _store.capacity()));
    prefetchLines(_store.S().data(), n * k * sizeof(Scalar));
    prefetchLines(_store.Y().data(), n * k * sizeof(Scalar));
    for (const ConstMatrixView& products : {_store.SY(), _store.SS(), _store.SYws(), _store.SSws(), _store.YYws()})
        prefetchLines(products.data(), k * k * sizeof(Scalar));
}

bool LBFGSBStepper::addPair(const Vector& s, const Vector& y)
{
    StepperWorkspace& work = checked(_ownWorkspace.get());
    UpdateExtras extras;
    extras.allFree = _allFree;
    // The products the next step would take from the last update no longer
    // describe the store.
    _gProductsReady = _dProductsReady = _zgProductsReady = false;
    return _store.updateB(s, y, _workingSet, *_output, false, 0, RowSharing(), nullptr, nullptr, &work._store, extras);
}

void LBFGSBStepper::restart()
{
    refresh();
    _funEval = 0;
    _f = infinity;
}

bool setParameter(LBFGSBSettings& settings, std::string parameter, Scalar value)
{
    parameter = lowerCase(std::move(parameter));
    if (parameter == "pgtol") {
        settings.pgtol = value;
    } else if (parameter == "maxiter") {
        settings.maxIter = toIterationCount(value);
    } else if (parameter == "maxfun") {
        settings.maxFun = toIterationCount(value);
    } else if (parameter == "maxls") {
        // Rounded like maxiter; at least one trial, at most what int holds.
        const size_t trials = toIterationCount(value);
        settings.maxLs = trials < 1 ? 1 : static_cast<int>(std::min<size_t>(trials, std::numeric_limits<int>::max()));
    } else if (parameter == "factr") {
        settings.tolFun = value * std::numeric_limits<Scalar>::epsilon();
    } else if (parameter == "verbose") {
        settings.verbose = value != 0;
    } else if (parameter == "plainprogress") {
        settings.plainProgress = value != 0;
    } else if (parameter == "acceptwarningstep") {
        settings.acceptWarningStep = value != 0;
    } else if (parameter == "scaledcurvaturetest") {
        settings.scaledCurvatureTest = value != 0;
    } else if (parameter == "threads") {
        // Rounded like maxiter; at least one thread, at most 1024.
        const size_t threads = toIterationCount(value);
        settings.threads = threads < 1 ? 1 : static_cast<int>(std::min<size_t>(threads, 1024));
    } else if (parameter == "threadminsize") {
        settings.threadMinSize = static_cast<Index>(std::min<size_t>(toIterationCount(value), std::numeric_limits<Index>::max()));
    } else if (parameter == "splitsums") {
        settings.splitSums = value != 0;
    } else if (parameter == "compactalgebra") {
        settings.algebra = value != 0 ? MiddleAlgebra::COMPACT : MiddleAlgebra::EXPLICIT_INVERSE;
    } else {
        return false;
    }
    return true;
}

const char* parameterRange(std::string parameter, Scalar value)
{
    parameter = lowerCase(std::move(parameter));
    if (parameter == "pgtol" || parameter == "factr") return value >= 0.0 ? nullptr : "a number >= 0";
    if (parameter == "maxiter" || parameter == "maxfun") return value >= 0.0 ? nullptr : "a count >= 0";
    if (parameter == "maxls") return value >= 1.0 ? nullptr : "a count >= 1";
    if (parameter == "threads") return value >= 1.0 && value <= 1024.0 ? nullptr : "a count from 1 to 1024";
    if (parameter == "threadminsize") return value >= 0.0 ? nullptr : "a count >= 0";
    return nullptr;
}

std::string LBFGSBSettings::validate() const
{
    const std::pair<const char*, Scalar> values[] = {
        {"pgtol", pgtol},
        {"factr", tolFun / std::numeric_limits<Scalar>::epsilon()},
        {"maxls", static_cast<Scalar>(maxLs)},
        {"threads", static_cast<Scalar>(threads)},
        {"threadminsize", static_cast<Scalar>(threadMinSize)},
    };
    for (const auto& [name, value] : values)
        if (const char* range = parameterRange(name, value)) {
            std::ostringstream text;
            text << name << " must be " << range << ", got " << value;
            return text.str();
        }
    return std::string();
}

} // namespace dezovuvavu
