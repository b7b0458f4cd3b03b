// The two algebras of the middle matrix M: products through the compact
// Cholesky factor must equal those with the explicit inverse, as the store
// fills, wraps and refreshes, and when the factorization breaks down; solves
// with either algebra must reach the same answers along iterates that agree
// until rounding separates them.

#include <dezovuvavu/lbfgsbStepper.hpp>
#include <dezovuvavu/detail/middleMatrix.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

namespace {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();

Scalar relativeGap(const Vector& a, const Vector& b) { return (a - b).norm() / std::max(b.norm(), 1e-300); }

// ||compact M v - explicit M v|| / ||explicit M v|| over random v.
Scalar productGap(CorrectionStore& store, std::mt19937& rng)
{
    const Index k = store.size();
    store.setAlgebra(MiddleAlgebra::EXPLICIT_INVERSE);
    const Matrix M = store.M();
    store.setAlgebra(MiddleAlgebra::COMPACT);
    std::uniform_real_distribution<Scalar> u(-1.0, 1.0);
    Scalar worst = 0;
    Vector v(2 * k), out(2 * k);
    for (int trial = 0; trial < 3; ++trial) {
        for (Index i = 0; i < 2 * k; ++i) v[i] = u(rng);
        store.applyM(ConstVectorView(v.data(), 2 * k), VectorView(out.data(), 2 * k));
        worst = std::max(worst, relativeGap(out, M * v));
    }
    return worst;
}

struct Case {
    Index m;
    Scalar scale; // of the pairs: s and y both scaled, so theta keeps its size
};

class CompactProducts : public ::testing::TestWithParam<Case> {};

// Pairs of a convex quadratic (y = A s) with A's eigenvalues over four
// decades, pushed past several wraps of the circular store.
TEST_P(CompactProducts, EqualExplicitInverseAsStoreFillsAndWraps)
{
    const Case c = GetParam();
    const Index n = 12;
    std::mt19937 rng(7 + c.m);
    std::uniform_real_distribution<Scalar> u(-1.0, 1.0);
    Vector eigen(n);
    for (Index i = 0; i < n; ++i) eigen[i] = std::pow(10.0, 4.0 * i / (n - 1) - 2.0);
    CorrectionStore store(n, c.m);
    store.setAlgebra(MiddleAlgebra::COMPACT);
    const Vector ws = Vector::Ones(n);
    for (int pair = 0; pair < 3 * c.m + 2; ++pair) {
        Vector s(n);
        for (Index i = 0; i < n; ++i) s[i] = c.scale * u(rng);
        const Vector y = eigen.cwiseProduct(s);
        ASSERT_TRUE(store.updateB(s, y, ws, silentSink()));
        EXPECT_TRUE(store.compactFactorInUse());
        EXPECT_LT(productGap(store, rng), 1e-10) << "after pair " << pair << ", k = " << store.size();
    }
    store.refresh();
    EXPECT_EQ(store.size(), 0);
    EXPECT_TRUE(store.compactFactorInUse());
}

INSTANTIATE_TEST_SUITE_P(Capacities, CompactProducts,
                         ::testing::Values(Case{1, 1.0}, Case{2, 1.0}, Case{3, 1e-3}, Case{5, 1e4}, Case{10, 1.0}));

// C = theta S^T S + L D^-1 L^T is positive definite in exact arithmetic
// whenever every s.y > 0, but not in floating point: the same s twice, first
// with curvature 1e-12 and then 1e12, makes theta = 1e12 swamp L D^-1 L^T and
// the second pivot vanish. The store then forms the explicit inverse for as
// long as those pairs are held, and returns to the factor once they left.
TEST(CompactProducts, BreakdownFallsBackToExplicitInverse)
{
    const Index n = 4;
    CorrectionStore store(n, 2);
    store.setAlgebra(MiddleAlgebra::COMPACT);
    const Vector ws = Vector::Ones(n);
    const Vector s = (Vector(n) << 1.0, 0.5, -0.25, 2.0).finished();
    ASSERT_TRUE(store.updateB(s, 1e-12 * s, ws, silentSink()));
    EXPECT_TRUE(store.compactFactorInUse());
    ASSERT_TRUE(store.updateB(s, 1e12 * s, ws, silentSink()));
    EXPECT_FALSE(store.compactFactorInUse());
    const Matrix M = store.M();
    EXPECT_TRUE(M.allFinite());
    const Vector v = Vector::LinSpaced(4, -1.0, 2.0);
    Vector out(4);
    store.applyM(ConstVectorView(v.data(), 4), VectorView(out.data(), 4));
    EXPECT_LT(relativeGap(out, M * v), 1e-15);

    const Vector s2 = (Vector(n) << 0.0, 1.0, 1.0, -1.0).finished();
    ASSERT_TRUE(store.updateB(s2, 1.5 * s2, ws, silentSink()));
    EXPECT_TRUE(store.compactFactorInUse());
    std::mt19937 rng(3);
    EXPECT_LT(productGap(store, rng), 1e-10);
}

// The block factors of K give the K^-1 of the assembled K, for working sets
// with no variable free and some free, on a wrapped store. With every
// variable free nothing is factored: the subspace step needs no K then (the
// solves of BothAlgebras below cover that step).
TEST(CompactProducts, BlockFactorsOfKInvertTheAssembledK)
{
    const Index n = 9, m = 4;
    std::mt19937 rng(11);
    std::uniform_real_distribution<Scalar> u(-1.0, 1.0);
    for (const Scalar freeShare : {1.0, 0.0, 0.5}) {
        Vector ws(n);
        for (Index i = 0; i < n; ++i) ws[i] = (i * 0.37 - std::floor(i * 0.37)) < freeShare ? 1.0 : 0.0;
        CorrectionStore store(n, m);
        for (int pair = 0; pair < m + 2; ++pair) {
            Vector s(n);
            for (Index i = 0; i < n; ++i) s[i] = u(rng);
            const Vector y = s + 0.3 * s.reverse() + 0.1 * Vector::Ones(n) * s.sum();
            ASSERT_TRUE(store.updateB(s, y, ws, silentSink()));
        }
        MiddleMatrix assembled(m), blocks(m);
        formK(store, ws, ws, assembled, false);
        formK(store, ws, ws, blocks, true);
        ASSERT_FALSE(assembled.blocks());
        ASSERT_TRUE(blocks.blocks());
        EXPECT_EQ(blocks.allFree(), freeShare == 1.0);
        if (blocks.allFree()) continue;
        const Index k = store.size();
        const Matrix Kinverse = assembled.K().inverse();
        Vector w(2 * k), out(2 * k);
        for (Index i = 0; i < 2 * k; ++i) w[i] = u(rng);
        blocks.applyInverse(w.data(), out.data());
        EXPECT_LT(relativeGap(out, Kinverse * w), 1e-10) << "free share " << freeShare;
    }
}

struct Iterates {
    std::vector<Vector> x;
    LBFGSBSummary summary;
    Scalar f = 0;
};

using Objective = std::function<Scalar(const Scalar*, Scalar*)>;

Iterates solve(Index n, Index m, const Vector& lb, const Vector& ub, const Vector& x0, const Objective& fg,
               MiddleAlgebra algebra)
{
    LBFGSBStepper stepper(n, m, silentSink());
    stepper.settings().algebra = algebra;
    stepper.settings().pgtol = 1e-9;
    stepper.settings().maxIter = 2000;
    stepper.bounds().lb = lb;
    stepper.bounds().ub = ub;
    stepper.bounds().boundInit();
    stepper.x() = x0;
    Iterates out;
    for (StepperEvent e = stepper.start(); e != StepperEvent::DONE;) {
        if (e == StepperEvent::EVALUATE) {
            e = stepper.tell(fg(stepper.point(), stepper.gradient()));
        } else {
            out.x.push_back(stepper.x());
            e = stepper.resume(false);
        }
    }
    out.summary = stepper.summary();
    out.f = stepper.f();
    out.x.push_back(stepper.x());
    return out;
}

struct SolveCase {
    const char* name;
    Index n;
    unsigned seed;
    bool bounded;
};

class BothAlgebras : public ::testing::TestWithParam<SolveCase> {};

// Random problems: a quartic-regularized least-squares objective
// f = |A x - b|^2 / 2 + sum w_i x_i^4 with a random box (some variables end on
// a bound, some inside) and a wrapped Rosenbrock, scaled by 1e-3 .. 1e3.
TEST_P(BothAlgebras, SameAnswerStatusAndFirstIterates)
{
    const SolveCase c = GetParam();
    const Index n = c.n;
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<Scalar> u(-1.0, 1.0);
    const Scalar scale = std::pow(10.0, 3.0 * u(rng));
    Matrix A(n + 3, n);
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < n + 3; ++i) A(i, j) = u(rng) * (1.0 + 10.0 * (i == j));
    Vector b(n + 3), w(n), x0(n), lb(n), ub(n);
    for (Index i = 0; i < n + 3; ++i) b[i] = 3.0 * u(rng);
    for (Index i = 0; i < n; ++i) {
        w[i] = 0.05 * (1.0 + u(rng));
        x0[i] = 2.0 * u(rng);
        lb[i] = c.bounded && i % 3 != 2 ? -0.3 + 0.2 * u(rng) : -inf;
        ub[i] = c.bounded && i % 4 != 3 ? 0.4 + 0.2 * u(rng) : inf;
        x0[i] = std::min(std::max(x0[i], lb[i]), ub[i]);
    }
    const Objective fg = [&](const Scalar* x, Scalar* g) {
        const Eigen::Map<const Vector> xv(x, n);
        const Vector r = A * xv - b;
        Eigen::Map<Vector> gv(g, n);
        gv = scale * (A.transpose() * r + 4.0 * w.cwiseProduct(xv.array().cube().matrix()));
        Scalar extra = 0;
        // Rosenbrock couplings of consecutive variables: non-convex.
        for (Index i = 0; i + 1 < n; i += 2) {
            const Scalar t = x[i + 1] - x[i] * x[i];
            extra += 10.0 * t * t;
            gv[i] += scale * -40.0 * x[i] * t;
            gv[i + 1] += scale * 20.0 * t;
        }
        return scale * (0.5 * r.squaredNorm() + w.dot(xv.array().pow(4).matrix()) + extra);
    };
    const Index m = 5;
    const Iterates plain = solve(n, m, lb, ub, x0, fg, MiddleAlgebra::EXPLICIT_INVERSE);
    const Iterates fast = solve(n, m, lb, ub, x0, fg, MiddleAlgebra::COMPACT);

    EXPECT_EQ(fast.summary.status, plain.summary.status);
    EXPECT_EQ(plain.summary.status, SolverStatus::SOLVED);
    EXPECT_NEAR(fast.f, plain.f, 1e-8 * (1.0 + std::fabs(plain.f)));
    EXPECT_LT((fast.x.back() - plain.x.back()).lpNorm<Eigen::Infinity>(), 1e-5);
    // The first iterates agree to rounding; the store is full by the fifth.
    const size_t early = std::min<size_t>({6, plain.x.size(), fast.x.size()});
    ASSERT_GE(early, 3u);
    for (size_t i = 0; i < early; ++i)
        EXPECT_LT(relativeGap(fast.x[i], plain.x[i]), 1e-10) << "iterate " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(RandomProblems, BothAlgebras,
                         ::testing::Values(SolveCase{"free10", 10, 1, false}, SolveCase{"box10", 10, 2, true},
                                           SolveCase{"box7", 7, 3, true}, SolveCase{"box40", 40, 4, true},
                                           SolveCase{"free100", 100, 5, false}, SolveCase{"box100", 100, 6, true}),
                         [](const ::testing::TestParamInfo<SolveCase>& info) { return info.param.name; });

} // namespace
