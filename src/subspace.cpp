#include <dezovuvavu/detail/subspace.hpp>
#include <dezovuvavu/detail/cauchyPoint.hpp>

#include <algorithm>
#include <limits>

namespace dezovuvavu::detail {

SubspaceWorkspace::SubspaceWorkspace(Index n, Index m)
    : WMc(n),
      r(n),
      d(n),
      alphaLB(n),
      alphaUB(n),
      arena(StorageArena::sizeFor({2 * m, m, m, 2 * m, 2 * m, 2 * m, m, 2 * m})),
      Mc(arena, 2 * m),
      Ytr(arena, m),
      Str(arena, m),
      Wr(arena, 2 * m),
      KWr(arena, 2 * m),
      ELWr(arena, 2 * m),
      reorderScratch(arena, m),
      merged(arena, 2 * m)
{
}

Scalar subsm(const CorrectionStore& store, const MiddleMatrix& middle, const Vector& x, const Vector& g,
             const BoxBounds& bounds, const Vector& xCP, const ConstVectorView& c, const Vector& workingSet,
             bool verbose, OutputSink& output, SubspaceWorkspace& work, Vector& xSubspace, const RowSharing& sharing,
             const Scalar* gProducts, Vector* deltaX, const FreeGradientProducts& free, StepLimit* limit,
             UnitTrial* trial)
{
    constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
    constexpr Scalar machinePrecision = std::numeric_limits<Scalar>::epsilon();
    const Index n = x.size();
    const Index k = store.size();
    const Scalar theta = store.theta();
    const ConstMatrixView S = store.S(), Y = store.Y();
    const Vector& lb = bounds.lb;
    const Vector& ub = bounds.ub;

    const bool split = sharing.splitting();
    const bool twoLoop = middle.allFree();
    // The Cauchy point left unformed is formed row by row where it is read:
    // x - t g while every variable is free (the working set then unread).
    const bool unformed = free.pointUnformed;
    const Scalar pathLength = free.pathLength;
    const auto formCauchyRows = [&](Index b, auto&& out) {
        if (twoLoop)
            out = x.segment(b, out.size()) + pathLength * (-g.segment(b, out.size()));
        else
            cauchyPointRows(x, g, bounds, workingSet, pathLength, b, out);
    };
    // Rows [b, b + len) of the Cauchy point: those of xCP, or, unformed, in
    // room (rowBlock entries).
    const auto cauchyRows = [&](Index b, Index len, Scalar* room) {
        if (!unformed) return Eigen::Map<const Vector>(xCP.data() + b, len);
        formCauchyRows(b, Eigen::Map<Vector>(room, len));
        return Eigen::Map<const Vector>(room, len);
    };
    Vector& WMc = work.WMc;
    Vector& d = work.d;
    VectorView KWr = work.KWr.vector(2 * k);
    VectorView Mc = work.Mc.vector(2 * k);
    // W^T r from the working-set products, r formed row by row in the step's pass.
    const bool fused = !twoLoop && split && free.zg && k > 0;
    bool withWMc = false;
    if (twoLoop) {
        // Every variable free: the model's minimiser is x - H g, H = B^-1 the
        // inverse L-BFGS matrix of the same pairs with H0 = gamma I, gamma =
        // 1 / theta. The two-loop recursion forms H g in 2k dependent passes
        // over n; its compact form needs two: with R the upper triangle (with
        // diagonal) of S^T Y and D its diagonal, in age order, a = S^T g and
        // b = Y^T g,
        //
        //     H g = gamma g + S p - gamma Y u,   R u = a,   R^T p = D u + gamma (Y^T Y u - b),
        //
        // one pass for a and b (none when the caller formed them with the
        // pair's own products) and one for the combination, fused with the
        // step below. Y^T Y is the store's working-set product: every
        // variable is free.
        VectorView Wg = work.Wr.vector(2 * k);
        if (gProducts) {
            Wg = ConstVectorView(gProducts, 2 * k);
        } else {
            productsWithPairs(S, Y, g, sharing, Wg);
        }
        const SlotOrder order = store.slotOrder();
        const ConstMatrixView SY = store.SY(), YY = store.YYws();
        const Scalar gamma = 1 / theta;
        // u and p in age order, then as the coefficients of S and Y in slot order.
        VectorView u = work.Ytr.vector(k), p = work.Str.vector(k);
        for (Index i = k - 1; i >= 0; --i) {
            const Index si = order.slot(i);
            Scalar sum = Wg[si];
            for (Index j = i + 1; j < k; ++j) sum -= SY(si, order.slot(j)) * u[j];
            u[i] = sum / SY(si, si);
        }
        for (Index i = 0; i < k; ++i) {
            const Index si = order.slot(i);
            Scalar yyu = 0;
            for (Index j = 0; j < k; ++j) yyu += YY(si, order.slot(j)) * u[j];
            Scalar sum = SY(si, si) * u[i] + gamma * (yyu - Wg[k + si]);
            for (Index j = 0; j < i; ++j) sum -= SY(order.slot(j), si) * p[j];
            p[i] = sum / SY(si, si);
        }
        for (Index i = 0; i < k; ++i) {
            KWr[order.slot(i)] = p[i];
            KWr[k + order.slot(i)] = -gamma * u[i];
        }
    } else {
        // r = -Z^T (g + B (xCP - x)), the negated reduced gradient at the Cauchy
        // point, with B (xCP - x) = theta (xCP - x) - W M W^T (xCP - x) and W^T (xCP - x) = c.
        if (store.compactFactorInUse() && c.isZero(0))
            Mc.setZero();
        else
            store.applyM(c, Mc);
        Vector& r = work.r;
        // Without finite bounds c = 0 after the first iteration: W M c is zero then
        // and costs no pass over S and Y.
        withWMc = !Mc.isZero(0);
        const SlotOrder order = store.slotOrder();
        VectorView Wr = work.Wr.vector(2 * k);
        VectorView Ytr = work.Ytr.vector(k), Str = work.Str.vector(k);
        // Rows [b, b + len) of W M c and r; with split sums also their share of
        // Y^T r and S^T r, added into part.
        const auto firstPass = [&](Index b, Index len, MatrixView* part) {
            alignas(64) Scalar room[rowBlock];
            const auto xCPRows = cauchyRows(b, len, room);
            auto WMcRows = WMc.segment(b, len);
            WMcRows.setZero();
            if (withWMc) {
                WMcRows.noalias() += S.middleRows(b, len) * Mc.head(k);
                WMcRows.noalias() += Y.middleRows(b, len) * Mc.tail(k);
            }
            auto rRows = r.segment(b, len);
            rRows = ((WMcRows - g.segment(b, len)) - theta * (xCPRows - x.segment(b, len)))
                        .cwiseProduct(workingSet.segment(b, len));
            if (part) {
                part->col(0).noalias() += Y.middleRows(b, len).transpose() * rRows;
                part->col(1).noalias() += S.middleRows(b, len).transpose() * rRows;
            }
        };
        if (fused) {
            const Scalar factor = 1 - theta * free.pathLength;
            const ConstVectorView zg(free.zg, 2 * k);
            const ConstMatrixView SSws = store.SSws(), SYws = store.SYws(), YYws = store.YYws();
            Ytr.noalias() = SYws.transpose() * Mc.head(k);
            Ytr.noalias() += YYws * Mc.tail(k);
            Ytr -= factor * zg.tail(k);
            Str.noalias() = SSws * Mc.head(k);
            Str.noalias() += SYws * Mc.tail(k);
            Str = theta * (Str - factor * zg.head(k));
        } else if (split && k > 0) {
            sharing.forBlocks(n, [&](Index b, Index len, Index block) {
                MatrixView part = sharing.partial(block, k, 2);
                part.setZero();
                firstPass(b, len, &part);
            });
            const MatrixView total = sharing.total(n, k, 2);
            Ytr = total.col(0);
            Str = theta * total.col(1);
        } else {
            sharing.forRowPieces(n, [&](Index b, Index len) { firstPass(b, len, nullptr); });
            Ytr.noalias() = Y.transpose() * r;
            Str.noalias() = theta * (S.transpose() * r);
        }
        order.toAgeOrder(Ytr, Wr.head(k));
        order.toAgeOrder(Str, Wr.tail(k));

        // The reduced inverse by the Sherman–Morrison–Woodbury formula:
        // d = r / theta + Z Z^T W' K^-1 W'^T r / theta^2 with W' = [Y, theta S] and
        // K^-1 = L^-T E L^-1. K lives in age order, S and Y in slot order.
        if (middle.blocks()) {
            middle.applyInverse(Wr.data(), KWr.data());
        } else {
            KWr = Wr;
            const ConstMatrixView L = middle.L();
            L.triangularView<Eigen::Lower>().solveInPlace(KWr);
            VectorView ELWr = work.ELWr.vector(2 * k);
            ELWr.noalias() = middle.E() * KWr;
            KWr = ELWr;
            L.transpose().triangularView<Eigen::Upper>().solveInPlace(KWr);
        }
        // The coefficients of Y and S in W' K^-1 W'^T r, in slot order.
        KWr.tail(k) *= theta;
        VectorView scratch = work.reorderScratch.vector(k);
        order.toSlotOrder(KWr.head(k), scratch);
        order.toSlotOrder(KWr.tail(k), scratch);
        if (fused) {
            // r is formed nowhere then: with r = Z Z^T (W M c - g - theta
            // (xCP - x)), the step Z Z^T (r / theta + W' K^-1 W'^T r / theta^2)
            // is Z Z^T (S a + Y b - g / theta - (xCP - x)), whose coefficients
            // a and b merge those of W M c and of the Woodbury term: one
            // product with each of S and Y per row instead of two.
            VectorView merged = work.merged.vector(2 * k);
            const Scalar theta2 = theta * theta;
            merged.head(k) = KWr.tail(k) / theta2;
            merged.tail(k) = KWr.head(k) / theta2;
            if (withWMc) merged += Mc / theta;
        }
    }

    // What only the pass itself reads (H g or W' K^-1 W'^T r) lives in a
    // piece of scratch that stays in cache instead of an n-vector that goes
    // back to memory; so do d and the projected point when, with the step
    // asked for, nothing after the pass reads them: without finite bounds
    // the fallback below can only repeat the point (and needs d just for its
    // message). With finite bounds under split sums, the fallback, which a
    // descending step does not need, makes the pass again to keep them.
    const bool repeatForFallback = deltaX && bounds.constrained && split && !verbose;
    const bool withTrial = trial && deltaX && split;
    if (trial) trial->formed = false;
    bool keepPoint = !deltaX || (bounds.constrained && !repeatForFallback) || verbose;
    // Rows [b, b + len) of the step d and of the projected point, and of
    // deltaX when asked for; with split sums also their share of the slope
    // (xSubspace - x).g.
    const auto secondPass = [&](Index b, Index len, Scalar* slope) {
        alignas(64) Scalar scratch[4 * rowBlock];
        using Piece = Eigen::Map<Vector, Eigen::Aligned16>;
        Piece product(scratch, len);
        Piece dRows(keepPoint ? d.data() + b : scratch + rowBlock, len);
        Piece xRows(keepPoint ? xSubspace.data() + b : scratch + 2 * rowBlock, len);
        const auto xCPRows = cauchyRows(b, len, scratch + 3 * rowBlock);
        if (fused) {
            const VectorView merged = work.merged.vector(2 * k);
            product.noalias() = S.middleRows(b, len) * merged.head(k);
            product.noalias() += Y.middleRows(b, len) * merged.tail(k);
            dRows = ((product - g.segment(b, len) / theta) - (xCPRows - x.segment(b, len)))
                        .cwiseProduct(workingSet.segment(b, len));
        } else if (twoLoop) {
            product.noalias() = S.middleRows(b, len) * KWr.head(k);
            product.noalias() += Y.middleRows(b, len) * KWr.tail(k);
            product += g.segment(b, len) / theta;
            dRows = (x.segment(b, len) - product) - xCPRows;
        } else {
            const auto rRows = work.r.segment(b, len);
            product.noalias() = Y.middleRows(b, len) * KWr.head(k);
            product.noalias() += S.middleRows(b, len) * KWr.tail(k);
            dRows = (rRows / theta + product / (theta * theta)).cwiseProduct(workingSet.segment(b, len));
        }

        // Projection written out so that a NaN step survives it and reaches the
        // driver's non-finite test instead of being clamped onto a bound.
        xRows = xCPRows + dRows;
        // Without finite bounds the projection is the identity (NaN included).
        if (bounds.constrained)
            for (Index i = 0; i < len; ++i) xRows[i] = std::min(std::max(xRows[i], lb[b + i]), ub[b + i]);
        if (deltaX) {
            auto deltaXRows = deltaX->segment(b, len);
            deltaXRows = xRows - x.segment(b, len);
            if (slope) *slope = deltaXRows.dot(g.segment(b, len));
            if (withTrial) {
                const Scalar unit = 1;
                if (bounds.constrained)
                    bounds.projectedStep(x, unit, *deltaX, *trial->x, b, b + len);
                else
                    trial->x->segment(b, len) = x.segment(b, len) + unit * deltaXRows;
                trial->g->segment(b, len) = g.segment(b, len);
            }
        } else if (slope) {
            *slope = (xRows - x.segment(b, len)).dot(g.segment(b, len));
        }
    };
    // The slope (xSubspace - x).g of the projected step: below zero it descends.
    Scalar slope;
    if (limit) limit->formed = false;
    if (split) {
        // With finite bounds each block also finds how far its rows let the
        // step go, while they are in cache.
        const bool withLimit = limit && deltaX && bounds.constrained;
        sharing.forBlocks(n, [&](Index b, Index len, Index block) {
            MatrixView part = sharing.partial(block, 2, 1);
            secondPass(b, len, part.data());
            if (withLimit) part(1, 0) = bounds.stepLimit(x, *deltaX, infinity, b, b + len);
        });
        if (withLimit) {
            limit->value = infinity;
            for (Index block = 0; block < blockCount(n); ++block)
                limit->value = std::min(limit->value, sharing.partial(block, 2, 1)(1, 0));
        }
        slope = sharing.total(n, 1, 1)(0, 0);
        if (withLimit) limit->formed = slope < 0;
    } else {
        sharing.forRowPieces(n, [&](Index b, Index len) { secondPass(b, len, nullptr); });
        slope = deltaX ? deltaX->dot(g) : (xSubspace - x).dot(g);
    }
    if (withTrial) trial->formed = true;
    if (slope < 0 || (!keepPoint && !repeatForFallback)) return slope;
    if (repeatForFallback) {
        keepPoint = true;
        sharing.forBlocks(n, [&](Index b, Index len, Index block) {
            secondPass(b, len, sharing.partial(block, 1, 1).data());
        });
    }
    if (d.norm() < machinePrecision) return slope;
    if (trial) trial->formed = false;

    // The projection spoiled descent: step from the Cauchy point along d only
    // as far as the first bound met. An unformed Cauchy point is formed here,
    // in the n-vector that no pass reads any more.
    const Vector* point = &xCP;
    if (unformed) {
        formCauchyRows(0, WMc);
        point = &WMc;
    }
    const Vector& cauchy = *point;
    if (verbose)
        output.emit(Level::note, Channel::standardOutput,
                    "\npositive directional derivative, using backtracking line search\n", false);
    Vector& alphaLB = work.alphaLB;
    Vector& alphaUB = work.alphaUB;
    for (Index i = 0; i < n; ++i) {
        alphaLB[i] = d[i] >= 0 ? infinity : (lb[i] - cauchy[i]) / d[i];
        alphaUB[i] = d[i] <= 0 ? infinity : (ub[i] - cauchy[i]) / d[i];
    }
    Index indexLB = 0;
    Index indexUB = 0;
    const Scalar minAlphaLB = n > 0 ? alphaLB.minCoeff(&indexLB) : infinity;
    const Scalar minAlphaUB = n > 0 ? alphaUB.minCoeff(&indexUB) : infinity;
    const Scalar alpha = minAlphaUB < minAlphaLB ? minAlphaUB : minAlphaLB;
    if (alpha < 1) {
        xSubspace = cauchy + alpha * d;
        if (minAlphaUB == alpha)
            xSubspace[indexUB] = ub[indexUB];
        else
            xSubspace[indexLB] = lb[indexLB];
    } else {
        xSubspace = cauchy + d;
    }
    if (!deltaX) return (xSubspace - x).dot(g);
    *deltaX = xSubspace - x;
    return deltaX->dot(g);
}

} // namespace dezovuvavu::detail
