#include "middleMatrix.hpp"

MiddleMatrix::MiddleMatrix(Index m)
    : _K(4 * m * m),
      _L(4 * m * m),
      _E(4 * m * m),
      _SY2(m * m),
      _D(m * m),
      _M1(m * m),
      _YYws2(m * m),
      _SS2(m * m),
      _SSws2(m * m),
      _scratch(m * m),
      _A1(m * m),
      _A2(m * m),
      _A3(m * m),
      _B2(m * m),
      _B3(m * m)
{
}

void formK(CorrectionStore& store, const Vector& workingSet, const Vector& workingSetOld, MiddleMatrix& middle)
{
    const Index n = workingSet.size();
    const Index k = store.size();
    middle._k = k;

    // Rank-one corrections for the variables that changed state since the
    // products were last exact (+1 freed, -1 fixed).
    MatrixView SSws = store.SSws(), SYws = store.SYws(), YYws = store.YYws();
    const ConstMatrixView S = store.S(), Y = store.Y();
    for (Index i = 0; i < n; ++i) {
        const Scalar a = workingSet[i] - workingSetOld[i];
        if (a == 0) continue;
        const auto sRow = S.row(i).transpose();
        const auto yRow = Y.row(i).transpose();
        SSws.noalias() += a * sRow * sRow.transpose();
        SYws.noalias() += a * sRow * yRow.transpose();
        YYws.noalias() += a * yRow * yRow.transpose();
    }

    const SlotOrder order = store.slotOrder();
    const Scalar theta = store.theta();
    MatrixView SY2 = middle._SY2.matrix(k, k);
    order.toAgeOrder(store.SY(), SY2);
    MatrixView D = middle._D.matrix(k, k);
    D = SY2.diagonal().asDiagonal();
    // M1 = L - SYws~ = (strictly lower part on A) - (upper part with diagonal on Z).
    MatrixView M1 = middle._M1.matrix(k, k);
    M1 = SY2.triangularView<Eigen::StrictlyLower>();
    MatrixView scratch = middle._scratch.matrix(k, k);
    order.toAgeOrder(SYws, scratch);
    M1 -= scratch;
    MatrixView YYws2 = middle._YYws2.matrix(k, k), SS2 = middle._SS2.matrix(k, k),
               SSws2 = middle._SSws2.matrix(k, k);
    order.toAgeOrder(YYws, YYws2);
    order.toAgeOrder(store.SS(), SS2);
    order.toAgeOrder(SSws, SSws2);

    MatrixView K = middle._K.matrix(2 * k, 2 * k);
    K.setZero();
    K.topLeftCorner(k, k) = -D - YYws2 / theta;
    K.topRightCorner(k, k) = M1.transpose();
    K.bottomLeftCorner(k, k) = M1;
    K.bottomRightCorner(k, k) = theta * (SS2 - SSws2);

    choleskyFactorK(middle);
}

// Both diagonal blocks to factor are positive definite while every stored pair
// has s.y > 0, so two k x k Cholesky factorizations (in place) and one
// triangular solve do.
void choleskyFactorK(MiddleMatrix& middle)
{
    const Index n = middle._k;
    const ConstMatrixView K = middle.K();
    MatrixView A1 = middle._A1.matrix(n, n), A2 = middle._A2.matrix(n, n), A3 = middle._A3.matrix(n, n);
    A1 = -K.topLeftCorner(n, n);
    A2 = -K.bottomLeftCorner(n, n);
    A3 = K.bottomRightCorner(n, n);

    Eigen::LLT<Eigen::Ref<Matrix>> llt1(A1);
    MatrixView B2 = middle._B2.matrix(n, n);
    B2 = A2;
    A1.triangularView<Eigen::Lower>().transpose().solveInPlace<Eigen::OnTheRight>(B2);
    MatrixView B3 = middle._B3.matrix(n, n);
    B3.noalias() = A3 + B2 * B2.transpose();
    Eigen::LLT<Eigen::Ref<Matrix>> llt3(B3);

    MatrixView L = middle._L.matrix(2 * n, 2 * n);
    L.setZero();
    L.topLeftCorner(n, n) = A1.triangularView<Eigen::Lower>();
    L.bottomLeftCorner(n, n) = B2;
    L.bottomRightCorner(n, n) = B3.triangularView<Eigen::Lower>();

    MatrixView E = middle._E.matrix(2 * n, 2 * n);
    E.setZero();
    E.topLeftCorner(n, n) = -Matrix::Identity(n, n);
    E.bottomRightCorner(n, n) = Matrix::Identity(n, n);
}
