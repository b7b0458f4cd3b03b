#include <dezovuvavu/detail/cauchyPoint.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dezovuvavu::detail {

namespace {

// With this ordering a standard max-heap keeps the smallest breakpoint on top.
bool laterBreakpoint(const CauchyWorkspace::Pair& a, const CauchyWorkspace::Pair& b) { return a.first >= b.first; }

} // namespace

CauchyWorkspace::CauchyWorkspace(Index n, Index m)
    : target(n),
      d(n),
      arena(StorageArena::sizeFor({2 * m, 2 * m, 2 * m, 2 * m, 2 * m})),
      p(arena, 2 * m),
      wRow(arena, 2 * m),
      Mc(arena, 2 * m),
      Mp(arena, 2 * m),
      Mw(arena, 2 * m)
{
    breakpoints.reserve(n);
}

Index cauchyPoint(const CorrectionStore& store, const Vector& x, const Vector& g, const BoxBounds& bounds,
                 CauchyWorkspace& work, Vector& xCP, VectorView c, Vector& workingSet, const RowSharing& sharing,
                 const Scalar* dProducts)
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
    Vector& target = work.target;
    Vector& d = work.d;
    std::vector<CauchyWorkspace::Pair>& breakpoints = work.breakpoints;
    breakpoints.resize(n); // within the capacity reserved for n
    // Entry by entry, so the rows are shared among the workers as they come.
    sharing.forRows(n, [&](RowRange rows, int) {
        for (Index i = rows.begin; i < rows.end; ++i) {
            const Scalar gi = g[i];
            const Scalar t = breakpoint(x[i], gi, lb[i], ub[i]);
            if (gi < 0)
                target[i] = ub[i];
            else if (gi > 0)
                target[i] = lb[i];
            if (t == 0) {
                d[i] = 0;
                workingSet[i] = 0.0;
            } else {
                d[i] = -gi;
                workingSet[i] = 1.0;
            }
            breakpoints[i] = CauchyWorkspace::Pair(t, i);
        }
    });

    // Variables already at the bound they move toward never enter the heap.
    // Under the compact algebra neither do those whose breakpoint lies at
    // infinity: they are never passed and only end the walk when they come to
    // the top, which an empty heap then stands for (below); building and
    // sifting a heap of only the finite breakpoints costs a fraction where
    // few variables have bounds.
    const auto heapBegin = std::partition(breakpoints.begin(), breakpoints.end(),
                                          [](const CauchyWorkspace::Pair& p) { return p.first == 0; });
    auto heapEnd = breakpoints.end();
    if (store.algebra() == MiddleAlgebra::COMPACT)
        heapEnd = std::partition(heapBegin, breakpoints.end(),
                                 [](const CauchyWorkspace::Pair& p) { return p.first != infinity; });
    const auto heapLast = heapEnd;
    const bool infiniteLeft = heapEnd != breakpoints.end();
    std::make_heap(heapBegin, heapEnd, laterBreakpoint);

    // p = W^T d; f1, f2 are the first and second derivatives of q along the segment.
    VectorView p = work.p.vector(2 * k);
    if (dProducts)
        p = ConstVectorView(dProducts, 2 * k);
    else
        productsWithPairs(S, Y, d, sharing, p);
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

    sharing.forRows(n, [&](RowRange rows, int) {
        xCP.segment(rows.begin, rows.size()) = x.segment(rows.begin, rows.size());
    });
    Scalar tOld = 0;
    Scalar deltaTMin = 0;
    VectorView wRow = work.wRow.vector(2 * k);
    const auto minimiserOnSegment = [&] { return (std::fabs(f1) < eps && std::fabs(f2) < eps) ? 0 : -f1 / f2; };
    bool stopped = false;
    while (heapEnd != heapBegin) {
        deltaTMin = minimiserOnSegment();

        const Scalar tThis = heapBegin->first;
        const Index b = heapBegin->second;
        // Past this breakpoint the model is minimised before the next bend. A
        // breakpoint at infinity is never reached: that variable has no bound
        // in its direction of motion (or does not move), so the walk ends here
        // even when a vanishing curvature makes deltaTMin infinite.
        const Scalar deltaT = tThis - tOld;
        if (deltaT > deltaTMin || tThis == infinity) {
            stopped = true;
            break;
        }

        std::pop_heap(heapBegin, heapEnd, laterBreakpoint);

        xCP[b] = target[b];
        const Scalar z = target[b] - x[b];
        c += deltaT * p;

        // Row b of W = [S Y]: the part of W^T d that disappears when d_b is fixed.
        wRow.head(k) = S.row(b).transpose();
        wRow.tail(k) = Y.row(b).transpose();
        const Scalar gb = g[b];
        Scalar wMc, wMp, wMw;
        if (oneProduct) {
            store.applyM(ConstVectorView(wRow.data(), 2 * k), Mw);
            wMc = c.dot(Mw);
            wMp = p.dot(Mw);
            wMw = wRow.dot(Mw);
        } else {
            Mc.noalias() = M * c;
            Mp.noalias() = M * p;
            Mw.noalias() = M * wRow;
            wMc = wRow.dot(Mc);
            wMp = wRow.dot(Mp);
            wMw = wRow.dot(Mw);
        }
        f1 = f1 + deltaT * f2 + gb * gb + theta * gb * z - gb * wMc;
        f2 = f2 - theta * gb * gb - 2 * gb * wMp - gb * gb * wMw;

        p += gb * wRow;
        d[b] = 0;
        workingSet[b] = 0.0;
        tOld = tThis;
        --heapEnd;
    }

    // Every finite breakpoint passed with those at infinity left out of the
    // heap: one of them would have come to the top now.
    if (!stopped && infiniteLeft) deltaTMin = minimiserOnSegment();

    // A minimiser behind the last bend (indefinite rounding) or at infinity
    // (no curvature and no bound left) keeps the point where the walk stopped.
    if (deltaTMin == infinity) deltaTMin = 0;
    deltaTMin = std::max<Scalar>(deltaTMin, 0);
    tOld += deltaTMin;
    work.pathLength = tOld;

    sharing.forRows(n, [&](RowRange rows, int) {
        xCP.segment(rows.begin, rows.size()) += tOld * d.segment(rows.begin, rows.size());
    });
    c += deltaTMin * p;
    // At a bound: those that start on one, outside the heap, and those passed.
    return (heapBegin - breakpoints.begin()) + (heapLast - heapEnd);
}

} // namespace dezovuvavu::detail
