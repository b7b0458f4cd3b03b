#pragma once

// The reduced middle matrix K of the subspace problem and its factorization
// K = L E L^T. With Z the free and A the fixed variables at the Cauchy point,
// in age order and with the Y-part first,
//
//     K = [[-D - Y^T Z Z^T Y / theta,  (L_A - R_Z)^T        ],
//          [ L_A - R_Z,                 theta S^T A A^T S    ]],
//
// where D = diag(s_i . y_i), L_A the strictly lower triangle of S^T A A^T Y and
// R_Z the upper triangle (with diagonal) of S^T Z Z^T Y.

#include "correctionStore.hpp"
#include "denseTypes.hpp"

// K, its factors and the scratch to build them, for up to m pairs.
class MiddleMatrix {
public:
    explicit MiddleMatrix(Index m);

    Index size() const { return _k; } // k: K is 2k x 2k
    // Forgets K and its factors (after the store was emptied).
    void clear() { _k = 0; }
    ConstMatrixView K() const { return _K.matrix(2 * _k, 2 * _k); }
    ConstMatrixView L() const { return _L.matrix(2 * _k, 2 * _k); }
    ConstMatrixView E() const { return _E.matrix(2 * _k, 2 * _k); }

private:
    friend void formK(CorrectionStore& store, const Vector& workingSet, const Vector& workingSetOld,
                      MiddleMatrix& middle);
    friend void choleskyFactorK(MiddleMatrix& middle);

    Index _k = 0;
    Storage _K, _L, _E;
    Storage _SY2, _D, _M1, _YYws2, _SS2, _SSws2, _scratch;
    Storage _A1, _A2, _A3, _B2, _B3;
};

// Brings the store's working-set products up to date for workingSet (by
// rank-one corrections for the variables whose state changed since
// workingSetOld), assembles K and factors it.
void formK(CorrectionStore& store, const Vector& workingSet, const Vector& workingSetOld, MiddleMatrix& middle);

// Block factorization of the indefinite K with E = diag(-I, I):
//     K11 = -L1 L1^T,  K21 = -B2 L1^T,  K22 = L3 L3^T - B2 B2^T.
void choleskyFactorK(MiddleMatrix& middle);
