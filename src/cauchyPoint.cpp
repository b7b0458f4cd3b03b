#include <dezovuvavu/detail/cauchyPoint.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dezovuvavu::detail {

namespace {

// With this ordering a standard max-heap keeps the smallest breakpoint on top.
bool heapComp(const CauchyWorkspace::Pair& a, const CauchyWorkspace::Pair& b) { return a.first >= b.first; }

} // namespace

CauchyWorkspace::CauchyWorkspace(Index n, Index m) : bnd(n), d(n), p(2 * m), w(2 * m), Mc(2 * m), Mp(2 * m), Mw(2 * m)
{
    breakpoints.reserve(n);
}

void cauchyPoint(const CorrectionStore& store, const Vector& x, const Vector& g, const BoxBounds& bounds,
                 CauchyWorkspace& work, Vector& xCP, VectorView c, Vector& workingSet, const RowSharing& sharing)
{
    constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
    constexpr Scalar eps = 1e-10;
    const Index n = x.size();
    const Index k = store.size();
    const Vector& lb = bounds.lb;
    const Vector& ub = bounds.ub;
    const Scalar theta = store.theta();
    const ConstMatrixView S = store.S(), Y = store.Y(), M = store.M();

    c.setZero();

    // Breakpoints, and the direction d = -g on the variables that can move.
    Vector& bnd = work.bnd;
    Vector& d = work.d;
    std::vector<CauchyWorkspace::Pair>& vector = work.breakpoints;
    vector.clear();
    for (Index i = 0; i < n; ++i) {
        const Scalar gi = g[i];
        Scalar t = infinity;
        if (gi < 0) {
            t = (x[i] - ub[i]) / gi;
            bnd[i] = ub[i];
        } else if (gi > 0) {
            t = (x[i] - lb[i]) / gi;
            bnd[i] = lb[i];
        }
        if (t == 0) {
            d[i] = 0;
            workingSet[i] = 0.0;
        } else {
            d[i] = -gi;
            workingSet[i] = 1.0;
        }
        vector.emplace_back(t, i);
    }

    // Variables already at the bound they move toward never enter the heap.
    const auto nonzero_begin = std::partition(vector.begin(), vector.end(),
                                              [](const CauchyWorkspace::Pair& p) { return p.first == 0; });
    auto heap_end = vector.end();
    std::make_heap(nonzero_begin, heap_end, heapComp);

    // p = W^T d; f1, f2 are the first and second derivatives of q along the segment.
    VectorView p = work.p.vector(2 * k);
    if (sharing.splitting() && k > 0) {
        sharing.forBlocks(n, [&](Index b, Index len, Index block) {
            MatrixView part = sharing.partial(block, k, 2);
            part.col(0).noalias() = S.middleRows(b, len).transpose() * d.segment(b, len);
            part.col(1).noalias() = Y.middleRows(b, len).transpose() * d.segment(b, len);
        });
        const MatrixView total = sharing.total(n, k, 2);
        p.head(k) = total.col(0);
        p.tail(k) = total.col(1);
    } else {
        p.head(k).noalias() = S.transpose() * d;
        p.tail(k).noalias() = Y.transpose() * d;
    }
    const Scalar dd = d.squaredNorm();
    Scalar f1 = -dd;
    Scalar f2 = theta * dd;
    VectorView Mc = work.Mc.vector(2 * k), Mp = work.Mp.vector(2 * k), Mw = work.Mw.vector(2 * k);
    if (k > 0) {
        store.applyM(ConstVectorView(p.data(), 2 * k), Mp);
        f2 -= p.dot(Mp);
    }
    // M is symmetric, so w.(M c) = c.(M w) and w.(M p) = p.(M w): the compact
    // algebra takes one product per breakpoint where the explicit M takes three.
    const bool oneProduct = store.algebra() == MiddleAlgebra::COMPACT;

    xCP = x;
    Scalar tOld = 0;
    Scalar deltaTMin = 0;
    VectorView tmp = work.w.vector(2 * k);
    while (heap_end != nonzero_begin) {
        deltaTMin = (std::fabs(f1) < eps && std::fabs(f2) < eps) ? 0 : -f1 / f2;

        const Scalar tThis = nonzero_begin->first;
        const Index b = nonzero_begin->second;
        // Past this breakpoint the model is minimised before the next bend. A
        // breakpoint at infinity is never reached: that variable has no bound
        // in its direction of motion (or does not move), so the walk ends here
        // even when a vanishing curvature makes deltaTMin infinite.
        const Scalar deltaT = tThis - tOld;
        if (deltaT > deltaTMin || tThis == infinity) break;

        std::pop_heap(nonzero_begin, heap_end, heapComp);

        xCP[b] = bnd[b];
        const Scalar z = bnd[b] - x[b];
        c += deltaT * p;

        // Row b of W = [S Y]: the part of W^T d that disappears when d_b is fixed.
        tmp.head(k) = S.row(b).transpose();
        tmp.tail(k) = Y.row(b).transpose();
        const Scalar gb = g[b];
        Scalar wMc, wMp, wMw;
        if (oneProduct) {
            store.applyM(ConstVectorView(tmp.data(), 2 * k), Mw);
            wMc = c.dot(Mw);
            wMp = p.dot(Mw);
            wMw = tmp.dot(Mw);
        } else {
            Mc.noalias() = M * c;
            Mp.noalias() = M * p;
            Mw.noalias() = M * tmp;
            wMc = tmp.dot(Mc);
            wMp = tmp.dot(Mp);
            wMw = tmp.dot(Mw);
        }
        f1 = f1 + deltaT * f2 + gb * gb + theta * gb * z - gb * wMc;
        f2 = f2 - theta * gb * gb - 2 * gb * wMp - gb * gb * wMw;

        p += gb * tmp;
        d[b] = 0;
        workingSet[b] = 0.0;
        tOld = tThis;
        --heap_end;
    }

    // A minimiser behind the last bend (indefinite rounding) or at infinity
    // (no curvature and no bound left) keeps the point where the walk stopped.
    if (deltaTMin == infinity) deltaTMin = 0;
    deltaTMin = std::max<Scalar>(deltaTMin, 0);
    tOld += deltaTMin;

    xCP += tOld * d;
    c += deltaTMin * p;
}

} // namespace dezovuvavu::detail
