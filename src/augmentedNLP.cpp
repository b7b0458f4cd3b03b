// The augmented Lagrangian of a constrained problem, seen as a bound-constrained one.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include <dezovuvavu/detail/pairCorrection.hpp>

#include <algorithm>
#include <limits>
#include <utility>

namespace dezovuvavu {

// Every vector gets its size here, from the wrapped problem's n and m. The violation floor starts
// at infinity, so the stop test in callback() cannot fire before limitViolation() sets a finite
// one.
AugmentedNLP::AugmentedNLP(MivoNLP& mivoNLP, Scalar rho, const Vector& y)
    : _mivoNLP(mivoNLP),
      _n(static_cast<size_t>(mivoNLP.getN())),
      _m(static_cast<size_t>(mivoNLP.getM())),
      _rho(rho),
      _rhoPerConstraint(Vector::Constant(mivoNLP.getM(), rho)),
      _y(y),
      _cl(mivoNLP.getM()),
      _cu(mivoNLP.getM()),
      _constraintErrorL(mivoNLP.getM()),
      _constraintErrorU(mivoNLP.getM()),
      _augmentedConstraintError(mivoNLP.getM()),
      _constraintValues(mivoNLP.getM()),
      _penaltyWeights(mivoNLP.getM()),
      _penaltyGradient(mivoNLP.getN()),
      _objectivePoint(mivoNLP.getN()),
      _constraintPoint(mivoNLP.getN()),
      _keptGradient(mivoNLP.getN()),
      _violationFloor(std::numeric_limits<Scalar>::infinity())
{
    _mivoNLP.getBoundsConstraints(_cl.data(), _cu.data());
}

bool AugmentedNLP::getInfo(Index& n, Index& m)
{
    n = static_cast<Index>(_n);
    // The inner solver is told of no general constraints: they reach it only through the penalty
    // added to the objective, which leaves it a problem with box bounds alone.
    m = 0;
    return true;
}

bool AugmentedNLP::getBounds(Scalar* lb, Scalar* ub)
{
    _mivoNLP.getBounds(lb, ub);
    return true;
}

bool AugmentedNLP::getStartingPoint(Scalar* x)
{
    _mivoNLP.getStartingPoint(x);
    return true;
}

bool AugmentedNLP::callback(const Scalar* x)
{
    bool stop = _mivoNLP.callback(x);
    // The iterate is the point of the last evaluation: the step search ends
    // on the trial it accepts.
    if (!stop) {
        // Both limits must be exceeded. With floor 100 and growth 100, a start violation of 5
        // allows up to 500, while one of 0.1 allows up to 100, since the floor then governs. The
        // flag is set only when the problem's own callback let the solve go on, so it tells the
        // two causes of a stop apart.
        _violationLimitReached = _lastViolation > _violationFloor && _lastViolation > _violationGrowth * _startViolation;
        stop = _violationLimitReached;
    }
    if (_pairs) _pairs->iterate(x, _constraintValues, !stop);
    return stop;
}

void AugmentedNLP::reportIterates(detail::PairCorrection* pairs) { _pairs = pairs; }

void AugmentedNLP::limitViolation(Scalar floor, Scalar growth)
{
    _violationFloor = floor;
    _violationGrowth = growth;
    // A violation is never negative, so -1 marks the start as unknown and the next evaluation
    // records its own. Call this before the first evaluation of the inner solve it is meant for.
    _startViolation = -1;
    _violationLimitReached = false;
}

bool AugmentedNLP::violationLimitReached() const { return _violationLimitReached; }

namespace {

// Whether x is exactly the kept point.
bool samePoint(const Scalar* x, const Vector& point)
{
    // Exact equality without a tolerance: a kept value is never handed out for a merely nearby
    // point, and a NaN coordinate never matches.
    return std::equal(point.data(), point.data() + point.size(), x);
}

} // namespace

void AugmentedNLP::reuseLastPoint(bool reuse)
{
    _reuse = reuse;
    // Switching in either direction drops what was kept, so the first evaluation afterwards calls
    // the problem again.
    _objectiveKept = _constraintsKept = false;
    _reusedEvaluations = 0;
}

size_t AugmentedNLP::takeReusedEvaluations()
{
    return std::exchange(_reusedEvaluations, 0);
}

void AugmentedNLP::objective(const Scalar* x, Scalar& value, Scalar* gradient)
{
    const Index n = static_cast<Index>(_n);
    // What is kept is f and its gradient before the penalty is added, so a hit stays valid after
    // setParams() changes rho or y.
    if (_reuse && _objectiveKept && samePoint(x, _objectivePoint)) {
        Eigen::Map<Vector>(gradient, n) = _keptGradient;
        value = _keptObjective;
        ++_reusedEvaluations;
        return;
    }
    _mivoNLP.functionValueAndGradient(x, value, gradient);
    if (_reuse) {
        _objectivePoint = Eigen::Map<const Vector>(x, n);
        _keptGradient = Eigen::Map<const Vector>(gradient, n);
        _keptObjective = value;
        _objectiveKept = true;
    }
}

void AugmentedNLP::computeConstraintError(const Scalar* x)
{
    // Only c(x) is kept. The shifted errors below depend on rho and y and are formed anew on each
    // call.
    if (!(_reuse && _constraintsKept && samePoint(x, _constraintPoint))) {
        // Zeroed first: a problem that writes no constraint values must not
        // feed the previous ones (or uninitialised memory) into the penalty.
        _constraintValues.setZero();
        _mivoNLP.functionValueConstraints(x, _constraintValues.data());
        if (_reuse) {
            _constraintPoint = Eigen::Map<const Vector>(x, static_cast<Index>(_n));
            _constraintsKept = true;
        }
    }
    for (size_t i = 0; i < _m; ++i) {
        // The error is how far c_i + y_i / rho_i lies outside [cl_i, cu_i]. With bounds 0 and 2,
        // c_i = 1.5, y_i = 4 and rho_i = 4, the shift is 1 and the error 0.5, although c_i itself
        // is feasible. The penalty must be nonzero.
        const Scalar shift = _y[i] / (_perConstraint ? _rhoPerConstraint[i] : _rho);
        _augmentedConstraintError[i] = std::min(_constraintValues[i] - _cl[i] + shift, 0.0) +
                                       std::max(_constraintValues[i] - _cu[i] + shift, 0.0);
    }
    _constraintErrorL = _constraintValues - _cl;
    _constraintErrorU = _constraintValues - _cu;
    _lastViolation = 0;
    // Measured on the unshifted errors, so multipliers do not affect it; a feasible point gives 0.
    for (size_t i = 0; i < _m; ++i)
        _lastViolation = std::max({_lastViolation, -_constraintErrorL[i], _constraintErrorU[i]});
    if (_startViolation < 0) _startViolation = _lastViolation;
}

bool AugmentedNLP::functionValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient)
{
    // The order matters: objective() overwrites value and gradient, and penaltyTerm() reads the
    // errors that computeConstraintError() has just stored.
    objective(x, functionValue, gradient);
    computeConstraintError(x);
    if (_pairs) _pairs->evaluated(x, _constraintValues);
    functionValue += penaltyTerm();

    // J(x)^T (rho a) from one product; zeroed first for a problem that writes none.
    _penaltyGradient.setZero();
    if (_perConstraint)
        _penaltyWeights = _rhoPerConstraint.cwiseProduct(_augmentedConstraintError);
    else
        _penaltyWeights = _rho * _augmentedConstraintError;
    _mivoNLP.gradientConstraintsTimesVector(x, _penaltyWeights.data(), _penaltyGradient.data());
    Eigen::Map<Vector> gradientMapX(gradient, static_cast<Index>(_n));
    gradientMapX += _penaltyGradient;
    return true;
}

const Vector& AugmentedNLP::constraintErrorL() { return _constraintErrorL; }

const Vector& AugmentedNLP::constraintErrorU() { return _constraintErrorU; }

const Vector& AugmentedNLP::augmentedConstraintError() { return _augmentedConstraintError; }

void AugmentedNLP::setParams(Scalar rho, const Vector& y)
{
    // The stored errors still belong to the old parameters until the next evaluation, so
    // penaltyTerm() must be read before this call to match the last value returned.
    _perConstraint = false;
    _rho = rho;
    _y = y;
}

void AugmentedNLP::setParams(const Vector& rho, const Vector& y)
{
    _perConstraint = true;
    _rhoPerConstraint = rho;
    _y = y;
}

Scalar AugmentedNLP::penaltyTerm() const
{
    if (_perConstraint)
        return 0.5 * _rhoPerConstraint.dot(_augmentedConstraintError.cwiseAbs2());
    return 0.5 * _rho * _augmentedConstraintError.squaredNorm();
}

size_t AugmentedNLP::m() { return _m; }

} // namespace dezovuvavu
