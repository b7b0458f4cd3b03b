// End-to-end behaviour of the bound-constrained solver: convergence on standard
// problems, and every way the driver can stop, with its status and message.

#include <dezovuvavu/lbfgsb.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

using namespace dezovuvavu;

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();
// Test functions return this as a value or gradient entry. NaN never compares equal, not even to
// itself, so results holding it are checked with std::isnan.
constexpr Scalar nan = std::numeric_limits<Scalar>::quiet_NaN();

// Largest absolute entry of g(), which after a solve holds the projected gradient. The map views
// the solver's memory without a copy or a size check, so n must be the problem's dimension.
Scalar projectedGradientNorm(LBFGSB& solver, Index n)
{
    return Eigen::Map<const Vector>(solver.g(), n).lpNorm<Eigen::Infinity>();
}

// The parameter is the number of variables.
class RosenbrockTest : public testing::TestWithParam<Index> {};

TEST_P(RosenbrockTest, ConvergesToTheMinimiser)
{
    const Index n = GetParam();
    LambdaProblem problem(rosenbrockStart(n), [n](const Scalar* x, Scalar& f, Scalar* g) { rosenbrock(n, x, f, g); });
    LBFGSB solver(problem, 10, false);
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    EXPECT_LT(projectedGradientNorm(solver, n), 1e-8);
    // The minimum value is 0, so f is itself the error in the objective.
    EXPECT_LT(solver.f(), 1e-14);
    for (Index i = 0; i < n; ++i) EXPECT_NEAR(solver.x()[i], 1.0, 1e-6) << "i = " << i;
    // Both sides count independently, the problem by being called and the solver in its own
    // counter, so an evaluation that is missed or counted twice shows up here.
    EXPECT_EQ(solver.funEval(), problem.evaluations);
    // Rules out an early exit that happens to meet the tolerances.
    EXPECT_GT(solver.iter(), 10);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RosenbrockTest, testing::Values(2, 100, 1000));

// sum (i + 1) (x_i - t_i)^2 on [-2, 2]^n with t = (1, -2, 3, -4, 5, -6): the last
// four targets lie outside the box, so the solution sits on four bounds.
TEST(BoundedQuadratic, ActiveBoundsHaveZeroProjectedGradient)
{
    const std::vector<Scalar> target{1, -2, 3, -4, 5, -6};
    LambdaProblem problem(std::vector<Scalar>(6, 0.0), [&](const Scalar* x, Scalar& f, Scalar* g) {
        f = 0;
        for (int i = 0; i < 6; ++i) {
            // The terms share no variable, so each coordinate can be solved on its own: its
            // minimiser is the target clipped to the box.
            f += (i + 1) * (x[i] - target[i]) * (x[i] - target[i]);
            g[i] = 2 * (i + 1) * (x[i] - target[i]);
        }
    });
    problem.lb.assign(6, -2);
    problem.ub.assign(6, 2);
    LBFGSB solver(problem, 5, false);
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    // The targets clipped to [-2, 2]. The second target, -2, lies exactly on its bound, where the
    // plain gradient 2 * 2 * (-2 + 2) is already zero without any projection.
    const std::vector<Scalar> expected{1, -2, 2, -2, 2, -2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(solver.x()[i], expected[i], 1e-9) << "i = " << i;
        EXPECT_NEAR(solver.g()[i], 0.0, 1e-8) << "i = " << i;
    }
    // At x_2 = 2 the plain gradient 2 * 3 * (2 - 3) = -6 points out of the box:
    // the projected gradient there is exactly zero.
    EXPECT_EQ(solver.g()[2], 0.0);
    // The first two terms vanish and the clipped ones give 3 * 1 + 4 * 4 + 5 * 9 + 6 * 16 = 3 + 16
    // + 45 + 96 = 160.
    EXPECT_DOUBLE_EQ(solver.f(), 160.0);
}

// One row of the status table: how to build the problem, what to set, what
// must come back and which message the driver prints.
struct StatusCase {
    std::string name;
    // A factory instead of an object: every run gets a fresh problem with its own counters, and
    // the case stays copyable, as a test parameter has to be, although the problem is held by a
    // unique_ptr.
    std::function<std::unique_ptr<LambdaProblem>()> problem;
    // Runs on the constructed solver just before solve().
    std::function<void(LBFGSB&)> configure;
    SolverStatus status;
    std::string message;  // expected on standard output
    bool alwaysPrinted;   // printed also when not verbose
    // A negative value skips the check, for runs whose iteration count is not fixed by the case.
    int iter;             // expected iter() afterwards
};

// Has the signature of a problem factory, so the table can name it directly as well as call it and
// adjust the result.
std::unique_ptr<LambdaProblem> rosenbrock2()
{
    return std::make_unique<LambdaProblem>(rosenbrockStart(2),
                                           [](const Scalar* x, Scalar& f, Scalar* g) { rosenbrock(2, x, f, g); });
}

// (x - center)^2 in one variable, started at 0. The centre is captured by value because the lambda
// outlives this call.
std::unique_ptr<LambdaProblem> quadratic(Scalar center)
{
    return std::make_unique<LambdaProblem>(std::vector<Scalar>{0.0}, [center](const Scalar* x, Scalar& f, Scalar* g) {
        f = (x[0] - center) * (x[0] - center);
        g[0] = 2 * (x[0] - center);
    });
}

// The expected iteration count tells where a run ends: 0 before the first iteration, 1 within or
// right after it, -1 when the run goes on until a tolerance is met.
const StatusCase statusCases[] = {
    {"Infeasible",
     [] {
         auto p = rosenbrock2();
         // Only the second coordinate is inconsistent, with 5 > 4; the first has the valid range
         // [0, 1].
         p->lb = {0, 5};
         p->ub = {1, 4};
         return p;
     },
     [](LBFGSB&) {}, SolverStatus::INFEASIBLE, "Problem is not feasible.\n", true, 0},
    {"NanAtStart",
     [] {
         return std::make_unique<LambdaProblem>(std::vector<Scalar>{1.0}, [](const Scalar*, Scalar& f, Scalar* g) {
             // The gradient stays finite, so the function value alone has to trigger the error.
             f = nan;
             g[0] = 1;
         });
     },
     [](LBFGSB&) {}, SolverStatus::INIT_POINT_ERROR, "encountered INF or NAN in function value or gradient\n", true, 0},
    {"AlreadyOptimal", [] { return quadratic(0.0); }, [](LBFGSB&) {}, SolverStatus::SOLVED, "already optimal\n", true, 0},
    // A gradient whose square overflows makes the model's curvature infinite and the step NaN.
    {"NonFiniteStep",
     [] {
         return std::make_unique<LambdaProblem>(std::vector<Scalar>{0.0, 0.0}, [](const Scalar*, Scalar& f, Scalar* g) {
             f = 0;
             // Finite itself, so the start point is accepted, but its square would be 1e400,
             // beyond the double range of about 1.8e308.
             g[0] = 1e200;
             g[1] = 0;
         });
     },
     [](LBFGSB&) {}, SolverStatus::NUM_ERROR, "encountered INF or NAN internally in solver\n", true, 1},
    {"UnboundedBelow",
     [] {
         return std::make_unique<LambdaProblem>(std::vector<Scalar>{0.0}, [](const Scalar* x, Scalar& f, Scalar* g) {
             f = -x[0];
             // The slope is the same everywhere, so no step ever reaches a flatter point and f
             // falls without limit.
             g[0] = -1;
         });
     },
     [](LBFGSB&) {}, SolverStatus::UNBOUNDED, "Problem seems unbounded\n", false, 1},
    {"ProjectedGradientBelowTol", rosenbrock2, [](LBFGSB&) {}, SolverStatus::SOLVED, "Directional derivative below tol\n", false, -1},
    {"ReductionBelowTolFun", rosenbrock2, [](LBFGSB& s) { s.setParameter("pgtol", 0); }, SolverStatus::SOLVED,
     "Change in function value below tolFun\n", false, -1},
    {"IterationLimit", rosenbrock2, [](LBFGSB& s) { s.setParameter("maxiter", 1); }, SolverStatus::SUBOPTIMAL,
     "Maximum iteration count reached\n", false, 1},
    {"StoppedByCallback",
     [] {
         auto p = rosenbrock2();
         // Asks for the stop at the first callback, hence one iteration.
         p->stopAfter = 1;
         return p;
     },
     [](LBFGSB&) {}, SolverStatus::CALLBACK_STOP, "Stopped by callback\n", false, 1},
};

// Each case is paired with the verbose flag, so it runs once quiet and once verbose.
class StatusTest : public testing::TestWithParam<std::tuple<StatusCase, bool>> {};

TEST_P(StatusTest, StatusAndMessage)
{
    const StatusCase& c = std::get<0>(GetParam());
    const bool verbose = std::get<1>(GetParam());
    auto problem = c.problem();
    LBFGSB solver(*problem, 5, verbose);
    c.configure(solver);
    // Capturing spans solve() alone, so that the assertions below can print their failures
    // normally.
    CaptureStdout();
    const SolverStatus status = solver.solve();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(status, c.status);
    if (verbose || c.alwaysPrinted) {
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // The stop message is the last thing the driver prints.
        EXPECT_EQ(out.substr(out.size() - c.message.size()), c.message) << out;
    } else {
        // Only this message must be absent; other output would not fail the quiet run.
        EXPECT_EQ(out.find(c.message), std::string::npos) << out;
    }
    if (c.iter >= 0) {
        EXPECT_EQ(solver.iter(), c.iter);
    }
    // An infeasible problem must be rejected before any evaluation, so the expected count is a
    // literal 0 there and not the problem's own counter.
    EXPECT_EQ(solver.funEval(), c.status == SolverStatus::INFEASIBLE ? 0 : problem->evaluations);
    // No projected gradient exists without a finite gradient at a feasible start.
    if (c.status == SolverStatus::INFEASIBLE || c.status == SolverStatus::INIT_POINT_ERROR) {
        for (size_t i = 0; i < problem->x0.size(); ++i) EXPECT_TRUE(std::isnan(solver.g()[i])) << "i = " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Driver, StatusTest, testing::Combine(testing::ValuesIn(statusCases), testing::Bool()),
                         [](const testing::TestParamInfo<StatusTest::ParamType>& info) {
                             // Yields names such as InfeasibleQuiet; the suffix keeps the two runs
                             // of a case distinct, since test names must be unique.
                             return std::get<0>(info.param).name + (std::get<1>(info.param) ? "Verbose" : "Quiet");
                         });

TEST(Driver, ProblemWithoutVariablesIsAlreadyOptimal)
{
    // With no variables there is no gradient entry to write, yet f is still evaluated once at the
    // start.
    LambdaProblem problem({}, [](const Scalar*, Scalar& f, Scalar*) { f = 1; });
    LBFGSB solver(problem, 3, false);
    CaptureStdout();
    EXPECT_EQ(solver.solve(), SolverStatus::SOLVED);
    EXPECT_EQ(GetCapturedStdout(), "already optimal\n");
    EXPECT_EQ(solver.funEval(), 1);
}

TEST(Driver, InfeasibleBoundsAreNeverEvaluated)
{
    LambdaProblem problem({-3, 7}, [](const Scalar*, Scalar& f, Scalar*) { f = 0; });
    problem.lb = {0, 5};
    problem.ub = {1, 4};
    LBFGSB solver(problem, 3, false);
    CaptureStdout();
    EXPECT_EQ(solver.solve(), SolverStatus::INFEASIBLE);
    // The text is dropped, but the call is needed to end the capture and restore standard output.
    GetCapturedStdout();
    EXPECT_EQ(problem.evaluations, 0);
    // The first coordinate was projected before the second was found inconsistent.
    EXPECT_EQ(solver.x()[0], 0.0);
    // Still the start value, although it lies above both of its bounds.
    EXPECT_EQ(solver.x()[1], 7.0);
}

TEST(Driver, StartPointIsProjectedBeforeItsFirstEvaluation)
{
    // The minimiser 0.5 is inside the box, so the bounds affect only the start point.
    auto problem = quadratic(0.5);
    problem->x0 = {5.0};
    problem->lb = {-1.0};
    problem->ub = {1.0};
    LBFGSB solver(*problem, 3, false);
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    // front() on an empty vector is undefined, so the test must stop here if nothing was recorded.
    ASSERT_FALSE(problem->evaluatedPoints.empty());
    // The start 5 is clipped to the upper bound 1, which is copied and not computed, so exact
    // equality holds.
    EXPECT_EQ(problem->evaluatedPoints.front()[0], 1.0);
    EXPECT_NEAR(solver.x()[0], 0.5, 1e-12);
}

TEST(Driver, CallbackSeesThePointAfterTheIteration)
{
    auto problem = rosenbrock2();
    problem->stopAfter = 3;
    LBFGSB solver(*problem, 5, false);
    EXPECT_EQ(solver.solve(), SolverStatus::CALLBACK_STOP);
    EXPECT_EQ(problem->callbacks, 3);
    EXPECT_EQ(solver.iter(), 3);
    // Exact comparison: the callback has to receive the very numbers that solve() leaves as its
    // result.
    EXPECT_EQ(problem->callbackPoint[0], solver.x()[0]);
    EXPECT_EQ(problem->callbackPoint[1], solver.x()[1]);
}

TEST(Driver, FailedSearchWithEmptyStoreIsSuboptimal)
{
    // Finite only at the start point: the first search finds nothing usable.
    LambdaProblem problem({1.0, 1.0}, [](const Scalar* x, Scalar& f, Scalar* g) {
        // Exact comparison is enough to recognise the start, since a trial step that moves x at
        // all changes a coordinate.
        const bool start = x[0] == 1.0 && x[1] == 1.0;
        f = start ? 2.0 : nan;
        g[0] = g[1] = start ? 1.0 : nan;
    });
    LBFGSB solver(problem, 5, false);
    CaptureStdout();
    EXPECT_EQ(solver.solve(), SolverStatus::SUBOPTIMAL);
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("cannot find any feasible point\n"), std::string::npos);
    // No pair has been stored in the first iteration, so there is nothing to discard and no reason
    // to retry.
    EXPECT_EQ(out.find("refresh() called"), std::string::npos);
    // The failed trials must not leak into the result: x is still the start point.
    EXPECT_EQ(solver.x()[0], 1.0);
    EXPECT_EQ(solver.x()[1], 1.0);
    EXPECT_EQ(solver.funEval(), 33); // start, first trial, 31 halvings
}

TEST(Driver, FailedSearchWithPairsRefreshesAndRepeatsTheIteration)
{
    // A valid quadratic for the first eight evaluations, NaN at every new point afterwards.
    int calls = 0;
    LambdaProblem problem({3.0, -2.0}, [&calls](const Scalar* x, Scalar& f, Scalar* g) {
        // Counts before comparing, so calls 1 to 8 are valid and the ninth is the first to return
        // NaN. The counter is captured by reference to persist between calls.
        const bool broken = ++calls > 8;
        f = broken ? nan : x[0] * x[0] + 10 * x[1] * x[1];
        g[0] = broken ? nan : 2 * x[0];
        g[1] = broken ? nan : 20 * x[1];
    });
    LBFGSB solver(problem, 5, true);
    // Both tolerances are zero so that the run does not settle for a nearly optimal point before
    // the function breaks.
    solver.setParameter("pgtol", 0);
    solver.setParameter("factr", 0);
    CaptureStdout();
    const SolverStatus status = solver.solve();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(status, SolverStatus::SUBOPTIMAL);
    const size_t refresh = out.find("refresh() called\n");
    ASSERT_NE(refresh, std::string::npos) << out;
    // One refresh at most: the repeated iteration starts with an empty store, and when its search
    // fails too the solver gives up.
    EXPECT_EQ(out.find("refresh() called", refresh + 1), std::string::npos);
    EXPECT_EQ(out.find("refresh() called\n\n"), std::string::npos);
    // The refresh discounts one of the evaluations actually made.
    EXPECT_EQ(solver.funEval(), problem.evaluations - 1);
}

TEST(Driver, VerboseTableLayout)
{
    auto problem = quadratic(3.0);
    LBFGSB solver(*problem, 5, true);
    CaptureStdout();
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    const std::string out = GetCapturedStdout();
    // From x = 0 the first trial step 1/|deltaX| = 1/6 lands on x = 1 and is accepted.
    const std::string expected = "\nIteration  FunEval    Step Length       FunValue     Proj.Grad.\n"
                                 "        1        2        0.16667    4.00000E+00    4.00000E+00\n";
    // The row follows from x = 1: f = (1 - 3)^2 = 4 and |g| = |2 * (1 - 3)| = 4, after two
    // evaluations, the start and one trial. Only this prefix is compared, so later rows are free
    // to change.
    EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
}

TEST(Driver, SecondSolveContinuesFromTheResult)
{
    auto problem = rosenbrock2();
    LBFGSB solver(*problem, 5, false);
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    // Saved now because the second solve works on the same solver object.
    const int iterations = solver.iter();
    CaptureStdout();
    EXPECT_EQ(solver.solve(), SolverStatus::SOLVED);
    const std::string out = GetCapturedStdout();
    // Already optimal: one evaluation, and the iteration count of the first solve stays.
    EXPECT_EQ(out, "already optimal\n");
    // The evaluation counter starts afresh with each solve, unlike the iteration counter.
    EXPECT_EQ(solver.funEval(), 1);
    EXPECT_EQ(solver.iter(), iterations);
}

} // namespace
