// The step search along a given direction: first trial step, largest feasible
// step, recovery from non-finite trial points and the unbounded tests.

#include <dezovuvavu/lbfgsb.hpp>
#include "iterationParts.hpp"
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();
constexpr Scalar nan = std::numeric_limits<Scalar>::quiet_NaN();

// The parts of an iteration positioned at the problem's start point with its
// value and gradient there, as the driver leaves them before a search.
struct Positioned {
    explicit Positioned(LambdaProblem& p) : problem(p), access(p, 5)
    {
        Scalar f = 0;
        Vector g(p.x0.size());
        p.fg(access.x().data(), f, g.data());
        access.f() = f;
        access.g() = g;
    }
    int search(const Vector& deltaX, size_t iter, Scalar& stp, int maxTrials = LBFGSBSettings().maxLs,
               Scalar firstStepLimit = LBFGSBSettings().firstStepLimit)
    {
        access.funEvalCount() = 0;
        stp = 0;
        return access.lineSearchMT(deltaX, iter, stp, maxTrials, firstStepLimit);
    }
    LambdaProblem& problem;
    IterationParts access;
};

Vector vec(std::initializer_list<Scalar> values)
{
    Vector v(static_cast<Index>(values.size()));
    Index i = 0;
    for (Scalar x : values) v[i++] = x;
    return v;
}

// f = -x from x = 0: decreases without end along +x.
LambdaProblem linearDecrease()
{
    return LambdaProblem({0.0}, [](const Scalar* x, Scalar& f, Scalar* g) {
        f = -x[0];
        g[0] = -1;
    });
}

LambdaProblem halfSquare(std::vector<Scalar> start)
{
    return LambdaProblem(std::move(start), [](const Scalar* x, Scalar& f, Scalar* g) {
        f = 0.5 * (x[0] * x[0] + x[1] * x[1]);
        g[0] = x[0];
        g[1] = x[1];
    });
}

TEST(StepSearch, FirstUnboundedIterationTriesAStepOfUnitLength)
{
    LambdaProblem problem = halfSquare({1.0, 0.0});
    Positioned p(problem);
    Scalar stp;
    EXPECT_EQ(p.search(vec({-4.0, 0.0}), 1, stp), 0);
    EXPECT_EQ(stp, 0.25);
    ASSERT_EQ(problem.evaluatedPoints.size(), 1u);
    EXPECT_EQ(problem.evaluatedPoints[0][0], 0.0);
    EXPECT_EQ(p.access.funEvalCount(), 1u);
}

TEST(StepSearch, LaterIterationsAndBoxedProblemsStartAtOne)
{
    LambdaProblem problem = halfSquare({1.0, 0.0});
    problem.lb = {-10, -10};
    problem.ub = {10, 10};
    Positioned p(problem);
    Scalar stp;
    p.search(vec({-0.5, 0.0}), 1, stp);
    EXPECT_EQ(problem.evaluatedPoints.at(0)[0], 0.5);

    LambdaProblem free = halfSquare({1.0, 0.0});
    Positioned q(free);
    q.search(vec({-0.5, 0.0}), 2, stp);
    EXPECT_EQ(free.evaluatedPoints.at(0)[0], 0.5);
}

TEST(StepSearch, FirstStepLimitBoundsTheMoveOfEveryVariable)
{
    // From (4, 1) towards the box corner (-10, -10) on a boxed 1/2 |x|^2: the
    // first trial is the full step unless the limit holds the larger move
    // (14 in x1) to the limit; later iterations ignore it.
    const struct {
        size_t iter;
        Scalar limit;
        Scalar x0, x1; // the first trial point
    } cases[] = {{1, inf, -10, -10}, {1, 20, -10, -10}, {1, 7, -3, -4.5}, {2, 7, -10, -10}};
    for (const auto& k : cases) {
        SCOPED_TRACE("iter " + std::to_string(k.iter) + ", limit " + std::to_string(k.limit));
        LambdaProblem problem = halfSquare({4.0, 1.0});
        problem.lb = {-10, -10};
        problem.ub = {10, 10};
        Positioned p(problem);
        Scalar stp;
        p.search(vec({-14.0, -11.0}), k.iter, stp, LBFGSBSettings().maxLs, k.limit);
        ASSERT_FALSE(problem.evaluatedPoints.empty());
        EXPECT_DOUBLE_EQ(problem.evaluatedPoints[0][0], k.x0);
        EXPECT_DOUBLE_EQ(problem.evaluatedPoints[0][1], k.x1);
    }
}

TEST(StepSearch, FirstStepLimitAlsoCapsTheExtrapolation)
{
    // f = -x decreases without end; with the limit 3 the search extrapolates
    // from the unit trial only as far as x = 3 and stops there.
    LambdaProblem problem = linearDecrease();
    Positioned p(problem);
    Scalar stp;
    CaptureStderr();
    p.search(vec({1.0}), 1, stp, LBFGSBSettings().maxLs, 3.0);
    EXPECT_EQ(GetCapturedStderr(), "STP = STPMAX\n");
    EXPECT_EQ(stp, 3.0);
    ASSERT_GE(problem.evaluatedPoints.size(), 2u);
    EXPECT_EQ(problem.evaluatedPoints[0][0], 1.0);
    for (const auto& point : problem.evaluatedPoints) EXPECT_LE(point[0], 3.0);
    EXPECT_EQ(problem.evaluatedPoints.back()[0], 3.0);
}

TEST(StepSearch, RejectedStartFailsTheSearchWithoutEndingTheProcess)
{
    // x sits on its upper bound and the direction leaves the box, so the largest
    // step is 0 while the first trial step is 1.
    LambdaProblem problem = halfSquare({1.0, 0.0});
    problem.lb = {-inf, -inf};
    problem.ub = {1.0, inf};
    Positioned p(problem);
    p.access.g()[0] = -1; // pretend the objective still decreases beyond the bound
    Scalar stp;
    CaptureStderr();
    const int result = p.search(vec({1.0, 0.0}), 2, stp);
    EXPECT_EQ(GetCapturedStderr(), "ERROR: STP > STPMAX\n");
    EXPECT_EQ(result, 4);
    EXPECT_TRUE(problem.evaluatedPoints.empty());
}

TEST(StepSearch, AscentDirectionIsRefusedWithoutEvaluation)
{
    LambdaProblem problem = halfSquare({1.0, 0.0});
    Positioned p(problem);
    Scalar stp;
    CaptureStderr();
    EXPECT_EQ(p.search(vec({0.0, 1.0}), 2, stp), 4);
    EXPECT_EQ(GetCapturedStderr(), "ascent direction in projection gd = 0\n");
    EXPECT_TRUE(problem.evaluatedPoints.empty());
}

TEST(StepSearch, LinearDecreaseExtrapolatesToTheLargestStep)
{
    LambdaProblem problem = linearDecrease();
    Positioned p(problem);
    Scalar stp;
    CaptureStderr();
    EXPECT_EQ(p.search(vec({1.0}), 2, stp), 2);
    EXPECT_EQ(GetCapturedStderr(), "STP = STPMAX\n");
    EXPECT_EQ(stp, 1e10);
    // Trial steps 1, 5, 21, 85, ... (each four times the last advance further),
    // the eighteenth capped at 1e10.
    ASSERT_EQ(problem.evaluatedPoints.size(), 18u);
    Scalar expected = 1;
    for (size_t i = 0; i + 1 < problem.evaluatedPoints.size(); ++i) {
        EXPECT_EQ(problem.evaluatedPoints[i][0], expected);
        expected = 4 * expected + 1;
    }
    EXPECT_EQ(problem.evaluatedPoints.back()[0], 1e10);
}

// f = -x + exp(20 (x - 0.05)) / 20 from 0 along +1: the unit step overshoots
// the minimiser at 0.05 far enough that the search needs four trials. A limit
// of L trials evaluates the first L of those same trials; Moré–Thuente judges
// a trial only when asked for the next one, so the search succeeds only when
// the limit exceeds the trials it needs.
TEST(StepSearch, TrialLimitCutsTheSameSearchShort)
{
    const auto steep = [](const Scalar* x, Scalar& f, Scalar* g) {
        f = -x[0] + std::exp(20 * (x[0] - 0.05)) / 20;
        g[0] = -1 + std::exp(20 * (x[0] - 0.05));
    };
    LambdaProblem full({0.0}, steep);
    Positioned reference(full);
    Scalar stpFull;
    ASSERT_EQ(reference.search(vec({1.0}), 2, stpFull), 0);
    ASSERT_EQ(full.evaluatedPoints.size(), 4u);

    for (int limit : {-1, 0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(limit);
        LambdaProblem problem({0.0}, steep);
        Positioned p(problem);
        Scalar stp;
        const int result = p.search(vec({1.0}), 2, stp, limit);
        const size_t trials = static_cast<size_t>(std::max(limit, 1));
        ASSERT_EQ(problem.evaluatedPoints.size(), std::min<size_t>(trials, 4));
        for (size_t i = 0; i < problem.evaluatedPoints.size(); ++i)
            EXPECT_EQ(problem.evaluatedPoints[i], full.evaluatedPoints[i]);
        if (limit <= 4) {
            EXPECT_EQ(result, 4);
            EXPECT_EQ(p.access.searchFailure(), SearchFailure::TRIAL_LIMIT);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(stp, stpFull);
        }
    }
}

TEST(StepSearch, MinusInfinityMeansUnboundedAtOnce)
{
    LambdaProblem problem({0.0}, [](const Scalar* x, Scalar& f, Scalar* g) {
        f = x[0] == 0 ? 0 : -inf;
        g[0] = -1;
    });
    Positioned p(problem);
    Scalar stp;
    EXPECT_EQ(p.search(vec({1.0}), 2, stp), 2);
    EXPECT_EQ(problem.evaluatedPoints.size(), 1u);
}

TEST(StepSearch, NonFiniteEverywhereExhaustsTheRecovery)
{
    LambdaProblem problem({1.0, 1.0}, [](const Scalar* x, Scalar& f, Scalar* g) {
        const bool start = x[0] == 1.0 && x[1] == 1.0;
        f = start ? 1.0 : nan;
        g[0] = g[1] = start ? 1.0 : nan;
    });
    Positioned p(problem);
    Scalar stp;
    CaptureStdout();
    EXPECT_EQ(p.search(vec({-1.0, -1.0}), 2, stp), 4);
    EXPECT_EQ(GetCapturedStdout(), "encountered INF or NAN in function value or gradient\n"
                                   "zooming back into feasible region\n"
                                   "cannot find any feasible point\n");
    EXPECT_EQ(p.access.funEvalCount(), 32u);
    EXPECT_EQ(stp, std::ldexp(1.0, -31));
}

// Finite entries whose sum overflows count as non-finite in the full test, as
// the plain search makes it, even where the slope along the step (-1 here)
// is finite: away from the start every trial is rejected and recovered from.
TEST(StepSearch, TrialGradientWhoseSumOverflowsCountsAsNonFinite)
{
    LambdaProblem problem({1.0, 1.0, 1.0}, [](const Scalar* x, Scalar& f, Scalar* g) {
        const bool start = x[0] == 1.0;
        const Scalar big = start ? 1.0 : std::numeric_limits<Scalar>::max();
        f = start ? 1.0 : 0.5;
        g[0] = 1.0;
        g[1] = g[2] = big;
    });
    Positioned p(problem);
    Scalar stp;
    CaptureStdout();
    EXPECT_EQ(p.search(vec({-1.0, 0.0, 0.0}), 2, stp), 4);
    EXPECT_EQ(GetCapturedStdout(), "encountered INF or NAN in function value or gradient\n"
                                   "zooming back into feasible region\n"
                                   "cannot find any feasible point\n");
    EXPECT_EQ(p.access.funEvalCount(), 32u);
}

TEST(StepSearch, RecoveredStepBecomesTheLargestAllowed)
{
    // f = -x, finite only below x = 3: the trial at 4 fails, the halved one at 2
    // is finite and, as the new largest step, is accepted at once.
    LambdaProblem problem({0.0}, [](const Scalar* x, Scalar& f, Scalar* g) {
        f = x[0] < 3 ? -x[0] : nan;
        g[0] = -1;
    });
    Positioned p(problem);
    Scalar stp;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(p.search(vec({4.0}), 2, stp), 0);
    EXPECT_EQ(GetCapturedStderr(), "STP = STPMAX\n");
    GetCapturedStdout();
    EXPECT_EQ(stp, 0.5);
    EXPECT_EQ(p.access.funEvalCount(), 2u);
    EXPECT_EQ(p.access.xNew()[0], 2.0);
}

} // namespace
