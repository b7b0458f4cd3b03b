// The outer loop of the augmented-Lagrangian method: inner L-BFGS-B solves,
// multiplier and penalty updates, restarts and the stopping tests.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include "parameters.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <limits>
#include <utility>

namespace dezovuvavu {

using namespace detail;

namespace {

// The violation e with e_i < 0 below cl_i and e_i > 0 above cu_i.
Scalar violationNorm(const Vector& errorL, const Vector& errorU, Vector& violation)
{
    violation = errorL.cwiseMin(0.0) + errorU.cwiseMax(0.0);
    return violation.size() > 0 ? violation.lpNorm<Eigen::Infinity>() : 0.0;
}

// Complementarity: the most negative product of a multiplier and the distance
// of c(x) from the bound it belongs to; a multiplier may be nonzero only on an
// active bound.
Scalar complementarity(const Vector& errorL, const Vector& errorU, const Vector& y)
{
    Scalar slack = 0;
    for (Index i = 0; i < y.size(); ++i) {
        if (errorL[i] == errorU[i]) continue;
        if (errorL[i] > 0 && y[i] < 0) slack = std::min(slack, errorL[i] * y[i]);
        if (errorU[i] < 0 && y[i] > 0) slack = std::min(slack, errorU[i] * y[i]);
    }
    return slack;
}

// The best outer iterate: within the tolerance the lower f wins, otherwise the
// lower violation.
struct BestPoint {
    Vector x;
    Scalar violation = std::numeric_limits<Scalar>::infinity();
    Scalar f = std::numeric_limits<Scalar>::infinity();
    bool valid = false;

    bool better(Scalar otherViolation, Scalar otherF, Scalar tol) const
    {
        if (!valid) return true;
        if (otherViolation <= tol && violation <= tol) return otherF < f;
        return std::max(otherViolation, tol) < std::max(violation, tol);
    }
    void offer(const Vector& point, Scalar pointViolation, Scalar pointF, Scalar tol)
    {
        if (std::isnan(pointViolation) || !better(pointViolation, pointF, tol)) return;
        x = point;
        violation = pointViolation;
        f = pointF;
        valid = true;
    }
};

// A point inside the box near x: each coordinate moves by 1e-3 max(1, |x_i|),
// in alternating directions, and towards the inside where a bound is near.
void perturbInside(const Vector& x, const Vector& lb, const Vector& ub, Vector& moved)
{
    for (Index i = 0; i < x.size(); ++i) {
        const Scalar step = 1e-3 * std::max<Scalar>(1.0, std::fabs(x[i]));
        const Scalar up = std::min(x[i] + step, ub[i]), down = std::max(x[i] - step, lb[i]);
        const bool preferUp = i % 2 == 0;
        moved[i] = (preferUp ? up - x[i] >= x[i] - down : up - x[i] > x[i] - down) ? up : down;
    }
}

// The on/off safeguard a parameter name (in lower case) stands for, or null.
bool* safeguardFlag(AugmentedLagrangianSafeguards& safeguards, const std::string& name)
{
    using Flag = bool AugmentedLagrangianSafeguards::*;
    static const std::pair<const char*, Flag> flags[] = {
        {"warmpairs", &AugmentedLagrangianSafeguards::warmPairs},
        {"inexactinner", &AugmentedLagrangianSafeguards::inexactInner},
        {"patientinfeasibility", &AugmentedLagrangianSafeguards::patientInfeasibility},
        {"keepbest", &AugmentedLagrangianSafeguards::keepBest},
        {"confirmsolution", &AugmentedLagrangianSafeguards::confirmSolution},
        {"saddlecheck", &AugmentedLagrangianSafeguards::saddleCheck},
        {"shortfirststep", &AugmentedLagrangianSafeguards::shortFirstStep},
        {"kkttest", &AugmentedLagrangianSafeguards::kktTest},
    };
    for (const auto& flag : flags)
        if (name == flag.first) return &(safeguards.*flag.second);
    return nullptr;
}

// Infinity norm of the projected gradient of f at the start point x (projected
// into the box): the size against which stationarity is measured.
Scalar startGradientSize(MivoNLP& problem, const Vector& start, const Vector& lb, const Vector& ub)
{
    const Vector x = start.cwiseMax(lb).cwiseMin(ub);
    Vector g = Vector::Zero(x.size());
    Scalar f = 0;
    problem.functionValueAndGradient(x.data(), f, g.data());
    const Vector pg = g.cwiseMax(x - ub).cwiseMin(x - lb);
    return pg.size() > 0 ? pg.lpNorm<Eigen::Infinity>() : 0.0;
}

// The scale of each constraint: max(1, |cl_i|, |cu_i|) over the finite bounds.
Vector constraintScales(const Vector& cl, const Vector& cu)
{
    Vector scale = Vector::Ones(cl.size());
    for (Index i = 0; i < cl.size(); ++i) {
        if (std::isfinite(cl[i])) scale[i] = std::max(scale[i], std::fabs(cl[i]));
        if (std::isfinite(cu[i])) scale[i] = std::max(scale[i], std::fabs(cu[i]));
    }
    return scale;
}

} // namespace

AugmentedLagrangian::AugmentedLagrangian(MivoNLP& mivoNLP, size_t correctionPairs, bool verbose, OutputSink& output)
    : _mivoNLP(mivoNLP),
      _constraintsTol(defaultConstraintsTol),
      _correctionPairs(correctionPairs),
      _f(0),
      _x(mivoNLP.getN()),
      _augLagG(mivoNLP.getN()),
      _y(Vector::Zero(mivoNLP.getM())),
      _slack(0),
      _maxIter(defaultMaxIter),
      _iter(0),
      _funEval(0),
      _inner(0),
      _verbose(verbose),
      _output(&output)
{
}

bool AugmentedLagrangian::setParameter(std::string parameter, Scalar value)
{
    parameter = lowerCase(std::move(parameter));
    if (parameter == "constraintstol") {
        _constraintsTol = value;
    } else if (parameter == "maxiter") {
        _maxIter = toIterationCount(value);
    } else if (parameter == "verbose") {
        _verbose = value != 0;
    } else if (bool* flag = safeguardFlag(_safeguards, parameter)) {
        *flag = value != 0;
    } else if (parameter == "penaltygrowth") {
        AugmentedLagrangianSafeguards changed = _safeguards;
        changed.penaltyGrowth = value;
        const std::string error = changed.validate();
        if (!error.empty()) throw std::invalid_argument(error);
        _safeguards = changed;
    } else {
        // The rest belongs to the inner solver ("pgtol", "factr", "maxls", ...),
        // but not its iteration limit, whose name the outer loop uses.
        return dezovuvavu::setParameter(_innerSettings, parameter, value);
    }
    return true;
}

const char* AugmentedLagrangian::parameterRange(std::string parameter, Scalar value)
{
    parameter = lowerCase(std::move(parameter));
    if (parameter == "constraintstol") return value >= 0.0 ? nullptr : "a number >= 0";
    if (parameter == "penaltygrowth") return value > 1.0 ? nullptr : "a number > 1";
    return dezovuvavu::parameterRange(parameter, value);
}

std::string AugmentedLagrangianSafeguards::validate() const
{
    const char* range = AugmentedLagrangian::parameterRange("penaltygrowth", penaltyGrowth);
    if (!range) return std::string();
    std::ostringstream text;
    text << "penaltygrowth must be " << range << ", got " << penaltyGrowth;
    return text.str();
}

SolverStatus AugmentedLagrangian::solve()
{
    const AugmentedLagrangianSafeguards& guard = _safeguards;
    const Scalar gamma = guard.penaltyGrowth; // factor by which rho grows
    constexpr Scalar big = 100.0; // violation that marks a failed inner solve as "rho too small"
    constexpr Scalar tau = 0.5;   // required reduction of the progress measure
    constexpr Scalar muMin = -1e20;
    constexpr Scalar muMax = 1e20;
    constexpr size_t maxConsecutiveRhoIncreases = 20;
    constexpr Scalar looseInnerTol = 1e-2;
    constexpr Scalar innerTolFactor = 0.1;
    constexpr Scalar stalled = 0.9; // violation ratio that counts as no progress
    constexpr int maxSaddleChecks = 3;

    Scalar rho = 1.0;
    _mivoNLP.getStartingPointDual(_y.data());
    AugmentedNLP augmentedNLP(_mivoNLP, rho, _y);
    const size_t m = augmentedNLP.m();
    LBFGSB solver(augmentedNLP, static_cast<Index>(_correctionPairs), _verbose, *_output);
    solver.settings() = _innerSettings;
    solver.settings().verbose = _verbose;
    const Scalar pgtol = _innerSettings.pgtol;

    Scalar oldFactor = std::numeric_limits<Scalar>::infinity();
    SolverStatus status = SolverStatus::SOLVED;
    size_t consecutiveRhoIncreases = 0;
    _funEval = 0;
    _inner = 0;
    _summary = AugmentedLagrangianSummary();
    StopReason reason = StopReason::NONE;

    // Without an outer iteration the result describes the start point.
    if (_maxIter == 0) {
        _x = Eigen::Map<const Vector>(solver.x(), _x.size());
        _augLagG.setZero();
    }

    Vector constraintError(static_cast<Index>(m));
    Vector nearby(_x.size()), lb(_x.size()), ub(_x.size());
    augmentedNLP.getBounds(lb.data(), ub.data());
    Scalar innerTol = guard.inexactInner ? std::max(pgtol, looseInnerTol) : pgtol;
    Scalar leastViolation = std::numeric_limits<Scalar>::infinity();
    BestPoint best;
    int saddleChecks = 0;

    // The first-order test of the kkttest safeguard, in units of the problem's own scales.
    Scalar stationarityScale = 1.0;
    Vector constraintScale = Vector::Ones(static_cast<Index>(m));
    if (guard.kktTest) {
        Vector cl(static_cast<Index>(m)), cu(static_cast<Index>(m));
        _mivoNLP.getBoundsConstraints(cl.data(), cu.data());
        constraintScale = constraintScales(cl, cu);
        stationarityScale = std::max<Scalar>(
            1.0, startGradientSize(_mivoNLP, Eigen::Map<const Vector>(solver.x(), _x.size()), lb, ub));
        ++_summary.evaluations;
        _summary.stationarityTolerance = std::max(pgtol, AugmentedLagrangianSafeguards::stationarityFloor);
    }
    Scalar innerTolFun = _innerSettings.tolFun;
    int nonStationary = 0; // consecutive feasible iterates, after a full inner solve, that were not stationary
    constexpr int maxNonStationary = 2;
    bool feasibleLast = false;

    // The first iteration of an inner solve without correction pairs steps
    // along the projected gradient of the augmented Lagrangian with the
    // identity for its Hessian. At a start far from feasibility that gradient
    // is about rho J(x0)^T c(x0): the violation times the constraint slopes,
    // a size that says nothing about the distance to a solution. On a boxed
    // problem the first trial is then a corner of the box, and the step
    // search only interpolates back along that line, often into another
    // basin. (HS 60 from (2, 2, 2): the first point accepted is near
    // (-1.5, -1.5, -1.5); its constraint is even in x2 and x3, and the solve
    // settles at the local minimum with x2, x3 < 0.) The short first step
    // confines that one unscaled step from x0 to the trust region
    // x0 +- max(1, |x0|_inf), the size of the start itself: it can bring the
    // largest coordinate of x0 to zero but not carry it past zero. Later
    // steps are scaled by curvature pairs, and a first step already inside
    // the region (a moderate gradient) is left as it was.
    const Scalar noLimit = std::numeric_limits<Scalar>::infinity();
    const Scalar startScale =
        std::max<Scalar>(1.0, Eigen::Map<const Vector>(solver.x(), _x.size()).lpNorm<Eigen::Infinity>());
    bool fromStart = true;
    for (_iter = 0; _iter < _maxIter; ++_iter) {
        if (_verbose) {
            writeFormatted(*_output, Channel::standardOutput, true, "\niteration %zu\n", _iter);
            writeFormatted(*_output, Channel::standardOutput, true, "rho = %g\n", rho);
        }
        augmentedNLP.setParams(rho, _y);
        solver.settings().pgtol = innerTol;
        solver.settings().tolFun = innerTolFun;
        if (!guard.warmPairs || _iter == 0) solver.restart();
        solver.settings().firstStepLimit = guard.shortFirstStep && fromStart ? startScale : noLimit;
        status = solver.solve();
        fromStart = false;
        _funEval += solver.funEval();
        _inner += solver.iter();
        _summary.lastInner = solver.summary();
        _summary.evaluations += solver.summary().evaluations;
        _x = Eigen::Map<const Vector>(solver.x(), _x.size());
        _augLagG = Eigen::Map<const Vector>(solver.g(), _augLagG.size());
        if (_verbose) {
            writeFormatted(*_output, Channel::standardOutput, true, "problem solved with %d\n", static_cast<int>(status));
            std::ostringstream text;
            text << "y was " << _y.transpose() << "\n";
            _output->write(Channel::standardOutput, text.str().c_str(), true);
            text.str("");
            text << "x = " << _x.transpose() << "\n";
            _output->write(Channel::standardOutput, text.str().c_str(), true);
        }

        // Signed violation at the inner solution: negative below cl, positive above cu.
        augmentedNLP.computeConstraintError(_x.data());
        const Vector constraintErrorL = augmentedNLP.constraintErrorL();
        const Vector constraintErrorU = augmentedNLP.constraintErrorU();
        const Scalar constraintErrorNorm = violationNorm(constraintErrorL, constraintErrorU, constraintError);
        _summary.constraintViolation = constraintErrorNorm;
        const Scalar relativeViolation =
            m > 0 ? constraintError.cwiseAbs().cwiseQuotient(constraintScale).maxCoeff() : 0.0;
        _summary.relativeViolation = relativeViolation;
        _summary.stationarity = solver.summary().projectedGradientNorm / stationarityScale;
        if (guard.keepBest) {
            // f itself: the inner objective less the penalty term.
            const Scalar a2 = augmentedNLP.augmentedConstraintError().squaredNorm();
            best.offer(_x, constraintErrorNorm, solver.f() - 0.5 * rho * a2, _constraintsTol);
        }

        // An inner solve that gave up far from feasibility says the penalty is too
        // weak to hold it near the constraints: start over with a larger one.
        if ((status == SolverStatus::SUBOPTIMAL || status == SolverStatus::UNBOUNDED) && constraintErrorNorm > big) {
            _output->write(Channel::standardOutput, "rho was most likely too small\n", true);
            rho *= gamma;
            augmentedNLP.getStartingPoint(_x.data());
            solver.x(_x.data());
            _mivoNLP.getStartingPointDual(_y.data());
            if (guard.warmPairs) solver.restart();
            fromStart = true;
            continue;
        }
        if (status != SolverStatus::SOLVED && status != SolverStatus::SUBOPTIMAL) {
            reason = StopReason::INNER_SOLVE_STOPPED;
            break;
        }

        // First-order multiplier update: y = rho a is the estimate that makes the
        // augmented gradient the Lagrangian gradient.
        _y = (rho * augmentedNLP.augmentedConstraintError()).cwiseMax(muMin).cwiseMin(muMax);

        // Progress: the violation, and for inequalities the part of the multiplier
        // of a lower bound that pulls the wrong way.
        Scalar factor = 0;
        for (size_t i = 0; i < m; ++i)
            factor = std::max(factor, std::max(std::fabs(constraintError[i]), -_y[i] / rho));

        // Without the patient test every increase counts towards the verdict;
        // with it only those after a converged inner solve that did not lower
        // the violation markedly: failed inner solves and steady progress do
        // not make a problem infeasible.
        const bool counts = !guard.patientInfeasibility ||
                            (status == SolverStatus::SOLVED && constraintErrorNorm > stalled * leastViolation);
        leastViolation = std::min(leastViolation, constraintErrorNorm);
        const bool withinTol = guard.kktTest && relativeViolation < _constraintsTol;
        if (factor > tau * oldFactor && !withinTol) {
            rho *= gamma;
            if (counts) ++consecutiveRhoIncreases;
        } else {
            consecutiveRhoIncreases = 0;
        }

        const bool tight = innerTol <= pgtol;
        if (guard.kktTest) {
            _slack = complementarity(constraintErrorL, constraintErrorU, _y);
            _summary.complementarity = -_slack;
        }
        const bool kktFeasible = withinTol && _slack > -_constraintsTol;
        feasibleLast = kktFeasible;
        const bool stationary = _summary.stationarity <= _summary.stationarityTolerance;
        if (kktFeasible && !stationary) {
            // A feasible point where the Lagrangian is not stationary: the
            // inner solve stopped early (on the relative reduction of its
            // objective, or a failed step search). Go on without the
            // reduction test; give up after a few full inner solves that
            // still end there.
            if (tight && solver.summary().reason != StopReason::PROJECTED_GRADIENT) ++nonStationary;
            innerTolFun = 0.0;
            if (nonStationary >= maxNonStationary) {
                status = SolverStatus::SUBOPTIMAL;
                reason = StopReason::STATIONARITY_NOT_REACHED;
                break;
            }
        } else if (!kktFeasible) {
            nonStationary = 0;
        }
        const bool converged = guard.kktTest ? kktFeasible && stationary
                                             : constraintErrorNorm < _constraintsTol && tight &&
                                                   (status == SolverStatus::SOLVED || !guard.confirmSolution);
        if (converged) {
            _slack = complementarity(constraintErrorL, constraintErrorU, _y);
            // With every multiplier zero the constraints play no part, and a
            // point where f is flat on its face of the box (a saddle such as
            // the origin of -x1 x2 x3) passes every first-order test. One
            // inner solve from a point nearby tells a minimum from a saddle:
            // it comes back, or it finds a lower augmented Lagrangian, from
            // where the outer loop goes on.
            if (_slack > -_constraintsTol && guard.saddleCheck && saddleChecks < maxSaddleChecks &&
                _y.isZero(0.0)) {
                ++saddleChecks;
                const Scalar value = solver.f();
                perturbInside(_x, lb, ub, nearby);
                solver.x(nearby.data());
                solver.solve();
                _funEval += solver.funEval();
                _inner += solver.iter();
                _summary.evaluations += solver.summary().evaluations;
                if (solver.f() < value - 1e-8 * std::max<Scalar>(1.0, std::fabs(value))) continue;
                solver.x(_x.data());
            }
            if (_slack > -_constraintsTol) {
                // The loop returns the inner status: SUBOPTIMAL says the
                // augmented Lagrangian was not minimised to tolerance. With
                // the first-order test every measure has been met.
                if (guard.kktTest) status = SolverStatus::SOLVED;
                reason = status == SolverStatus::SOLVED ? StopReason::CONSTRAINTS_MET : StopReason::CONSTRAINTS_MET_INNER_STOPPED;
                break;
            }
        }

        if (consecutiveRhoIncreases > maxConsecutiveRhoIncreases) {
            if (_verbose) _output->write(Channel::standardOutput, "Problem seems infeasible.\n", true);
            status = SolverStatus::INFEASIBLE;
            reason = StopReason::PENALTY_LIMIT;
            break;
        }
        oldFactor = factor;
        if (guard.inexactInner)
            innerTol = constraintErrorNorm < _constraintsTol
                           ? pgtol
                           : std::max(pgtol, std::min(innerTol, innerTolFactor * constraintErrorNorm));
    }

    // Running out of outer iterations means the last one did not pass the
    // convergence test: whatever the inner solve reported, the constraints are
    // not known to be met, and that is no success. The same holds when no outer
    // iteration was allowed at all.
    if (_iter == _maxIter && status == SolverStatus::SOLVED) status = SolverStatus::SUBOPTIMAL;
    if (_iter == _maxIter) reason = StopReason::OUTER_ITERATION_LIMIT;
    if (_iter == _maxIter && guard.kktTest && feasibleLast) reason = StopReason::STATIONARITY_NOT_REACHED;

    // Every outer iterate was offered to best, so it is at least as good as
    // the last one; y and g stay those of the last iterate.
    if (guard.keepBest && status != SolverStatus::SOLVED && best.valid) _x = best.x;

    _summary.status = status;
    _summary.reason = reason;
    _summary.outerIterations = _iter;
    _summary.innerIterations = _inner;
    _summary.penalty = rho;

    Vector dummyG(_mivoNLP.getN());
    _mivoNLP.functionValueAndGradient(_x.data(), _f, dummyG.data());
    return status;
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
