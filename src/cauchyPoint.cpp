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
    : d(n),
      zeroCounts(maxWorkers),
      heapSizes(maxWorkers),
      infiniteCounts(maxWorkers),
      keptCounts(maxWorkers),
      tops(maxWorkers),
      arena(StorageArena::sizeFor({2 * m, 2 * m, 2 * m, 2 * m, 2 * m})),
      p(arena, 2 * m),
      wRow(arena, 2 * m),
      Mc(arena, 2 * m),
      Mp(arena, 2 * m),
      Mw(arena, 2 * m)
{
    breakpoints.reserve(n);
}

CauchyBlockStart startBlock(const Vector& x, const Vector& g, const BoxBounds& bounds, Index begin, Index end,
                            Vector& d, Vector& workingSet, const Vector& previous)
{
    constexpr Scalar infinity = std::numeric_limits<Scalar>::infinity();
    CauchyBlockStart block;
    block.earliestRow = x.size();
    for (Index i = begin; i < end; ++i) {
        const Scalar gi = g[i];
        const Scalar t = breakpoint(x[i], gi, bounds.lb[i], bounds.ub[i]);
        if (t == 0) {
            d[i] = 0;
            workingSet[i] = 0.0;
            ++block.atZero;
            continue;
        }
        d[i] = -gi;
        workingSet[i] = 1.0;
        if (t == infinity) {
            ++block.atInfinity;
        } else {
            ++block.between;
            if (t < block.earliestT || (t == block.earliestT && i < block.earliestRow)) {
                block.earliestT = t;
                block.earliestRow = i;
            }
        }
    }
    block.dd = d.segment(begin, end - begin).squaredNorm();
    block.changed = (workingSet.segment(begin, end - begin).array() != previous.segment(begin, end - begin).array()).any();
    return block;
}

Index cauchyPoint(const CorrectionStore& store, const Vector& x, const Vector& g, const BoxBounds& bounds,
                 CauchyWorkspace& work, Vector& xCP, VectorView c, Vector& workingSet, const RowSharing& sharing,
                 const Scalar* dProducts, bool formPoint, const CauchyStart* start)
{
    using Pair = CauchyWorkspace::Pair;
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
    const CauchyStart* known = start && store.algebra() == MiddleAlgebra::COMPACT && sharing.splitting() &&
                                       sharing.workers() <= CauchyWorkspace::maxWorkers
                                   ? start
                                   : nullptr;
    Vector& d = known ? *known->d : work.d;
    std::vector<Pair>& breakpoints = work.breakpoints;
    breakpoints.resize(n); // within the capacity reserved for n
    // The bound a variable with a finite breakpoint moves toward.
    const auto target = [&](Index i) { return g[i] < 0 ? ub[i] : lb[i]; };
    // Row i's direction and working-set entry; returns its breakpoint.
    const auto startRow = [&](Index i) {
        const Scalar gi = g[i];
        const Scalar t = breakpoint(x[i], gi, lb[i], ub[i]);
        if (t == 0) {
            d[i] = 0;
            workingSet[i] = 0.0;
        } else {
            d[i] = -gi;
            workingSet[i] = 1.0;
        }
        return t;
    };

    // Under the compact algebra, with room for the blocks' numbers, the walk
    // takes the breakpoints in the order of (t, variable), whatever the
    // layout of the heaps, so that any number of workers passes them alike:
    // each worker keeps those of its own blocks that lie strictly between 0
    // and infinity in a heap of its own, built only once the walk passes the
    // earliest of them all (near a solution it seldom does), and the walk
    // takes the earliest top. Otherwise one heap holds every breakpoint but
    // those at 0 (under the compact algebra also those at infinity, below).
    const int workers = sharing.workers();
    const bool ordered = store.algebra() == MiddleAlgebra::COMPACT && sharing.partials &&
                         workers <= CauchyWorkspace::maxWorkers;
    const auto earlier = [](const Pair& a, const Pair& b) {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    };
    const auto later = [&](const Pair& a, const Pair& b) { return earlier(b, a); };
    Index* heapSize = work.heapSizes.data();
    Index atBound = 0; // variables at a bound at the start, then also those passed
    bool infiniteLeft = false;
    Pair first(infinity, n); // the earliest breakpoint strictly between 0 and infinity
    auto heapBegin = breakpoints.begin(), heapEnd = breakpoints.end(), heapLast = heapEnd;
    Scalar dd;
    if (known) {
        // The caller's pass found the start: the workers' counts from their
        // blocks' numbers, d.d summed in block order as a split sum is.
        const Index blocks = blockCount(n);
        for (int worker = 0; worker < workers; ++worker) {
            const auto [firstBlock, lastBlock] = sharing.blocksOf(n, worker);
            Index kept = 0;
            for (Index block = firstBlock; block < lastBlock; ++block) {
                const CauchyBlockStart& numbers = known->blocks[block];
                atBound += numbers.atZero;
                infiniteLeft = infiniteLeft || numbers.atInfinity > 0;
                kept += numbers.between;
                const Pair top(numbers.earliestT, numbers.earliestRow);
                if (numbers.between > 0 && earlier(top, first)) first = top;
            }
            heapSize[worker] = kept;
            work.keptCounts[worker] = kept;
        }
        dd = blocks > 0 ? known->blocks[0].dd : 0.0;
        for (Index block = 1; block < blocks; ++block) dd += known->blocks[block].dd;
    } else if (ordered) {
        Index* zeros = work.zeroCounts.data();
        Index* infinite = work.infiniteCounts.data();
        Pair* tops = work.tops.data();
        sharing.forWorkers([&](int worker) {
            const auto [firstBlock, lastBlock] = sharing.blocksOf(n, worker);
            const Index start = firstBlock * rowBlock;
            Index atZero = 0, kept = 0, atInfinity = 0;
            Pair top(infinity, n);
            for (Index block = firstBlock; block < lastBlock; ++block) {
                const Index begin = block * rowBlock, end = std::min(n, begin + rowBlock);
                for (Index i = begin; i < end; ++i) {
                    const Scalar t = startRow(i);
                    if (t == 0) {
                        ++atZero;
                    } else if (t == infinity) {
                        ++atInfinity;
                    } else {
                        const Pair pair(t, i);
                        breakpoints[start + kept++] = pair;
                        if (earlier(pair, top)) top = pair;
                    }
                }
                if (sharing.splitting())
                    sharing.partial(block, 1, 1)(0, 0) = d.segment(begin, end - begin).squaredNorm();
            }
            zeros[worker] = atZero;
            heapSize[worker] = kept;
            work.keptCounts[worker] = kept;
            infinite[worker] = atInfinity;
            tops[worker] = top;
        });
        for (int worker = 0; worker < workers; ++worker) {
            atBound += zeros[worker];
            infiniteLeft = infiniteLeft || infinite[worker] > 0;
            if (earlier(tops[worker], first)) first = tops[worker];
        }
        dd = sharing.splitting() ? sharing.total(n, 1, 1)(0, 0) : d.squaredNorm();
    } else {
        // Entry by entry, so the rows are shared among the workers as they come.
        sharing.forRows(n, [&](RowRange rows, int) {
            for (Index i = rows.begin; i < rows.end; ++i) breakpoints[i] = Pair(startRow(i), i);
        });
        // Variables already at the bound they move toward never enter the heap.
        // Under the compact algebra neither do those whose breakpoint lies at
        // infinity: they are never passed and only end the walk when they come
        // to the top, which an empty heap then stands for (below); building and
        // sifting a heap of only the finite breakpoints costs a fraction where
        // few variables have bounds.
        heapBegin = std::partition(breakpoints.begin(), breakpoints.end(), [](const Pair& p) { return p.first == 0; });
        if (store.algebra() == MiddleAlgebra::COMPACT)
            heapEnd = std::partition(heapBegin, breakpoints.end(), [](const Pair& p) { return p.first != infinity; });
        heapLast = heapEnd;
        infiniteLeft = heapEnd != breakpoints.end();
        std::make_heap(heapBegin, heapEnd, laterBreakpoint);
        atBound = heapBegin - breakpoints.begin();
        dd = d.squaredNorm();
    }

    // The next breakpoint to pass (nullptr: none left), and its removal.
    // A worker's heap starts at the first row of its blocks.
    const auto heapOf = [&](int worker) { return breakpoints.begin() + sharing.blocksOf(n, worker).first * rowBlock; };
    // A start found by the caller leaves the breakpoints to collect: those of
    // a worker's rows strictly between 0 and infinity, in order of rows, as
    // the pass above keeps them.
    const auto collect = [&](int worker) {
        const auto [firstBlock, lastBlock] = sharing.blocksOf(n, worker);
        auto kept = heapOf(worker);
        for (Index i = firstBlock * rowBlock; i < std::min(n, lastBlock * rowBlock); ++i) {
            const Scalar t = breakpoint(x[i], g[i], lb[i], ub[i]);
            if (t != 0 && t != infinity) *kept++ = Pair(t, i);
        }
    };
    bool heapsBuilt = false;
    int nextWorker = -1;
    const auto next = [&]() -> const Pair* {
        if (!ordered) return heapEnd != heapBegin ? &*heapBegin : nullptr;
        if (!heapsBuilt) return first.first < infinity ? &first : nullptr;
        nextWorker = -1;
        for (int worker = 0; worker < workers; ++worker)
            if (heapSize[worker] > 0 && (nextWorker < 0 || earlier(*heapOf(worker), *heapOf(nextWorker))))
                nextWorker = worker;
        return nextWorker < 0 ? nullptr : &*heapOf(nextWorker);
    };
    const auto pass = [&] {
        if (!ordered) {
            std::pop_heap(heapBegin, heapEnd, laterBreakpoint);
            --heapEnd;
            return;
        }
        if (!heapsBuilt) {
            sharing.forWorkers([&](int worker) {
                if (known) collect(worker);
                std::make_heap(heapOf(worker), heapOf(worker) + heapSize[worker], later);
            });
            heapsBuilt = true;
            next();
        }
        std::pop_heap(heapOf(nextWorker), heapOf(nextWorker) + heapSize[nextWorker], later);
        --heapSize[nextWorker];
    };

    // p = W^T d; f1, f2 are the first and second derivatives of q along the segment.
    VectorView p = work.p.vector(2 * k);
    if (dProducts)
        p = ConstVectorView(dProducts, 2 * k);
    else
        productsWithPairs(S, Y, d, sharing, p);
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

    Scalar tOld = 0;
    Scalar deltaTMin = 0;
    VectorView wRow = work.wRow.vector(2 * k);
    const auto minimiserOnSegment = [&] { return (std::fabs(f1) < eps && std::fabs(f2) < eps) ? 0 : -f1 / f2; };
    bool stopped = false;
    while (const Pair* upcoming = next()) {
        deltaTMin = minimiserOnSegment();

        const Scalar tThis = upcoming->first;
        const Index b = upcoming->second;
        // Past this breakpoint the model is minimised before the next bend. A
        // breakpoint at infinity is never reached: that variable has no bound
        // in its direction of motion (or does not move), so the walk ends here
        // even when a vanishing curvature makes deltaTMin infinite.
        const Scalar deltaT = tThis - tOld;
        if (deltaT > deltaTMin || tThis == infinity) {
            stopped = true;
            break;
        }

        pass();
        ++atBound;

        const Scalar z = target(b) - x[b];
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
        if (known) known->blocks[b / rowBlock].changed = true;
        tOld = tThis;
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

    // A caller that reads the point row by row forms it where it reads it
    // (cauchyPointRows).
    if (!formPoint) {
        c += deltaTMin * p;
        return atBound;
    }
    // The free variables moved by tOld along d; those passed, where d is now
    // 0, sit on their bounds. (The heaps keep what they passed behind their
    // ends.)
    sharing.forRows(n, [&](RowRange rows, int) {
        xCP.segment(rows.begin, rows.size()) = x.segment(rows.begin, rows.size()) + tOld * d.segment(rows.begin, rows.size());
    });
    const auto onBounds = [&](std::vector<Pair>::const_iterator begin, std::vector<Pair>::const_iterator end) {
        for (auto passed = begin; passed != end; ++passed) xCP[passed->second] = target(passed->second);
    };
    if (!ordered)
        onBounds(heapEnd, heapLast);
    else if (heapsBuilt)
        for (int worker = 0; worker < workers; ++worker)
            onBounds(heapOf(worker) + heapSize[worker], heapOf(worker) + work.keptCounts[worker]);
    c += deltaTMin * p;
    return atBound;
}

} // namespace dezovuvavu::detail
