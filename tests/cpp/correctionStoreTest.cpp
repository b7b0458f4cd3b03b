// The correction store keeps the limited-memory matrix in compact form
// B = theta I - [S Y] M [S Y]^T with the pairs in circular slots. These tests
// compare it with the matrix obtained by applying the BFGS update explicitly,
// pair by pair, to theta I.

#include "denseReference.hpp"
#include <dezovuvavu/lbfgsbStepper.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

using denseref::BoxProblem;
using denseref::near;
using denseref::PairSource;

namespace {

// Dense BFGS: B <- B - (B s s^T B) / (s^T B s) + (y y^T) / (y^T s), applied to
// B0 = theta I with the pairs oldest first.
Matrix denseBfgs(const std::vector<PairSource::Pair>& pairs, Scalar theta) {
    const Index n = pairs.front().s.size();
    Matrix B = theta * Matrix::Identity(n, n);
    for (const auto& p : pairs) {
        const Vector Bs = B * p.s;
        B += -(Bs * Bs.transpose()) / p.s.dot(Bs) + (p.y * p.y.transpose()) / p.y.dot(p.s);
    }
    return B;
}

Matrix diagProduct(const Matrix& A, const Vector& ws, const Matrix& B) {
    return A.transpose() * ws.asDiagonal() * B;
}

struct StoreSnapshot {
    Index index;
    Scalar theta;
    Matrix S, Y, SY, SS, SYws, SSws, YYws, M, Q;

    explicit StoreSnapshot(const IterationParts& a)
        : index(a.index()), theta(a.theta()), S(a.S()), Y(a.Y()), SY(a.SY()), SS(a.SS()), SYws(a.SYws()),
          SSws(a.SSws()), YYws(a.YYws()), M(a.M()), Q(a.Q()) {}

    void expectUnchanged(const IterationParts& a) const {
        EXPECT_EQ(a.index(), index);
        EXPECT_EQ(a.theta(), theta);
        EXPECT_TRUE(near(a.S(), S, 0.0));
        EXPECT_TRUE(near(a.Y(), Y, 0.0));
        EXPECT_TRUE(near(a.SY(), SY, 0.0));
        EXPECT_TRUE(near(a.SS(), SS, 0.0));
        EXPECT_TRUE(near(a.SYws(), SYws, 0.0));
        EXPECT_TRUE(near(a.SSws(), SSws, 0.0));
        EXPECT_TRUE(near(a.YYws(), YYws, 0.0));
        EXPECT_TRUE(near(a.M(), M, 1e-14));
        EXPECT_TRUE(near(a.Q(), Q, 0.0));
    }
};

void expectEmptyStore(const IterationParts& a, Index n) {
    EXPECT_EQ(a.index(), 0);
    EXPECT_EQ(a.theta(), 1.0);
    EXPECT_EQ(a.S().rows(), n);
    EXPECT_EQ(a.S().cols(), 0);
    EXPECT_EQ(a.Y().rows(), n);
    EXPECT_EQ(a.Y().cols(), 0);
    for (const Matrix& X : {a.SY(), a.SS(), a.SYws(), a.SSws(), a.YYws(), a.M(), a.Q(), a.K(), a.L(), a.E()})
        EXPECT_EQ(X.size(), 0);
}

// Filling and wrapping the circular store for several capacities: after every
// pair the compact form must reproduce the dense BFGS matrix of the latest
// min(count, m) pairs, and the bookkeeping (slots, index, permutation, inner
// products) must match the slot scheme.
class CorrectionStoreCapacity : public ::testing::TestWithParam<Index> {};

TEST_P(CorrectionStoreCapacity, CompactFormEqualsDenseBfgsOfLatestPairs) {
    const Index n = 6;
    const Index m = GetParam();
    BoxProblem problem(n);
    IterationParts a(problem, m);
    PairSource source(n, 17u + static_cast<unsigned>(m));

    // Products restricted to the free variables, for a fixed working set.
    Vector ws = Vector::Ones(n);
    ws[1] = 0.0;
    ws[4] = 0.0;
    a.workingSet() = ws;

    std::vector<PairSource::Pair> history;
    for (int count = 1; count <= 5; ++count) {
        SCOPED_TRACE("after pair " + std::to_string(count));
        history.push_back(source.push(a));

        const Index k = std::min<Index>(count, m);
        ASSERT_EQ(a.S().cols(), k);
        ASSERT_EQ(a.Y().cols(), k);
        EXPECT_EQ(a.index(), count % m);

        // Pair number p (0-based) lives in slot p mod m.
        std::vector<PairSource::Pair> latest(history.end() - k, history.end());
        for (int p = count - static_cast<int>(k); p < count; ++p) {
            EXPECT_EQ(a.S().col(p % m), history[p].s);
            EXPECT_EQ(a.Y().col(p % m), history[p].y);
        }

        const PairSource::Pair& newest = history.back();
        const Scalar theta = newest.y.dot(newest.y) / newest.s.dot(newest.y);
        EXPECT_NEAR(a.theta(), theta, 1e-14 * theta);

        EXPECT_TRUE(near(a.SY(), a.S().transpose() * a.Y(), 1e-14));
        EXPECT_TRUE(near(a.SS(), a.S().transpose() * a.S(), 1e-14));
        EXPECT_TRUE(near(a.SYws(), diagProduct(a.S(), ws, a.Y()), 1e-14));
        EXPECT_TRUE(near(a.SSws(), diagProduct(a.S(), ws, a.S()), 1e-14));
        EXPECT_TRUE(near(a.YYws(), diagProduct(a.Y(), ws, a.Y()), 1e-14));

        Matrix Q = Matrix::Zero(k, k);
        for (Index age = 0; age < k; ++age) Q(age, k == m ? (age + a.index()) % m : age) = 1.0;
        EXPECT_TRUE(near(a.Q(), Q, 0.0));

        EXPECT_TRUE(near(denseref::denseB(a), denseBfgs(latest, theta), 1e-10));
    }
}

INSTANTIATE_TEST_SUITE_P(Capacities, CorrectionStoreCapacity, ::testing::Values<Index>(1, 2, 3),
                         [](const ::testing::TestParamInfo<Index>& info) {
                             return "m" + std::to_string(info.param);
                         });

TEST(CorrectionStore, FirstPairGivesDiagonalMiddleMatrix) {
    const Index n = 4;
    BoxProblem problem(n);
    IterationParts a(problem, 3);

    Vector s(n), y(n);
    s << 1.0, -2.0, 0.5, 3.0;
    y << 2.0, -1.0, 1.5, 2.0;
    const Scalar sy = s.dot(y), ss = s.dot(s), theta = y.dot(y) / sy;

    a.sVec() = s;
    a.yVec() = y;
    testing::internal::CaptureStdout();
    a.updateB();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(a.index(), 1);
    EXPECT_DOUBLE_EQ(a.theta(), theta);
    EXPECT_TRUE(near(a.SY(), Matrix::Constant(1, 1, sy), 1e-15));
    EXPECT_TRUE(near(a.SS(), Matrix::Constant(1, 1, ss), 1e-15));
    EXPECT_TRUE(near(a.Q(), Matrix::Identity(1, 1), 0.0));
    Matrix M(2, 2);
    M << theta / ss, 0.0, 0.0, -1.0 / sy;
    EXPECT_TRUE(near(a.M(), M, 1e-14));
}

// A pair is rejected unless y.s > 2^-52 y.y. A rejected pair leaves the store
// exactly as it was, with a note on standard output even for a silent solver.
struct RejectedPair {
    const char* name;
    Vector s;
    Vector y;
};

void PrintTo(const RejectedPair& pair, std::ostream* os) { *os << pair.name; }

class CorrectionStoreRejects : public ::testing::TestWithParam<RejectedPair> {};

TEST_P(CorrectionStoreRejects, LeavesStoreUnchangedAndSaysSo) {
    const Index n = 4;
    BoxProblem problem(n);
    IterationParts a(problem, 3);
    PairSource source(n, 5u);

    // From an empty store and from a full store whose next slot is not 0.
    for (int stored : {0, 4}) {
        SCOPED_TRACE("pairs stored before: " + std::to_string(stored));
        a.refresh();
        for (int p = 0; p < stored; ++p) source.push(a);
        const StoreSnapshot before(a);

        a.sVec() = GetParam().s;
        a.yVec() = GetParam().y;
        testing::internal::CaptureStdout();
        a.updateB();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "skipping LBFGS-B update\n");
        before.expectUnchanged(a);
    }
}

Vector vec4(Scalar a, Scalar b, Scalar c, Scalar d) {
    Vector v(4);
    v << a, b, c, d;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Curvature, CorrectionStoreRejects,
    ::testing::Values(RejectedPair{"Negative", vec4(1, 2, 0, -1), vec4(-1, 1, 0.5, 2)},
                      RejectedPair{"Zero", vec4(1, 0, 0, 0), vec4(0, 1, -2, 0)},
                      RejectedPair{"ZeroGradientChange", vec4(1, 2, 3, 4), vec4(0, 0, 0, 0)},
                      // Positive, but below the relative threshold 2^-52 y.y.
                      RejectedPair{"TinyPositive", vec4(1, 0, 0, 0), vec4(1e-20, 1, 0, 0)}),
    [](const ::testing::TestParamInfo<RejectedPair>& info) { return std::string(info.param.name); });

TEST(CorrectionStore, RefreshEmptiesStoreAndNextPairStartsOver) {
    const Index n = 5;
    BoxProblem problem(n);
    IterationParts a(problem, 3);
    PairSource source(n, 11u);

    Vector ws = Vector::Ones(n);
    ws[2] = 0.0;
    a.workingSet() = ws;
    for (int p = 0; p < 4; ++p) source.push(a);
    a.workingSetOld() = ws;
    a.formK(); // fills K, L and E as well
    ASSERT_EQ(a.K().rows(), 6);

    a.refresh();
    expectEmptyStore(a, n);
    EXPECT_EQ(a.workingSet(), Vector::Ones(n));

    // The next pair is treated like the first one of a fresh solver.
    const PairSource::Pair p = source.push(a);
    const Scalar sy = p.s.dot(p.y), ss = p.s.dot(p.s), theta = p.y.dot(p.y) / sy;
    EXPECT_EQ(a.index(), 1);
    EXPECT_EQ(a.S().cols(), 1);
    EXPECT_DOUBLE_EQ(a.theta(), theta);
    Matrix M(2, 2);
    M << theta / ss, 0.0, 0.0, -1.0 / sy;
    EXPECT_TRUE(near(a.M(), M, 1e-14));
    EXPECT_TRUE(near(a.SYws(), a.SY(), 1e-15));
}

// After a few iterations of a real solve the stepper holds pairs and counts;
// restart empties the store and resets the evaluation count and the value.
TEST(CorrectionStore, RestartAlsoResetsEvaluationCountAndObjective) {
    const Index n = 3;
    LBFGSBStepper stepper(n, 2, silentSink());
    stepper.bounds().lb.setConstant(-denseref::inf);
    stepper.bounds().ub.setConstant(denseref::inf);
    stepper.bounds().boundInit();
    stepper.x() << 1.0, -2.0, 3.0;
    stepper.settings().maxIter = 3;
    // f = sum (i + 1) x_i^4: three iterations do not reach the minimum.
    for (StepperEvent e = stepper.start(); e != StepperEvent::DONE;) {
        if (e == StepperEvent::EVALUATE) {
            const Scalar* x = stepper.point();
            Scalar* g = stepper.gradient();
            Scalar f = 0;
            for (Index i = 0; i < n; ++i) {
                f += (i + 1) * std::pow(x[i], 4);
                g[i] = 4 * (i + 1) * std::pow(x[i], 3);
            }
            e = stepper.tell(f);
        } else {
            e = stepper.resume(false);
        }
    }
    ASSERT_EQ(stepper.summary().reason, StopReason::ITERATION_LIMIT);
    ASSERT_EQ(stepper.store().size(), 2);
    ASSERT_GT(stepper.funEval(), 3u);

    stepper.restart();
    EXPECT_EQ(stepper.store().size(), 0);
    EXPECT_EQ(stepper.store().index(), 0);
    EXPECT_EQ(stepper.store().theta(), 1.0);
    EXPECT_EQ(stepper.store().M().size(), 0);
    EXPECT_EQ(stepper.funEval(), 0u);
    EXPECT_EQ(stepper.f(), denseref::inf);
    EXPECT_EQ(stepper.iter(), 3u); // the driver resets the iteration count itself
}

// The curvature test against the slope -g.s does not change when f is
// rescaled (s.y and g.s scale together), while the default test against
// eps y.y does (y.y scales with the square).
TEST(CorrectionStore, ScaledCurvatureTestIgnoresTheScaleOfF) {
    Vector s(2), y(2), ws = Vector::Ones(2);
    s << 1e-10, 0.0;
    for (const Scalar scale : {1.0, 1e30}) {
        y << 1e10 * scale, 0.0;         // s.y = scale, y.y = 1e20 scale^2
        const Scalar gs = -1.0 * scale; // a descent step: g.s < 0
        CorrectionStore plain(2, 3), scaled(2, 3);
        testing::internal::CaptureStdout();
        const bool plainTaken = plain.updateB(s, y, ws, silentSink());
        const bool scaledTaken = scaled.updateB(s, y, ws, silentSink(), true, gs);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(plainTaken) << scale;  // s.y = scale <= eps 1e20 scale^2
        EXPECT_TRUE(scaledTaken) << scale;  // s.y = scale > eps scale
        EXPECT_EQ(scaled.size(), 1);
    }
    // A pair without positive curvature is skipped by both.
    y << -1.0, 0.0;
    CorrectionStore scaled(2, 3);
    EXPECT_FALSE(scaled.updateB(s, y, ws, silentSink(), true, -1.0));
}

// The update's pass over S and Y may also multiply a further vector d (the
// next Cauchy point's direction) with the updated S and Y where it runs block
// by block (split sums; not for the few rows taken coefficient by
// coefficient): the very numbers productsWithPairs forms, with every
// variable free or not, with S^T g and Y^T g riding along or not. The store's
// own products stay those of an update without d, and a skipped pair, or an
// update that does not run by blocks, forms none.
TEST(CorrectionStore, UpdatePassAlsoMultipliesAFurtherVector) {
    const Index m = 3;
    for (const Index n : {Index(7), Index(5000)})
        for (const bool compact : {false, true})
            for (const bool split : {false, true})
                for (const bool allFree : {true, false})
                    for (const bool withG : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << "n = " << n << (compact ? ", compact" : "")
                                                          << (split ? ", split sums" : "")
                                                          << (allFree ? ", all free" : ", some fixed")
                                                          << (withG ? ", with g" : ""));
                        PairSource source(1, 23u);
                        const Vector curvature = source.randomVector(n, 0.5, 2.0);
                        Vector ws = Vector::Ones(n);
                        if (!allFree)
                            for (Index i = 0; i < n; i += 3) ws[i] = 0.0;
                        CorrectionStore plain(n, m), fused(n, m);
                        plain.setAlgebra(compact ? MiddleAlgebra::COMPACT : MiddleAlgebra::EXPLICIT_INVERSE);
                        fused.setAlgebra(plain.algebra());
                        Storage partials(blockCount(n) * CorrectionStore::partialsPerBlock(m));
                        const RowSharing sharing{nullptr, split, partials.data(), CorrectionStore::partialsPerBlock(m)};
                        Vector gPlain(2 * m), gFused(2 * m), dProducts(2 * m);
                        const Vector g = source.randomVector(n), d = source.randomVector(n);
                        UpdateExtras extras;
                        extras.d = &d;
                        extras.dProducts = dProducts.data();
                        for (int p = 0; p < 5; ++p) { // the store fills and wraps
                            const Vector s = source.randomVector(n);
                            const Vector y = curvature.cwiseProduct(s);
                            ASSERT_TRUE(plain.updateB(s, y, ws, silentSink(), false, 0, sharing, withG ? &g : nullptr,
                                                      gPlain.data()));
                            ASSERT_TRUE(fused.updateB(s, y, ws, silentSink(), false, 0, sharing, withG ? &g : nullptr,
                                                      gFused.data(), nullptr, extras));
                            const Index k = fused.size();
                            const bool byBlocks = split && !(compact && n <= 64);
                            ASSERT_EQ(fused.dProductsFormed(), byBlocks);
                            if (byBlocks) {
                                Vector expected(2 * k);
                                productsWithPairs(fused.S(), fused.Y(), d, sharing, VectorView(expected.data(), 2 * k));
                                EXPECT_TRUE(dProducts.head(2 * k) == expected);
                            }
                            EXPECT_EQ(fused.gProductsFormed(), plain.gProductsFormed());
                            if (plain.gProductsFormed()) {
                                EXPECT_TRUE(near(gFused.head(2 * k), gPlain.head(2 * k), 1e-13));
                            }
                            const CorrectionStore& f = fused;
                            const CorrectionStore& q = plain;
                            for (const auto& [a, b] : {std::make_pair(f.SY(), q.SY()), std::make_pair(f.SS(), q.SS()),
                                                       std::make_pair(f.SYws(), q.SYws()),
                                                       std::make_pair(f.SSws(), q.SSws()),
                                                       std::make_pair(f.YYws(), q.YYws())})
                                EXPECT_TRUE(near(a, b, 1e-13));
                        }
                        const Vector s = source.randomVector(n);
                        EXPECT_FALSE(fused.updateB(s, -s, ws, silentSink(), false, 0, sharing, nullptr, nullptr,
                                                   nullptr, extras));
                        EXPECT_FALSE(fused.dProductsFormed());
                    }
}

// s.y and y.y handed in by the caller decide the curvature test in place of
// the store's own: the same pair is taken or skipped as they say.
TEST(CorrectionStore, CurvatureFromTheCallerDecidesTheTest) {
    const Vector s = Vector::Constant(4, 1.0), y = Vector::Constant(4, 2.0), ws = Vector::Ones(4);
    for (const Scalar sy : {8.0, -8.0}) {
        CorrectionStore store(4, 2);
        UpdateExtras extras;
        extras.curvatureKnown = true;
        extras.sy = sy;
        extras.yy = 16.0;
        EXPECT_EQ(store.updateB(s, y, ws, silentSink(), false, 0, RowSharing(), nullptr, nullptr, nullptr, extras),
                  sy > 0);
        if (sy > 0) {
            EXPECT_EQ(store.theta(), 2.0);
        }
    }
}

TEST(CorrectionStore, CapacityBelowOneIsRejected) {
    EXPECT_THROW(CorrectionStore(3, 0), std::invalid_argument);
    EXPECT_THROW(CorrectionStore(3, -2), std::invalid_argument);
}

} // namespace
