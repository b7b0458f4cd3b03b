// Subspace minimization: from the Cauchy point, minimise the quadratic model
// q(x') = g^T (x' - x) + 1/2 (x' - x)^T B (x' - x) over the free variables with
// the fixed ones held at their Cauchy values. With Z the columns of the
// identity belonging to the free variables, the step on them is
//
//     d_Z = -(Z^T B Z)^(-1) Z^T (g + B (xCP - x)),
//
// which the solver computes through the factorized 2k x 2k matrix K instead of
// the dense reduced Hessian used here.

#include "denseReference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

using denseref::BoxProblem;
using denseref::near;
using denseref::PairSource;

namespace {

constexpr Index capacity = 3;

// Unconstrained minimiser of q over the free variables, fixed ones at xCP.
Vector reducedMinimiser(const Matrix& B, const Vector& g, const Vector& x, const Vector& xCP, const Vector& ws) {
    std::vector<Index> free;
    for (Index i = 0; i < ws.size(); ++i)
        if (ws[i] == 1.0) free.push_back(i);
    const Index nf = static_cast<Index>(free.size());
    const Vector grad = g + B * (xCP - x); // gradient of q at xCP
    Matrix Bzz(nf, nf);
    Vector rhs(nf);
    for (Index a = 0; a < nf; ++a) {
        rhs[a] = -grad[free[a]];
        for (Index b = 0; b < nf; ++b) Bzz(a, b) = B(free[a], free[b]);
    }
    const Vector dz = Bzz.ldlt().solve(rhs);
    Vector out = xCP;
    for (Index a = 0; a < nf; ++a) out[free[a]] += dz[a];
    return out;
}

// Installs a Cauchy point by hand: x, g, xCP, the working set (changed from
// all free, for which updateB made the restricted products), c = W^T (xCP - x),
// then runs formK.
void installCauchyPoint(IterationParts& a, const Vector& x, const Vector& g, const Vector& xCP, const Vector& ws) {
    a.x() = x;
    a.g() = g;
    a.xCP() = xCP;
    a.c().resize(2 * a.S().cols());
    a.c() << a.S().transpose() * (xCP - x), a.Y().transpose() * (xCP - x);
    a.workingSetOld() = Vector::Ones(x.size());
    a.workingSet() = ws;
    a.formK();
}

struct SubspaceCase {
    const char* name;
    int pairs;
    std::vector<Index> fixed;
};

void PrintTo(const SubspaceCase& tc, std::ostream* os) { *os << tc.name; }

class SubspaceStep : public ::testing::TestWithParam<SubspaceCase> {};

// Bounds far away, so neither the projection nor the truncated fallback can
// change the result: the subspace point is the reduced minimiser itself.
TEST_P(SubspaceStep, EqualsDenseReducedMinimiser) {
    const SubspaceCase& tc = GetParam();
    const Index n = 7;
    BoxProblem problem(Vector::Constant(n, -1e3), Vector::Constant(n, 1e3));
    IterationParts a(problem, capacity);
    PairSource source(n, 31u + static_cast<unsigned>(tc.pairs));
    for (int p = 0; p < tc.pairs; ++p) source.push(a);

    const Vector x = source.randomVector(n);
    const Vector g = source.randomVector(n, -2.0, 2.0);
    Vector ws = Vector::Ones(n);
    for (Index i : tc.fixed) ws[i] = 0.0;
    // Fixed variables somewhere off x, free ones part way down the gradient.
    Vector xCP = x - 0.3 * g;
    for (Index i : tc.fixed) xCP[i] = x[i] + 0.5 * source.randomVector(1)[0];

    installCauchyPoint(a, x, g, xCP, ws);
    a.subsm();

    const Vector expected = reducedMinimiser(denseref::denseB(a), g, x, xCP, ws);
    EXPECT_TRUE(near(a.xSubspace(), expected, 1e-10));
    for (Index i : tc.fixed) EXPECT_EQ(a.xSubspace()[i], xCP[i]) << "fixed variable " << i << " moved";
}

INSTANTIATE_TEST_SUITE_P(
    Stores, SubspaceStep,
    ::testing::Values(
        // B = I: the free variables move to x_i - g_i.
        SubspaceCase{"EmptyStore", 0, {1, 3}}, SubspaceCase{"TwoPairs", 2, {0, 5}},
        SubspaceCase{"FullStore", 3, {2}}, SubspaceCase{"WrappedStore", 5, {1, 4, 6}},
        SubspaceCase{"WrappedAllFree", 5, {}}, SubspaceCase{"AllFixed", 4, {0, 1, 2, 3, 4, 5, 6}}),
    [](const ::testing::TestParamInfo<SubspaceCase>& info) { return std::string(info.param.name); });

// When the projected subspace point is not a descent direction from x, the
// step is truncated along d from the Cauchy point at the first bound it meets,
// and the blocking variable is put exactly on that bound.
struct FallbackCase {
    const char* name;
    bool upper; // the blocking bound is an upper bound (d_j > 0)
    bool verbose;
};

void PrintTo(const FallbackCase& tc, std::ostream* os) { *os << tc.name; }

class SubspaceFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(SubspaceFallback, TruncatesAtFirstBound) {
    const FallbackCase& tc = GetParam();
    const Index n = 6;
    BoxProblem problem(Vector::Constant(n, -1e3), Vector::Constant(n, 1e3));
    IterationParts a(problem, capacity, tc.verbose);
    PairSource source(n, 47u);
    for (int p = 0; p < 3; ++p) source.push(a);

    const Vector x = source.randomVector(n);
    const Vector g = source.randomVector(n, -2.0, 2.0);
    const std::vector<Index> fixed = {0, 3};
    Vector ws = Vector::Ones(n);
    for (Index i : fixed) ws[i] = 0.0;
    // A Cauchy point moved far uphill in the fixed variables, so that the
    // subspace point gives no descent from x (checked below).
    Vector xCP = x;
    for (Index i : fixed) xCP[i] += 3.0 * g[i];

    const Vector d = reducedMinimiser(denseref::denseB(a), g, x, xCP, ws) - xCP;
    // Blocking variable: the free one moving fastest in the chosen direction,
    // whose bound is placed at 0.4 of the full step.
    Index j = -1;
    for (Index i = 0; i < n; ++i)
        if (ws[i] == 1.0 && (tc.upper ? d[i] > 0 : d[i] < 0) && (j < 0 || std::abs(d[i]) > std::abs(d[j]))) j = i;
    ASSERT_GE(j, 0);
    const Scalar bound = xCP[j] + 0.4 * d[j];
    (tc.upper ? a.ub() : a.lb())[j] = bound;

    Vector projected = xCP + d;
    projected[j] = bound;
    ASSERT_GE((projected - x).dot(g), 0.0) << "construction must give a non-descent point";

    installCauchyPoint(a, x, g, xCP, ws);
    testing::internal::CaptureStdout();
    a.subsm();
    const std::string out = testing::internal::GetCapturedStdout();

    // First bound along xCP + alpha d over all variables.
    Scalar alpha = denseref::inf;
    for (Index i = 0; i < n; ++i) {
        if (d[i] > 0) alpha = std::min(alpha, (a.ub()[i] - xCP[i]) / d[i]);
        if (d[i] < 0) alpha = std::min(alpha, (a.lb()[i] - xCP[i]) / d[i]);
    }
    ASSERT_NEAR(alpha, 0.4, 1e-12);
    Vector expected = xCP + alpha * d;
    expected[j] = bound;
    EXPECT_TRUE(near(a.xSubspace(), expected, 1e-10));
    EXPECT_EQ(a.xSubspace()[j], bound);
    EXPECT_EQ(out, tc.verbose ? "\npositive directional derivative, using backtracking line search\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Blocking, SubspaceFallback,
                         ::testing::Values(FallbackCase{"UpperBound", true, false},
                                           FallbackCase{"LowerBoundVerbose", false, true}),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) {
                             return std::string(info.param.name);
                         });

// With every variable free the compact algebra's subspace step is the
// quasi-Newton step x - B^-1 g, from S^T g and Y^T g that either the step
// forms itself or the store update formed with the newest pair (the fused
// pass), on stores part full, full and wrapped, with and without split sums.
TEST(CompactSubspaceStep, AllFreeIsTheQuasiNewtonStep)
{
    const Index n = 7, m = 3;
    PairSource source(n, 5u);
    const Matrix A = source.randomSpd(n);
    const Vector ws = Vector::Ones(n);
    for (int pairs : {1, 3, 5})
        for (bool fromUpdate : {false, true})
            for (bool split : {false, true}) {
                SCOPED_TRACE(::testing::Message() << pairs << " pairs" << (fromUpdate ? ", W^T g from the update" : "")
                                                  << (split ? ", split sums" : ""));
                CorrectionStore store(n, m);
                store.setAlgebra(MiddleAlgebra::COMPACT);
                Storage partials(blockCount(n) * CorrectionStore::partialsPerBlock(m));
                const RowSharing sharing{nullptr, split, partials.data(), CorrectionStore::partialsPerBlock(m)};
                const Vector x = source.randomVector(n), g = source.randomVector(n, -2.0, 2.0);
                Vector gProducts(2 * m);
                for (int p = 0; p < pairs; ++p) {
                    const Vector s = source.randomVector(n);
                    const bool last = p + 1 == pairs;
                    ASSERT_TRUE(store.updateB(s, A * s, ws, silentSink(), false, 0, sharing,
                                              last && fromUpdate ? &g : nullptr, gProducts.data()));
                }
                MiddleMatrix middle(m);
                formK(store, ws, ws, middle, true);
                ASSERT_TRUE(middle.allFree());
                BoxBounds bounds(n);
                bounds.lb.fill(-denseref::inf);
                bounds.ub.fill(denseref::inf);
                bounds.boundInit();
                SubspaceWorkspace work(n, m);
                const Vector c = Vector::Zero(2 * store.size());
                Vector xSubspace(n);
                const Scalar slope = subsm(store, middle, x, g, bounds, x, ConstVectorView(c.data(), c.size()), ws,
                                           false, silentSink(), work, xSubspace, sharing,
                                           fromUpdate ? gProducts.data() : nullptr);
                // Asked for the step, the same pass writes xSubspace - x, the
                // same numbers, and the slope comes from it.
                Vector deltaX(n), unused(n);
                const Scalar stepSlope = subsm(store, middle, x, g, bounds, x, ConstVectorView(c.data(), c.size()),
                                               ws, false, silentSink(), work, unused, sharing,
                                               fromUpdate ? gProducts.data() : nullptr, &deltaX);
                EXPECT_TRUE(deltaX == Vector(xSubspace - x));
                EXPECT_LT(stepSlope, 0);
                EXPECT_NEAR(stepSlope, deltaX.dot(g), 1e-12 * std::fabs(stepSlope));
                EXPECT_NEAR(slope, stepSlope, 1e-12 * std::fabs(stepSlope));

                store.setAlgebra(MiddleAlgebra::EXPLICIT_INVERSE);
                Matrix W(n, 2 * store.size());
                W << store.S(), store.Y();
                const Matrix B = store.theta() * Matrix::Identity(n, n) - W * store.M() * W.transpose();
                EXPECT_TRUE(near(xSubspace, x - B.ldlt().solve(g), 1e-10));
            }
}

// The compact step may read the Cauchy point row by row (cauchyPointRows)
// instead of a formed vector: the same step, slope and step limit bit for
// bit, with every variable free (the two-loop step) and with some fixed (the
// reduced step, its W^T r from a first pass or, fused, from the working-set
// products), split or not, in a box that leaves the projected step
// descending and in one that spoils descent (the fallback then forms the
// point itself). The fixed variables sit on a one-sided bound toward which
// their gradient points, so that reading the other bound would be infinite.
// Split, the pass also forms the search's first trial when the step
// descends: the point the search would form at unit step, and g copied.
// Fused, the step is the one of the first pass up to rounding.
TEST(CompactSubspaceStep, UnformedCauchyPointGivesTheSameStep)
{
    const Index n = 7, m = 3;
    const Scalar t = 0.125;
    Storage partials(blockCount(n) * CorrectionStore::partialsPerBlock(m));
    for (bool someFixed : {false, true})
        for (bool split : {false, true})
            for (bool fused : {false, true}) {
                if (fused && !(someFixed && split)) continue;
                SCOPED_TRACE(std::string(someFixed ? "some variables fixed" : "every variable free") +
                             (split ? ", split sums" : "") + (fused ? ", fused" : ""));
                PairSource source(n, 9u);
                const Matrix A = source.randomSpd(n);
                Vector ws = Vector::Ones(n);
                if (someFixed) ws[1] = ws[4] = 0.0;
                CorrectionStore store(n, m);
                store.setAlgebra(MiddleAlgebra::COMPACT);
                const RowSharing sharing{nullptr, split, partials.data(), CorrectionStore::partialsPerBlock(m)};
                for (int p = 0; p < 3; ++p) {
                    const Vector s = source.randomVector(n);
                    ASSERT_TRUE(store.updateB(s, A * s, ws, silentSink(), false, 0, sharing));
                }
                MiddleMatrix middle(m);
                formK(store, ws, ws, middle, true);
                ASSERT_EQ(middle.allFree(), !someFixed);
                const Vector x = source.randomVector(n), g = source.randomVector(n, -2.0, 2.0);
                Vector xCP = x + t * (-g);
                for (Index i = 0; i < n; ++i)
                    if (ws[i] == 0.0) xCP[i] = x[i];
                const Vector c = source.randomVector(2 * store.size());
                const Vector wsG = ws.cwiseProduct(g);
                Vector zg(2 * store.size());
                zg << store.S().transpose() * wsG, store.Y().transpose() * wsG;
                // An unformed point is never read: NaN there would reach the step.
                const Vector unformedPoint = Vector::Constant(n, std::numeric_limits<Scalar>::quiet_NaN());
                SubspaceWorkspace work(n, m);
                const auto step = [&](const BoxBounds& bounds, bool unformed, Vector& deltaX, StepLimit& limit,
                                      UnitTrial* trial = nullptr) {
                    Vector xSubspace(n);
                    return subsm(store, middle, x, g, bounds, unformed ? unformedPoint : xCP,
                                 ConstVectorView(c.data(), c.size()), ws, false, silentSink(), work, xSubspace,
                                 sharing, nullptr, &deltaX,
                                 FreeGradientProducts{fused ? zg.data() : nullptr, t, unformed}, &limit, trial);
                };
                // The fixed variables' bounds; width on the free ones.
                const auto box = [&](const auto& width) {
                    BoxBounds bounds(n);
                    for (Index i = 0; i < n; ++i) {
                        const bool fixed = ws[i] == 0.0;
                        bounds.lb[i] = fixed ? (g[i] < 0 ? -denseref::inf : x[i]) : x[i] - width(i);
                        bounds.ub[i] = fixed ? (g[i] < 0 ? x[i] : denseref::inf) : x[i] + width(i);
                    }
                    bounds.boundInit();
                    return bounds;
                };
                Vector q(n);
                StepLimit unused;
                ASSERT_LT(step(box([](Index) { return denseref::inf; }), false, q, unused), 0);
                for (bool spoil : {false, true}) {
                    SCOPED_TRACE(spoil ? "projection spoils descent" : "projected step descends");
                    // Boxes around x, closed on the free rows whose move
                    // descends (spoil: the slope left is >= 0) or on those
                    // whose move climbs (the slope left is < 0, the whole
                    // step's being so); the fixed rows do not move.
                    const auto width = [&](Index i) { return (q[i] * g[i] < 0) == spoil ? 0.0 : 1e3; };
                    Scalar projectedSlope = 0;
                    for (Index i = 0; i < n; ++i)
                        if (ws[i] == 1.0) projectedSlope += std::clamp(q[i], -width(i), width(i)) * g[i];
                    const BoxBounds bounds = box(width);
                    ASSERT_EQ(projectedSlope >= 0, spoil) << "construction must decide the fallback";
                    Vector formedStep(n), unformedStep(n);
                    StepLimit formedLimit, unformedLimit;
                    const Scalar formedSlope = step(bounds, false, formedStep, formedLimit);
                    Vector trialX = Vector::Zero(n), trialG = Vector::Zero(n);
                    UnitTrial trial{&trialX, &trialG};
                    const Scalar unformedSlope = step(bounds, true, unformedStep, unformedLimit, &trial);
                    EXPECT_EQ(trial.formed, split && !spoil);
                    if (trial.formed) {
                        Vector searched(n);
                        bounds.projectedStep(x, 1, unformedStep, searched);
                        EXPECT_TRUE(trialX == searched);
                        EXPECT_TRUE(trialG == g);
                    }
                    if (fused) {
                        Vector plainStep(n), xSubspace(n);
                        StepLimit plainLimit;
                        subsm(store, middle, x, g, bounds, xCP, ConstVectorView(c.data(), c.size()), ws, false,
                              silentSink(), work, xSubspace, sharing, nullptr, &plainStep,
                              FreeGradientProducts{nullptr, t, false}, &plainLimit);
                        EXPECT_TRUE(near(formedStep, plainStep, 1e-12));
                    }
                    EXPECT_EQ(formedSlope, unformedSlope);
                    EXPECT_TRUE(formedStep == unformedStep);
                    EXPECT_EQ(formedLimit.formed, unformedLimit.formed);
                    EXPECT_EQ(formedLimit.value, unformedLimit.value);
                    EXPECT_EQ(formedLimit.formed, split && !spoil);
                }
            }
}

} // namespace
