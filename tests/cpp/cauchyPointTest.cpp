// The generalized Cauchy point is the first local minimiser of the quadratic
// model q(x') = g^T (x' - x) + 1/2 (x' - x)^T B (x' - x) along the projected
// steepest-descent path P(x - t g). The solver walks the breakpoints with a
// heap and incremental updates; here the same point is found by brute force
// with the dense B: sort all breakpoints and minimise q exactly on one linear
// segment after the other.

#include "denseReference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

using denseref::BoxProblem;
using denseref::inf;
using denseref::near;
using denseref::PairSource;

namespace {

struct CauchyReference {
    Vector xCP;
    Vector ws;
    int passed = 0;        // breakpoints t > 0 reached by the Cauchy point
    bool interior = false; // minimiser strictly inside a segment
};

CauchyReference bruteForceCauchy(const Vector& x, const Vector& g, const Vector& lb, const Vector& ub,
                                 const Matrix& B) {
    const Index n = x.size();
    Vector tBreak(n), bound(n);
    for (Index i = 0; i < n; ++i) {
        if (g[i] < 0) {
            tBreak[i] = (x[i] - ub[i]) / g[i];
            bound[i] = ub[i];
        } else if (g[i] > 0) {
            tBreak[i] = (x[i] - lb[i]) / g[i];
            bound[i] = lb[i];
        } else {
            tBreak[i] = inf;
            bound[i] = x[i];
        }
    }
    std::vector<Scalar> sorted;
    for (Index i = 0; i < n; ++i)
        if (tBreak[i] > 0 && tBreak[i] < inf) sorted.push_back(tBreak[i]);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    sorted.push_back(inf);

    // Point of the projected path at parameter t.
    auto path = [&](Scalar t) {
        Vector p(n);
        for (Index i = 0; i < n; ++i) p[i] = tBreak[i] <= t ? bound[i] : x[i] - t * g[i];
        return p;
    };

    CauchyReference ref;
    Scalar tStar = 0.0;
    Scalar tStart = 0.0;
    for (Scalar tEnd : sorted) {
        // On [tStart, tEnd] the path is path(tStart) + (t - tStart) d.
        Vector d(n);
        for (Index i = 0; i < n; ++i) d[i] = tBreak[i] > tStart ? -g[i] : 0.0;
        const Vector z = path(tStart) - x;
        const Scalar f1 = g.dot(d) + d.dot(B * z);
        const Scalar f2 = d.dot(B * d);
        if (f1 >= 0) {
            tStar = tStart;
            break;
        }
        if (f2 > 0 && tStart - f1 / f2 < tEnd) {
            tStar = tStart - f1 / f2;
            ref.interior = true;
            break;
        }
        if (tEnd == inf) {
            ADD_FAILURE() << "model unbounded below along the path";
            break;
        }
        tStart = tEnd;
        ++ref.passed;
    }
    ref.xCP = path(tStar);
    ref.ws.resize(n);
    for (Index i = 0; i < n; ++i) ref.ws[i] = tBreak[i] <= tStar ? 0.0 : 1.0;
    return ref;
}

Vector wTimes(const IterationParts& a, const Vector& v) {
    Vector out(2 * a.S().cols());
    out << a.S().transpose() * v, a.Y().transpose() * v;
    return out;
}

struct RandomBox {
    Vector lb, ub, x, g;
};

// A random feasible point in a box with a mix of bound types. Some variables
// sit on a bound with the gradient pointing out of the box (held from the
// start), some sit on a bound with the gradient pointing inward, and
// optionally one has a zero gradient.
RandomBox randomBox(PairSource& rnd, Index n, bool unbounded, bool zeroGradient) {
    RandomBox b{Vector(n), Vector(n), rnd.randomVector(n, -2.0, 2.0), Vector(n)};
    std::uniform_int_distribution<int> kind(0, 3), placement(0, 5);
    std::uniform_real_distribution<Scalar> gap(0.05, 1.0), slope(0.5, 3.0), sign(-1.0, 1.0);
    for (Index i = 0; i < n; ++i) {
        const int k = unbounded ? 0 : kind(rnd.rng());
        b.lb[i] = (k == 1 || k == 3) ? b.x[i] - gap(rnd.rng()) : -inf;
        b.ub[i] = (k == 2 || k == 3) ? b.x[i] + gap(rnd.rng()) : inf;
        b.g[i] = (sign(rnd.rng()) < 0 ? -1.0 : 1.0) * slope(rnd.rng());
        const int place = placement(rnd.rng());
        if (place == 0 && b.lb[i] > -inf) {
            b.x[i] = b.lb[i];
            b.g[i] = std::abs(b.g[i]); // outward
        } else if (place == 1 && b.ub[i] < inf) {
            b.x[i] = b.ub[i];
            b.g[i] = -std::abs(b.g[i]); // outward
        } else if (place == 2 && b.lb[i] > -inf && b.ub[i] < inf) {
            b.x[i] = b.lb[i];
            b.g[i] = -std::abs(b.g[i]); // inward, toward the upper bound
        }
    }
    if (zeroGradient) b.g[n - 1] = 0.0;
    return b;
}

TEST(CauchyPoint, MatchesBruteForceWalkOnRandomBoxes) {
    const int cases = 80;
    int stoppedBeforeFirstBreakpoint = 0, passedSeveral = 0, stoppedAtBreakpoint = 0;
    for (int c = 0; c < cases; ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const Index n = 5 + c % 4;
        PairSource rnd(n, 1000u + static_cast<unsigned>(c));
        const int pairs = std::vector<int>{0, 1, 2, 3, 5}[c % 5];
        const RandomBox box = randomBox(rnd, n, c % 7 == 0, c % 3 == 0);

        BoxProblem problem(box.lb, box.ub);
        IterationParts a(problem, 3);
        for (int p = 0; p < pairs; ++p) rnd.push(a);
        a.x() = box.x;
        a.g() = box.g;
        a.workingSet() = Vector::Zero(n); // must be recomputed, not inherited

        const CauchyReference ref = bruteForceCauchy(box.x, box.g, box.lb, box.ub, denseref::denseB(a));
        const Index atBound = a.cauchyPoint();

        EXPECT_TRUE(near(a.xCP(), ref.xCP, 1e-10));
        EXPECT_EQ(a.workingSet(), ref.ws) << "working set " << a.workingSet().transpose() << ", expected "
                                          << ref.ws.transpose();
        EXPECT_TRUE(near(a.c(), wTimes(a, ref.xCP - box.x), 1e-10));
        EXPECT_EQ(atBound, (ref.ws.array() == 0.0).count());

        // The same walk from W^T d handed in, d the direction of the path at
        // x (as the store update forms it for the next Cauchy point).
        Vector d(n);
        for (Index i = 0; i < n; ++i) d[i] = cauchyDirection(box.x[i], box.g[i], box.lb[i], box.ub[i]);
        const Index k = a.S().cols();
        Vector Wd(2 * k);
        Wd << a.S().transpose() * d, a.Y().transpose() * d;
        // Under the compact algebra too, which keeps the breakpoints at
        // infinity out of the heap.
        for (const MiddleAlgebra algebra : {MiddleAlgebra::EXPLICIT_INVERSE, MiddleAlgebra::COMPACT}) {
            a.setAlgebra(algebra);
            a.workingSet() = Vector::Zero(n);
            EXPECT_EQ(a.cauchyPoint(Wd.data()), atBound);
            EXPECT_TRUE(near(a.xCP(), ref.xCP, 1e-10));
            EXPECT_EQ(a.workingSet(), ref.ws);
            EXPECT_TRUE(near(a.c(), wTimes(a, ref.xCP - box.x), 1e-10));
        }
        a.setAlgebra(MiddleAlgebra::EXPLICIT_INVERSE);

        if (ref.passed == 0 && ref.ws.sum() > 0) ++stoppedBeforeFirstBreakpoint;
        if (ref.passed >= 2) ++passedSeveral;
        if (!ref.interior) ++stoppedAtBreakpoint;
    }
    // The random boxes must exercise the different ways the walk ends.
    EXPECT_GE(stoppedBeforeFirstBreakpoint, 5);
    EXPECT_GE(passedSeveral, 5);
    EXPECT_GE(stoppedAtBreakpoint, 1);
}

// A start of the path found by the caller (startBlock on every block of
// rows, as the stepper's pass over an accepted point finds it) gives the walk
// of cauchyPoint's own pass bit for bit, on one worker and on two, whether
// the walk stops before the first breakpoint or passes many (their
// breakpoints then collected from x and g). Some variables have no bounds,
// some start on the bound they move toward.
TEST(CauchyPoint, StartFoundByTheCallerGivesTheSameWalk) {
    const Index n = 5000, m = 3; // several blocks of rows
    std::mt19937 rng(77u);
    const auto random = [&](Scalar lo, Scalar hi) {
        std::uniform_real_distribution<Scalar> u(lo, hi);
        Vector v(n);
        for (Index i = 0; i < n; ++i) v[i] = u(rng);
        return v;
    };
    CorrectionStore store(n, m);
    store.setAlgebra(MiddleAlgebra::COMPACT);
    for (int p = 0; p < 2; ++p) {
        const Vector s = random(-1, 1);
        ASSERT_TRUE(store.updateB(s, s.cwiseProduct(random(1, 2)), Vector::Ones(n), silentSink()));
    }
    const Index k = store.size();
    const Vector x = random(-1, 1), g = random(-2, 2), share = random(0.1, 0.9);
    Storage partials(blockCount(n) * CorrectionStore::partialsPerBlock(m));
    WorkerPool pool(2);
    for (Scalar width : {1e3, 1e-2})
        for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
            SCOPED_TRACE("box width " + std::to_string(width) + (workers ? ", two workers" : ", one worker"));
            BoxBounds bounds(n);
            for (Index i = 0; i < n; ++i) {
                bounds.lb[i] = i % 5 == 0 ? -inf : x[i] - width * share[i];
                bounds.ub[i] = i % 5 == 0 ? inf : x[i] + width * (1 - share[i]);
                if (i % 5 == 1) (g[i] < 0 ? bounds.ub[i] : bounds.lb[i]) = x[i];
            }
            bounds.boundInit();
            const RowSharing sharing{workers, true, partials.data(), CorrectionStore::partialsPerBlock(m)};
            Vector d(n), wsGiven(n);
            // The previous working set is the start's own: only the walk
            // changes blocks.
            Vector previous(n);
            for (Index i = 0; i < n; ++i)
                previous[i] = breakpoint(x[i], g[i], bounds.lb[i], bounds.ub[i]) == 0 ? 0.0 : 1.0;
            std::vector<CauchyBlockStart> blocks(blockCount(n));
            for (Index block = 0; block < blockCount(n); ++block)
                blocks[block] = startBlock(x, g, bounds, block * rowBlock, std::min(n, (block + 1) * rowBlock), d,
                                           wsGiven, previous);
            const Index atStart = (wsGiven.array() == 0.0).count();
            ASSERT_EQ(atStart, n / 5);
            const CauchyStart start{&d, blocks.data()};
            CauchyWorkspace own(n, m), given(n, m);
            Vector xOwn(n), xGiven(n), wsOwn = Vector::Zero(n), cOwn(2 * k), cGiven(2 * k);
            const Index atBound =
                cauchyPoint(store, x, g, bounds, own, xOwn, VectorView(cOwn.data(), 2 * k), wsOwn, sharing);
            EXPECT_EQ(cauchyPoint(store, x, g, bounds, given, xGiven, VectorView(cGiven.data(), 2 * k), wsGiven,
                                  sharing, nullptr, true, &start),
                      atBound);
            if (width > 1)
                EXPECT_EQ(atBound, atStart);
            else
                EXPECT_GT(atBound, atStart + 10);
            EXPECT_TRUE(xGiven == xOwn);
            EXPECT_TRUE(wsGiven == wsOwn);
            EXPECT_TRUE(cGiven == cOwn);
            EXPECT_TRUE(d == own.d);
            EXPECT_EQ(given.pathLength, own.pathLength);
            // The blocks marked changed are those of the breakpoints passed.
            for (Index block = 0; block < blockCount(n); ++block) {
                const Index begin = block * rowBlock, len = std::min(n, begin + rowBlock) - begin;
                EXPECT_EQ(blocks[block].changed, wsOwn.segment(begin, len) != previous.segment(begin, len));
            }
        }
}

// With an empty store B = I, the model is separable and decreases along the
// path up to t = 1, so the Cauchy point is P(x - g): variables whose bound is
// reached before t = 1 are held there, all others take the full step.
struct EmptyStoreCase {
    const char* name;
    Vector lb, ub, x, g;
    Vector xCP;
    Vector ws;
};

Vector vec5(Scalar a, Scalar b, Scalar c, Scalar d, Scalar e) {
    Vector v(5);
    v << a, b, c, d, e;
    return v;
}

void PrintTo(const EmptyStoreCase& tc, std::ostream* os) { *os << tc.name; }

class CauchyPointEmptyStore : public ::testing::TestWithParam<EmptyStoreCase> {};

TEST_P(CauchyPointEmptyStore, IsProjectedSteepestDescentStep) {
    const EmptyStoreCase& tc = GetParam();
    BoxProblem problem(tc.lb, tc.ub);
    IterationParts a(problem, 4);
    a.x() = tc.x;
    a.g() = tc.g;
    a.workingSet() = Vector::Constant(5, 0.5); // must be recomputed, not inherited

    a.cauchyPoint();
    EXPECT_TRUE(near(a.xCP(), tc.xCP, 1e-15));
    EXPECT_EQ(a.workingSet(), tc.ws);
    EXPECT_EQ(a.c().size(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, CauchyPointEmptyStore,
    ::testing::Values(
        // No finite bound: x - g, everything free (a zero gradient component too).
        EmptyStoreCase{"NoFiniteBound", vec5(-inf, -inf, -inf, -inf, -inf), vec5(inf, inf, inf, inf, inf),
                       vec5(1.0, -2.0, 0.5, 3.0, 0.0), vec5(0.3, -1.5, 2.0, 0.0, -0.7),
                       vec5(0.7, -0.5, -1.5, 3.0, 0.7), vec5(1, 1, 1, 1, 1)},
        // Variable 0 starts on its lower bound with the gradient pointing out,
        // variable 1 reaches its upper bound at t = 0.5, variables 3 and 4 would
        // reach theirs only at t = 2.
        EmptyStoreCase{"HeldAndClipped", vec5(0.0, -inf, -inf, -1.0, -inf), vec5(inf, 0.5, inf, inf, 0.2),
                       vec5(0.0, 0.0, 0.0, 0.0, 0.0), vec5(1.0, -1.0, 2.0, 0.5, -0.1),
                       vec5(0.0, 0.5, -2.0, -0.5, 0.1), vec5(0, 0, 1, 1, 1)}),
    [](const ::testing::TestParamInfo<EmptyStoreCase>& info) { return std::string(info.param.name); });

TEST(CauchyPoint, AllVariablesHeldWhenEveryGradientPointsOut) {
    const Index n = 4;
    Vector lb(n), ub(n), x(n), g(n);
    lb << 0.0, -1.0, -inf, 2.0;
    ub << 1.0, inf, 3.0, 2.5;
    x << 0.0, -1.0, 3.0, 2.5;
    g << 1.0, 0.5, -2.0, -0.25;
    BoxProblem problem(lb, ub);
    IterationParts a(problem, 3);
    PairSource source(n, 99u);
    source.push(a);
    source.push(a);
    a.x() = x;
    a.g() = g;

    a.cauchyPoint();
    EXPECT_EQ(a.xCP(), x);
    EXPECT_EQ(a.workingSet(), Vector::Zero(n));
    EXPECT_EQ(a.c(), Vector::Zero(4));
}

} // namespace

// A model without curvature along d (theta = 0, empty store) decreases without
// bound: the walk passes every finite breakpoint, but never one at infinity,
// whose variable has no bound to move to (or does not move at all), and stops
// at the last bend instead of stepping infinitely far.
TEST(CauchyPoint, ZeroCurvatureStopsAtTheLastFiniteBreakpoint) {
    Vector lb(4), ub(4);
    lb << -1.0, -inf, -inf, -inf;
    ub << inf, 0.5, inf, inf;
    BoxProblem problem(lb, ub);
    IterationParts a(problem, 4);
    a.x().setZero();
    a.g() << 1.0, -2.0, -1.0, 0.0; // breakpoints 1, 0.25, infinity, infinity
    a.setTheta(0.0);

    a.cauchyPoint();
    Vector expected(4);
    expected << -1.0, 0.5, 1.0, 0.0;
    EXPECT_EQ(a.xCP(), expected);
    Vector ws(4);
    ws << 0.0, 0.0, 1.0, 1.0;
    EXPECT_EQ(a.workingSet(), ws);
}
