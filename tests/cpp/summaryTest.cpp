// What a solve reports as data: the summary's status, the reason that names the
// test that fired, and the counters; and the output sink, which receives every
// message instead of the console.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include <dezovuvavu/lbfgsb.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace dezovuvavu;

namespace {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();

class CapturingSink : public OutputSink {
public:
    void write(Channel channel, const char* text, bool) override
    {
        (channel == Channel::standardOutput ? out : err) += text;
    }
    std::string out, err;
};

struct SummaryCase {
    const char* name;
    std::vector<Scalar> start, lb, ub;
    LambdaProblem::Objective fg;
    Scalar maxiter;
    SolverStatus status;
    StopReason reason;
    const char* message;
};

void halfSquare(const Scalar* x, Scalar& f, Scalar* g)
{
    f = 0.5 * (x[0] * x[0] + x[1] * x[1]);
    g[0] = x[0];
    g[1] = x[1];
}

class SummaryTable : public testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryTable, NamesTheTestThatEndedTheSolve)
{
    const SummaryCase& c = GetParam();
    LambdaProblem problem(c.start, c.fg);
    if (!c.lb.empty()) problem.lb = c.lb;
    if (!c.ub.empty()) problem.ub = c.ub;
    CapturingSink sink;
    LBFGSB solver(problem, 5, false, sink);
    solver.setParameter("maxiter", c.maxiter);
    const SolverStatus status = solver.solve();
    const LBFGSBSummary& s = solver.summary();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.reason, c.reason);
    EXPECT_STREQ(s.message(), c.message);
    // Every evaluation is counted; funEval() counts one fewer per refresh.
    EXPECT_EQ(s.evaluations, static_cast<size_t>(problem.evaluations));
    EXPECT_EQ(s.evaluations, static_cast<size_t>(solver.funEval()) + s.refreshes);
    EXPECT_EQ(s.iterations, c.reason == StopReason::OPTIMAL_START || c.reason == StopReason::INFEASIBLE_BOUNDS ||
                                    c.reason == StopReason::NON_FINITE_START
                                ? 0u
                                : static_cast<size_t>(solver.iter()));
    if (c.reason != StopReason::INFEASIBLE_BOUNDS && c.reason != StopReason::NON_FINITE_START)
        EXPECT_EQ(s.projectedGradientNorm, Eigen::Map<const Vector>(solver.g(), 2).lpNorm<Eigen::Infinity>());
    else
        EXPECT_TRUE(std::isnan(s.projectedGradientNorm));
}

const auto quadraticNaNBeyondOne = [](const Scalar* x, Scalar& f, Scalar* g) {
    f = (x[0] - 3) * (x[0] - 3) + x[1] * x[1];
    g[0] = 2 * (x[0] - 3);
    g[1] = 2 * x[1];
    if (x[0] > 1) f = std::nan("");
};

INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryTable,
    testing::Values(
        SummaryCase{"Converged", {3, -4}, {}, {}, halfSquare, 100, SolverStatus::SOLVED, StopReason::PROJECTED_GRADIENT,
                    "converged: projected-gradient norm < pgtol"},
        SummaryCase{"OnABound", {3, -4}, {1, -inf}, {inf, inf}, halfSquare, 100, SolverStatus::SOLVED,
                    StopReason::PROJECTED_GRADIENT, "converged: projected-gradient norm < pgtol"},
        SummaryCase{"StartOptimal", {0, 0}, {}, {}, halfSquare, 100, SolverStatus::SOLVED, StopReason::OPTIMAL_START,
                    "converged: projected-gradient norm < pgtol at the start point"},
        SummaryCase{"InfeasibleBounds", {0, 0}, {1, 0}, {0, 1}, halfSquare, 100, SolverStatus::INFEASIBLE,
                    StopReason::INFEASIBLE_BOUNDS, "infeasible: a lower bound lies above its upper bound"},
        SummaryCase{"IterationLimit", {-1.2, 1},
                    {},
                    {},
                    [](const Scalar* x, Scalar& f, Scalar* g) { rosenbrock(2, x, f, g); },
                    3,
                    SolverStatus::SUBOPTIMAL,
                    StopReason::ITERATION_LIMIT,
                    "stopped: iteration limit reached"},
        SummaryCase{"NonFiniteStart", {2, 0}, {}, {}, quadraticNaNBeyondOne, 100, SolverStatus::INIT_POINT_ERROR,
                    StopReason::NON_FINITE_START,
                    "error: the objective or its gradient is not finite at the start point"},
        SummaryCase{"Unbounded", {0, 0},
                    {},
                    {},
                    [](const Scalar* x, Scalar& f, Scalar* g) {
                        f = -x[0] - x[1];
                        g[0] = g[1] = -1;
                    },
                    100,
                    SolverStatus::UNBOUNDED,
                    StopReason::UNBOUNDED_DIRECTION,
                    "unbounded: the objective decreases without bound along the search direction"}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return info.param.name; });

// A NaN region met during the searches: the halvings are counted as
// evaluations, and its messages reach the sink, not the console.
TEST(Summary, NaNRegionMessagesGoToTheSink)
{
    LambdaProblem problem({0, 1}, quadraticNaNBeyondOne);
    CapturingSink sink;
    LBFGSB solver(problem, 5, false, sink);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    solver.solve();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(sink.out.find("zooming back into feasible region\n"), std::string::npos);
    EXPECT_EQ(solver.summary().evaluations, static_cast<size_t>(problem.evaluations));
    EXPECT_LT(solver.x()[0], 1.0 + 1e-12);
}

// The console sink writes exactly what a capturing sink receives, on the same
// channels: the progress table, the line search's notes, the stop message.
TEST(Summary, ConsoleSinkWritesWhatTheSolverSays)
{
    auto run = [](OutputSink& sink) {
        LambdaProblem problem(rosenbrockStart(4), [](const Scalar* x, Scalar& f, Scalar* g) { rosenbrock(4, x, f, g); });
        problem.lb.assign(4, -2);
        problem.ub.assign(4, 0.9);
        LBFGSB solver(problem, 3, true, sink);
        solver.solve();
        return solver.summary();
    };
    CapturingSink captured;
    const LBFGSBSummary viaSink = run(captured);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const LBFGSBSummary viaConsole = run(consoleSink());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), captured.out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), captured.err);
    EXPECT_NE(captured.out.find("Iteration"), std::string::npos);
    EXPECT_EQ(viaSink.iterations, viaConsole.iterations);
}

// The outer loop reads its inner solves' summaries: the penalty, the violation
// and the last inner reason are reported.
TEST(Summary, AugmentedLagrangianReportsOuterAndInnerOutcome)
{
    // min (x0 - 2)^2 + (x1 - 2)^2 subject to x0 + x1 = 1.
    LambdaConstrainedProblem problem(
        {0, 0},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = (x[0] - 2) * (x[0] - 2) + (x[1] - 2) * (x[1] - 2);
            g[0] = 2 * (x[0] - 2);
            g[1] = 2 * (x[1] - 2);
        },
        {1}, {1}, [](const Scalar* x, Scalar* c) { c[0] = x[0] + x[1]; },
        [](const Scalar*, const Scalar* v, Scalar* g) { g[0] = g[1] = v[0]; });
    CapturingSink sink;
    AugmentedLagrangian solver(problem, 5, false, sink);
    solver.setParameter("constraintsTol", 1e-8);
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    const AugmentedLagrangianSummary& s = solver.summary();
    EXPECT_EQ(s.reason, StopReason::CONSTRAINTS_MET);
    EXPECT_STREQ(s.message(), "converged: constraint violation and complementarity within constraintsTol");
    EXPECT_EQ(s.outerIterations, static_cast<size_t>(solver.iter()));
    EXPECT_EQ(s.innerIterations, static_cast<size_t>(solver.inner()));
    EXPECT_LT(s.constraintViolation, 1e-8);
    EXPECT_GE(s.penalty, 1.0);
    EXPECT_EQ(s.lastInner.status, SolverStatus::SOLVED);
    EXPECT_NE(s.lastInner.reason, StopReason::NONE);
    EXPECT_NEAR(solver.x()[0], 0.5, 1e-6);
}

// Hock–Schittkowski 29 (min -x0 x1 x2 subject to x0^2 + 2 x1^2 + 4 x2^2 <= 48):
// the constraints end up met while the last inner solve stopped on a failed
// line search. The loop then returns the inner SUBOPTIMAL, and the message must
// not call that converged.
TEST(Summary, ConstraintsMetAfterAnUnfinishedInnerSolveIsNotCalledConverged)
{
    LambdaConstrainedProblem problem(
        {1, 1, 1},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = -x[0] * x[1] * x[2];
            g[0] = -x[1] * x[2];
            g[1] = -x[0] * x[2];
            g[2] = -x[0] * x[1];
        },
        {0}, {inf}, [](const Scalar* x, Scalar* c) { c[0] = -x[0] * x[0] - 2 * x[1] * x[1] - 4 * x[2] * x[2] + 48; },
        [](const Scalar* x, const Scalar* v, Scalar* g) {
            g[0] = -2 * x[0] * v[0];
            g[1] = -4 * x[1] * v[0];
            g[2] = -8 * x[2] * v[0];
        });
    CapturingSink sink;
    AugmentedLagrangian solver(problem, 10, false, sink);
    solver.setParameter("constraintsTol", 1e-6);
    const SolverStatus status = solver.solve();
    const AugmentedLagrangianSummary& s = solver.summary();
    ASSERT_EQ(status, SolverStatus::SUBOPTIMAL);
    EXPECT_EQ(s.lastInner.status, SolverStatus::SUBOPTIMAL);
    EXPECT_EQ(s.reason, StopReason::CONSTRAINTS_MET_INNER_STOPPED);
    EXPECT_STREQ(s.message(), "stopped: constraints met within constraintsTol, but the last inner solve did not converge");
}

// An inner solve stopped by a loose relative-reduction test (factr 1e12) far
// from the minimum of Rosenbrock's valley, under a constraint x0 + x1 <= 100
// that every iterate meets. The plain loop calls that converged; with
// kkttest the measures tell: one outer iteration ends short of stationarity,
// and more of them reach it at (1, 1).
TEST(Summary, KktTestReportsAStalledInnerSolveAndThenReachesStationarity)
{
    auto solve = [](bool kktTest, Scalar maxIter, AugmentedLagrangianSummary& summary, std::vector<Scalar>& x) {
        LambdaConstrainedProblem problem(
            {-1.2, 1.0}, [](const Scalar* z, Scalar& f, Scalar* g) { rosenbrock(2, z, f, g); }, {-inf}, {100},
            [](const Scalar* z, Scalar* c) { c[0] = z[0] + z[1]; },
            [](const Scalar*, const Scalar* v, Scalar* g) { g[0] = g[1] = v[0]; });
        CapturingSink sink;
        AugmentedLagrangian solver(problem, 5, false, sink);
        EXPECT_FALSE(solver.safeguards().kktTest); // off unless asked for
        solver.setParameter("constraintsTol", 1e-8);
        solver.setParameter("factr", 1e12);
        solver.setParameter("maxiter", maxIter);
        solver.setParameter("kktTest", kktTest ? 1.0 : 0.0);
        const SolverStatus status = solver.solve();
        summary = solver.summary();
        x.assign(solver.x(), solver.x() + 2);
        return status;
    };
    AugmentedLagrangianSummary s;
    std::vector<Scalar> x;
    ASSERT_EQ(solve(false, 50, s, x), SolverStatus::SOLVED); // the fault: success far from (1, 1)
    EXPECT_GT(std::fabs(x[0] - 1.0), 1e-3);
    EXPECT_GT(s.stationarity, 1e-6); // measured, though not tested

    ASSERT_EQ(solve(true, 1, s, x), SolverStatus::SUBOPTIMAL);
    EXPECT_EQ(s.reason, StopReason::STATIONARITY_NOT_REACHED);
    EXPECT_GT(s.stationarity, s.stationarityTolerance);
    EXPECT_EQ(s.relativeViolation, 0.0);
    EXPECT_EQ(s.complementarity, 0.0);

    ASSERT_EQ(solve(true, 50, s, x), SolverStatus::SOLVED);
    EXPECT_EQ(s.reason, StopReason::CONSTRAINTS_MET);
    EXPECT_LE(s.stationarity, s.stationarityTolerance);
    EXPECT_NEAR(x[0], 1.0, 1e-5);
    EXPECT_NEAR(x[1], 1.0, 1e-5);
}

} // namespace
