// The outer loop of the augmented-Lagrangian method: inner L-BFGS-B solves,
// multiplier and penalty updates, restarts and the stopping tests, each a step
// of its own that solve() composes.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include "augmentedLagrangianSteps.hpp"
#include <dezovuvavu/detail/pairCorrection.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dezovuvavu {

using namespace detail::outerLoop;

AugmentedLagrangian::AugmentedLagrangian(MivoNLP& mivoNLP, size_t correctionPairs, bool verbose, OutputSink& output)
    : _mivoNLP(mivoNLP),
      _correctionPairs(correctionPairs),
      _f(0),
      _x(mivoNLP.getN()),
      _augLagG(mivoNLP.getN()),
      _y(Vector::Zero(mivoNLP.getM())),
      _slack(0),
      _iter(0),
      _funEval(0),
      _inner(0),
      _output(&output),
      _violation(mivoNLP.getM()),
      _constraintScale(mivoNLP.getM()),
      _penalties(mivoNLP.getM()),
      _progress(mivoNLP.getM()),
      _previousProgress(mivoNLP.getM()),
      _lb(mivoNLP.getN()),
      _ub(mivoNLP.getN()),
      _nearby(mivoNLP.getN()),
      _bestX(mivoNLP.getN()),
      _discardedGradient(mivoNLP.getN())
{
    _settings.verbose = verbose;
}

bool AugmentedLagrangian::setParameter(std::string parameter, Scalar value)
{
    return dezovuvavu::setParameter(_settings, std::move(parameter), value);
}

const char* AugmentedLagrangian::parameterRange(std::string parameter, Scalar value)
{
    return augmentedLagrangianParameterRange(std::move(parameter), value);
}

SolverStatus AugmentedLagrangian::solve()
{
    _mivoNLP.getStartingPointDual(_y.data());
    AugmentedNLP problem(_mivoNLP, 1.0, _y);
    // With the outer loop's progress lines and without verbose (a front end's
    // display), the inner solves write nothing: their notes, warnings and stop
    // messages are not the caller's progress, and each outer line reports the
    // inner solve's counts. Their level cannot tell them apart, since an inner
    // "already optimal" is a result like the outer summary, so the choice is
    // made here, for the inner solver as a whole.
    OutputSink& innerOutput = _settings.progress && !_settings.verbose ? silentSink() : *_output;
    const Index pairs = static_cast<Index>(innerCorrectionPairs(_settings.safeguards, _correctionPairs, problem.m()));
    LBFGSB solver(problem, pairs, _settings.verbose, innerOutput);
    std::optional<detail::PairCorrection> pairCorrection;
    if (_settings.safeguards.warmPairs && _settings.safeguards.correctPairs) pairCorrection.emplace(_mivoNLP, solver, pairs);
    _pairCorrection = pairCorrection ? &*pairCorrection : nullptr;
    problem.reportIterates(_pairCorrection);
    OuterState state = beginSolve(problem, solver);
    for (_iter = 0; _iter < _settings.maxIter; ++_iter)
        if (outerIteration(problem, solver, state) == Next::stop) break;
    finishSolve(problem, state);
    _pairCorrection = nullptr;
    return state.status;
}

AugmentedLagrangian::Next AugmentedLagrangian::outerIteration(AugmentedNLP& problem, LBFGSB& solver, OuterState& state)
{
    state.status = innerSolve(problem, solver, state);
    const Measures measures = measure(problem, solver, state);
    if (_settings.safeguards.keepBest) offerBest(state, measures);
    if (_settings.progress) reportProgress(state, measures);

    if (penaltyTooSmall(state.status, measures.violation) || problem.violationLimitReached()) {
        restartWithLargerPenalty(problem, solver, state);
        return Next::iterate;
    }
    if (state.status != SolverStatus::SOLVED && state.status != SolverStatus::SUBOPTIMAL) {
        state.reason = StopReason::INNER_SOLVE_STOPPED;
        return Next::stop;
    }

    // The complementarity measure needs the multipliers the inner solve used.
    const bool complementarityProgress = _settings.safeguards.complementarityProgress;
    const Scalar measured = complementarityProgress ? complementarityProgressFactor(problem.augmentedConstraintError(),
                                                                                    _y, state.rho, _constraintScale)
                                                    : 0.0;
    updateMultipliers(problem, state);
    const Scalar factor = complementarityProgress ? measured : progressFactor(_violation, _y, state.rho);
    updatePenalty(state, measures, factor);
    if (const std::optional<Next> decided = convergenceTest(solver, state, measures)) return *decided;
    if (restartDue(state.consecutiveRhoIncreases, state.stalledPenalty, state.rho) &&
        restartsBeforeVerdict(_settings.safeguards, state.restartedBeforeVerdict, state.progressAfterFirst)) {
        restartBeforeVerdict(problem, solver, state);
        return Next::iterate;
    }
    if (penaltyLimitReached(state)) return Next::stop;
    state.oldFactor = factor;
    if (_settings.safeguards.inexactInner)
        state.innerTol = nextInnerTolerance(state.innerTol, _settings.inner.pgtol, measures.violation, measures.met,
                                            _settings.safeguards.innerTolFactor);
    return Next::iterate;
}

// Everything the outer iterations start from: counters, the tolerances of the
// first inner solve, and the scales of the safeguards that need them.
AugmentedLagrangian::OuterState AugmentedLagrangian::beginSolve(AugmentedNLP& problem, LBFGSB& solver)
{
    const AugmentedLagrangianSafeguards& guard = _settings.safeguards;
    solver.settings() = _settings.inner;
    solver.settings().verbose = _settings.verbose;
    _funEval = 0;
    _inner = 0;
    _summary = AugmentedLagrangianSummary();
    problem.reuseLastPoint(guard.reuseEvaluations);
    if (_settings.progress)
        emitFormatted(*_output, Level::progress, Channel::standardOutput, true, "%5s %15s %10s %9s %6s %6s\n", "outer", "f",
                       "violation", "penalty", "inner", "evals");

    const Eigen::Map<const Vector> start(solver.x(), _x.size());
    // Without an outer iteration the result describes the start point.
    if (_settings.maxIter == 0) {
        _x = start;
        _augLagG.setZero();
    }
    problem.getBounds(_lb.data(), _ub.data());

    const std::vector<Scalar>& tolerances = _settings.constraintTolerances;
    if (!tolerances.empty() && tolerances.size() != static_cast<std::size_t>(_y.size()))
        throw std::invalid_argument("constraint tolerances: one for each constraint expected");
    for (const Scalar tolerance : tolerances)
        if (!(tolerance >= 0.0)) throw std::invalid_argument("constraint tolerances must be numbers >= 0");

    OuterState state;
    state.innerTol = firstInnerTolerance(guard, _settings.inner.pgtol);
    state.innerTolFun = _settings.inner.tolFun;
    state.best.x = &_bestX;
    state.rho = guard.initialPenalty;
    _penalties.setConstant(state.rho);
    _previousProgress.setConstant(infinity);
    // The first-order test of the kkttest safeguard, in units of the problem's own scales.
    _constraintScale.setOnes();
    if (guard.kktTest) {
        Vector cl(_constraintScale.size()), cu(_constraintScale.size());
        _mivoNLP.getBoundsConstraints(cl.data(), cu.data());
        constraintScales(cl, cu, _constraintScale);
        state.stationarityScale = std::max<Scalar>(1.0, startGradientSize(_mivoNLP, start, _lb, _ub));
        ++_summary.evaluations;
        _summary.stationarityTolerance =
            std::max(_settings.inner.pgtol, AugmentedLagrangianSafeguards::stationarityFloor);
    }
    state.startScale = std::max<Scalar>(1.0, start.lpNorm<Eigen::Infinity>());
    return state;
}

// One inner solve of the augmented Lagrangian at the current rho and y, from
// the current point; x and the projected gradient are copied out.
SolverStatus AugmentedLagrangian::innerSolve(AugmentedNLP& problem, LBFGSB& solver, OuterState& state)
{
    const AugmentedLagrangianSafeguards& guard = _settings.safeguards;
    if (_settings.verbose) {
        emitFormatted(*_output, Level::progress, Channel::standardOutput, true, "\niteration %zu\n", _iter);
        emitFormatted(*_output, Level::progress, Channel::standardOutput, true, "rho = %g\n", state.rho);
    }
    if (guard.perConstraintPenalty)
        problem.setParams(_penalties, _y);
    else
        problem.setParams(state.rho, _y);
    solver.settings().pgtol = state.innerTol;
    solver.settings().tolFun = state.innerTolFun;
    if (!keepsCorrectionPairs(guard, _iter, state.penaltyRaised)) solver.restart();
    solver.settings().firstStepLimit = firstStepLimit(guard, state.fromStart, state.startScale);
    problem.limitViolation(guard.stopDiverging ? tooSmallPenaltyViolation : infinity, divergingGrowth);
    if (_pairCorrection) {
        _pairCorrection->beginSolve();
        _pairCorrection->correct(state.rho, guard.perConstraintPenalty ? &_penalties : nullptr, _y);
    }
    const SolverStatus status = solver.solve();
    state.fromStart = false;
    // Only the evaluations that reached the problem count (reuseevaluations).
    const size_t reused = problem.takeReusedEvaluations();
    _funEval += solver.funEval() - reused;
    _inner += solver.iter();
    _summary.lastInner = solver.summary();
    _summary.lastInner.evaluations -= reused;
    _summary.evaluations += _summary.lastInner.evaluations;
    _x = Eigen::Map<const Vector>(solver.x(), _x.size());
    _augLagG = Eigen::Map<const Vector>(solver.g(), _augLagG.size());
    if (_settings.verbose) {
        emitFormatted(*_output, Level::progress, Channel::standardOutput, true, "problem solved with %d\n", static_cast<int>(status));
        std::ostringstream text;
        text << "y was " << _y.transpose() << "\n";
        _output->emit(Level::progress, Channel::standardOutput, text.str().c_str(), true);
        text.str("");
        text << "x = " << _x.transpose() << "\n";
        _output->emit(Level::progress, Channel::standardOutput, text.str().c_str(), true);
    }
    return status;
}

// The constraints at the inner solution (one more evaluation of c), with this
// iteration's rho and y: the signed violation, its size absolute and relative
// to each constraint's scale, the stationarity the inner solve reached, and f.
AugmentedLagrangian::Measures AugmentedLagrangian::measure(AugmentedNLP& problem, LBFGSB& solver,
                                                           const OuterState& state)
{
    problem.computeConstraintError(_x.data());
    const Scalar violation = violationNorm(problem.constraintErrorL(), problem.constraintErrorU(), _violation);
    const Scalar relativeViolation =
        _violation.size() > 0 ? _violation.cwiseAbs().cwiseQuotient(_constraintScale).maxCoeff() : 0.0;
    _summary.constraintViolation = violation;
    _summary.relativeViolation = relativeViolation;
    _summary.stationarity = solver.summary().projectedGradientNorm / state.stationarityScale;
    const Scalar penalty = problem.penaltyTerm();
    const bool perConstraint = !_settings.constraintTolerances.empty();
    const bool each = perConstraint && withinTolerances(_violation, constraintTolerances());
    return Measures{problem.constraintErrorL(),
                    problem.constraintErrorU(),
                    violation,
                    relativeViolation,
                    perConstraint ? each : violation < _settings.constraintsTol,
                    _settings.safeguards.kktTest && (perConstraint ? each : relativeViolation < _settings.constraintsTol),
                    solver.f() - penalty,
                    solver.summary().reason == StopReason::RELATIVE_REDUCTION};
}

// keepbest: the point is offered with its violation against constraintsTol,
// or with tolerances per constraint its largest ratio to them against 1: a
// point within every tolerance of its own but above the strictest of them is
// as good as met, and the least f among those is kept.
void AugmentedLagrangian::offerBest(OuterState& state, const Measures& measures) const
{
    if (_settings.constraintTolerances.empty()) {
        state.best.offer(_x, measures.violation, measures.f, _settings.constraintsTol);
        return;
    }
    const Scalar ratio = toleranceRatio(_violation, constraintTolerances());
    state.best.offer(_x, ratio, measures.f, 1.0);
}

// Back to the start point and the start multipliers with rho grown: after an
// inner solve that gave up far from feasibility, or that stopdiverging stopped.
void AugmentedLagrangian::restartWithLargerPenalty(AugmentedNLP& problem, LBFGSB& solver, OuterState& state)
{
    _output->emit(Level::warning, Channel::standardOutput, "rho was most likely too small\n", true);
    state.rho *= _settings.safeguards.penaltyGrowth;
    _penalties *= _settings.safeguards.penaltyGrowth;
    state.penaltyRaised = true;
    problem.getStartingPoint(_x.data());
    solver.x(_x.data());
    _mivoNLP.getStartingPointDual(_y.data());
    if (_settings.safeguards.warmPairs) solver.restart();
    state.fromStart = true;
}

// patientinfeasibility: once, instead of the infeasibility verdict, back to
// the start point and multipliers with the penalty of the last inner solve
// that still lowered the violation markedly (recorded as it happened: the run
// of increases since may include some that did not count), or one increase
// above the first penalty where that was the first (restartPenalty). The
// least violation seen is kept: on an infeasible problem the second pass does
// no better, every increase counts again, and the verdict comes a run later.
void AugmentedLagrangian::restartBeforeVerdict(AugmentedNLP& problem, LBFGSB& solver, OuterState& state)
{
    state.restartedBeforeVerdict = true;
    state.rho = restartPenalty(_settings.safeguards, state.progressPenalty);
    if (_settings.safeguards.perConstraintPenalty) _penalties = _penalties.cwiseMin(state.rho);
    state.consecutiveRhoIncreases = 0;
    state.stalledPenalty = 0;
    state.oldFactor = infinity;
    state.innerTolFun = _settings.inner.tolFun;
    state.nonStationary = 0;
    problem.getStartingPoint(_x.data());
    solver.x(_x.data());
    _mivoNLP.getStartingPointDual(_y.data());
    solver.restart();
    state.fromStart = true;
}

// First-order multiplier update: y = rho a is the estimate that makes the
// augmented gradient the Lagrangian gradient, kept within multiplierbound.
// With a penalty per constraint each constraint's progress is measured first,
// with the multipliers the inner solve used.
void AugmentedLagrangian::updateMultipliers(AugmentedNLP& problem, OuterState& state)
{
    const AugmentedLagrangianSafeguards& guard = _settings.safeguards;
    if (guard.perConstraintPenalty) {
        constraintProgress(problem.augmentedConstraintError(), _y, _penalties, _constraintScale, _progress);
        state.multipliersClipped =
            multiplierEstimate(problem.augmentedConstraintError(), _penalties, guard.multiplierBound, _y);
    } else {
        state.multipliersClipped =
            multiplierEstimate(problem.augmentedConstraintError(), state.rho, guard.multiplierBound, _y);
    }
}

// rho grows unless the progress measure fell to half its previous value (or,
// with kkttest, the violation and complementarity are within tolerance; or, with convergedraise,
// the inner solve stopped on the relative reduction of its objective); with a penalty per
// constraint, each grows by its own constraint's measure, and rho is the
// largest. The increases in a row that count are the infeasibility verdict's.
void AugmentedLagrangian::updatePenalty(OuterState& state, const Measures& measures, Scalar factor)
{
    const AugmentedLagrangianSafeguards& guard = _settings.safeguards;
    const bool counts = countsTowardsInfeasibility(guard, state.status, measures.violation, state.leastViolation);
    const bool stalled = !lowersViolation(measures.violation, state.leastViolation);
    const Scalar rhoBefore = state.rho;
    if (lowersViolation(measures.violation, state.leastViolation)) {
        state.progressPenalty = state.rho;
        state.progressAfterFirst = state.progressAfterFirst || _iter > 0;
    }
    state.leastViolation = std::min(state.leastViolation, measures.violation);
    bool raised = false;
    // kkttest: a violation within tolerance holds the penalty, unless
    // complementarity fails: then the multiplier of a constraint just off its
    // bound moves by rho times that distance per outer iteration, too little
    // to settle it at a penalty that stays.
    const bool held = measures.withinTolerance && complementarityMet(measures);
    if (guard.perConstraintPenalty) {
        const Scalar tol = held ? infinity : _settings.constraintsTol;
        raised = raiseStalledPenalties(_progress, tol, guard.penaltyGrowth, _penalties, _previousProgress);
        if (raised) state.rho = _penalties.maxCoeff();
    } else if (factor > requiredReduction * state.oldFactor && !held) {
        if (guard.convergedRaise && measures.stoppedOnReduction && state.innerTolFun > 0) {
            state.innerTolFun = 0.0;
        } else {
            state.rho *= guard.penaltyGrowth;
            raised = true;
        }
    }
    state.penaltyRaised = raised;
    if (!raised)
        state.consecutiveRhoIncreases = 0;
    else if (counts)
        ++state.consecutiveRhoIncreases;
    if (!raised || !stalled)
        state.stalledPenalty = 0;
    else if (state.stalledPenalty == 0)
        state.stalledPenalty = rhoBefore;
}

// Whether the solve ends here: with the constraints met (by the plain test or
// the kkttest) and complementarity within constraintsTol, unless the saddle
// check moves on; or with the kkttest giving up short of stationarity. Empty
// when the outer loop goes on as usual.
std::optional<AugmentedLagrangian::Next> AugmentedLagrangian::convergenceTest(LBFGSB& solver, OuterState& state,
                                                                              const Measures& measures)
{
    const AugmentedLagrangianSafeguards& guard = _settings.safeguards;
    bool met = false;
    if (guard.kktTest) {
        const KktOutcome outcome = kktTest(solver, state, measures);
        if (outcome == KktOutcome::stalled) {
            state.status = SolverStatus::SUBOPTIMAL;
            state.reason = StopReason::STATIONARITY_NOT_REACHED;
            return Next::stop;
        }
        met = outcome == KktOutcome::met;
    } else {
        met = plainTest(state, measures);
    }
    if (!met) return std::nullopt;
    _slack = complementarity(measures.errorL, measures.errorU, _y);
    if (!complementarityMet(measures)) return std::nullopt;
    if (guard.saddleCheck && state.saddleChecks < maxSaddleChecks && _y.isZero(0.0) &&
        saddleCheckFindsLower(solver, state))
        return Next::iterate;
    // The loop returns the inner status: SUBOPTIMAL says the augmented
    // Lagrangian was not minimised to tolerance. With the first-order test
    // every measure has been met.
    if (guard.kktTest) state.status = SolverStatus::SOLVED;
    state.reason = state.status == SolverStatus::SOLVED ? StopReason::CONSTRAINTS_MET : StopReason::CONSTRAINTS_MET_INNER_STOPPED;
    return Next::stop;
}

// The plain test: the violation within constraintsTol after an inner solve to
// the full pgtol (and, with confirmsolution, one that converged).
bool AugmentedLagrangian::plainTest(const OuterState& state, const Measures& measures) const
{
    return measures.met && state.innerTol <= _settings.inner.pgtol &&
           confirmsSolution(_settings.safeguards, state.status);
}

// Complementarity of the last multipliers within constraintsTol, or with tolerances per constraint as
// complementarityWithin() says.
bool AugmentedLagrangian::complementarityMet(const Measures& measures) const
{
    if (_settings.constraintTolerances.empty())
        return complementarity(measures.errorL, measures.errorU, _y) > -_settings.constraintsTol;
    return complementarityWithin(measures.errorL, measures.errorU, _y, constraintTolerances(), _settings.constraintsTol);
}

Eigen::Map<const Vector> AugmentedLagrangian::constraintTolerances() const
{
    const std::vector<Scalar>& tolerances = _settings.constraintTolerances;
    return Eigen::Map<const Vector>(tolerances.data(), static_cast<Index>(tolerances.size()));
}

// kkttest: violation, complementarity and stationarity together, and the
// violation cheap in f (violationCost), for the multipliers rho a that make
// the inner solve's gradient the Lagrangian's; a multiplier held at
// multiplierbound is not that estimate, so no success is declared while one
// is. A feasible point where the Lagrangian is not stationary means the inner
// solve stopped early (on the relative reduction of its objective, or a failed
// step search): the next inner solves go without the reduction test, and the
// solve gives up after a few full inner solves that still end there. A
// point within the violation tolerance that fails the rest also drops the
// reduction test.
AugmentedLagrangian::KktOutcome AugmentedLagrangian::kktTest(const LBFGSB& solver, OuterState& state,
                                                             const Measures& measures)
{
    _slack = complementarity(measures.errorL, measures.errorU, _y);
    _summary.complementarity = -_slack;
    // The violation left may change f by about max |y_i violation_i|: no
    // more than the stationarity tolerance relative to f in the caller's
    // units (objectiveScale).
    const bool cheap = violationCost(_violation, _y) <=
                       _summary.stationarityTolerance *
                           std::max(_settings.safeguards.objectiveScale, std::fabs(measures.f));
    const bool feasible = measures.withinTolerance && complementarityMet(measures) && cheap;
    const bool stationary = _summary.stationarity <= _summary.stationarityTolerance;
    state.feasibleLast = feasible;
    if (feasible && !stationary) {
        const bool fullInnerSolve = state.innerTol <= _settings.inner.pgtol;
        if (fullInnerSolve && solver.summary().reason != StopReason::PROJECTED_GRADIENT) ++state.nonStationary;
        state.innerTolFun = 0.0;
        if (state.nonStationary >= maxNonStationary) return KktOutcome::stalled;
    } else if (!feasible) {
        state.nonStationary = 0;
        // The violation within tolerance holds the penalty, so only the
        // multiplier updates can still mend complementarity or the cost of
        // the violation, and they need inner solves that go to their
        // tolerance: with the objective small against one (a scaled f near
        // its optimum) the relative-reduction test ends them at once.
        if (measures.withinTolerance) state.innerTolFun = 0.0;
    }
    return feasible && stationary && !state.multipliersClipped ? KktOutcome::met : KktOutcome::notMet;
}

// saddlecheck: with every multiplier zero the constraints play no part, and a
// point where f is flat on its face of the box (a saddle such as the origin
// of -x1 x2 x3) passes every first-order test. One inner solve from a point
// nearby tells a minimum from a saddle: it comes back, or it finds a lower
// augmented Lagrangian, from where the outer loop goes on.
bool AugmentedLagrangian::saddleCheckFindsLower(LBFGSB& solver, OuterState& state)
{
    ++state.saddleChecks;
    const Scalar value = solver.f();
    perturbInside(_x, _lb, _ub, _settings.safeguards.saddleStep, _nearby);
    solver.x(_nearby.data());
    if (_pairCorrection) _pairCorrection->beginSolve();
    solver.solve();
    _funEval += solver.funEval();
    _inner += solver.iter();
    _summary.evaluations += solver.summary().evaluations;
    if (solver.f() < value - saddleDecrease * std::max<Scalar>(1.0, std::fabs(value))) return true;
    solver.x(_x.data());
    return false;
}

// More consecutive penalty increases than the limit: the problem seems
// infeasible.
bool AugmentedLagrangian::penaltyLimitReached(OuterState& state) const
{
    if (state.consecutiveRhoIncreases <= maxConsecutiveRhoIncreases) return false;
    if (_settings.verbose) _output->emit(Level::result, Channel::standardOutput, "Problem seems infeasible.\n", true);
    state.status = SolverStatus::INFEASIBLE;
    state.reason = StopReason::PENALTY_LIMIT;
    return true;
}

// The outcome in the summary, the best point where keepbest asks for it, and
// f at the final point (an evaluation not counted in funEval(), which
// reuseevaluations takes from the last inner solve's where it ended there).
void AugmentedLagrangian::finishSolve(AugmentedNLP& problem, OuterState& state)
{
    // Running out of outer iterations means the last one did not pass the
    // convergence test: whatever the inner solve reported, the constraints are
    // not known to be met, and that is no success. The same holds when no outer
    // iteration was allowed at all.
    if (_iter == _settings.maxIter) {
        if (state.status == SolverStatus::SOLVED) state.status = SolverStatus::SUBOPTIMAL;
        state.reason = _settings.safeguards.kktTest && state.feasibleLast ? StopReason::STATIONARITY_NOT_REACHED
                                                                           : StopReason::OUTER_ITERATION_LIMIT;
    }
    // Every outer iterate was offered to best, so it is at least as good as
    // the last one; y and g stay those of the last iterate.
    if (_settings.safeguards.keepBest && state.status != SolverStatus::SOLVED && state.best.valid) _x = _bestX;

    _summary.status = state.status;
    _summary.reason = state.reason;
    _summary.outerIterations = _iter;
    _summary.innerIterations = _inner;
    _summary.penalty = state.rho;
    problem.objective(_x.data(), _f, _discardedGradient.data());
    if (_settings.progress) reportSummary();
}

void AugmentedLagrangian::reportProgress(const OuterState& state, const Measures& measures) const
{
    emitFormatted(*_output, Level::progress, Channel::standardOutput, true, "%5zu %15.8e %10.3e %9.2e %6zu %6zu\n", _iter,
                   measures.f, measures.violation, state.rho, _summary.lastInner.iterations,
                   _summary.lastInner.evaluations);
}

namespace {

// A first-order measure, or "not measured" for the NaN of a measure the
// solve did not take.
const char* measureText(Scalar value, char (&buffer)[32])
{
    if (std::isnan(value)) return "not measured";
    std::snprintf(buffer, sizeof buffer, "%.3e", value);
    return buffer;
}

} // namespace

void AugmentedLagrangian::reportSummary() const
{
    // Without the kkttest complementarity is measured only by the test that
    // ended the solve with the constraints met. It is minus the slack, which
    // is never positive (fabs: no "-0").
    const bool met = _summary.reason == StopReason::CONSTRAINTS_MET ||
                     _summary.reason == StopReason::CONSTRAINTS_MET_INNER_STOPPED;
    const Scalar measuredComplementarity =
        std::fabs(std::isnan(_summary.complementarity) && met ? _slack : _summary.complementarity);
    char violation[32], complementarity[32], stationarity[32];
    emitFormatted(*_output, Level::result, Channel::standardOutput, true,
                   "%s\n"
                   "    f                    %.10g\n"
                   "    constraint violation %s\n"
                   "    complementarity      %s\n"
                   "    stationarity         %s\n"
                   "    evaluations          %zu (outer iterations %zu, inner iterations %zu)\n",
                   _summary.message(), _f, measureText(_summary.constraintViolation, violation),
                   measureText(measuredComplementarity, complementarity),
                   measureText(_summary.stationarity, stationarity), _summary.evaluations, _iter, _inner);
}

const Scalar* AugmentedLagrangian::x() { return _x.data(); }

const Scalar* AugmentedLagrangian::y() { return _y.data(); }

const Scalar* AugmentedLagrangian::g() { return _augLagG.data(); }

Scalar AugmentedLagrangian::f() { return _f; }

Scalar AugmentedLagrangian::slack() { return _slack; }

int AugmentedLagrangian::iter() { return static_cast<int>(_iter); }

int AugmentedLagrangian::funEval() { return static_cast<int>(_funEval); }

int AugmentedLagrangian::inner() { return static_cast<int>(_inner); }

const AugmentedLagrangianSummary& AugmentedLagrangian::summary() const { return _summary; }

} // namespace dezovuvavu
