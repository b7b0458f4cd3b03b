// Correction pairs kept from one inner solve of the augmented Lagrangian and
// brought to the next one's penalty and multipliers.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include <dezovuvavu/detail/pairCorrection.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(pairs.correct(solver.x(), 1.0, nullptr, y0), 0u); // no pairs yet
    solver.settings().maxIter = 6;
    solver.settings().pgtol = 0;
    solver.solve();
    const detail::CorrectionStore& store = solver.stepper().store();
    ASSERT_EQ(solver.iter(), 6);
    ASSERT_EQ(store.size(), 3);
    ASSERT_NE(store.index(), 0);
    EXPECT_LT(qp.pairError(solver, 1.0), 1e-12);
    EXPECT_GT(qp.pairError(solver, 100.0), 1e-2); // the premise: the pairs do depend on rho

    // The multipliers alone move nothing for equalities: no product is formed.
    const Vector y1{{-1.5, 2.0}};
    augmented.setParams(1.0, y1);
    pairs.beginSolve();
    EXPECT_EQ(pairs.correct(solver.x(), 1.0, nullptr, y1), 0u);
    EXPECT_LT(qp.pairError(solver, 1.0), 1e-12);

    // The penalty grows a hundredfold: one product per pair, each pair that of the new Hessian.
    const Vector penalties = Vector::Constant(2, 100.0);
    augmented.setParams(penalties, y1);
    pairs.beginSolve();
    EXPECT_EQ(pairs.correct(solver.x(), 0.0, &penalties, y1), 3u);
    ASSERT_EQ(store.size(), 3);
    EXPECT_LT(qp.pairError(solver, 100.0), 1e-12);

    // The next inner solve adds pairs of its own to the corrected ones, and a
    // further increase corrects them all alike.
    solver.settings().maxIter = 2;
    solver.solve();
    EXPECT_LT(qp.pairError(solver, 100.0), 1e-12);
    augmented.setParams(1e3, y1);
    pairs.beginSolve();
    EXPECT_EQ(pairs.correct(solver.x(), 1e3, nullptr, y1), 3u);
    EXPECT_LT(qp.pairError(solver, 1e3), 1e-11);
}

} // namespace
