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

    Vector tmp3, r, tmp8, d, alphaLB, alphaUB; // n-vectors
    Storage tmp2, Ytr, Str, wv, wvl, Ewvl, age; // 2k-vectors
};

// Writes the subspace minimiser xSubspace (inside the box). The fallback
// message is written only when verbose. The two passes over S and Y run on the
// workers of `sharing`; with split sums each does, block by block of rows,
// all the work that needs those rows.
void subsm(const CorrectionStore& store, const MiddleMatrix& middle, const Vector& x, const Vector& g,
           const BoxBounds& bounds, const Vector& xCP, const ConstVectorView& c, const Vector& workingSet,
           bool verbose, OutputSink& output, SubspaceWorkspace& work, Vector& xSubspace,
           const RowSharing& sharing = RowSharing());

} // namespace dezovuvavu::detail
