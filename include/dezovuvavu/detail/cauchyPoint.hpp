#pragma once

// Generalized Cauchy point: the first local minimiser of the quadratic model
//
//     q(x') = g^T (x' - x) + 1/2 (x' - x)^T B (x' - x)
//
// along the projected steepest-descent path P(x - t g), t >= 0. The path bends
// where a variable reaches its bound; the breakpoints are visited in increasing
// order through a binary heap, so only those actually passed get ordered.

#include <dezovuvavu/detail/boxBounds.hpp>
#include <dezovuvavu/detail/correctionStore.hpp>
#include <dezovuvavu/detail/workerPool.hpp>

#include <utility>
#include <vector>

namespace dezovuvavu::detail {

// Scratch of cauchyPoint for n variables and up to m pairs.
struct CauchyWorkspace {
    CauchyWorkspace(Index n, Index m);

    using Pair = std::pair<Scalar, Index>; // (breakpoint t, variable)
    Vector target;                         // the bound each variable moves toward
    Vector d;                              // the path direction, -g on the free variables
    std::vector<Pair> breakpoints;         // a min-heap of those not yet passed
    // 2k-vectors: p = W^T d, the row of W of the variable that reaches its
    // bound, and M times c, p and that row, in one block.
    StorageArena arena;
    Storage p, wRow, Mc, Mp, Mw;
};

// Writes the Cauchy point xCP, c = W^T (xCP - x) (2k entries, W = [S Y]) and
// the working set (1.0 for the variables free at xCP, 0.0 for those at a bound).
// x must lie in the box and g be the gradient there. With split sums the
// products W^T d are formed block by block on the workers of `sharing`.
void cauchyPoint(const CorrectionStore& store, const Vector& x, const Vector& g, const BoxBounds& bounds,
                 CauchyWorkspace& work, Vector& xCP, VectorView c, Vector& workingSet,
                 const RowSharing& sharing = RowSharing());

} // namespace dezovuvavu::detail
