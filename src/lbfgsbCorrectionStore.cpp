// The limited-memory correction store of LBFGSB and the compact form
//
//     B = theta I - W M W^T,   W = [S Y],
//
// kept in circular slots: slot _index receives the next pair, and once the
// store is full it holds the oldest one. The permutation Q maps slot order to
// age order (oldest first), so no column is ever moved.

#include "lbfgsb.hpp"
#include "slotOrder.hpp"

#include <limits>

void LBFGSB::updateB()
{
    const Scalar eps = std::numeric_limits<Scalar>::epsilon();
    const Scalar ys = _y.dot(_s);
    const Scalar yy = _y.dot(_y);

    // Keep B positive definite: accept only pairs with clearly positive curvature.
    if (ys > eps * yy) {
        _theta = yy / ys;
        const Index n = _s.size();

        if (_S.cols() < _m) {
            const Index k = _S.cols() + 1;
            _S.conservativeResize(n, k);
            _Y.conservativeResize(n, k);
            _SY.conservativeResize(k, k);
            _SS.conservativeResize(k, k);
            _SYws.conservativeResize(k, k);
            _SSws.conservativeResize(k, k);
            _YYws.conservativeResize(k, k);
        }
        const Index j = _index;
        _S.col(j) = _s;
        _Y.col(j) = _y;

        // The new row and column of every inner-product matrix from one product
        // with each of S and Y: S^T [y s sws yws] and Y^T [s sws yws], ws the
        // working set. While every variable is free, sws = s and yws = y, and the
        // shorter products S^T [y s] and Y^T [y s] give the same numbers.
        const bool allFree = (_workingSet.array() == 1.0).all();
        Matrix V(n, allFree ? 2 : 4);
        V.col(0) = _y;
        V.col(1) = _s;
        if (!allFree) {
            V.col(2) = _s.cwiseProduct(_workingSet);
            V.col(3) = _y.cwiseProduct(_workingSet);
        }
        const Matrix StV = _S.transpose() * V;
        const Matrix YtV = _Y.transpose() * (allFree ? V : V.rightCols(3));
        // Column positions of S^T (.) in StV and of Y^T (.) in YtV.
        const Index sSws = allFree ? 1 : 2, sYws = allFree ? 0 : 3;
        const Index yS = allFree ? 1 : 0, ySws = 1, yYws = allFree ? 0 : 2;

        _SY.col(j) = StV.col(0);
        _SS.col(j) = StV.col(1);
        _SYws.col(j) = StV.col(sYws);
        _SSws.col(j) = StV.col(sSws);
        _SYws.row(j) = YtV.col(ySws).transpose();
        _SY.row(j) = YtV.col(yS).transpose();
        _YYws.col(j) = YtV.col(yYws);
        _SS.row(j) = _SS.col(j).transpose();
        _SSws.row(j) = _SSws.col(j).transpose();
        _YYws.row(j) = _YYws.col(j).transpose();

        _index = (_index + 1) % _m;
    } else {
        ++_summary.skippedUpdates;
        _output->write(Channel::standardOutput, "skipping LBFGS-B update\n", true);
    }

    const Index k = _S.cols();

    // Q(a, i) = 1 exactly when slot i holds age position a.
    _Q = Matrix::Identity(k, k);
    if (k == _m) {
        const Index r = (_m - _index) % _m;
        Matrix rotated(k, k);
        for (Index c = 0; c < k; ++c) rotated.col(c) = _Q.col((c + r) % _m);
        _Q = rotated;
    }

    if (k == 0) {
        _M.resize(0, 0);
        return;
    }

    // In age order, with D = diag(s_i . y_i) and L the strictly lower triangle
    // of (s_a . y_b), M = diag(theta I, I) [[theta S^T S, L], [L^T, -D]]^-1 diag(theta I, I).
    const SlotOrder order{k, _m, _index};
    const Matrix SS2 = order.toAgeOrder(_SS);
    const Matrix SY2 = order.toAgeOrder(_SY);
    const Matrix D = SY2.diagonal().asDiagonal();
    const Matrix L = SY2.triangularView<Eigen::StrictlyLower>();

    Matrix tmp(2 * k, 2 * k);
    tmp << _theta * SS2, L, L.transpose(), -D;
    Matrix inverse = Eigen::FullPivLU<Matrix>(tmp).inverse();
    inverse.topLeftCorner(k, k) *= _theta * _theta;
    inverse.topRightCorner(k, k) *= _theta;
    inverse.bottomLeftCorner(k, k) *= _theta;
    _M = order.blocksToSlotOrder(inverse);
}

void LBFGSB::refresh()
{
    const Index n = _x.size();
    _index = 0;
    _S.resize(n, 0);
    _Y.resize(n, 0);
    _theta = 1.0;
    for (Matrix* m : {&_SY, &_SS, &_SYws, &_SSws, &_YYws, &_M, &_Q, &_K, &_L, &_E}) m->resize(0, 0);
    _workingSet.setOnes();
    _fNew = std::numeric_limits<Scalar>::infinity();
}

void LBFGSB::restart()
{
    refresh();
    _funEval = 0;
    _f = std::numeric_limits<Scalar>::infinity();
}
