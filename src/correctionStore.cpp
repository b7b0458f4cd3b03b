#include <dezovuvavu/detail/correctionStore.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace dezovuvavu::detail {

namespace {

// Up to this many variables the store update's products are formed
// coefficient by coefficient under the compact algebra (S and Y then fit in
// the first-level cache several times over).
constexpr Index smallRows = 64;

Index checkedCapacity(Index m)
{
    // The circular slot arithmetic works modulo m.
    if (m < 1) throw std::invalid_argument("LBFGSB: the number of correction pairs must be at least 1");
    return m;
}

// A contiguous k x k matrix grows to (k+1) x (k+1) in place: every column moves
// to its new stride, last column first so nothing is overwritten before it is
// read (column 0 stays). The new row and column are left for the caller to
// write. Each column moves as one block (memmove copes with the overlap of
// its old and new place), in wide moves rather than entry by entry.
void growSquare(Storage& storage, Index k)
{
    Scalar* data = storage.data();
    for (Index j = k - 1; j > 0; --j) std::memmove(data + j * (k + 1), data + j * k, sizeof(Scalar) * k);
}

} // namespace

StoreScratch::StoreScratch(Index n, Index m)
    : _n(n),
      _m(checkedCapacity(m)),
      _arena(StorageArena::sizeFor({n * 5, m * 6, m * 5, m * m, m * m, m, m, 4 * m * m, m * m, m * m, m * m,
                                    m * m, 4 * m * m, 4 * m * m})),
      _V(_arena, n * 5),
      _StV(_arena, m * 6),
      _YtV(_arena, m * 5),
      _J(_arena, m * m),
      _Lage(_arena, m * m),
      _dInverse(_arena, m),
      _jInverse(_arena, m),
      _ageSlot(m),
      _M(_arena, 4 * m * m),
      _SSage(_arena, m * m),
      _SYage(_arena, m * m),
      _D(_arena, m * m),
      _L(_arena, m * m),
      _middle(_arena, 4 * m * m),
      _inverse(_arena, 4 * m * m),
      _lu(2 * m)
{
}

CorrectionStore::CorrectionStore(Index n, Index m, Scratch scratch)
    : _n(n),
      _m(checkedCapacity(m)),
      _arena(StorageArena::sizeFor({n * m, n * m, m * m, m * m, m * m, m * m, m * m})),
      _S(_arena, n * m),
      _Y(_arena, n * m),
      _SY(_arena, m * m),
      _SS(_arena, m * m),
      _SYws(_arena, m * m),
      _SSws(_arena, m * m),
      _YYws(_arena, m * m),
      _ownScratch(scratch == Scratch::OWN ? std::make_unique<StoreScratch>(n, m) : nullptr)
{
}

StoreScratch& CorrectionStore::scratchFor(StoreScratch* given)
{
    StoreScratch* scratch = given ? given : _ownScratch.get();
    if (!scratch) throw std::logic_error("CorrectionStore: an update without scratch (the store has none of its own)");
    if (scratch->n() != _n || scratch->m() != _m)
        throw std::logic_error("CorrectionStore: scratch for another number of variables or pairs");
    return *scratch;
}

void CorrectionStore::grow()
{
    for (Storage* s : {&_SY, &_SS, &_SYws, &_SSws, &_YYws}) growSquare(*s, _k);
    ++_k;
}

bool CorrectionStore::updateB(const Vector& s, const Vector& y, const Vector& workingSet, OutputSink& output,
                              bool scaled, Scalar gs, const RowSharing& sharing, const Vector* g,
                              Scalar* gProducts, StoreScratch* given, const UpdateExtras& extras)
{
    StoreScratch& scratch = scratchFor(given);
    const Scalar eps = std::numeric_limits<Scalar>::epsilon();
    const Scalar ys = extras.curvatureKnown ? extras.sy : y.dot(s);
    const Scalar yy = extras.curvatureKnown ? extras.yy : y.dot(y);
    // The products with d ride along only in the split pass over blocks of
    // rows, where each block of S and Y is in cache anyway; there they are
    // formed as productsWithPairs forms them, the same numbers.
    const bool smallCompact = _algebra == MiddleAlgebra::COMPACT && _n <= smallRows;
    const Vector* d = extras.dProducts && sharing.splitting() && !smallCompact ? extras.d : nullptr;
    const bool zgAsked = extras.zgProducts && g && sharing.splitting() && !smallCompact;

    // Keep B positive definite: accept only pairs with clearly positive
    // curvature. Against eps y.y the test changes with the scale of f (s.y
    // grows like f, y.y like its square); against the slope -g.s it does not.
    const bool accepted = scaled ? ys > 0 && ys > eps * -gs : ys > eps * yy;
    _gProductsFormed = false;
    _dProductsFormed = false;
    _zgProductsFormed = false;
    if (accepted) {
        _theta = yy / ys;
        const Index n = _n;
        if (_k < _m) grow();
        const Index k = _k;
        const Index j = _index;
        MatrixView S = _S.matrix(n, k);
        MatrixView Y = _Y.matrix(n, k);
        // With split sums each block takes its rows of the pair into S and Y
        // in the pass below, which reads them anyway (small compact stores
        // take the coefficient-by-coefficient way, split or not).
        if (smallCompact || !sharing.splitting()) {
            S.col(j) = s;
            Y.col(j) = y;
        }

        // The new row and column of every inner-product matrix from one product
        // with each of S and Y: S^T [y s sws yws] and Y^T [s sws yws], ws the
        // working set. While every variable is free, sws = s and yws = y, and the
        // shorter products S^T [y s] and Y^T [y s] give the same numbers; g then
        // rides along as a third column. Otherwise gws, when asked for, rides
        // along as a fifth. d, when given, rides along last.
        const bool allFree = extras.allFree || (workingSet.array() == 1.0).all();
        const bool withG = g && allFree;
        const bool withZg = zgAsked && !allFree;
        const bool withD = d != nullptr;
        const Index gColumn = 2, zgColumn = 4, dColumn = (allFree ? (withG ? 3 : 2) : (withZg ? 5 : 4));
        const Index vCols = dColumn + (withD ? 1 : 0);
        MatrixView V = scratch._V.matrix(n, vCols);
        MatrixView StV = scratch._StV.matrix(k, vCols);
        const Index yFirst = allFree ? 0 : 1; // the columns of V that Y^T multiplies
        MatrixView YtV = scratch._YtV.matrix(k, vCols - yFirst);
        // Rows [b, b + len) of V into the len rows of `rows`, then their share
        // of S^T V and Y^T V.
        const auto fillV = [&](Index b, Index len, MatrixView rows) {
            rows.col(0) = y.segment(b, len);
            rows.col(1) = s.segment(b, len);
            if (withG) rows.col(gColumn) = g->segment(b, len);
            if (!allFree) {
                rows.col(2) = s.segment(b, len).cwiseProduct(workingSet.segment(b, len));
                rows.col(3) = y.segment(b, len).cwiseProduct(workingSet.segment(b, len));
            }
        };
        if (smallCompact) {
            // A few dozen short dot products: coefficient by coefficient,
            // without the packing and dispatch of a general matrix product,
            // which cost more than the arithmetic at this size (the sums run
            // in another order, so only the compact form, which makes no
            // promise about the last bits, takes this way). Split sums change
            // nothing here: n rows are one block.
            fillV(0, n, V);
            StV.noalias() = S.transpose().lazyProduct(V);
            YtV.noalias() = Y.transpose().lazyProduct(V.rightCols(V.cols() - yFirst));
        } else if (sharing.splitting()) {
            const Index cols = StV.cols() + YtV.cols();
            // While every variable is free, V's columns are y, s, g and d
            // themselves: their products are taken in place, not copied first.
            const Vector* freeColumns[4] = {&y, &s, g, d};
            if (!withG) freeColumns[2] = d;
            sharing.forBlocks(n, [&](Index b, Index len, Index block) {
                S.col(j).segment(b, len) = s.segment(b, len);
                Y.col(j).segment(b, len) = y.segment(b, len);
                MatrixView part = sharing.partial(block, k, cols);
                if (allFree) {
                    for (Index c = 0; c < V.cols(); ++c) {
                        const auto column = freeColumns[c]->segment(b, len);
                        part.col(c).noalias() = S.middleRows(b, len).transpose() * column;
                        part.col(V.cols() + c).noalias() = Y.middleRows(b, len).transpose() * column;
                    }
                    return;
                }
                // The block's rows of V live on the stack: they stay in cache
                // and never go back to memory.
                alignas(64) Scalar local[5 * rowBlock];
                const Index products = withD ? V.cols() - 1 : V.cols();
                MatrixView rows(local, len, products);
                fillV(b, len, rows);
                if (withZg)
                    rows.col(zgColumn) = g->segment(b, len).cwiseProduct(workingSet.segment(b, len));
                part.leftCols(products).noalias() = S.middleRows(b, len).transpose() * rows;
                part.middleCols(StV.cols(), products - 1).noalias() =
                    Y.middleRows(b, len).transpose() * rows.rightCols(products - 1);
                if (withD) {
                    const auto column = d->segment(b, len);
                    part.col(dColumn).noalias() = S.middleRows(b, len).transpose() * column;
                    part.col(StV.cols() + dColumn - 1).noalias() = Y.middleRows(b, len).transpose() * column;
                }
            });
            const MatrixView total = sharing.total(n, k, cols);
            StV = total.leftCols(StV.cols());
            YtV = total.rightCols(YtV.cols());
        } else {
            fillV(0, n, V);
            StV.noalias() = S.transpose() * V;
            YtV.noalias() = Y.transpose() * V.rightCols(V.cols() - yFirst);
        }
        // Column positions of S^T (.) in StV and of Y^T (.) in YtV.
        const Index sSws = allFree ? 1 : 2, sYws = allFree ? 0 : 3;
        const Index yS = allFree ? 1 : 0, ySws = 1, yYws = allFree ? 0 : 2;

        MatrixView SY = _SY.matrix(k, k), SS = _SS.matrix(k, k);
        MatrixView SYws = _SYws.matrix(k, k), SSws = _SSws.matrix(k, k), YYws = _YYws.matrix(k, k);
        SY.col(j) = StV.col(0);
        SS.col(j) = StV.col(1);
        SYws.col(j) = StV.col(sYws);
        SSws.col(j) = StV.col(sSws);
        SYws.row(j) = YtV.col(ySws).transpose();
        SY.row(j) = YtV.col(yS).transpose();
        YYws.col(j) = YtV.col(yYws);
        SS.row(j) = SS.col(j).transpose();
        SSws.row(j) = SSws.col(j).transpose();
        YYws.row(j) = YYws.col(j).transpose();
        if (withG) {
            VectorView Wg(gProducts, 2 * k);
            Wg.head(k) = StV.col(gColumn);
            Wg.tail(k) = YtV.col(gColumn - yFirst);
        }
        _gProductsFormed = withG;
        if (withD) {
            VectorView Wd(extras.dProducts, 2 * k);
            Wd.head(k) = StV.col(dColumn);
            Wd.tail(k) = YtV.col(dColumn - yFirst);
        }
        _dProductsFormed = withD;
        if (withZg) {
            VectorView Wzg(extras.zgProducts, 2 * k);
            Wzg.head(k) = StV.col(zgColumn);
            Wzg.tail(k) = YtV.col(zgColumn - yFirst);
        }
        _zgProductsFormed = withZg;

        _index = (_index + 1) % _m;
    } else {
        output.emit(Level::note, Channel::standardOutput, "skipping LBFGS-B update\n", true);
    }
    rebuildM(scratch);
    return accepted;
}

// In age order, with D = diag(s_i . y_i) and L the strictly lower triangle of
// (s_a . y_b), M = diag(theta I, I) [[theta S^T S, L], [L^T, -D]]^-1 diag(theta I, I),
// then brought back to slot order.
void CorrectionStore::rebuildM(StoreScratch& scratch)
{
    const Index k = _k;
    _factorIn = &scratch;
    scratch._factorOf = this;
    _compactReady = _algebra == MiddleAlgebra::COMPACT && (k == 0 || factorCompact(scratch));
    if (k == 0 || _compactReady) return;
    const SlotOrder order = slotOrder();
    MatrixView SSage = scratch._SSage.matrix(k, k), SYage = scratch._SYage.matrix(k, k);
    order.toAgeOrder(SS(), SSage);
    order.toAgeOrder(SY(), SYage);
    MatrixView D = scratch._D.matrix(k, k), L = scratch._L.matrix(k, k);
    D = SYage.diagonal().asDiagonal();
    L = SYage.triangularView<Eigen::StrictlyLower>();

    MatrixView middle = scratch._middle.matrix(2 * k, 2 * k);
    middle << _theta * SSage, L, L.transpose(), -D;
    MatrixView inverse = scratch._inverse.matrix(2 * k, 2 * k);
    scratch._lu.invert(middle, inverse);
    inverse.topLeftCorner(k, k) *= _theta * _theta;
    inverse.topRightCorner(k, k) *= _theta;
    inverse.bottomLeftCorner(k, k) *= _theta;
    order.blocksToSlotOrder(inverse, scratch._M.matrix(2 * k, 2 * k));
}

void CorrectionStore::refresh()
{
    _k = 0;
    _index = 0;
    _theta = 1.0;
    _compactReady = _algebra == MiddleAlgebra::COMPACT;
}

void CorrectionStore::setAlgebra(MiddleAlgebra algebra, StoreScratch* scratch)
{
    if (algebra == _algebra) {
        // The factor (or M) formed by the last change of the pairs, formed
        // once more where it is needed now: the same numbers.
        if (_k > 0) {
            StoreScratch& here = scratchFor(scratch);
            if (_factorIn != &here || here._factorOf != this) rebuildM(here);
        }
        return;
    }
    _algebra = algebra;
    rebuildM(scratchFor(scratch));
}

// C = theta S^T S + L D^-1 L^T in age order and its Cholesky factor J, in
// place in the lower triangle. C is rebuilt rather than downdated when the
// oldest pair leaves: theta changes with every pair, so the factor has to be
// recomputed anyway, and at the sizes where k^3 matters at all next to the
// O(n k) passes, subtracting the leaving pair's terms from L D^-1 L^T saves
// little and loses digits when those terms dwarf what remains.
bool CorrectionStore::factorCompact(StoreScratch& scratch)
{
    const Index k = _k;
    const SlotOrder order = slotOrder();
    Index* slot = scratch._ageSlot.data();
    for (Index a = 0; a < k; ++a) slot[a] = order.slot(a);
    const ConstMatrixView SY = this->SY(), SS = this->SS();
    Scalar* L = scratch._Lage.data();
    Scalar* J = scratch._J.data();
    Scalar* dInverse = scratch._dInverse.data();
    Scalar* jInverse = scratch._jInverse.data();
    for (Index b = 0; b < k; ++b) {
        dInverse[b] = 1.0 / SY(slot[b], slot[b]);
        for (Index a = b + 1; a < k; ++a) L[a + b * k] = SY(slot[a], slot[b]);
    }
    // Each entry of C and of J adds its terms in the order of c, as the
    // textbook loops do, but c runs outermost: every c then brings a triangle
    // of independent updates, down whole columns (contiguous entries), instead
    // of a chain of additions per entry that waits on its own last one.
    for (Index b = 0; b < k; ++b)
        for (Index a = b; a < k; ++a) J[a + b * k] = _theta * SS(slot[a], slot[b]);
    for (Index c = 0; c + 1 < k; ++c) {
        const Scalar dc = dInverse[c];
        const Scalar* lc = L + c * k;
        for (Index b = c + 1; b < k; ++b) {
            const Scalar lb = lc[b];
            Scalar* column = J + b * k;
            for (Index a = b; a < k; ++a) column[a] += lc[a] * lb * dc;
        }
    }

    // Right-looking Cholesky: column j is final once the columns before it
    // have been subtracted, then it is subtracted from every later column. A
    // pivot that is not clearly positive (against C's own diagonal entry, kept
    // in jInverse until the pivot replaces it) means S is rank deficient to
    // working precision (or a value is not finite): report failure rather than
    // use a factor that does not reproduce C.
    const Scalar eps = std::numeric_limits<Scalar>::epsilon();
    for (Index j = 0; j < k; ++j) jInverse[j] = J[j + j * k];
    for (Index j = 0; j < k; ++j) {
        Scalar* column = J + j * k;
        const Scalar pivot = column[j];
        if (!(pivot > k * eps * jInverse[j]) || !std::isfinite(pivot)) return false;
        const Scalar root = std::sqrt(pivot);
        column[j] = root;
        jInverse[j] = 1.0 / root;
        for (Index i = j + 1; i < k; ++i) column[i] *= jInverse[j];
        for (Index b = j + 1; b < k; ++b) {
            const Scalar jb = column[b];
            Scalar* later = J + b * k;
            for (Index i = b; i < k; ++i) later[i] -= column[i] * jb;
        }
    }
    return true;
}

// With v = [u; w] (S-part, Y-part): a solves J J^T a = theta u + L D^-1 w, and
// M v = [theta a; D^-1 (L^T a - w)]. The work runs in age order in out, which
// is then turned into slot order: the slots are the ages rotated by index().
void CorrectionStore::applyM(const ConstVectorView& v, VectorView out) const
{
    const Index k = _k;
    if (k == 0) return;
    if (!_factorIn || _factorIn->_factorOf != this)
        throw std::logic_error("CorrectionStore: the scratch holds another store's M (setAlgebra forms it again)");
    if (!_compactReady) {
        out.noalias() = M() * v;
        return;
    }
    const StoreScratch& factor = *_factorIn;
    const Index* slot = factor._ageSlot.data();
    const Scalar* L = factor._Lage.data();
    const Scalar* J = factor._J.data();
    const Scalar* dInverse = factor._dInverse.data();
    const Scalar* jInverse = factor._jInverse.data();
    Scalar* a = out.data();
    Scalar* w = out.data() + k;
    for (Index b = 0; b < k; ++b) {
        w[b] = v[k + slot[b]] * dInverse[b];
        a[b] = _theta * v[slot[b]];
    }
    // a = theta u + L (D^-1 w), column by column of L.
    for (Index b = 0; b < k; ++b)
        for (Index i = b + 1; i < k; ++i) a[i] += L[i + b * k] * w[b];
    // J z = a, forward by columns.
    for (Index b = 0; b < k; ++b) {
        a[b] *= jInverse[b];
        for (Index i = b + 1; i < k; ++i) a[i] -= J[i + b * k] * a[b];
    }
    // J^T a = z, backward, each step a dot product with a column of J.
    for (Index j = k - 1; j >= 0; --j) {
        Scalar sum = a[j];
        for (Index i = j + 1; i < k; ++i) sum -= J[i + j * k] * a[i];
        a[j] = sum * jInverse[j];
    }
    // D^-1 (L^T a - w), then theta a.
    for (Index j = 0; j < k; ++j) {
        Scalar sum = -v[k + slot[j]];
        for (Index i = j + 1; i < k; ++i) sum += L[i + j * k] * a[i];
        w[j] = sum * dInverse[j];
        a[j] *= _theta;
    }
    if (k == _m && _index != 0) {
        std::rotate(a, a + (k - _index), a + k);
        std::rotate(w, w + (k - _index), w + k);
    }
}

void productsWithPairs(const ConstMatrixView& S, const ConstMatrixView& Y, const Vector& v,
                       const RowSharing& sharing, VectorView out)
{
    const Index n = v.size();
    const Index k = S.cols();
    // Rows that make one block have no partial sums to add: the product is
    // the unsplit one.
    if (sharing.splitting() && k > 0 && blockCount(n) > 1) {
        sharing.forBlocks(n, [&](Index b, Index len, Index block) {
            MatrixView part = sharing.partial(block, k, 2);
            part.col(0).noalias() = S.middleRows(b, len).transpose() * v.segment(b, len);
            part.col(1).noalias() = Y.middleRows(b, len).transpose() * v.segment(b, len);
        });
        const MatrixView total = sharing.total(n, k, 2);
        out.head(k) = total.col(0);
        out.tail(k) = total.col(1);
    } else {
        out.head(k).noalias() = S.transpose() * v;
        out.tail(k).noalias() = Y.transpose() * v;
    }
}

} // namespace dezovuvavu::detail
