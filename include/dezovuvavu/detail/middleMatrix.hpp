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

#include <dezovuvavu/detail/correctionStore.hpp>
#include <dezovuvavu/detail/storage.hpp>
#include <dezovuvavu/detail/workerPool.hpp>

namespace dezovuvavu::detail {

// W^T diag(ws) g (2k entries, slot order) for a working set ws, to be
// brought to the next working set with the store's products: g the gradient
// it multiplies, products where the 2k numbers live (see UpdateExtras).
struct ReducedProducts {
    const Vector* g = nullptr;
    Scalar* products = nullptr;
};

// K, its factors and the scratch to build them, for up to m pairs.
//
// Two forms of the factors. Assembled: K, L and E as 2k x 2k matrices (what
// formK builds by default). Blocks: only L1, B2 and L3, factored straight
// from the store's products without forming K, L or E, which touches a
// quarter of the memory; K^-1 is then applied block by block.
class MiddleMatrix {
public:
    explicit MiddleMatrix(Index m);

    Index size() const { return _k; } // k: K is 2k x 2k
    // Forgets K and its factors (after the store was emptied).
    void clear() { _k = 0; }
    // True when the last formK kept the factors as blocks only: K(), L() and
    // E() are then not formed, and applyInverse is the way to use them.
    bool blocks() const { return _blocks; }
    // True when formK was asked for blocks while every variable was free:
    // nothing was factored, since the subspace step is then the plain
    // quasi-Newton step -B^-1 g from x, which needs no K.
    bool allFree() const { return _allFree; }
    ConstMatrixView K() const { return _K.matrix(2 * _k, 2 * _k); }
    ConstMatrixView L() const { return _L.matrix(2 * _k, 2 * _k); }
    ConstMatrixView E() const { return _E.matrix(2 * _k, 2 * _k); }
    // out = K^-1 w = L^-T E L^-1 w (age order, 2k entries; out must not overlap w).
    void applyInverse(const Scalar* w, Scalar* out) const;

private:
    friend void formK(CorrectionStore& store, const Vector& workingSet, const Vector& workingSetOld,
                      MiddleMatrix& middle, bool blocks, bool allFree, const RowSharing& sharing,
                      const ReducedProducts& reduced, const bool* changedBlocks);
    friend void choleskyFactorK(MiddleMatrix& middle);
    bool factorBlocks(const CorrectionStore& store);

    Index _k = 0;
    bool _blocks = false;
    bool _allFree = false;
    // One block for the buffers below, in their order: first the blocks of
    // the factorization, then what only the assembled form touches (so that
    // the block form leaves those lines and pages cold).
    StorageArena _arena;
    // The blocks of the factorization (L1, B2 and L3 as choleskyFactorK
    // names them) and what they are computed from.
    Storage _L1, _B2, _L3;
    Storage _l1Inverse, _l3Inverse; // 1 / diagonal of L1 and L3 (block form)
    Storage _minusK21, _K22;
    Storage _K, _L, _E;
    // The store's products in age order, D and L_A - R_Z, for assembling K.
    Storage _SYage, _D, _LaMinusRz, _YYwsAge, _SSage, _SSwsAge, _scratch;
};

// Brings the store's working-set products up to date for workingSet (by
// rank-one corrections for the variables whose state changed since
// workingSetOld), assembles K and factors it. With blocks, the factors are
// kept as blocks (see MiddleMatrix) unless a diagonal block is not
// numerically positive definite; then K is assembled and factored as without.
// One vector passed as both working sets has nothing to correct. allFree:
// the caller knows that workingSet leaves every variable free (saves the
// pass that checks). With a pool in sharing, its workers look for the
// blocks of rows where the working set changed, and the corrections, in
// order of rows as without, visit only those. reduced, when given, holds
// W^T diag(workingSetOld) g and takes the same corrections. changedBlocks,
// when given: per block of rowBlock rows, whether the working set may have
// changed there (a caller that wrote it knows), which saves that search.
void formK(CorrectionStore& store, const Vector& workingSet, const Vector& workingSetOld, MiddleMatrix& middle,
           bool blocks = false, bool allFree = false, const RowSharing& sharing = RowSharing(),
           const ReducedProducts& reduced = ReducedProducts(), const bool* changedBlocks = nullptr);

// Block factorization of the indefinite K with E = diag(-I, I):
//     K11 = -L1 L1^T,  K21 = -B2 L1^T,  K22 = L3 L3^T - B2 B2^T.
void choleskyFactorK(MiddleMatrix& middle);

} // namespace dezovuvavu::detail
