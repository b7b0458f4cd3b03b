#pragma once

// White-box access to the solver's private state, so that the tests can check
// the individual steps of an iteration against dense reference computations.

#include "lbfgsb.hpp"

#include <cstddef>

class LBFGSBTestAccess {
public:
    explicit LBFGSBTestAccess(LBFGSB& solver) : s(solver) {}

    // Steps of an iteration.
    void updateB() { s.updateB(); }
    void refresh() { s.refresh(); }
    void cauchyPoint() { s.cauchyPoint(); }
    void formK() { s.formK(); }
    void choleskyFactorK() { s.choleskyFactorK(); }
    void subsm() { s.subsm(); }
    void projectedGradient() { s.projectedGradient(); }
    bool initFeasible() { return s.initFeasible(); }
    bool hasNanInf(Scalar f) { return s.hasNanInf(f); }
    bool hasNanInf(const Vector& v) { return s.hasNanInf(v); }
    int lineSearchMT(const Vector& deltaX, std::size_t iter, Scalar& stp) { return s.lineSearchMT(deltaX, iter, stp); }

    // State.
    Scalar& f() { return s._f; }
    Vector& x() { return s._x; }
    Vector& g() { return s._g; }
    Vector& lb() { return s._lb; }
    Vector& ub() { return s._ub; }
    Vector& sVec() { return s._s; }
    Vector& yVec() { return s._y; }
    const Matrix& S() const { return s._S; }
    const Matrix& Y() const { return s._Y; }
    Scalar theta() const { return s._theta; }
    void setTheta(Scalar theta) { s._theta = theta; }
    Index index() const { return s._index; }
    const Matrix& SY() const { return s._SY; }
    const Matrix& SS() const { return s._SS; }
    const Matrix& M() const { return s._M; }
    const Matrix& Q() const { return s._Q; }
    const Matrix& K() const { return s._K; }
    const Matrix& L() const { return s._L; }
    const Matrix& E() const { return s._E; }
    const Matrix& SYws() const { return s._SYws; }
    const Matrix& SSws() const { return s._SSws; }
    const Matrix& YYws() const { return s._YYws; }
    Vector& xCP() { return s._xCP; }
    Vector& workingSet() { return s._workingSet; }
    Vector& workingSetOld() { return s._workingSetOld; }
    Vector& c() { return s._c; }
    const Vector& xSubspace() const { return s._xSubspace; }
    const Vector& projected() const { return s._projectedGradient; }
    Scalar fNew() const { return s._fNew; }
    const Vector& xNew() const { return s._xNew; }
    size_t maxIter() const { return s._maxIter; }
    Scalar tol() const { return s._tol; }
    Scalar tolFun() const { return s._tolFun; }
    bool verbose() const { return s._verbose; }
    bool constrained() const { return s._constrained; }
    bool boxed() const { return s._boxed; }
    std::size_t& funEvalCount() { return s._funEval; }

private:
    LBFGSB& s;
};
