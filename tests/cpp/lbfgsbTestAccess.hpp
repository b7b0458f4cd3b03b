#pragma once

// White-box access to a solver's parts, so that the tests can run the steps
// of an iteration one by one on a solver's own state and check them against
// dense reference computations. Each step is the library's own unit, called
// with the solver's current state as its arguments.

#include "lbfgsb.hpp"

#include <cstddef>

class LBFGSBTestAccess {
public:
    explicit LBFGSBTestAccess(LBFGSB& solver) : solver(solver), s(solver._stepper) {}

    // Steps of an iteration.
    void updateB() { s._store.updateB(s._s, s._y, s._workingSet, *s._output); }
    void refresh() { s.refresh(); }
    void cauchyPoint()
    {
        ::cauchyPoint(s._store, s._x, s._g, s._bounds, s._cauchy, s._xCP, s._c.vector(2 * s._store.size()),
                      s._workingSet);
    }
    void formK() { ::formK(s._store, s._workingSet, s._workingSetOld, s._middle); }
    void choleskyFactorK() { ::choleskyFactorK(s._middle); }
    void subsm()
    {
        const VectorView cView = c();
        ::subsm(s._store, s._middle, s._x, s._g, s._bounds, s._xCP, ConstVectorView(cView.data(), cView.size()),
                s._workingSet, s._settings.verbose,
                *s._output, s._subspace, s._xSubspace);
    }
    void projectedGradient() { s.projectedGradient(); }
    bool initFeasible() { return s._bounds.initFeasible(s._x); }
    bool hasNanInf(Scalar f) { return ::hasNanInf(f); }
    bool hasNanInf(const Vector& v) { return ::hasNanInf(v); }
    // One complete step search on the solver's problem: 0 an acceptable step,
    // 2 unbounded, 4 failed.
    int lineSearchMT(const Vector& deltaX, std::size_t iter, Scalar& stp)
    {
        s._deltaX = deltaX;
        const SearchLine line{s._x, s._f, s._g, s._deltaX};
        SearchStep step = s._search.begin(line, s._bounds, iter, stp, s._fNew, s._gNew, s._xNew);
        while (step == SearchStep::EVALUATE) {
            solver._mivoNLP.functionValueAndGradient(s._xNew.data(), s._fNew, s._gNew.data());
            ++s._funEval;
            step = s._search.tell(line, s._bounds, stp, s._fNew, s._gNew, s._xNew);
        }
        return step == SearchStep::CONVERGED ? 0 : step == SearchStep::UNBOUNDED ? 2 : 4;
    }

    // State.
    Scalar& f() { return s._f; }
    Vector& x() { return s._x; }
    Vector& g() { return s._g; }
    Vector& lb() { return s._bounds.lb; }
    Vector& ub() { return s._bounds.ub; }
    Vector& sVec() { return s._s; }
    Vector& yVec() { return s._y; }
    Matrix S() const { return s._store.S(); }
    Matrix Y() const { return s._store.Y(); }
    Scalar theta() const { return s._store.theta(); }
    void setTheta(Scalar theta) { s._store._theta = theta; }
    Index index() const { return s._store.index(); }
    Matrix SY() const { return s._store.SY(); }
    Matrix SS() const { return s._store.SS(); }
    Matrix M() const { return s._store.M(); }
    // The permutation from slot order to age order as a matrix.
    Matrix Q() const
    {
        const SlotOrder order = s._store.slotOrder();
        Matrix q = Matrix::Zero(order.k, order.k);
        for (Index a = 0; a < order.k; ++a) q(a, order.slot(a)) = 1;
        return q;
    }
    Matrix K() const { return s._middle.K(); }
    Matrix L() const { return s._middle.L(); }
    Matrix E() const { return s._middle.E(); }
    Matrix SYws() const { return s._store.SYws(); }
    Matrix SSws() const { return s._store.SSws(); }
    Matrix YYws() const { return s._store.YYws(); }
    Vector& xCP() { return s._xCP; }
    Vector& workingSet() { return s._workingSet; }
    Vector& workingSetOld() { return s._workingSetOld; }
    // c = W^T (xCP - x), 2k entries.
    VectorView c() { return s._c.vector(2 * s._store.size()); }
    const Vector& xSubspace() const { return s._xSubspace; }
    const Vector& projected() const { return s._projectedGradient; }
    Scalar fNew() const { return s._fNew; }
    const Vector& xNew() const { return s._xNew; }
    size_t maxIter() const { return s._settings.maxIter; }
    Scalar tol() const { return s._settings.pgtol; }
    Scalar tolFun() const { return s._settings.tolFun; }
    bool verbose() const { return s._settings.verbose; }
    bool constrained() const { return s._bounds.constrained; }
    bool boxed() const { return s._bounds.boxed; }
    std::size_t& funEvalCount() { return s._funEval; }

private:
    LBFGSB& solver;
    LBFGSBStepper& s;
};
