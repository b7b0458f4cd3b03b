#pragma once

#include <cstdint>

namespace dezovuvavu {

// Scalar and index types shared by every solver of the library.
using Scalar = double;
using Index = std::int64_t;

// Abstract smooth problem
//
//     minimise f(x)  subject to  lb <= x <= ub,  cl <= c(x) <= cu,
//
// with x of length n and c of length m. An absent bound is an infinite Scalar
// (minus infinity below, plus infinity above); an equality has cl[i] == cu[i].
// Arrays are passed as raw pointers whose lengths follow from n and m.
//
// A concrete problem supplies getInfo, getBounds, getStartingPoint and
// functionValueAndGradient. The constraint operations are needed only by the
// augmented-Lagrangian solver, which reaches the constraint Jacobian J(x) solely
// through products J(x)^T y. Boolean results are ignored by the solvers, except
// that callback() returning true asks the running solver to stop.
//
// Solvers keep a reference to the problem, so it must outlive them; problems
// are neither copied nor assigned.
class MivoNLP {
public:
    MivoNLP() = default;
    virtual ~MivoNLP() = default;

    virtual bool getInfo(Index& n, Index& m) = 0;
    virtual Index getN();
    virtual Index getM();
    virtual bool getBounds(Scalar* lb, Scalar* ub) = 0;
    virtual bool getBoundsConstraints(Scalar* cl, Scalar* cu);
    virtual bool getStartingPoint(Scalar* x) = 0;
    virtual bool getStartingPointDual(Scalar* y);
    virtual bool functionValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient) = 0;
    virtual bool hessian(const Scalar* x, Scalar* hessian);
    virtual bool lagrangianHessian(const Scalar* x, const Scalar* y, Scalar* lHessian);
    virtual bool augmentedLagrangianHessian(const Scalar* x, const Scalar* y, Scalar rho, Scalar* augLHessian);
    virtual bool functionValueAndGradientConstraints(const Scalar* x, Scalar* constraintValues, Scalar* jacobian);
    virtual bool functionValueConstraints(const Scalar* x, Scalar* constraintValues);
    // Writes J(x)^T y (n values) into gradient, for y of length m.
    virtual bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* y, Scalar* gradient);
    // Called after every completed iteration with the accepted point; true stops the solver.
    virtual bool callback(const Scalar* x);

private:
    MivoNLP(const MivoNLP&);
    MivoNLP& operator=(const MivoNLP&);
};

} // namespace dezovuvavu
