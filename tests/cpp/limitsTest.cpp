// The evaluation limit (maxfun), the trial limit of the step search (maxls)
// seen from a whole solve, and the state a solve leaves for its callers: the
// plain gradient and the correction pairs.

#include <dezovuvavu/lbfgsb.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

namespace {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();

LambdaProblem rosenbrockProblem(Index n)
{
    return LambdaProblem(rosenbrockStart(n), [n](const Scalar* x, Scalar& f, Scalar* g) { rosenbrock(n, x, f, g); });
}

// Records, at the end of every iteration the solve continues after (the
// callback's moment), the evaluations made so far and the iterate.
struct RecordingProblem : LambdaProblem {
    using LambdaProblem::LambdaProblem;
    bool callback(const Scalar* x) override
    {
        evaluationsSoFar.push_back(static_cast<size_t>(evaluations));
        iterates.emplace_back(x, x + x0.size());
        return false;
    }
    std::vector<size_t> evaluationsSoFar; // [i]: after iteration i + 1
    std::vector<std::vector<Scalar>> iterates;
};

RecordingProblem recordingRosenbrock(Index n)
{
    return RecordingProblem(rosenbrockStart(n), [n](const Scalar* x, Scalar& f, Scalar* g) { rosenbrock(n, x, f, g); });
}

struct Recorded {
    std::vector<size_t> evaluationsSoFar;
    std::vector<std::vector<Scalar>> iterates;
};

// The unlimited solve the limited ones are compared with.
Recorded recordRosenbrock()
{
    RecordingProblem problem = recordingRosenbrock(2);
    LBFGSB solver(problem, 5, false, silentSink());
    EXPECT_EQ(solver.solve(), SolverStatus::SOLVED);
    return {problem.evaluationsSoFar, problem.iterates};
}

struct Limited {
    SolverStatus status;
    LBFGSBSummary summary;
    std::vector<Scalar> x;
    Scalar f;
    int evaluations;
};

Limited solveRosenbrock(Scalar maxfun, Scalar maxiter = 50000)
{
    LambdaProblem problem = rosenbrockProblem(2);
    LBFGSB solver(problem, 5, false, silentSink());
    EXPECT_TRUE(solver.setParameter("MaxFun", maxfun));
    solver.setParameter("maxiter", maxiter);
    const SolverStatus status = solver.solve();
    return {status, solver.summary(), std::vector<Scalar>(solver.x(), solver.x() + 2), solver.f(),
            problem.evaluations};
}

// The solve ends with the first iteration whose evaluations reach the limit,
// on that iteration's accepted point: exactly where the unlimited solve was
// after it, never on a trial point of a search.
TEST(EvaluationLimit, StopsAtTheEndOfTheIterationThatReachesIt)
{
    const Recorded full = recordRosenbrock();
    ASSERT_GE(full.evaluationsSoFar.size(), 10u);
    // An iteration whose search took several evaluations, so that a limit one
    // past the previous iteration is exceeded by the search that reaches it.
    size_t multi = 1;
    while (multi < full.evaluationsSoFar.size() && full.evaluationsSoFar[multi] - full.evaluationsSoFar[multi - 1] < 2) ++multi;
    ASSERT_LT(multi, full.evaluationsSoFar.size());

    struct Case {
        size_t maxfun;
        size_t iterations;
    };
    const size_t e3 = full.evaluationsSoFar[2];
    const std::vector<Case> cases = {
        {0, 1},                               // the first iteration always runs
        {1, 1},                               // the start point's evaluation already counts
        {e3, 3},                              // reached exactly
        {e3 + 1, 4},                          // one more: the next iteration reaches it
        {full.evaluationsSoFar[multi - 1] + 1, multi + 1}, // exceeded by the search that reaches it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxfun);
        const Limited r = solveRosenbrock(static_cast<Scalar>(c.maxfun));
        EXPECT_EQ(r.status, SolverStatus::SUBOPTIMAL);
        EXPECT_EQ(r.summary.status, SolverStatus::SUBOPTIMAL);
        EXPECT_EQ(r.summary.reason, StopReason::EVALUATION_LIMIT);
        EXPECT_STREQ(r.summary.message(), "stopped: evaluation limit reached");
        EXPECT_EQ(r.summary.iterations, c.iterations);
        EXPECT_EQ(r.summary.evaluations, full.evaluationsSoFar[c.iterations - 1]);
        EXPECT_EQ(r.summary.evaluations, static_cast<size_t>(r.evaluations));
        EXPECT_GE(r.summary.evaluations, c.maxfun);
        EXPECT_EQ(r.x, full.iterates[c.iterations - 1]);
        Scalar f, g[2];
        rosenbrock(2, r.x.data(), f, g);
        EXPECT_EQ(r.f, f);
    }
}

TEST(EvaluationLimit, IterationLimitFiringAtTheSameIterationIsNamed)
{
    const Recorded full = recordRosenbrock();
    const Limited r = solveRosenbrock(static_cast<Scalar>(full.evaluationsSoFar[3]), 4);
    EXPECT_EQ(r.summary.reason, StopReason::ITERATION_LIMIT);
    EXPECT_EQ(r.summary.iterations, 4u);
}

TEST(EvaluationLimit, ConvergedSolveWithinTheLimitIsUnchanged)
{
    const Limited unlimited = solveRosenbrock(inf);
    const Limited generous = solveRosenbrock(static_cast<Scalar>(unlimited.summary.evaluations));
    EXPECT_EQ(unlimited.summary.reason, StopReason::PROJECTED_GRADIENT);
    EXPECT_EQ(generous.summary.reason, StopReason::PROJECTED_GRADIENT);
    EXPECT_EQ(generous.x, unlimited.x);
    EXPECT_EQ(generous.summary.evaluations, unlimited.summary.evaluations);
}

// Each limit arrives as a Scalar: maxfun like maxiter (0 for negative or NaN,
// no limit beyond size_t), maxls rounded and kept within [1, INT_MAX].
TEST(Limits, ParametersAreConvertedLikeIterationCounts)
{
    LambdaProblem problem = rosenbrockProblem(2);
    LBFGSB solver(problem, 5, false, silentSink());
    EXPECT_EQ(solver.settings().maxFun, std::numeric_limits<size_t>::max());
    EXPECT_EQ(solver.settings().maxLs, 19);
    const struct {
        Scalar value;
        size_t maxFun;
        int maxLs;
    } cases[] = {
        {7.4, 7, 7},
        {2.5, 3, 3},
        {-3, 0, 1},
        {0, 0, 1},
        {std::nan(""), 0, 1},
        {1e300, std::numeric_limits<size_t>::max(), std::numeric_limits<int>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(solver.setParameter("maxfun", c.value));
        ASSERT_TRUE(solver.setParameter("MAXLS", c.value));
        EXPECT_EQ(solver.settings().maxFun, c.maxFun);
        EXPECT_EQ(solver.settings().maxLs, c.maxLs);
    }
}

// With one trial per search Moré–Thuente never gets to accept a step: the
// first search fails, the store is empty, and the solve ends there, on the
// start point.
TEST(Limits, OneTrialPerSearchEndsTheSolveWhereTheDefaultConverges)
{
    LambdaProblem free = rosenbrockProblem(2);
    LBFGSB reference(free, 5, false, silentSink());
    ASSERT_EQ(reference.solve(), SolverStatus::SOLVED);

    LambdaProblem problem = rosenbrockProblem(2);
    LBFGSB solver(problem, 5, false, silentSink());
    solver.setParameter("maxls", 1);
    EXPECT_EQ(solver.solve(), SolverStatus::SUBOPTIMAL);
    const LBFGSBSummary& s = solver.summary();
    EXPECT_EQ(s.reason, StopReason::LINE_SEARCH_FAILED);
    EXPECT_EQ(s.searchFailure, SearchFailure::TRIAL_LIMIT);
    EXPECT_STREQ(s.message(), "stopped: line search failed (no acceptable step within maxls trials)");
    EXPECT_EQ(s.evaluations, 2u); // the start point and the single trial
    EXPECT_EQ(std::vector<Scalar>(solver.x(), solver.x() + 2), problem.x0);
}

// stepper().g() is the plain gradient at x, also where a bound makes the
// projected gradient g() differ; NaN when nothing was evaluated.
TEST(SolverState, PlainGradientAtTheFinalPoint)
{
    LambdaProblem problem = rosenbrockProblem(4);
    problem.lb.assign(4, -2);
    problem.ub.assign(4, 0.9);
    LBFGSB solver(problem, 5, false, silentSink());
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    Scalar f, g[4];
    rosenbrock(4, solver.x(), f, g);
    const Vector& plain = solver.stepper().g();
    bool projectedDiffers = false;
    for (Index i = 0; i < 4; ++i) {
        EXPECT_EQ(plain[i], g[i]);
        projectedDiffers = projectedDiffers || solver.g()[i] != g[i];
    }
    EXPECT_TRUE(projectedDiffers); // x sits on its upper bound 0.9 where f still decreases

    LambdaProblem infeasible = rosenbrockProblem(2);
    infeasible.lb = {1, 0};
    infeasible.ub = {0, 1};
    LBFGSB none(infeasible, 5, false, silentSink());
    ASSERT_EQ(none.solve(), SolverStatus::INFEASIBLE);
    EXPECT_TRUE(none.stepper().g().array().isNaN().all());
}

// The store holds the pairs of all iterations but the last (a pair enters the
// store when the next iteration begins), in age order through slotOrder().
TEST(SolverState, StoredPairsAreTheLastStepsOldestFirst)
{
    RecordingProblem problem = recordingRosenbrock(4);
    const std::vector<std::vector<Scalar>>& iterates = problem.iterates;
    LBFGSB solver(problem, 3, false, silentSink());
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    const LBFGSBSummary& s = solver.summary();
    ASSERT_EQ(s.refreshes, 0u);
    ASSERT_EQ(s.skippedUpdates, 0u);
    ASSERT_GT(iterates.size(), 4u); // the store has wrapped
    const CorrectionStore& store = solver.stepper().store();
    ASSERT_EQ(store.size(), 3);
    const SlotOrder order = store.slotOrder();
    // The newest pair (age 2) is x_{K-1} - x_{K-2} for the last two iterates
    // the callback saw; age a steps back from there.
    for (Index age = 0; age < 3; ++age) {
        const std::vector<Scalar>& to = iterates[iterates.size() - 3 + age];
        const std::vector<Scalar>& from = iterates[iterates.size() - 4 + age];
        Scalar fTo, gTo[4], fFrom, gFrom[4];
        rosenbrock(4, to.data(), fTo, gTo);
        rosenbrock(4, from.data(), fFrom, gFrom);
        for (Index i = 0; i < 4; ++i) {
            EXPECT_EQ(store.S()(i, order.slot(age)), to[i] - from[i]);
            EXPECT_EQ(store.Y()(i, order.slot(age)), gTo[i] - gFrom[i]);
        }
    }
    const auto newestS = store.S().col(order.slot(2)), newestY = store.Y().col(order.slot(2));
    EXPECT_DOUBLE_EQ(store.theta(), newestY.squaredNorm() / newestS.dot(newestY));
}

} // namespace
