#pragma once

// Subspace minimisation: from the Cauchy point, minimise the quadratic model
// over the free variables (fixed ones held at their Cauchy values, bounds of
// the free ones ignored), project into the box, and fall back to the longest
// feasible step along the unprojected direction when the projected point does
// not descend from x.

#include <dezovuvavu/detail/boxBounds.hpp>
#include <dezovuvavu/detail/correctionStore.hpp>
#include <dezovuvavu/detail/middleMatrix.hpp>
#include <dezovuvavu/outputSink.hpp>
#include <dezovuvavu/detail/workerPool.hpp>

namespace dezovuvavu::detail {

// Scratch of subsm for n variables and up to m pairs.
struct SubspaceWorkspace {
    SubspaceWorkspace(Index n, Index m);

    // n-vectors: W M c, the reduced gradient r, the step d and the step
    // lengths to the lower and upper bounds along d. (H g, or the Woodbury
    // term W' K^-1 W'^T r, lives only piece by piece in the step's pass.)
    Vector WMc, r, d, alphaLB, alphaUB;
    // 2k-vectors: M c, Y^T r, theta S^T r, W'^T r and K^-1 W'^T r (age order),
    // E L^-1 W'^T r, and k entries of scratch for reordering. When every
    // variable is free: W^T g in Wr, the triangular solves' u and p in Ytr and
    // Str, the coefficients of S and Y in H g in KWr. With W^T r from the
    // working-set products: the coefficients of S and Y in the step in merged.
    StorageArena arena; // one block for the Storage below, in their order
    Storage Mc, Ytr, Str, Wr, KWr, ELWr, reorderScratch, merged;
};

// What the Cauchy point leaves for the subspace step: zg = W^T Z Z^T g (slot
// order, 2k entries; Z the variables free at the Cauchy point) and the length
// t of the path to it, along which every free variable moved by -t g.
// pointUnformed: the Cauchy point was left unformed (cauchyPoint with
// formPoint false): the step's passes read its rows as cauchyPointRows of x,
// g, the bounds and the working set (x - t g while every variable is free),
// and the fallback forms it where it needs it.
struct FreeGradientProducts {
    const Scalar* zg = nullptr;
    Scalar pathLength = 0;
    bool pointUnformed = false;
};

// The largest step t along deltaX that keeps x + t deltaX in the box
// (BoxBounds::stepLimit from infinity), when the step's pass formed it.
struct StepLimit {
    bool formed = false;
    Scalar value = 0;
};

// The step search's first trial, at unit step along deltaX, asked of the
// step's pass: into x the trial point (BoxBounds::projectedStep at t = 1 with
// finite bounds, x + 1 deltaX without: the numbers the search would form), into
// g a copy of g (the search's gradient buffer holds g until the trial is
// evaluated). formed says whether the pass wrote them for the step returned
// (not when the fallback replaced the step).
struct UnitTrial {
    Vector* x = nullptr;
    Vector* g = nullptr;
    bool formed = false;
};

// Writes the subspace minimiser xSubspace (inside the box) and returns the
// slope (xSubspace - x).g. The fallback message is written only when
// verbose. The two passes over S and Y run on the workers of `sharing`; with
// split sums each does, block by block of rows, all the work that needs
// those rows, the slope included. When every variable is free (the compact
// step, middle.allFree()), gProducts may hold S^T g and Y^T g (slot order, 2k
// entries) formed by the caller, which saves the first pass.
//
// With deltaX the step xSubspace - x is written there in the same pass, and
// the slope is deltaX.g (unsplit: in the order of deltaX->dot(g)). Then
// when not verbose, xSubspace is left unwritten without finite bounds, and
// with them under split sums when the step descends: the step is all a
// caller needs of it.
//
// With split sums and free.zg, when some variable is fixed, the products
// W^T r of the reduced gradient r come from the working-set products instead
// of the first pass: on the free variables xCP - x = -t g, so
//     r = Z Z^T (W M c - g - theta (xCP - x)) = Z Z^T W M c - (1 - theta t) Z Z^T g,
//     W^T r = (W^T Z Z^T W) M c - (1 - theta t) zg,
// and the one pass left forms the rows of the step without those of r (its
// products with S and Y merged with the step's own, which rounds differently
// from the two passes).
//
// With limit, split sums, finite bounds and deltaX, the pass also forms the
// step limit of deltaX, block by block, the smallest taken in block order;
// limit->formed says whether it did (not when the fallback below replaced
// the step).
//
// With trial, split sums and deltaX, the pass also writes the search's first
// trial (see UnitTrial), which saves the search two passes over n.
Scalar subsm(const CorrectionStore& store, const MiddleMatrix& middle, const Vector& x, const Vector& g,
             const BoxBounds& bounds, const Vector& xCP, const ConstVectorView& c, const Vector& workingSet,
             bool verbose, OutputSink& output, SubspaceWorkspace& work, Vector& xSubspace,
             const RowSharing& sharing = RowSharing(), const Scalar* gProducts = nullptr, Vector* deltaX = nullptr,
             const FreeGradientProducts& free = FreeGradientProducts(), StepLimit* limit = nullptr,
             UnitTrial* trial = nullptr);

} // namespace dezovuvavu::detail
