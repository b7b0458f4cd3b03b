// The solver object and its small helpers: parameters by name, classification
// of the bounds, feasibility projection and the non-finite tests.

#include <dezovuvavu/lbfgsb.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <stdexcept>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

namespace {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();
// The unit of factr: tolFun holds factr times this, so the default of 100 * eps is a factr of 100.
constexpr Scalar eps = std::numeric_limits<Scalar>::epsilon();

// A constant zero objective with zero gradient, starting at the origin. The tests below only build
// solvers and never run them. The lambda captures n by value because it outlives this call.
LambdaProblem flat(size_t n)
{
    return LambdaProblem(std::vector<Scalar>(n, 0.0), [n](const Scalar*, Scalar& f, Scalar* g) {
        f = 0;
        for (size_t i = 0; i < n; ++i) g[i] = 0;
    });
}

TEST(SolverObject, Defaults)
{
    LambdaProblem problem = flat(3);
    LBFGSB solver(problem, 4, true);
    const LBFGSBSettings& settings = solver.settings();
    EXPECT_EQ(settings.maxIter, 50000u);
    EXPECT_EQ(settings.pgtol, 1e-8);
    EXPECT_EQ(settings.tolFun, 100 * eps);
    EXPECT_TRUE(settings.verbose);
    // Infinity stands for "nothing evaluated yet" and agrees with the zero counters below.
    EXPECT_EQ(solver.f(), inf);
    EXPECT_EQ(solver.iter(), 0);
    EXPECT_EQ(solver.funEval(), 0);
}

TEST(SolverObject, CapacityBelowOneIsRejected)
{
    LambdaProblem problem = flat(2);
    EXPECT_THROW(LBFGSB(problem, 0, false), std::invalid_argument);
    EXPECT_THROW(LBFGSB(problem, -3, false), std::invalid_argument);
}

// Each row lists the full expected state after the call, not just the field that was set, so a
// name that writes to the wrong field is caught.
struct ParameterCase {
    const char* label;
    const char* name;
    Scalar value;
    bool recognised;
    size_t maxIter;
    // The expected pgtol; the function tolerance has its own column.
    Scalar tol;
    Scalar tolFun;
    bool verbose;
};

class ParameterTest : public testing::TestWithParam<ParameterCase> {};

TEST_P(ParameterTest, SetsTheField)
{
    const ParameterCase& c = GetParam();
    LambdaProblem problem = flat(1);
    LBFGSB solver(problem, 2, false);
    EXPECT_EQ(solver.setParameter(c.name, c.value), c.recognised);
    const LBFGSBSettings& settings = solver.settings();
    EXPECT_EQ(settings.maxIter, c.maxIter);
    EXPECT_EQ(settings.pgtol, c.tol);
    EXPECT_EQ(settings.tolFun, c.tolFun);
    EXPECT_EQ(settings.verbose, c.verbose);
}

// Where a huge maxiter must saturate. Converting a floating value that does not fit into an
// integer is undefined in C++, so it has to be clamped first.
const size_t maxSize = std::numeric_limits<size_t>::max();

// Iteration counts round to nearest with halves going up (2.5 gives 3, 2.4 gives 2), negative
// values and NaN give 0, and 1e30 or infinity give the largest count. Unrecognised names,
// abbreviations included, leave the defaults in place.
INSTANTIATE_TEST_SUITE_P(
    Names, ParameterTest,
    testing::Values(ParameterCase{"FactrInCapitals", "FACTR", 1e7, true, 50000, 1e-8, 1e7 * eps, false},
                    ParameterCase{"PgtolMixedCase", "pgTol", 1e-5, true, 50000, 1e-5, 100 * eps, false},
                    ParameterCase{"MaxiterHalfRoundsUp", "maxiter", 2.5, true, 3, 1e-8, 100 * eps, false},
                    ParameterCase{"MaxiterRoundsDown", "maxiter", 2.4, true, 2, 1e-8, 100 * eps, false},
                    ParameterCase{"MaxiterNegative", "maxiter", -2.5, true, 0, 1e-8, 100 * eps, false},
                    ParameterCase{"MaxiterNaN", "maxiter", std::numeric_limits<Scalar>::quiet_NaN(), true, 0, 1e-8, 100 * eps, false},
                    ParameterCase{"MaxiterInfinite", "maxiter", inf, true, maxSize, 1e-8, 100 * eps, false},
                    ParameterCase{"MaxiterHuge", "maxiter", 1e30, true, maxSize, 1e-8, 100 * eps, false},
                    ParameterCase{"VerboseHalf", "Verbose", 0.5, true, 50000, 1e-8, 100 * eps, true},
                    ParameterCase{"Abbreviation", "pgto", 1.0, false, 50000, 1e-8, 100 * eps, false},
                    ParameterCase{"Unknown", "tol", 1.0, false, 50000, 1e-8, 100 * eps, false}),
    [](const testing::TestParamInfo<ParameterCase>& info) { return std::string(info.param.label); });

// lb and ub must have the same length, since the test sizes the bounds from lb and reads ub by the
// same index.
struct BoundsCase {
    const char* label;
    std::vector<Scalar> lb, ub;
    bool constrained, boxed;
};

class BoundsTest : public testing::TestWithParam<BoundsCase> {};

TEST_P(BoundsTest, Classification)
{
    const BoundsCase& c = GetParam();
    BoxBounds bounds(static_cast<Index>(c.lb.size()));
    for (size_t i = 0; i < c.lb.size(); ++i) {
        bounds.lb[i] = c.lb[i];
        bounds.ub[i] = c.ub[i];
    }
    // Derives both flags from the limits, so it has to run after they are filled in.
    bounds.boundInit();
    EXPECT_EQ(bounds.constrained, c.constrained);
    EXPECT_EQ(bounds.boxed, c.boxed);
}

// One finite bound makes a problem constrained, but boxed needs both bounds finite for each
// variable. With no variables that holds trivially, so the empty problem is boxed yet not
// constrained.
INSTANTIATE_TEST_SUITE_P(Kinds, BoundsTest,
                         testing::Values(BoundsCase{"AllInfinite", {-inf, -inf}, {inf, inf}, false, false},
                                         BoundsCase{"AllFinite", {0, -1}, {1, 2}, true, true},
                                         BoundsCase{"OneLowerBound", {-inf, 0, -inf}, {inf, inf, inf}, true, false},
                                         BoundsCase{"NoVariables", {}, {}, false, true}),
                         [](const testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.label); });

TEST(SolverObject, InitFeasibleProjectsInOrderAndStopsAtAnInconsistentBound)
{
    BoxBounds bounds(2);
    // The first variable may lie in [0, 1]; the second has its lower bound 5 above its upper bound
    // 4.
    bounds.lb << 0, 5;
    bounds.ub << 1, 4;
    Vector x(2);
    x << -3, 7;
    // The first entry is already moved from -3 to 0 when the second fails, and the 7 stays as it
    // was: after a false result x may be partly projected.
    EXPECT_FALSE(bounds.initFeasible(x));
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 7.0);

    // The range becomes [5, 6], so the same x now succeeds and 7 is pulled down to 6.
    bounds.ub[1] = 6;
    EXPECT_TRUE(bounds.initFeasible(x));
    EXPECT_EQ(x[1], 6.0);
}

TEST(SolverObject, NonFiniteTests)
{
    const Scalar big = std::numeric_limits<Scalar>::max();
    EXPECT_TRUE(hasNanInf(inf));
    EXPECT_TRUE(hasNanInf(-inf));
    EXPECT_TRUE(hasNanInf(std::numeric_limits<Scalar>::quiet_NaN()));
    EXPECT_FALSE(hasNanInf(big));
    // The vector test works on the sum, so two finite entries can count as non-finite.
    EXPECT_TRUE(hasNanInf(Vector::Constant(2, big))); // the sum overflows
    // The temporary array lives until the end of the full expression, and Vector copies from the
    // map before that.
    EXPECT_FALSE(hasNanInf(Vector(Vector::Map(std::vector<Scalar>{1, -1}.data(), 2))));
    EXPECT_FALSE(hasNanInf(Vector(0)));
    Vector withNan = Vector::Zero(5);
    // A single NaN among zeros carries through the sum, wherever it stands.
    withNan[3] = std::numeric_limits<Scalar>::quiet_NaN();
    EXPECT_TRUE(hasNanInf(withNan));
}

TEST(SolverObject, StartPointReplacedThroughAccessor)
{
    LambdaProblem problem = flat(2);
    LBFGSB solver(problem, 2, false);
    const Scalar start[] = {4.0, -5.0};
    // The problem starts at zero, so 4 and -5 can only come from this array. The call returns the
    // same pointer as the plain accessor.
    const Scalar* x = solver.x(start);
    EXPECT_EQ(x, solver.x());
    EXPECT_EQ(x[0], 4.0);
    EXPECT_EQ(x[1], -5.0);
}

} // namespace
