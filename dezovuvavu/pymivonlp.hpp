#pragma once

#include <dezovuvavu/mivoNLP.hpp>

#include <functional>

// A problem given by function objects over arrays that the caller owns: the
// bridge between the solvers and any caller that describes its problem by
// callables (the Python module does, through its callback bridge).
//
// The arrays are borrowed and must stay valid while the object is used:
// x0, lb, ub with n entries; x0_dual, c_lb, c_ub with m entries.
class PyMivoNLP : public dezovuvavu::MivoNLP {
public:
    using FunctionValueAndGradient = std::function<void(const dezovuvavu::Scalar* x, dezovuvavu::Scalar& f, dezovuvavu::Scalar* g)>;
    using Callback = std::function<bool(const dezovuvavu::Scalar* x)>;
    using ConstraintValues = std::function<void(const dezovuvavu::Scalar* x, dezovuvavu::Scalar* values)>;
    // Writes J(x)^T y (n values) into g for y of length m.
    using TransposedJacobianProduct = std::function<void(const dezovuvavu::Scalar* x, const dezovuvavu::Scalar* y, dezovuvavu::Scalar* g)>;

    // Bound constraints only: m = 0.
    PyMivoNLP(dezovuvavu::Index n, dezovuvavu::Scalar* x0, dezovuvavu::Scalar* lb, dezovuvavu::Scalar* ub, FunctionValueAndGradient fg, Callback callback);
    PyMivoNLP(dezovuvavu::Index n, dezovuvavu::Index m, dezovuvavu::Scalar* x0, dezovuvavu::Scalar* lb, dezovuvavu::Scalar* ub, FunctionValueAndGradient fg, Callback callback,
              dezovuvavu::Scalar* x0_dual, dezovuvavu::Scalar* c_lb, dezovuvavu::Scalar* c_ub, ConstraintValues cf, TransposedJacobianProduct cJprod);

    bool getInfo(dezovuvavu::Index& n, dezovuvavu::Index& m) override;
    bool getBounds(dezovuvavu::Scalar* lb, dezovuvavu::Scalar* ub) override;
    bool getBoundsConstraints(dezovuvavu::Scalar* cl, dezovuvavu::Scalar* cu) override;
    bool getStartingPoint(dezovuvavu::Scalar* x) override;
    bool getStartingPointDual(dezovuvavu::Scalar* x_dual) override;
    bool functionValueAndGradient(const dezovuvavu::Scalar* x, dezovuvavu::Scalar& functionValue, dezovuvavu::Scalar* gradient) override;
    bool functionValueConstraints(const dezovuvavu::Scalar* x, dezovuvavu::Scalar* constValues) override;
    bool gradientConstraintsTimesVector(const dezovuvavu::Scalar* x, const dezovuvavu::Scalar* dualVars, dezovuvavu::Scalar* gradValues) override;
    bool callback(const dezovuvavu::Scalar* x) override;

private:
    PyMivoNLP(const PyMivoNLP&);
    PyMivoNLP& operator=(const PyMivoNLP&);

    dezovuvavu::Index _n;
    dezovuvavu::Index _m;
    dezovuvavu::Scalar* _lb;
    dezovuvavu::Scalar* _ub;
    dezovuvavu::Scalar* _x0;
    FunctionValueAndGradient _fg;
    Callback _callback;
    dezovuvavu::Scalar* _x0_dual;
    dezovuvavu::Scalar* _c_lb;
    dezovuvavu::Scalar* _c_ub;
    ConstraintValues _cf;
    TransposedJacobianProduct _cJprod;
};
