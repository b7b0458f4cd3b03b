// The augmented Lagrangian as a bound-constrained objective: value, gradient
// and the constraint errors it leaves for the outer loop.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace dezovuvavu;

namespace {

// Checks AugmentedNLP, which folds a problem's constraints into its objective as a quadratic
// penalty and itself reports no constraints. Each test builds a small analytic problem, evaluates
// value and gradient together at a chosen point, then compares them with the penalty formula,
// central differences or hand-worked numbers. The constraint errors and the penalty term are
// results of the latest evaluation, so the tests read them before evaluating at another point. The
// problem objects also count their calls, which lets some tests check the cost of an evaluation.
constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();

Vector vec(std::initializer_list<Scalar> values)
{
    // The list's size is unsigned, hence the cast to the signed Index; an empty list gives a
    // vector of length zero.
    Vector v(static_cast<Index>(values.size()));
    Index i = 0;
    for (Scalar x : values) v[i++] = x;
    return v;
}

// Five constraints of every kind on three variables: an equality, a lower-only,
// an upper-only, a two-sided and a free one.
LambdaConstrainedProblem mixedProblem()
{
    // An infinite entry in the lower or upper list means that side has no bound, so the last
    // constraint, infinite on both sides, is free. Equal entries, as in the first, make an
    // equality.
    return LambdaConstrainedProblem(
        {0.7, -0.4, 1.3},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = x[0] * x[0] + 2 * x[1] * x[1] + x[0] * x[2] + x[2] * x[2] * x[2] / 3;
            g[0] = 2 * x[0] + x[2];
            g[1] = 4 * x[1];
            g[2] = x[0] + x[2] * x[2];
        },
        {1, 0.5, -inf, -1, -inf}, {1, inf, 1, 0.2, inf},
        [](const Scalar* x, Scalar* c) {
            c[0] = x[0] + x[1] * x[1];
            c[1] = x[0] * x[1];
            c[2] = x[2] * x[2];
            c[3] = x[0] + x[1] + x[2];
            c[4] = std::sin(x[0]);
        },
        [](const Scalar* x, const Scalar* v, Scalar* g) {
            // Transposed Jacobian times v: each g entry sums v[i] times the derivative of c[i] by
            // that variable. It must stay in step with the constraint lambda above, or the
            // gradient tests fail. It assigns g rather than adding to it.
            g[0] = v[0] + v[1] * x[1] + v[3] + v[4] * std::cos(x[0]);
            g[1] = v[0] * 2 * x[1] + v[1] * x[0] + v[3];
            g[2] = v[2] * 2 * x[2] + v[3];
        });
}

TEST(AugmentedNLP, GradientMatchesCentralDifferences)
{
    LambdaConstrainedProblem problem = mixedProblem();
    const Scalar rho = 2.5;
    AugmentedNLP augmented(problem, rho, vec({0.3, -0.2, 0.4, 0.1, 0.5}));
    // Starting from -1 makes the checks fail if getInfo leaves either argument unwritten.
    Index n = -1, m = -1;
    augmented.getInfo(n, m);
    EXPECT_EQ(n, 3);
    // The wrapper shows zero constraints to its caller, while m() still gives the five of the
    // wrapped problem.
    EXPECT_EQ(m, 0);
    EXPECT_EQ(augmented.getM(), 0);
    EXPECT_EQ(augmented.m(), 5u);

    const Vector x = vec({0.7, -0.4, 1.3});
    Scalar value = 0;
    Vector gradient(3);
    augmented.functionValueAndGradient(x.data(), value, gradient.data());

    // Every kind of constraint except the free one is active at this point.
    const Vector a = augmented.augmentedConstraintError();
    // With shift y/rho = 0.12 and c = 0.7 + 0.16 = 0.86, the equality gives 0.86 - 1 + 0.12 =
    // -0.02. The next three work alike, using the bound that is violated: the two-sided one has c
    // = 1.6 against the upper bound 0.2 and shift 0.04, so 1.44.
    EXPECT_NEAR(a[0], -0.02, 1e-14);
    EXPECT_NEAR(a[1], -0.86, 1e-14);
    EXPECT_NEAR(a[2], 0.85, 1e-14);
    EXPECT_NEAR(a[3], 1.44, 1e-14);
    // Exact comparison is right here: both infinite errors clamp to zero whatever the shift.
    EXPECT_EQ(a[4], 0.0);
    Scalar f = 0;
    Vector g(3);
    problem.fg(x.data(), f, g.data());
    // The value holds no constant term in y alone; the multipliers enter only through the shift
    // inside a.
    EXPECT_NEAR(value, f + 0.5 * rho * a.squaredNorm(), 1e-14);

    // The inequality terms are at least 0.85 from the point where they switch off, so a step of
    // 1e-6 crosses no kink.
    const Scalar h = 1e-6;
    for (Index i = 0; i < 3; ++i) {
        Vector xp = x, xm = x;
        xp[i] += h;
        xm[i] -= h;
        Scalar fp = 0, fm = 0;
        // Receives the gradients at the shifted points, keeping the one under test intact.
        Vector scratch(3);
        augmented.functionValueAndGradient(xp.data(), fp, scratch.data());
        augmented.functionValueAndGradient(xm.data(), fm, scratch.data());
        EXPECT_NEAR(gradient[i], (fp - fm) / (2 * h), 1e-7) << "i = " << i;
    }
}

// With a penalty per constraint each shift is y_i / rho_i and each term
// rho_i/2 a_i^2; the scalar form comes back with the scalar setParams.
TEST(AugmentedNLP, PenaltyPerConstraint)
{
    LambdaConstrainedProblem problem = mixedProblem();
    const Vector y = vec({0.3, -0.2, 0.4, 0.1, 0.5});
    const Vector rho = vec({0.5, 4, 1, 10, 3});
    AugmentedNLP augmented(problem, 1.0, y);
    // Replaces the penalty 1.0 given to the constructor, so the expected values below hold only if
    // the vector takes effect.
    augmented.setParams(rho, y);
    const Vector x = vec({0.7, -0.4, 1.3});
    Scalar value = 0;
    Vector gradient(3);
    augmented.functionValueAndGradient(x.data(), value, gradient.data());

    const Vector& a = augmented.augmentedConstraintError();
    const Vector& errorL = augmented.constraintErrorL();
    const Vector& errorU = augmented.constraintErrorU();
    Scalar penalty = 0;
    for (Index i = 0; i < 5; ++i) {
        const Scalar shift = y[i] / rho[i];
        // At most one of the two clamped parts is nonzero for an inequality; for an equality both
        // errors coincide and the sum is the plain shifted residual. For the first constraint that
        // is -0.14 + 0.3 / 0.5 = 0.46.
        EXPECT_NEAR(a[i], std::min(errorL[i] + shift, 0.0) + std::max(errorU[i] + shift, 0.0), 1e-15) << i;
        penalty += 0.5 * rho[i] * a[i] * a[i];
    }
    Scalar f = 0;
    Vector g(3);
    problem.fg(x.data(), f, g.data());
    EXPECT_NEAR(value, f + penalty, 1e-14);
    EXPECT_NEAR(augmented.penaltyTerm(), penalty, 1e-14);

    const Scalar h = 1e-6;
    for (Index i = 0; i < 3; ++i) {
        Vector xp = x, xm = x, scratch(3);
        xp[i] += h;
        xm[i] -= h;
        Scalar fp = 0, fm = 0;
        augmented.functionValueAndGradient(xp.data(), fp, scratch.data());
        augmented.functionValueAndGradient(xm.data(), fm, scratch.data());
        EXPECT_NEAR(gradient[i], (fp - fm) / (2 * h), 1e-7) << "i = " << i;
    }

    // Back to one penalty: the same values as an AugmentedNLP built with it.
    augmented.setParams(2.5, y);
    AugmentedNLP single(problem, 2.5, y);
    Scalar valueBack = 0, valueSingle = 0;
    Vector gradientBack(3), gradientSingle(3);
    augmented.functionValueAndGradient(x.data(), valueBack, gradientBack.data());
    single.functionValueAndGradient(x.data(), valueSingle, gradientSingle.data());
    // Exact equality, not a tolerance: any trace of the per-constraint penalties would show up.
    EXPECT_EQ(valueBack, valueSingle);
    EXPECT_EQ(gradientBack, gradientSingle);
}

TEST(AugmentedNLP, OneCallOfEachProblemOperationPerEvaluation)
{
    LambdaConstrainedProblem problem = mixedProblem();
    AugmentedNLP augmented(problem, 1.0, Vector::Zero(5));
    Scalar value = 0;
    Vector gradient(3);
    const Vector x = vec({0.1, 0.2, 0.3});
    augmented.functionValueAndGradient(x.data(), value, gradient.data());
    // The counters are read after a single evaluation, so asking for value and gradient together
    // must not evaluate anything twice.
    EXPECT_EQ(problem.evaluations, 1);
    EXPECT_EQ(problem.constraintEvaluations, 1);
    EXPECT_EQ(problem.productEvaluations, 1);
}

// One row of inputs and hand-worked results. addedValue and addedGradient are what the constraint
// contributes on top of the objective.
struct SingleConstraintCase {
    // Becomes part of the test's name, so it must be unique in the list and hold only characters
    // GoogleTest accepts there.
    const char* name;
    Scalar cl, cu, y, rho, c; // c is the constraint value 2x at the evaluated point
    Scalar a, errorL, errorU, addedValue, addedGradient;
};

class SingleConstraintTest : public testing::TestWithParam<SingleConstraintCase> {};

TEST_P(SingleConstraintTest, ContributionAndErrors)
{
    const SingleConstraintCase& k = GetParam();
    // f(x) = x with constraint c(x) = 2x, so the Jacobian row is 2.
    LambdaConstrainedProblem problem(
        {0.0},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = x[0];
            g[0] = 1;
        },
        {k.cl}, {k.cu}, [](const Scalar* x, Scalar* c) { c[0] = 2 * x[0]; },
        [](const Scalar*, const Scalar* v, Scalar* g) { g[0] = 2 * v[0]; });
    AugmentedNLP augmented(problem, k.rho, vec({k.y}));
    // Inverts c(x) = 2x so that the constraint takes exactly the value the case asks for.
    const Scalar x = k.c / 2;
    Scalar value = 0, gradient = 0;
    augmented.functionValueAndGradient(&x, value, &gradient);
    EXPECT_DOUBLE_EQ(augmented.augmentedConstraintError()[0], k.a);
    EXPECT_DOUBLE_EQ(augmented.constraintErrorL()[0], k.errorL);
    EXPECT_DOUBLE_EQ(augmented.constraintErrorU()[0], k.errorU);
    // Since f(x) = x with slope 1, subtracting x and 1 leaves the penalty's share. For the
    // violated lower bound, a = -2 gives 0.5 * 4 = 2 and a slope of 1 * -2 * 2 = -4.
    EXPECT_DOUBLE_EQ(value - x, k.addedValue);
    EXPECT_DOUBLE_EQ(gradient - 1, k.addedGradient);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SingleConstraintTest,
    testing::Values(
        // c - cl + y/rho = 2 - 0 + 1 = 3: rho/2 * 9 in the value, rho * 3 * (row 2) in the gradient.
        SingleConstraintCase{"EqualityResidualThree", 0, 0, 2, 2, 2, 3, 2, 2, 9, 12},
        SingleConstraintCase{"ViolatedLowerBound", 0, inf, 0, 1, -2, -2, -2, -inf, 2, -4},
        SingleConstraintCase{"InactiveTwoSided", 0, 10, 0, 1, 5, 0, 5, -5, 0, 0},
        SingleConstraintCase{"FreeConstraint", -inf, inf, 0.5, 1, 7, 0, inf, -inf, 0, 0}),
    [](const testing::TestParamInfo<SingleConstraintCase>& info) { return std::string(info.param.name); });

TEST(AugmentedNLP, WithoutConstraintsTheValueIsTheObjective)
{
    LambdaConstrainedProblem problem(
        {1.0, 2.0},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = x[0] * x[1];
            g[0] = x[1];
            g[1] = x[0];
        },
        {}, {}, [](const Scalar*, Scalar*) {},
        [](const Scalar*, const Scalar*, Scalar* g) { g[0] = g[1] = 0; });
    // The multiplier vector has length zero to match the empty bound lists.
    AugmentedNLP augmented(problem, 1.0, Vector(0));
    const Vector x = vec({3.0, 4.0});
    Scalar value = 0;
    Vector gradient(2);
    augmented.functionValueAndGradient(x.data(), value, gradient.data());
    EXPECT_EQ(value, 12.0);
    EXPECT_EQ(gradient, vec({4.0, 3.0}));
    // Both constraint operations are still called once each, even with nothing to compute.
    EXPECT_EQ(problem.constraintEvaluations, 1);
    EXPECT_EQ(problem.productEvaluations, 1);
}

// Reports two constraints but keeps the default constraint operations, which write nothing.
class SilentConstraints : public LambdaProblem {
public:
    SilentConstraints()
        : LambdaProblem({0.0, 0.0}, [](const Scalar* x, Scalar& f, Scalar* g) {
              f = x[0] + x[1];
              g[0] = 1;
              g[1] = 1;
          })
    {
    }
    bool getInfo(Index& n, Index& m) override
    {
        n = 2;
        m = 2;
        return true;
    }
    bool getBoundsConstraints(Scalar* cl, Scalar* cu) override
    {
        // Equal bounds make both constraints equalities, so each residual counts whatever its
        // sign.
        cl[0] = cu[0] = 1;
        cl[1] = cu[1] = -2;
        return true;
    }
};

TEST(AugmentedNLP, UnwrittenConstraintValuesAndProductsCountAsZero)
{
    SilentConstraints problem;
    AugmentedNLP augmented(problem, 1.0, Vector::Zero(2));
    const Vector x = vec({0.5, 0.5});
    Scalar value = 0;
    Vector gradient(2);
    augmented.functionValueAndGradient(x.data(), value, gradient.data());
    // c = 0: residuals -1 and 2 give 0.5 * (1 + 4); the product adds nothing.
    EXPECT_EQ(value, 1.0 + 2.5);
    EXPECT_EQ(gradient, vec({1.0, 1.0}));
}

} // namespace
