#pragma once

// The limited-memory correction store of L-BFGS-B and the compact form
//
//     B = theta I - W M W^T,   W = [S Y],
//
// kept in circular slots: slot index() receives the next pair, and once the
// store is full it holds the oldest one. The permutation Q maps slot order to
// age order (oldest first, see slotOrder()), so no column is ever moved.
//
// Besides S, Y and theta the store keeps the inner products S^T Y and S^T S
// and the products restricted to the free variables of a working set ws,
// S^T diag(ws) Y, S^T diag(ws) S and Y^T diag(ws) Y (formK corrects those when
// ws changes). All storage is allocated at construction for n variables and m
// pairs; updates only write into it.
//
// The scratch of an update (the products of the new pair, the explicit
// inverse's assembly) lives only within one call: a StoreScratch that the
// store owns, or one that the caller passes in and may share among stores of
// the same n and m that update in turn (one per thread for a batch of
// problems), so that each store keeps only its own state. The products with
// M are formed with what lives in the scratch too, the compact algebra's
// factor or M itself: formed from the store's own products by every update,
// and formed again from them when a store finds its scratch holding another
// store's (see setAlgebra).
//
// Products with M come in two algebras. EXPLICIT_INVERSE forms M itself by a
// full-pivoting inverse of the 2k x 2k matrix [[theta S^T S, L], [L^T, -D]]
// (age order). COMPACT eliminates the -D block instead: with
// C = theta S^T S + L D^-1 L^T (k x k, positive definite while S has full rank
// and every s.y > 0) and its Cholesky factor C = J J^T,
//
//     M [u; v] = [theta a; D^-1 (L^T a - v)],   J J^T a = theta u + L D^-1 v,
//
// so an update factors a k x k matrix instead of inverting a 2k x 2k one and a
// product costs two triangular solves and two triangular products. When the
// factorization breaks down (a pivot that is not clearly positive) the store
// forms the explicit inverse for that update instead, so that every product
// is still one with the M of these pairs.

#include <dezovuvavu/detail/storage.hpp>
#include <dezovuvavu/middleAlgebra.hpp>
#include <dezovuvavu/outputSink.hpp>
#include <dezovuvavu/detail/fullPivotInverse.hpp>
#include <dezovuvavu/detail/slotOrder.hpp>
#include <dezovuvavu/detail/workerPool.hpp>

#include <memory>
#include <vector>

namespace dezovuvavu::detail {

class CorrectionStore;

// The scratch of CorrectionStore's updates for n variables and m pairs, and
// the compact factor or M of the last store that formed one in it.
class StoreScratch {
public:
    // Throws std::invalid_argument when m < 1.
    StoreScratch(Index n, Index m);
    Index n() const { return _n; }
    Index m() const { return _m; }

private:
    friend class CorrectionStore;
    Index _n;
    Index _m;
    // One block, the buffers of every update first (V, S^T V, Y^T V: n x 5,
    // m x 5, m x 4), then the compact factor, then M and the buffers of the
    // explicit inverse, which the compact algebra touches only when its
    // factorization breaks down.
    StorageArena _arena;
    Storage _V, _StV, _YtV;
    // Those of `factorOf`, whose last change formed them. Compact algebra,
    // all in age order: J (lower Cholesky factor of C), the strictly lower L,
    // 1/D and 1/diag(J), and the slot of every age. M: 2m x 2m, contiguous
    // 2k x 2k, while the compact factor is not in use.
    Storage _J, _Lage, _dInverse, _jInverse;
    std::vector<Index> _ageSlot;
    Storage _M;
    const CorrectionStore* _factorOf = nullptr;
    Storage _SSage, _SYage, _D, _L, _middle, _inverse;
    FullPivotInverse _lu;
};

// What a caller that has been over the vectors already may hand an update,
// and a further product it may ask of the update's pass over S and Y.
struct UpdateExtras {
    // s.y and y.y of the new pair (with split sums formed in the pass that
    // formed s and y, their blocks summed in order as every split sum is),
    // which saves their passes.
    bool curvatureKnown = false;
    Scalar sy = 0;
    Scalar yy = 0;
    // The working set is known to leave every variable free, which saves the
    // pass that checks it.
    bool allFree = false;
    // With dProducts (room for 2m numbers): S^T d and Y^T d of the updated
    // store (slot order) into dProducts[0, k) and [k, 2k), formed in the same
    // pass (the next Cauchy point's products with its direction, see
    // cauchyPoint).
    const Vector* d = nullptr;
    Scalar* dProducts = nullptr;
    // With zgProducts (room for 2m numbers) and the update's g: S^T diag(ws) g
    // and Y^T diag(ws) g of the updated store (slot order, ws the working set
    // handed in) into zgProducts[0, k) and [k, 2k), formed in the same pass
    // where d would be and only while ws fixes some variable (while it frees
    // every one, the products with g itself are formed). formK brings them
    // to the next working set; the subspace step then forms the products of
    // its reduced gradient from them instead of in a pass of its own.
    Scalar* zgProducts = nullptr;
};

class CorrectionStore {
public:
    // Whether the store keeps a scratch of its own (OWN), or every call that
    // updates it passes one in (CALLER).
    enum class Scratch { OWN, CALLER };
    // Throws std::invalid_argument when m < 1.
    CorrectionStore(Index n, Index m, Scratch scratch = Scratch::OWN);
    // Its scratch names the store by its address.
    CorrectionStore(const CorrectionStore&) = delete;
    CorrectionStore& operator=(const CorrectionStore&) = delete;

    // Adds the pair (s, y), or skips it with a message when its curvature
    // s.y is not clearly positive: s.y <= eps y.y, or with scaled
    // s.y <= eps max(-g.s, 0) (gs = g.s, g the gradient before the step);
    // then rebuilds M. True when added. With split sums the products with S
    // and Y are formed block by block on the workers of `sharing`. With g and
    // gProducts (room for 2m numbers), an accepted pair whose working set
    // leaves every variable free also writes S^T g and Y^T g of the updated
    // store (slot order) to gProducts[0, k) and [k, 2k), in the same pass over
    // S and Y as the pair's own products (what the compact step needs next
    // when every variable stays free, see subsm); gProductsFormed() says
    // whether it did.
    // scratch: the caller's (for this n and m), or nullptr for the store's
    // own; std::logic_error when there is neither. extras: see UpdateExtras;
    // dProductsFormed() says whether the products with d were formed.
    bool updateB(const Vector& s, const Vector& y, const Vector& workingSet, OutputSink& output,
                 bool scaled = false, Scalar gs = 0, const RowSharing& sharing = RowSharing(),
                 const Vector* g = nullptr, Scalar* gProducts = nullptr, StoreScratch* scratch = nullptr,
                 const UpdateExtras& extras = UpdateExtras());
    // Room for one block's partial sums in any pass over S and Y, m pairs
    // (at most 11 columns of m), rounded up to whole 64-byte lines so that every
    // block's sums start aligned as the views of them require.
    static Index partialsPerBlock(Index m) { return (11 * m + 7) / 8 * 8; }
    // Whether the last updateB wrote S^T g and Y^T g.
    bool gProductsFormed() const { return _gProductsFormed; }
    // Whether the last updateB wrote S^T d and Y^T d.
    bool dProductsFormed() const { return _dProductsFormed; }
    // Whether the last updateB wrote S^T diag(ws) g and Y^T diag(ws) g.
    bool zgProductsFormed() const { return _zgProductsFormed; }
    // Empties the store: B = I.
    void refresh();
    // Chooses how products with M are formed and rebuilds for the pairs
    // held; under an unchanged algebra only forms the compact factor in
    // scratch again when scratch holds another store's (or none), which
    // costs what an update's factorization does and gives the same numbers
    // (scratch as for updateB).
    void setAlgebra(MiddleAlgebra algebra, StoreScratch* scratch = nullptr);
    MiddleAlgebra algebra() const { return _algebra; }
    // out = M v for a 2k-vector v in slot order (out must not overlap v).
    // The scratch of the last updateB or setAlgebra must still hold this
    // store's factor or M (std::logic_error otherwise).
    void applyM(const ConstVectorView& v, VectorView out) const;
    // True when products use the compact factor (false with the explicit
    // inverse, chosen or fallen back to).
    bool compactFactorInUse() const { return _compactReady; }

    Index n() const { return _n; }
    Index capacity() const { return _m; }
    Index size() const { return _k; }
    Index index() const { return _index; }
    Scalar theta() const { return _theta; }
    SlotOrder slotOrder() const { return SlotOrder{_k, _m, _index}; }

    ConstMatrixView S() const { return _S.matrix(_n, _k); }
    ConstMatrixView Y() const { return _Y.matrix(_n, _k); }
    ConstMatrixView SY() const { return _SY.matrix(_k, _k); }
    ConstMatrixView SS() const { return _SS.matrix(_k, _k); }
    // M itself: formed only while compactFactorInUse() is false, and held by
    // the scratch of the last updateB or setAlgebra until another store
    // forms its own there.
    ConstMatrixView M() const
    {
        return ConstMatrixView(_factorIn ? _factorIn->_M.data() : nullptr, 2 * _k, 2 * _k);
    }
    // Working-set products: exact for the working set of the last updateB
    // until formK brings them to the current one.
    MatrixView SYws() { return _SYws.matrix(_k, _k); }
    MatrixView SSws() { return _SSws.matrix(_k, _k); }
    MatrixView YYws() { return _YYws.matrix(_k, _k); }
    ConstMatrixView SYws() const { return _SYws.matrix(_k, _k); }
    ConstMatrixView SSws() const { return _SSws.matrix(_k, _k); }
    ConstMatrixView YYws() const { return _YYws.matrix(_k, _k); }

private:
    friend struct StoreTestAccess; // tests force theta to build models a solve never makes
    void grow();
    StoreScratch& scratchFor(StoreScratch* given);
    void rebuildM(StoreScratch& scratch);
    bool factorCompact(StoreScratch& scratch);

    Index _n;
    Index _m;
    Index _k = 0;
    Index _index = 0;
    Scalar _theta = 1.0;
    MiddleAlgebra _algebra = MiddleAlgebra::EXPLICIT_INVERSE;
    bool _compactReady = false;
    bool _gProductsFormed = false;
    bool _dProductsFormed = false;
    bool _zgProductsFormed = false;
    // One block for the buffers below.
    StorageArena _arena;
    Storage _S, _Y;                              // n x m
    Storage _SY, _SS, _SYws, _SSws, _YYws;       // m x m, contiguous k x k
    std::unique_ptr<StoreScratch> _ownScratch;   // with Scratch::OWN
    // Where the compact factor or M of these pairs was formed last: it is
    // still there while that scratch names this store as its factor's.
    const StoreScratch* _factorIn = nullptr;
};

// out = W^T v = (S^T v, Y^T v) for the pairs in S and Y (n x k each). Where
// the sharing splits sums, each block of rows adds its own partial products
// and the blocks are summed in order, as every split sum is.
void productsWithPairs(const ConstMatrixView& S, const ConstMatrixView& Y, const Vector& v,
                       const RowSharing& sharing, VectorView out);

} // namespace dezovuvavu::detail
