#pragma once

#include "mivoNLP.hpp"

#include <functional>

// A problem given by function objects over arrays that the caller owns: the
// bridge between the solvers and any caller that describes its problem by
// callables (the Python module does, through its callback bridge).
//
// The arrays are borrowed and must stay valid while the object is used:
// x0, lb, ub with n entries; x0_dual, c_lb, c_ub with m entries.
class PyMivoNLP : public MivoNLP {
public:
    using FunctionValueAndGradient = std::function<void(const Scalar* x, Scalar& f, Scalar* g)>;
    using Callback = std::function<bool(const Scalar* x)>;
    using ConstraintValues = std::function<void(const Scalar* x, Scalar* values)>;
    // Writes J(x)^T y (n values) into g for y of length m.
    using TransposedJacobianProduct = std::function<void(const Scalar* x, const Scalar* y, Scalar* g)>;

    // Bound constraints only: m = 0.
    PyMivoNLP(Index n, Scalar* x0, Scalar* lb, Scalar* ub, FunctionValueAndGradient fg, Callback callback);
    PyMivoNLP(Index n, Index m, Scalar* x0, Scalar* lb, Scalar* ub, FunctionValueAndGradient fg, Callback callback,
              Scalar* x0_dual, Scalar* c_lb, Scalar* c_ub, ConstraintValues cf, TransposedJacobianProduct cJprod);

    bool getInfo(Index& n, Index& m) override;
    bool getBounds(Scalar* lb, Scalar* ub) override;
    bool getBoundsConstraints(Scalar* cl, Scalar* cu) override;
    bool getStartingPoint(Scalar* x) override;
    bool getStartingPointDual(Scalar* x_dual) override;
    bool functionValueAndGradient(const Scalar* x, Scalar& functionValue, Scalar* gradient) override;
    bool functionValueConstraints(const Scalar* x, Scalar* constValues) override;
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* dualVars, Scalar* gradValues) override;
    bool callback(const Scalar* x) override;

private:
    PyMivoNLP(const PyMivoNLP&);
    PyMivoNLP& operator=(const PyMivoNLP&);

    Index _n;
    Index _m;
    Scalar* _lb;
    Scalar* _ub;
    Scalar* _x0;
    FunctionValueAndGradient _fg;
    Callback _callback;
    Scalar* _x0_dual;
    Scalar* _c_lb;
    Scalar* _c_ub;
    ConstraintValues _cf;
    TransposedJacobianProduct _cJprod;
};
