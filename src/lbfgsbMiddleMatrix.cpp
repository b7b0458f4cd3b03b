// The reduced middle matrix K of the subspace problem and its factorization
// K = L E L^T. With Z the free and A the fixed variables at the Cauchy point,
// in age order and with the Y-part first,
//
//     K = [[-D - Y^T Z Z^T Y / theta,  (L_A - R_Z)^T        ],
//          [ L_A - R_Z,                 theta S^T A A^T S    ]],
//
// where D = diag(s_i . y_i), L_A the strictly lower triangle of S^T A A^T Y and
// R_Z the upper triangle (with diagonal) of S^T Z Z^T Y.

#include "lbfgsb.hpp"
#include "slotOrder.hpp"

void LBFGSB::formK()
{
    const Index n = _x.size();
    const Index k = _S.cols();

    // Bring the working-set products up to date by rank-one corrections for the
    // variables that changed state since they were last exact (+1 freed, -1 fixed).
    for (Index i = 0; i < n; ++i) {
        const Scalar a = _workingSet[i] - _workingSetOld[i];
        if (a == 0) continue;
        const auto sRow = _S.row(i).transpose();
        const auto yRow = _Y.row(i).transpose();
        _SSws.noalias() += a * sRow * sRow.transpose();
        _SYws.noalias() += a * sRow * yRow.transpose();
        _YYws.noalias() += a * yRow * yRow.transpose();
    }

    const SlotOrder order{k, _m, _index};
    const Matrix SY2 = order.toAgeOrder(_SY);
    const Matrix D = SY2.diagonal().asDiagonal();
    // M1 = L - SYws~ = (strictly lower part on A) - (upper part with diagonal on Z).
    Matrix M1 = SY2.triangularView<Eigen::StrictlyLower>();
    M1 -= order.toAgeOrder(_SYws);
    const Matrix YYws2 = order.toAgeOrder(_YYws);
    const Matrix SS2 = order.toAgeOrder(_SS);
    const Matrix SSws2 = order.toAgeOrder(_SSws);

    _K.setZero(2 * D.rows(), 2 * D.cols());
    _K.topLeftCorner(k, k) = -D - YYws2 / _theta;
    _K.topRightCorner(k, k) = M1.transpose();
    _K.bottomLeftCorner(k, k) = M1;
    _K.bottomRightCorner(k, k) = _theta * (SS2 - SSws2);

    choleskyFactorK();
}

// Block factorization of the indefinite K with E = diag(-I, I):
//     K11 = -L1 L1^T,  K21 = -B2 L1^T,  K22 = L3 L3^T - B2 B2^T.
// Both diagonal blocks to factor are positive definite while every stored pair
// has s.y > 0, so two k x k Cholesky factorizations and one triangular solve do.
void LBFGSB::choleskyFactorK()
{
    const Index n = _K.rows() / 2;
    const Matrix A1 = -_K.topLeftCorner(n, n);
    const Matrix A2 = -_K.bottomLeftCorner(n, n);
    const Matrix A3 = _K.bottomRightCorner(n, n);

    const Matrix L1 = Eigen::LLT<Matrix>(A1).matrixL();
    Matrix B2 = A2;
    L1.transpose().triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(B2);
    const Matrix B3 = A3 + B2 * B2.transpose();
    const Matrix L3 = Eigen::LLT<Matrix>(B3).matrixL();

    _L.setZero(2 * n, 2 * n);
    _L.topLeftCorner(n, n) = L1;
    _L.bottomLeftCorner(n, n) = B2;
    _L.bottomRightCorner(n, n) = L3;

    _E.setZero(2 * n, 2 * n);
    _E.topLeftCorner(n, n) = -Matrix::Identity(n, n);
    _E.bottomRightCorner(n, n) = Matrix::Identity(n, n);
}
