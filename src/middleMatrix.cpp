#include <dezovuvavu/detail/middleMatrix.hpp>

#include <algorithm>
#include <cmath>

namespace dezovuvavu::detail {

MiddleMatrix::MiddleMatrix(Index m)
    : _arena(StorageArena::sizeFor({m * m, m * m, m * m, m, m, m * m, m * m, 4 * m * m, 4 * m * m, 4 * m * m, m * m,
                                    m * m, m * m, m * m, m * m, m * m, m * m})),
      _L1(_arena, m * m),
      _B2(_arena, m * m),
      _L3(_arena, m * m),
      _l1Inverse(_arena, m),
      _l3Inverse(_arena, m),
      _minusK21(_arena, m * m),
      _K22(_arena, m * m),
      _K(_arena, 4 * m * m),
      _L(_arena, 4 * m * m),
      _E(_arena, 4 * m * m),
      _SYage(_arena, m * m),
      _D(_arena, m * m),
      _LaMinusRz(_arena, m * m),
      _YYwsAge(_arena, m * m),
      _SSage(_arena, m * m),
      _SSwsAge(_arena, m * m),
      _scratch(_arena, m * m)
{
}

void formK(CorrectionStore& store, const Vector& workingSet, const Vector& workingSetOld, MiddleMatrix& middle,
           bool blocks, bool allFree, const RowSharing& sharing, const ReducedProducts& reduced,
           const bool* changedBlocks)
{
    const Index n = workingSet.size();
    const Index k = store.size();
    middle._k = k;

    // Rank-one corrections for the variables that changed state since the
    // products were last exact (+1 freed, -1 fixed).
    MatrixView SSws = store.SSws(), SYws = store.SYws(), YYws = store.YYws();
    const ConstMatrixView S = store.S(), Y = store.Y();
    VectorView zg(reduced.products, reduced.products ? 2 * k : 0);
    const auto correct = [&](Index begin, Index end) {
        for (Index i = begin; i < end; ++i) {
            const Scalar a = workingSet[i] - workingSetOld[i];
            if (a == 0) continue;
            const auto sRow = S.row(i).transpose();
            const auto yRow = Y.row(i).transpose();
            SSws.noalias() += a * sRow * sRow.transpose();
            SYws.noalias() += a * sRow * yRow.transpose();
            YYws.noalias() += a * yRow * yRow.transpose();
            if (reduced.products) {
                const Scalar ag = a * (*reduced.g)[i];
                zg.head(k) += ag * sRow;
                zg.tail(k) += ag * yRow;
            }
        }
    };
    if (&workingSet != &workingSetOld) {
        if (changedBlocks) {
            for (Index block = 0; block < blockCount(n); ++block)
                if (changedBlocks[block]) correct(block * rowBlock, std::min(n, (block + 1) * rowBlock));
        } else if (sharing.pool && sharing.partials) {
            // Near a solution few variables change state: the workers mark
            // the blocks with a change, and only those are visited.
            sharing.forBlocks(n, [&](Index b, Index len, Index block) {
                sharing.partial(block, 1, 1)(0, 0) =
                    (workingSet.segment(b, len).array() != workingSetOld.segment(b, len).array()).any() ? 1 : 0;
            });
            for (Index block = 0; block < blockCount(n); ++block)
                if (sharing.partial(block, 1, 1)(0, 0) != 0)
                    correct(block * rowBlock, std::min(n, (block + 1) * rowBlock));
        } else {
            correct(0, n);
        }
    }

    middle._allFree = blocks && (allFree || n == 0 || workingSet.minCoeff() == 1.0);
    middle._blocks = blocks && (middle._allFree || middle.factorBlocks(store));
    if (middle._blocks) return;

    const SlotOrder order = store.slotOrder();
    const Scalar theta = store.theta();
    // The products in age order (the suffix Age).
    MatrixView SYage = middle._SYage.matrix(k, k);
    order.toAgeOrder(store.SY(), SYage);
    MatrixView D = middle._D.matrix(k, k);
    D = SYage.diagonal().asDiagonal();
    // L_A - R_Z = L - SYws~ = (strictly lower part on A) - (upper part with diagonal on Z).
    MatrixView LaMinusRz = middle._LaMinusRz.matrix(k, k);
    LaMinusRz = SYage.triangularView<Eigen::StrictlyLower>();
    MatrixView SYwsAge = middle._scratch.matrix(k, k);
    order.toAgeOrder(SYws, SYwsAge);
    LaMinusRz -= SYwsAge;
    MatrixView YYwsAge = middle._YYwsAge.matrix(k, k), SSage = middle._SSage.matrix(k, k),
               SSwsAge = middle._SSwsAge.matrix(k, k);
    order.toAgeOrder(YYws, YYwsAge);
    order.toAgeOrder(store.SS(), SSage);
    order.toAgeOrder(SSws, SSwsAge);

    MatrixView K = middle._K.matrix(2 * k, 2 * k);
    K.setZero();
    K.topLeftCorner(k, k) = -D - YYwsAge / theta;
    K.topRightCorner(k, k) = LaMinusRz.transpose();
    K.bottomLeftCorner(k, k) = LaMinusRz;
    K.bottomRightCorner(k, k) = theta * (SSage - SSwsAge);

    choleskyFactorK(middle);
}

// Both diagonal blocks to factor are positive definite while every stored pair
// has s.y > 0, so two k x k Cholesky factorizations (in place) and one
// triangular solve do.
void choleskyFactorK(MiddleMatrix& middle)
{
    const Index k = middle._k;
    const ConstMatrixView K = middle.K();
    // -K11 = L1 L1^T in place (L1 in the lower triangle); then B2 from
    // B2 L1^T = -K21, and K22 + B2 B2^T = L3 L3^T in place.
    MatrixView L1 = middle._L1.matrix(k, k), minusK21 = middle._minusK21.matrix(k, k),
               K22 = middle._K22.matrix(k, k);
    L1 = -K.topLeftCorner(k, k);
    minusK21 = -K.bottomLeftCorner(k, k);
    K22 = K.bottomRightCorner(k, k);

    Eigen::LLT<Eigen::Ref<Matrix>> llt1(L1);
    MatrixView B2 = middle._B2.matrix(k, k);
    B2 = minusK21;
    L1.triangularView<Eigen::Lower>().transpose().solveInPlace<Eigen::OnTheRight>(B2);
    MatrixView L3 = middle._L3.matrix(k, k);
    L3.noalias() = K22 + B2 * B2.transpose();
    Eigen::LLT<Eigen::Ref<Matrix>> llt3(L3);

    MatrixView L = middle._L.matrix(2 * k, 2 * k);
    L.setZero();
    L.topLeftCorner(k, k) = L1.triangularView<Eigen::Lower>();
    L.bottomLeftCorner(k, k) = B2;
    L.bottomRightCorner(k, k) = L3.triangularView<Eigen::Lower>();

    MatrixView E = middle._E.matrix(2 * k, 2 * k);
    E.setZero();
    E.topLeftCorner(k, k) = -Matrix::Identity(k, k);
    E.bottomRightCorner(k, k) = Matrix::Identity(k, k);
}

namespace {

// In-place lower Cholesky factor of the k x k matrix in A (lower triangle
// read and written) and the reciprocals of its diagonal; false at a pivot
// that is not positive and finite. Left-looking, by whole columns in the
// innermost loop (contiguous, independent entries); each entry subtracts its
// terms in the order of c.
bool cholesky(Scalar* A, Scalar* inverse, Index k)
{
    for (Index j = 0; j < k; ++j) {
        Scalar* column = A + j * k;
        for (Index c = 0; c < j; ++c) {
            const Scalar ajc = A[j + c * k];
            const Scalar* earlier = A + c * k;
            for (Index i = j; i < k; ++i) column[i] -= earlier[i] * ajc;
        }
        const Scalar pivot = column[j];
        if (!(pivot > 0) || !std::isfinite(pivot)) return false;
        const Scalar root = std::sqrt(pivot);
        column[j] = root;
        inverse[j] = 1.0 / root;
        for (Index i = j + 1; i < k; ++i) column[i] *= inverse[j];
    }
    return true;
}

} // namespace

// The blocks of K = L E L^T straight from the store's slot-ordered products,
// read in age order: -K11 = D + YYws~ / theta = L1 L1^T; B2 L1^T = -K21 = SYws~ - L
// (L the strictly lower triangle of SY~); K22 + B2 B2^T = theta (SS~ - SSws~) + B2 B2^T
// = L3 L3^T.
bool MiddleMatrix::factorBlocks(const CorrectionStore& store)
{
    const Index k = _k;
    const SlotOrder order = store.slotOrder();
    const Scalar theta = store.theta();
    const ConstMatrixView SY = store.SY(), SS = store.SS(), SYws = store.SYws(), SSws = store.SSws(),
                          YYws = store.YYws();
    Scalar* L1 = _L1.data();
    Scalar* B2 = _B2.data();
    Scalar* L3 = _L3.data();
    for (Index b = 0; b < k; ++b) {
        const Index sb = order.slot(b);
        for (Index a = b; a < k; ++a) L1[a + b * k] = YYws(order.slot(a), sb) / theta;
        L1[b + b * k] += SY(sb, sb);
    }
    if (!cholesky(L1, _l1Inverse.data(), k)) return false;
    const Scalar* l1Inverse = _l1Inverse.data();
    // B2 by columns: column j from that of -K21 and B2's earlier columns.
    // Here and in L3 the innermost loops run down whole columns; each entry
    // adds its terms in the order of c.
    for (Index j = 0; j < k; ++j) {
        const Index sj = order.slot(j);
        Scalar* column = B2 + j * k;
        for (Index i = 0; i < k; ++i) {
            const Index si = order.slot(i);
            column[i] = SYws(si, sj) - (i > j ? SY(si, sj) : 0.0);
        }
        for (Index c = 0; c < j; ++c) {
            const Scalar l1jc = L1[j + c * k];
            const Scalar* earlier = B2 + c * k;
            for (Index i = 0; i < k; ++i) column[i] -= earlier[i] * l1jc;
        }
        for (Index i = 0; i < k; ++i) column[i] *= l1Inverse[j];
    }
    for (Index b = 0; b < k; ++b) {
        const Index sb = order.slot(b);
        Scalar* column = L3 + b * k;
        for (Index a = b; a < k; ++a) {
            const Index sa = order.slot(a);
            column[a] = theta * (SS(sa, sb) - SSws(sa, sb));
        }
        for (Index c = 0; c < k; ++c) {
            const Scalar b2bc = B2[b + c * k];
            const Scalar* b2c = B2 + c * k;
            for (Index a = b; a < k; ++a) column[a] += b2c[a] * b2bc;
        }
    }
    return cholesky(L3, _l3Inverse.data(), k);
}

// K^-1 = L^-T E L^-1 with L = [[L1, 0], [B2, L3]], E = diag(-I, I):
// forward z1 = L1^-1 w1, z2 = L3^-1 (w2 - B2 z1); z1 = -z1; backward
// x2 = L3^-T z2, x1 = L1^-T (z1 - B2^T x2).
void MiddleMatrix::applyInverse(const Scalar* w, Scalar* out) const
{
    const Index k = _k;
    const Scalar* L1 = _L1.data();
    const Scalar* B2 = _B2.data();
    const Scalar* L3 = _L3.data();
    const Scalar* l1Inverse = _l1Inverse.data();
    const Scalar* l3Inverse = _l3Inverse.data();
    Scalar* x1 = out;
    Scalar* x2 = out + k;
    for (Index i = 0; i < 2 * k; ++i) out[i] = w[i];
    for (Index j = 0; j < k; ++j) {
        x1[j] *= l1Inverse[j];
        for (Index i = j + 1; i < k; ++i) x1[i] -= L1[i + j * k] * x1[j];
        for (Index i = 0; i < k; ++i) x2[i] -= B2[i + j * k] * x1[j];
    }
    for (Index j = 0; j < k; ++j) {
        x2[j] *= l3Inverse[j];
        for (Index i = j + 1; i < k; ++i) x2[i] -= L3[i + j * k] * x2[j];
    }
    for (Index j = k - 1; j >= 0; --j) {
        Scalar sum = x2[j];
        for (Index i = j + 1; i < k; ++i) sum -= L3[i + j * k] * x2[i];
        x2[j] = sum * l3Inverse[j];
    }
    for (Index j = k - 1; j >= 0; --j) {
        Scalar sum = -x1[j];
        for (Index i = 0; i < k; ++i) sum -= B2[i + j * k] * x2[i];
        for (Index i = j + 1; i < k; ++i) sum -= L1[i + j * k] * x1[i];
        x1[j] = sum * l1Inverse[j];
    }
}

} // namespace dezovuvavu::detail
