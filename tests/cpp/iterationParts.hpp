#pragma once

// The units of an L-BFGS-B iteration side by side, with the state that flows
// between them, so that the tests can run the steps one at a time and look at
// every intermediate result: the correction store, the Cauchy point, the
// middle matrix, the subspace step and the step search, each called through
// its own interface with this state as its arguments.

#include <dezovuvavu/detail/boxBounds.hpp>
#include <dezovuvavu/detail/cauchyPoint.hpp>
#include <dezovuvavu/detail/correctionStore.hpp>
#include <dezovuvavu/lbfgsbStepper.hpp>
#include <dezovuvavu/detail/middleMatrix.hpp>
#include <dezovuvavu/detail/stepSearch.hpp>
#include <dezovuvavu/detail/subspace.hpp>

#include <cstddef>
#include <limits>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

namespace dezovuvavu::detail {
// Overrides the store's scaling, for models a solve never builds (theta = 0).
struct StoreTestAccess {
    static void setTheta(CorrectionStore& store, Scalar theta) { store._theta = theta; }
};
} // namespace dezovuvavu::detail

class IterationParts {
public:
    // Bounds and start point from the problem, an empty store of m pairs;
    // verbose turns on the subspace step's fallback message.
    IterationParts(MivoNLP& problem, Index m, bool verbose = false)
        : _problem(problem),
          _verbose(verbose),
          _bounds(problem.getN()),
          _store(problem.getN(), m),
          _middle(m),
          _cauchy(problem.getN(), m),
          _subspace(problem.getN(), m),
          _search(consoleSink()),
          _x(problem.getN()),
          _g(problem.getN()),
          _s(problem.getN()),
          _y(problem.getN()),
          _xCP(problem.getN()),
          _workingSet(Vector::Ones(problem.getN())),
          _workingSetOld(problem.getN()),
          _c(2 * m),
          _xSubspace(problem.getN()),
          _deltaX(problem.getN()),
          _xNew(problem.getN()),
          _gNew(problem.getN())
    {
        problem.getBounds(_bounds.lb.data(), _bounds.ub.data());
        _bounds.boundInit();
        problem.getStartingPoint(_x.data());
    }

    // Steps of an iteration.
    void updateB() { _store.updateB(_s, _y, _workingSet, consoleSink()); }
    void refresh()
    {
        _store.refresh();
        _middle.clear();
        _workingSet.setOnes();
    }
    void setAlgebra(MiddleAlgebra algebra) { _store.setAlgebra(algebra); }
    // The number of variables at a bound at xCP; dProducts: W^T d formed by the caller.
    Index cauchyPoint(const Scalar* dProducts = nullptr)
    {
        return ::cauchyPoint(_store, _x, _g, _bounds, _cauchy, _xCP, c(), _workingSet, RowSharing(), dProducts);
    }
    void formK() { ::formK(_store, _workingSet, _workingSetOld, _middle); }
    void choleskyFactorK() { ::choleskyFactorK(_middle); }
    void subsm()
    {
        const VectorView cView = c();
        ::subsm(_store, _middle, _x, _g, _bounds, _xCP, ConstVectorView(cView.data(), cView.size()), _workingSet,
                _verbose, consoleSink(), _subspace, _xSubspace);
    }
    // One complete step search on the problem, evaluating where it asks:
    // 0 an acceptable step, 2 unbounded, 4 failed.
    int lineSearchMT(const Vector& deltaX, std::size_t iter, Scalar& stp, int maxTrials = LBFGSBSettings().maxLs,
                     Scalar firstStepLimit = LBFGSBSettings().firstStepLimit)
    {
        _deltaX = deltaX;
        const SearchLine line{_x, _f, _g, _deltaX};
        SearchStep step = _search.begin(line, _bounds, iter == 1, maxTrials, false, firstStepLimit, _deltaX.dot(_g), false,
                                        stp, _fNew, _gNew, _xNew);
        while (step == SearchStep::EVALUATE) {
            _problem.functionValueAndGradient(_xNew.data(), _fNew, _gNew.data());
            ++_evaluations;
            step = _search.tell(line, _bounds, stp, _fNew, _gNew, _xNew);
        }
        return step == SearchStep::CONVERGED ? 0 : step == SearchStep::UNBOUNDED ? 2 : 4;
    }

    // State.
    Scalar& f() { return _f; }
    Vector& x() { return _x; }
    Vector& g() { return _g; }
    Vector& lb() { return _bounds.lb; }
    Vector& ub() { return _bounds.ub; }
    Vector& sVec() { return _s; }
    Vector& yVec() { return _y; }
    Matrix S() const { return _store.S(); }
    Matrix Y() const { return _store.Y(); }
    Scalar theta() const { return _store.theta(); }
    void setTheta(Scalar theta) { StoreTestAccess::setTheta(_store, theta); }
    Index index() const { return _store.index(); }
    Matrix SY() const { return _store.SY(); }
    Matrix SS() const { return _store.SS(); }
    Matrix M() const { return _store.M(); }
    // The permutation from slot order to age order as a matrix.
    Matrix Q() const
    {
        const SlotOrder order = _store.slotOrder();
        Matrix q = Matrix::Zero(order.k, order.k);
        for (Index a = 0; a < order.k; ++a) q(a, order.slot(a)) = 1;
        return q;
    }
    Matrix K() const { return _middle.K(); }
    Matrix L() const { return _middle.L(); }
    Matrix E() const { return _middle.E(); }
    Matrix SYws() const { return _store.SYws(); }
    Matrix SSws() const { return _store.SSws(); }
    Matrix YYws() const { return _store.YYws(); }
    Vector& xCP() { return _xCP; }
    Vector& workingSet() { return _workingSet; }
    Vector& workingSetOld() { return _workingSetOld; }
    // c = W^T (xCP - x), 2k entries.
    VectorView c() { return _c.vector(2 * _store.size()); }
    const Vector& xSubspace() const { return _xSubspace; }
    const Vector& xNew() const { return _xNew; }
    std::size_t& funEvalCount() { return _evaluations; }
    SearchFailure searchFailure() const { return _search.failure(); }

private:
    MivoNLP& _problem;
    bool _verbose;
    BoxBounds _bounds;
    CorrectionStore _store;
    MiddleMatrix _middle;
    CauchyWorkspace _cauchy;
    SubspaceWorkspace _subspace;
    LineSearchMT _search;
    Scalar _f = std::numeric_limits<Scalar>::infinity();
    Scalar _fNew = std::numeric_limits<Scalar>::infinity();
    Vector _x, _g, _s, _y, _xCP, _workingSet, _workingSetOld;
    Storage _c;
    Vector _xSubspace, _deltaX, _xNew, _gNew;
    std::size_t _evaluations = 0;
};
