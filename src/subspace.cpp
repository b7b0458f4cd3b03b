#include <dezovuvavu/detail/subspace.hpp>

#include <algorithm>
#include <limits>

namespace dezovuvavu::detail {

SubspaceWorkspace::SubspaceWorkspace(Index n, Index m)
    : tmp3(n),
      r(n),
      tmp8(n),
      d(n),
      alphaLB(n),
      alphaUB(n),
      tmp2(2 * m),
      Ytr(m),
      Str(m),
      wv(2 * m),
      wvl(2 * m),
      Ewvl(2 * m),
      age(m)
{
}

void subsm(const CorrectionStore& store, const MiddleMatrix& middle, const Vector& x, const Vector& g,
           const BoxBounds& bounds, const Vector& xCP, const ConstVectorView& c, const Vector& workingSet,
           bool verbose, OutputSink& output, SubspaceWorkspace& work, Vector& xSubspace, const RowSharing& sharing)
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
    Vector& tmp3 = work.tmp3;
    Vector& tmp8 = work.tmp8;
    Vector& d = work.d;
    VectorView wvl = work.wvl.vector(2 * k);
    if (twoLoop) {
        // Every variable free: the model's minimiser is x - H g, H = B^-1 the
        // inverse L-BFGS matrix of the same pairs with H0 = I / theta, by the
        // two-loop recursion (O(n k), no k x k factorization); d, the step from
        // the Cauchy point to it, is formed row by row in the pass below. Each
        // dot product of the recursion needs the vector the previous one
        // updated, so the recursion runs on the calling thread.
        const SlotOrder order = store.slotOrder();
        const ConstMatrixView SY = store.SY();
        VectorView alpha = work.Ytr.vector(k);
        Vector& q = tmp3;
        q = g;
        for (Index a = k - 1; a >= 0; --a) {
            const Index j = order.slot(a);
            alpha[a] = S.col(j).dot(q) / SY(j, j);
            q.noalias() -= alpha[a] * Y.col(j);
        }
        q /= theta;
        for (Index a = 0; a < k; ++a) {
            const Index j = order.slot(a);
            const Scalar beta = Y.col(j).dot(q) / SY(j, j);
            q.noalias() += (alpha[a] - beta) * S.col(j);
        }
    } else {
        // r = -Z^T (g + B (xCP - x)), the negated reduced gradient at the Cauchy
        // point, with B (xCP - x) = theta (xCP - x) - W M W^T (xCP - x) and W^T (xCP - x) = c.
        VectorView tmp2 = work.tmp2.vector(2 * k);
        if (store.compactFactorInUse() && c.isZero(0))
            tmp2.setZero();
        else
            store.applyM(c, tmp2);
        Vector& r = work.r;
        // Without finite bounds c = 0 after the first iteration: W M c is zero then
        // and costs no pass over S and Y.
        const bool withWMc = !tmp2.isZero(0);
        const SlotOrder order = store.slotOrder();
        VectorView wv = work.wv.vector(2 * k);
        VectorView Ytr = work.Ytr.vector(k), Str = work.Str.vector(k);
        // Rows [b, b + len) of W M c and r; with split sums also their share of
        // Y^T r and S^T r, added into part.
        const auto firstPass = [&](Index b, Index len, MatrixView* part) {
            auto tmp3Rows = tmp3.segment(b, len);
            tmp3Rows.setZero();
            if (withWMc) {
                tmp3Rows.noalias() += S.middleRows(b, len) * tmp2.head(k);
                tmp3Rows.noalias() += Y.middleRows(b, len) * tmp2.tail(k);
            }
            auto rRows = r.segment(b, len);
            rRows = ((tmp3Rows - g.segment(b, len)) - theta * (xCP.segment(b, len) - x.segment(b, len)))
                        .cwiseProduct(workingSet.segment(b, len));
            if (part) {
                part->col(0).noalias() += Y.middleRows(b, len).transpose() * rRows;
                part->col(1).noalias() += S.middleRows(b, len).transpose() * rRows;
            }
        };
        if (split && k > 0) {
            sharing.forBlocks(n, [&](Index b, Index len, Index block) {
                MatrixView part = sharing.partial(block, k, 2);
                part.setZero();
                firstPass(b, len, &part);
            });
            const MatrixView total = sharing.total(n, k, 2);
            Ytr = total.col(0);
            Str = theta * total.col(1);
        } else {
            sharing.forRows(n, [&](RowRange rows, int) { firstPass(rows.begin, rows.size(), nullptr); });
            Ytr.noalias() = Y.transpose() * r;
            Str.noalias() = theta * (S.transpose() * r);
        }
        order.toAgeOrder(Ytr, wv.head(k));
        order.toAgeOrder(Str, wv.tail(k));

        // The reduced inverse by the Sherman–Morrison–Woodbury formula:
        // d = r / theta + Z Z^T W' K^-1 W'^T r / theta^2 with W' = [Y, theta S] and
        // K^-1 = L^-T E L^-1. K lives in age order, S and Y in slot order.
        if (middle.blocks()) {
            middle.applyInverse(wv.data(), wvl.data());
        } else {
            wvl = wv;
            const ConstMatrixView L = middle.L();
            L.triangularView<Eigen::Lower>().solveInPlace(wvl);
            VectorView Ewvl = work.Ewvl.vector(2 * k);
            Ewvl.noalias() = middle.E() * wvl;
            wvl = Ewvl;
            L.transpose().triangularView<Eigen::Upper>().solveInPlace(wvl);
        }
        wvl.tail(k) *= theta;
        VectorView age = work.age.vector(k);
        order.toSlotOrder(wvl.head(k), age);
        order.toSlotOrder(wvl.tail(k), age);
    }

    // Rows [b, b + len) of the step d and of the projected point; with split
    // sums also their share of the slope (xSubspace - x).g.
    const Vector& r = work.r;
    const auto secondPass = [&](Index b, Index len, Scalar* slope) {
        auto dRows = d.segment(b, len);
        if (twoLoop) {
            dRows = (x.segment(b, len) - tmp3.segment(b, len)) - xCP.segment(b, len);
        } else {
            auto tmp8Rows = tmp8.segment(b, len);
            tmp8Rows.noalias() = Y.middleRows(b, len) * wvl.head(k);
            tmp8Rows.noalias() += S.middleRows(b, len) * wvl.tail(k);
            dRows = (r.segment(b, len) / theta + tmp8Rows / (theta * theta)).cwiseProduct(workingSet.segment(b, len));
        }

        // Projection written out so that a NaN step survives it and reaches the
        // driver's non-finite test instead of being clamped onto a bound.
        auto xRows = xSubspace.segment(b, len);
        xRows = xCP.segment(b, len) + dRows;
        for (Index i = b; i < b + len; ++i) xSubspace[i] = std::min(std::max(xSubspace[i], lb[i]), ub[i]);
        if (slope) *slope = (xRows - x.segment(b, len)).dot(g.segment(b, len));
    };
    Scalar dummy;
    if (split) {
        sharing.forBlocks(n, [&](Index b, Index len, Index block) {
            secondPass(b, len, sharing.partial(block, 1, 1).data());
        });
        dummy = sharing.total(n, 1, 1)(0, 0);
    } else {
        sharing.forRows(n, [&](RowRange rows, int) { secondPass(rows.begin, rows.size(), nullptr); });
        dummy = (xSubspace - x).dot(g);
    }
    if (dummy < 0) return;
    if (d.norm() < machinePrecision) return;

    // The projection spoiled descent: step from the Cauchy point along d only
    // as far as the first bound met.
    if (verbose)
        output.write(Channel::standardOutput, "\npositive directional derivative, using backtracking line search\n",
                     false);
    Vector& alphaLB = work.alphaLB;
    Vector& alphaUB = work.alphaUB;
    for (Index i = 0; i < n; ++i) {
        alphaLB[i] = d[i] >= 0 ? infinity : (lb[i] - xCP[i]) / d[i];
        alphaUB[i] = d[i] <= 0 ? infinity : (ub[i] - xCP[i]) / d[i];
    }
    Index indexLB = 0;
    Index indexUB = 0;
    const Scalar minAlphaLB = n > 0 ? alphaLB.minCoeff(&indexLB) : infinity;
    const Scalar minAlphaUB = n > 0 ? alphaUB.minCoeff(&indexUB) : infinity;
    const Scalar alpha = minAlphaUB < minAlphaLB ? minAlphaUB : minAlphaLB;
    if (alpha < 1) {
        xSubspace = xCP + alpha * d;
        if (minAlphaUB == alpha)
            xSubspace[indexUB] = ub[indexUB];
        else
            xSubspace[indexLB] = lb[indexLB];
    } else {
        xSubspace = xCP + d;
    }
}

} // namespace dezovuvavu::detail
