// The augmented Lagrangian of a constrained problem, seen as a bound-constrained one.

#include <dezovuvavu/augmentedLagrangian.hpp>

#include <algorithm>

namespace dezovuvavu {

AugmentedNLP::AugmentedNLP(MivoNLP& mivoNLP, Scalar rho, const Vector& y)
    : _mivoNLP(mivoNLP),
      _n(static_cast<size_t>(mivoNLP.getN())),
      _m(static_cast<size_t>(mivoNLP.getM())),
      _rho(rho),
      _y(y),
      _cl(mivoNLP.getM()),
      _cu(mivoNLP.getM()),
      _constraintErrorL(mivoNLP.getM()),
      _constraintErrorU(mivoNLP.getM()),
      _augmentedConstraintError(mivoNLP.getM())
{
    _mivoNLP.getBoundsConstraints(_cl.data(), _cu.data());
}

bool AugmentedNLP::getInfo(Index& n, Index& m)
{
    n = static_cast<Index>(_n);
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

bool AugmentedNLP::callback(const Scalar* x) { return _mivoNLP.callback(x); }

void AugmentedNLP::computeConstraintError(const Scalar* x)
{
    // Zero-initialised: a problem that writes no constraint values must not
    // feed uninitialised memory into the penalty.
    Vector constraintValues = Vector::Zero(static_cast<Index>(_m));
    _mivoNLP.functionValueConstraints(x, constraintValues.data());
    for (size_t i = 0; i < _m; ++i) {
        const Scalar shift = _y[i] / _rho;
        _augmentedConstraintError[i] = std::min(constraintValues[i] - _cl[i] + shift, 0.0) +
                                       std::max(constraintValues[i] - _cu[i] + shift, 0.0);
    }
    _constraintErrorL = constraintValues - _cl;
    _constraintErrorU = constraintValues - _cu;
}

bool AugmentedNLP::functionValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient)
{
    _mivoNLP.functionValueAndGradient(x, functionValue, gradient);
    computeConstraintError(x);
    functionValue += 0.5 * _rho * _augmentedConstraintError.squaredNorm();

    // J(x)^T (rho a) from one product; zero-initialised for a problem that writes none.
    Vector gradientX = Vector::Zero(static_cast<Index>(_n));
    const Vector v = _rho * _augmentedConstraintError;
    _mivoNLP.gradientConstraintsTimesVector(x, v.data(), gradientX.data());
    Eigen::Map<Vector> gradientMapX(gradient, static_cast<Index>(_n));
    gradientMapX += gradientX;
    return true;
}

const Vector& AugmentedNLP::constraintErrorL() { return _constraintErrorL; }

const Vector& AugmentedNLP::constraintErrorU() { return _constraintErrorU; }

const Vector& AugmentedNLP::augmentedConstraintError() { return _augmentedConstraintError; }

void AugmentedNLP::setParams(Scalar rho, const Vector& y)
{
    _rho = rho;
    _y = y;
}

size_t AugmentedNLP::m() { return _m; }

} // namespace dezovuvavu
