// Correction pairs kept from one inner solve of the augmented Lagrangian and
// brought to the next one's penalty and multipliers.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include <dezovuvavu/detail/pairCorrection.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace dezovuvavu;

namespace {

// f = x^T H x / 2 + b^T x subject to A x = e, two linear equalities on four
// variables: the augmented Lagrangian of penalty rho has the Hessian
// H + rho A^T A everywhere, so each pair of it is (s, (H + rho A^T A) s).
struct LinearEqualities {
    Matrix H{{4, 1, 0, 0}, {1, 3, 0.5, 0}, {0, 0.5, 2, 0}, {0, 0, 0, 1}};
    Vector b{{1, -2, 0.5, 0.3}};
    Matrix A{{1, 1, 0, 1}, {0, 1, -1, 2}};
    LambdaConstrainedProblem problem{
        {2, -1, 0.5, 1},
        [this](const Scalar* x, Scalar& f, Scalar* g) {
            const Eigen::Map<const Vector> point(x, 4);
            f = 0.5 * point.dot(H * point) + b.dot(point);
            Eigen::Map<Vector>(g, 4) = H * point + b;
        },
        {1, 0.5},
        {1, 0.5},
        [this](const Scalar* x, Scalar* c) { Eigen::Map<Vector>(c, 2) = A * Eigen::Map<const Vector>(x, 4); },
        [this](const Scalar* x, const Scalar* v, Scalar* g) {
            (void)x;
            Eigen::Map<Vector>(g, 4) = A.transpose() * Eigen::Map<const Vector>(v, 2);
        }};

    // The largest error of a stored pair against the Hessian of penalty rho,
    // relative to |y|.
    Scalar pairError(const LBFGSB& solver, Scalar rho) const
    {
        const detail::CorrectionStore& store = solver.stepper().store();
        const Matrix hessian = H + rho * A.transpose() * A;
        Scalar worst = 0;
        for (Index j = 0; j < store.size(); ++j) {
            const Vector expected = hessian * store.S().col(j);
            worst = std::max(worst, (store.Y().col(j) - expected).norm() / expected.norm());
        }
        return worst;
    }
};

// A full store that has wrapped around: slot order is not age order.
TEST(PairCorrection, PenaltyIncreaseGivesThePairsOfTheNewPenalty)
{
    LinearEqualities qp;
    const Vector y0{{0.3, -0.2}};
    AugmentedNLP augmented(qp.problem, 1.0, y0);
    LBFGSB solver(augmented, 3, false, silentSink());
    detail::PairCorrection pairs(qp.problem, solver, 3);
    augmented.reportIterates(&pairs);
    pairs.beginSolve();
    EXPECT_EQ(pairs.correct(1.0, nullptr, y0), 0u); // no pairs yet
    solver.settings().maxIter = 6;
    solver.settings().pgtol = 0;
    solver.solve();
    const detail::CorrectionStore& store = solver.stepper().store();
    ASSERT_EQ(solver.iter(), 6);
    ASSERT_EQ(store.size(), 3);
    ASSERT_NE(store.index(), 0);
    EXPECT_LT(qp.pairError(solver, 1.0), 1e-12);
    EXPECT_GT(qp.pairError(solver, 100.0), 1e-2); // the premise: the pairs do depend on rho

    // The multipliers alone shift the gradient of linear constraints by the
    // same J^T (y' - y) at both ends of a pair: the pairs stay as they are.
    const Vector y1{{-1.5, 2.0}};
    const Matrix kept = store.Y();
    augmented.setParams(1.0, y1);
    pairs.beginSolve();
    EXPECT_GT(pairs.correct(1.0, nullptr, y1), 0u);
    EXPECT_EQ(store.Y(), kept);

    // The penalty grows a hundredfold: each pair becomes that of the new
    // Hessian, for a product at each iterate (consecutive pairs share one).
    const Vector penalties = Vector::Constant(2, 100.0);
    augmented.setParams(penalties, y1);
    pairs.beginSolve();
    EXPECT_EQ(pairs.correct(0.0, &penalties, y1), 4u);
    ASSERT_EQ(store.size(), 3);
    EXPECT_LT(qp.pairError(solver, 100.0), 1e-12);

    // The next inner solve adds pairs of its own to the corrected ones, and a
    // further increase corrects them all alike.
    solver.settings().maxIter = 2;
    solver.solve();
    EXPECT_LT(qp.pairError(solver, 100.0), 1e-12);
    augmented.setParams(1e3, y1);
    pairs.beginSolve();
    EXPECT_GT(pairs.correct(1e3, nullptr, y1), 0u);
    EXPECT_LT(qp.pairError(solver, 1e3), 1e-11);
}

// Three kinds of nonlinear constraint on three variables: a sphere (an
// equality), a product bounded below and a linear inequality.
LambdaConstrainedProblem curvedProblem()
{
    return LambdaConstrainedProblem(
        {1.2, -0.3, 0.8},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = x[0] * x[0] * x[0] * x[0] / 4 + x[1] * x[1] + x[0] * x[2] + 2 * x[2] * x[2] - x[1];
            g[0] = x[0] * x[0] * x[0] + x[2];
            g[1] = 2 * x[1] - 1;
            g[2] = x[0] + 4 * x[2];
        },
        {2, -0.2, -std::numeric_limits<Scalar>::infinity()}, {2, std::numeric_limits<Scalar>::infinity(), 0.3},
        [](const Scalar* x, Scalar* c) {
            c[0] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
            c[1] = x[0] * x[1];
            c[2] = x[0] - x[2];
        },
        [](const Scalar* x, const Scalar* v, Scalar* g) {
            g[0] = 2 * x[0] * v[0] + x[1] * v[1] + v[2];
            g[1] = 2 * x[1] * v[0] + x[0] * v[1];
            g[2] = 2 * x[2] * v[0] - v[2];
        });
}

// For nonlinear constraints, and constraints that the new multipliers hold to
// a bound at one end of a pair and not at the other, each corrected pair is
// the change of the new augmented gradient between the iterates its step
// joins (found among the evaluated points as the two whose difference is s).
TEST(PairCorrection, CorrectedPairsAreThoseOfTheNewAugmentedLagrangian)
{
    LambdaConstrainedProblem problem = curvedProblem();
    const Vector y0{{0.5, -0.1, 0.0}};
    AugmentedNLP augmented(problem, 2.0, y0);
    LBFGSB solver(augmented, 5, false, silentSink());
    detail::PairCorrection pairs(problem, solver, 5);
    augmented.reportIterates(&pairs);
    pairs.beginSolve();
    pairs.correct(2.0, nullptr, y0);
    solver.settings().maxIter = 5;
    solver.settings().pgtol = 0;
    solver.solve();
    const detail::CorrectionStore& store = solver.stepper().store();
    ASSERT_EQ(store.size(), 4);

    const Vector y1{{-0.4, -0.8, 0.6}};
    augmented.setParams(30.0, y1);
    pairs.beginSolve();
    EXPECT_GT(pairs.correct(30.0, nullptr, y1), 0u);
    ASSERT_GE(store.size(), 1);
    AugmentedNLP fresh(problem, 30.0, y1);
    const auto gradient = [&](const std::vector<Scalar>& x) {
        Vector g(3);
        Scalar f = 0;
        fresh.functionValueAndGradient(x.data(), f, g.data());
        return g;
    };
    const std::vector<std::vector<Scalar>> points = problem.evaluatedPoints;
    for (Index j = 0; j < store.size(); ++j) {
        SCOPED_TRACE(j);
        const Vector s = store.S().col(j);
        int found = 0;
        for (const std::vector<Scalar>& from : points)
            for (const std::vector<Scalar>& to : points) {
                if (!(Eigen::Map<const Vector>(to.data(), 3) - Eigen::Map<const Vector>(from.data(), 3) == s)) continue;
                ++found;
                const Vector expected = gradient(to) - gradient(from);
                EXPECT_LT((store.Y().col(j) - expected).norm(), 1e-10 * expected.norm());
            }
        EXPECT_GE(found, 1);
    }
}

} // namespace
