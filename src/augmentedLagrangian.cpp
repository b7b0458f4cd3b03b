// The outer loop of the augmented-Lagrangian method: inner L-BFGS-B solves,
// multiplier and penalty updates, restarts and the stopping tests.

#include "augmentedLagrangian.hpp"
#include "parameters.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <limits>
#include <utility>

AugmentedLagrangian::AugmentedLagrangian(MivoNLP& mivoNLP, size_t correctionPairs, bool verbose, OutputSink& output)
    : _mivoNLP(mivoNLP),
      _constraintsTol(1e-4),
      _correctionPairs(correctionPairs),
      _f(0),
      _x(mivoNLP.getN()),
      _augLagG(mivoNLP.getN()),
      _y(Vector::Zero(mivoNLP.getM())),
      _slack(0),
      _maxIter(50),
      _iter(0),
      _funEval(0),
      _inner(0),
      _tol(-1),
      _tolFun(-1),
      _verbose(verbose),
      _output(&output)
{
}

bool AugmentedLagrangian::setParameter(std::string parameter, Scalar value)
{
    parameter = lowerCase(std::move(parameter));
    if (parameter == "pgtol") {
        _tol = value;
    } else if (parameter == "factr") {
        _tolFun = value;
    } else if (parameter == "constraintstol") {
        _constraintsTol = value;
    } else if (parameter == "maxiter") {
        _maxIter = toIterationCount(value);
    } else if (parameter == "verbose") {
        _verbose = value != 0;
    } else {
        return false;
    }
    return true;
}

SolverStatus AugmentedLagrangian::solve()
{
    constexpr Scalar gamma = 2.0; // factor by which rho grows
    constexpr Scalar big = 100.0; // violation that marks a failed inner solve as "rho too small"
    constexpr Scalar tau = 0.5;   // required reduction of the progress measure
    constexpr Scalar muMin = -1e20;
    constexpr Scalar muMax = 1e20;
    constexpr size_t maxConsecutiveRhoIncreases = 20;

    Scalar rho = 1.0;
    _mivoNLP.getStartingPointDual(_y.data());
    AugmentedNLP augmentedNLP(_mivoNLP, rho, _y);
    const size_t m = augmentedNLP.m();
    LBFGSB solver(augmentedNLP, static_cast<Index>(_correctionPairs), _verbose, *_output);
    if (_tol != -1) solver.setParameter("pgtol", _tol);
    if (_tolFun != -1) solver.setParameter("factr", _tolFun);

    Scalar oldFactor = std::numeric_limits<Scalar>::infinity();
    SolverStatus status = SOLVED;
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
    for (_iter = 0; _iter < _maxIter; ++_iter) {
        if (_verbose) {
            writeFormatted(*_output, Channel::standardOutput, true, "\niteration %zu\n", _iter);
            writeFormatted(*_output, Channel::standardOutput, true, "rho = %g\n", rho);
        }
        augmentedNLP.setParams(rho, _y);
        solver.restart();
        status = solver.solve();
        _funEval += solver.funEval();
        _inner += solver.iter();
        _summary.lastInner = solver.summary();
        _summary.evaluations += solver.summary().evaluations;
        _x = Eigen::Map<const Vector>(solver.x(), _x.size());
        _augLagG = Eigen::Map<const Vector>(solver.g(), _augLagG.size());
        if (_verbose) {
            writeFormatted(*_output, Channel::standardOutput, true, "problem solved with %d\n", status);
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
        constraintError = constraintErrorL.cwiseMin(0.0) + constraintErrorU.cwiseMax(0.0);
        const Scalar constraintErrorNorm = m > 0 ? constraintError.lpNorm<Eigen::Infinity>() : 0.0;
        _summary.constraintViolation = constraintErrorNorm;

        // An inner solve that gave up far from feasibility says the penalty is too
        // weak to hold it near the constraints: start over with a larger one.
        if ((status == SUBOPTIMAL || status == UNBOUNDED) && constraintErrorNorm > big) {
            _output->write(Channel::standardOutput, "rho was most likely too small\n", true);
            rho *= gamma;
            augmentedNLP.getStartingPoint(_x.data());
            solver.x(_x.data());
            _mivoNLP.getStartingPointDual(_y.data());
            continue;
        }
        if (status != SOLVED && status != SUBOPTIMAL) {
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

        if (factor > tau * oldFactor) {
            rho *= gamma;
            ++consecutiveRhoIncreases;
        } else {
            consecutiveRhoIncreases = 0;
        }

        if (constraintErrorNorm < _constraintsTol) {
            // Complementarity: a multiplier may be nonzero only on an active bound.
            _slack = 0;
            for (size_t i = 0; i < m; ++i) {
                if (constraintErrorL[i] == constraintErrorU[i]) continue;
                if (constraintErrorL[i] > 0 && _y[i] < 0) _slack = std::min(_slack, constraintErrorL[i] * _y[i]);
                if (constraintErrorU[i] < 0 && _y[i] > 0) _slack = std::min(_slack, constraintErrorU[i] * _y[i]);
            }
            if (_slack > -_constraintsTol) {
                // The loop returns the inner status: SUBOPTIMAL says the
                // augmented Lagrangian was not minimised to tolerance.
                reason = status == SOLVED ? StopReason::CONSTRAINTS_MET : StopReason::CONSTRAINTS_MET_INNER_STOPPED;
                break;
            }
        }

        if (consecutiveRhoIncreases > maxConsecutiveRhoIncreases) {
            if (_verbose) _output->write(Channel::standardOutput, "Problem seems infeasible.\n", true);
            status = INFEASIBLE;
            reason = StopReason::PENALTY_LIMIT;
            break;
        }
        oldFactor = factor;
    }

    // Running out of outer iterations means the last one did not pass the
    // convergence test: whatever the inner solve reported, the constraints are
    // not known to be met, and that is no success. The same holds when no outer
    // iteration was allowed at all.
    if (_iter == _maxIter && status == SOLVED) status = SUBOPTIMAL;
    if (_iter == _maxIter) reason = StopReason::OUTER_ITERATION_LIMIT;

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
