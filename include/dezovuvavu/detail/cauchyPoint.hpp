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

#include <limits>
#include <utility>
#include <vector>

namespace dezovuvavu::detail {

// Scratch of cauchyPoint for n variables and up to m pairs.
struct CauchyWorkspace {
    CauchyWorkspace(Index n, Index m);

    using Pair = std::pair<Scalar, Index>; // (breakpoint t, variable)
    Vector d;                              // the path direction, -g on the free variables
    std::vector<Pair> breakpoints;         // a min-heap of those not yet passed (or one per worker)
    // Per worker, for the walk in the order of (t, variable): its breakpoints
    // at 0, its heap's size, its breakpoints at infinity, its heap's size
    // before the walk and its earliest breakpoint. More workers than this
    // take the walk of one heap.
    static constexpr int maxWorkers = 1024;
    std::vector<Index> zeroCounts, heapSizes, infiniteCounts, keptCounts;
    std::vector<Pair> tops;
    // 2k-vectors: p = W^T d, the row of W of the variable that reaches its
    // bound, and M times c, p and that row, in one block.
    StorageArena arena;
    Storage p, wRow, Mc, Mp, Mw;
    // The length t of the path to the Cauchy point: every variable free
    // there sits at x - t g.
    Scalar pathLength = 0;
};

// The breakpoint of one variable: the step t along -g at which x - t g
// reaches the bound it moves toward (infinity when it does not move or has
// no bound that way, 0 when it sits on that bound).
inline Scalar breakpoint(Scalar x, Scalar g, Scalar lb, Scalar ub)
{
    if (g < 0) return (x - ub) / g;
    if (g > 0) return (x - lb) / g;
    return std::numeric_limits<Scalar>::infinity();
}

// The direction of the projected path at x: -g, except 0 for the variables
// already on the bound they move toward.
inline Scalar cauchyDirection(Scalar x, Scalar g, Scalar lb, Scalar ub)
{
    return breakpoint(x, g, lb, ub) == 0 ? 0 : -g;
}

// The start of the projected path on one block of rows, as a pass over x and
// g finds it: d.d over the block's rows, and how many of their breakpoints
// lie at 0, at infinity and strictly between, with the earliest of those
// between (infinity and row n when there is none), and whether the block's
// working set differs from a previous one.
struct CauchyBlockStart {
    Scalar dd = 0;
    Index atZero = 0, atInfinity = 0, between = 0;
    Scalar earliestT = std::numeric_limits<Scalar>::infinity();
    Index earliestRow = 0;
    bool changed = false;
};

// Rows [begin, end) of the path's start at x: d (cauchyDirection) and the
// working set (1.0 where d is -g, 0.0 where the variable sits on the bound it
// moves toward) written, the block's numbers returned (earliestRow n when
// none lies between). The numbers cauchyPoint's own pass finds. changed:
// whether the working set written differs from previous on these rows.
CauchyBlockStart startBlock(const Vector& x, const Vector& g, const BoxBounds& bounds, Index begin, Index end,
                            Vector& d, Vector& workingSet, const Vector& previous);

// The path's start found by a caller's pass over x and g, startBlock on every
// block of rowBlock rows: d, the working set already written, and the
// blocks' numbers. Under the compact algebra with split sums it saves
// cauchyPoint its own pass over x, g and the bounds; the breakpoints are then
// collected only if the walk passes one. The walk sets to 0 the entries of d
// it passes and marks their blocks changed, so that the blocks' flags tell
// formK where the final working set may differ from the previous one.
struct CauchyStart {
    Vector* d = nullptr;
    CauchyBlockStart* blocks = nullptr;
};

// Writes the Cauchy point xCP, c = W^T (xCP - x) (2k entries, W = [S Y]) and
// the working set (1.0 for the variables free at xCP, 0.0 for those at a bound).
// x must lie in the box and g be the gradient there. With split sums the
// products W^T d are formed block by block on the workers of `sharing`.
// dProducts, when given, holds W^T d (slot order, 2k entries) for d the
// direction of cauchyDirection, formed by the caller (the store update forms
// it in its pass over S and Y), which saves that pass here. Returns the
// number of variables at a bound at xCP (0: the working set is all ones).
// With formPoint false, xCP is left unwritten, which saves a pass over n:
// row by row the point is then cauchyPointRows (t = work.pathLength). start:
// see CauchyStart (workingSet then holds the start's working set).
Index cauchyPoint(const CorrectionStore& store, const Vector& x, const Vector& g, const BoxBounds& bounds,
                 CauchyWorkspace& work, Vector& xCP, VectorView c, Vector& workingSet,
                 const RowSharing& sharing = RowSharing(), const Scalar* dProducts = nullptr,
                 bool formPoint = true, const CauchyStart* start = nullptr);

// Rows [begin, begin + out.size()) of the Cauchy point at path length t, from
// the working set cauchyPoint wrote: a free variable has moved to x - t g; a
// fixed one sits on the bound its gradient points away from (one passed on
// the path, or one that sat there from the start, x itself then). The values
// of the formed point, x - t g being x + t d bit for bit (d = -g there, the
// negation exact).
template <typename Out>
void cauchyPointRows(const Vector& x, const Vector& g, const BoxBounds& bounds, const Vector& workingSet, Scalar t,
                     Index begin, Out&& out)
{
    const Index len = out.size();
    out = x.segment(begin, len) + t * (-g.segment(begin, len));
    for (Index i = 0; i < len; ++i)
        if (workingSet[begin + i] != 1.0) out[i] = g[begin + i] < 0 ? bounds.ub[begin + i] : bounds.lb[begin + i];
}

} // namespace dezovuvavu::detail
