// Steppers made without a workspace of their own: one workspace passed to
// several steppers in turn (as minimize_many's worker threads do) must give
// every stepper the same iterates, bit for bit, as a workspace of its own,
// since nothing of one step may be taken from the workspace for the next
// unless it is that stepper's own. A second solve that starts from the
// correction store of the first (as the augmented Lagrangian's inner solves
// do) needs the compact factor of pairs that no step of its own formed.

#include <dezovuvavu/lbfgsbStepper.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using namespace dezovuvavu;

namespace {

constexpr Index n = 6;
constexpr Index m = 4;

using Objective = std::function<Scalar(const Scalar*, Scalar*)>;

// f = sum w_i (x_i - c_i)^2 + (x_0 x_1 - 1)^2 + sum x_i^4 / 10, boxed so that
// some variables end on a bound (several Cauchy breakpoints each iteration).
Scalar boxedQuartic(const Scalar* x, Scalar* g)
{
    Scalar f = 0;
    for (Index i = 0; i < n; ++i) {
        const Scalar w = 1.0 + i, c = 2.0 - 0.7 * i;
        f += w * (x[i] - c) * (x[i] - c) + 0.1 * std::pow(x[i], 4);
        g[i] = 2 * w * (x[i] - c) + 0.4 * std::pow(x[i], 3);
    }
    const Scalar r = x[0] * x[1] - 1;
    f += r * r;
    g[0] += 2 * r * x[1];
    g[1] += 2 * r * x[0];
    return f;
}

Scalar rosenbrockValue(const Scalar* x, Scalar* g)
{
    Scalar f = 0;
    rosenbrock(n, x, f, g);
    return f;
}

struct Problem {
    Objective fg;
    Scalar bound; // |x_i| <= bound; infinity: no bounds
    Scalar start;
};

void setUp(LBFGSBStepper& stepper, const Problem& problem, MiddleAlgebra algebra)
{
    stepper.settings().algebra = algebra;
    stepper.settings().pgtol = 1e-10;
    stepper.bounds().lb.setConstant(-problem.bound);
    stepper.bounds().ub.setConstant(problem.bound);
    stepper.bounds().boundInit();
    stepper.x().setConstant(problem.start);
}

// The start of a second solve, which keeps the store of the first.
constexpr Scalar restartPoint = 0.9;

// Every iterate of the solves: with the stepper's own workspace.
std::vector<Vector> alone(const Problem& problem, MiddleAlgebra algebra, int solves)
{
    LBFGSBStepper stepper(n, m, silentSink());
    setUp(stepper, problem, algebra);
    std::vector<Vector> iterates;
    for (int solve = 0; solve < solves; ++solve) {
        if (solve > 0) stepper.x().setConstant(restartPoint);
        for (StepperEvent e = stepper.start(); e != StepperEvent::DONE;) {
            if (e == StepperEvent::EVALUATE) {
                e = stepper.tell(problem.fg(stepper.point(), stepper.gradient()));
            } else {
                iterates.push_back(stepper.x());
                e = stepper.resume(false);
            }
        }
        iterates.push_back(stepper.x());
    }
    return iterates;
}

// The algebra, and the solves of each stepper.
class SharedWorkspace : public ::testing::TestWithParam<std::tuple<MiddleAlgebra, int>> {};

TEST_P(SharedWorkspace, StepsInTurnEqualStepsAlone)
{
    const auto [algebra, solves] = GetParam();
    const Problem problems[] = {
        {boxedQuartic, 1.0, 0.3},
        {rosenbrockValue, std::numeric_limits<Scalar>::infinity(), -1.2},
        {boxedQuartic, 1.5, -0.5},
    };
    constexpr int count = 3;
    std::vector<std::unique_ptr<LBFGSBStepper>> steppers;
    StepperWorkspace work(n, m);
    std::vector<StepperEvent> events;
    std::vector<int> solvesLeft(count, solves);
    std::vector<std::vector<Vector>> iterates(count);
    for (const Problem& problem : problems) {
        steppers.push_back(std::make_unique<LBFGSBStepper>(n, m, silentSink(), WorkspaceOwner::CALLER));
        setUp(*steppers.back(), problem, algebra);
        events.push_back(steppers.back()->start());
    }
    // One event each in turn, until all are done.
    for (bool running = true; running;) {
        running = false;
        for (int p = 0; p < count; ++p) {
            LBFGSBStepper& stepper = *steppers[p];
            StepperEvent& e = events[p];
            if (e == StepperEvent::DONE) continue;
            running = true;
            if (e == StepperEvent::EVALUATE) {
                e = stepper.tell(problems[p].fg(stepper.point(), stepper.gradient()), work);
            } else {
                iterates[p].push_back(stepper.x());
                e = stepper.resume(false, work);
            }
            if (e == StepperEvent::DONE) {
                iterates[p].push_back(stepper.x());
                if (--solvesLeft[p] > 0) {
                    ASSERT_GT(stepper.store().size(), 0) << "problem " << p;
                    stepper.x().setConstant(restartPoint);
                    e = stepper.start();
                }
            }
        }
    }
    for (int p = 0; p < count; ++p) {
        const std::vector<Vector> expected = alone(problems[p], algebra, solves);
        ASSERT_GT(expected.size(), 5u * solves) << "problem " << p;
        ASSERT_EQ(iterates[p].size(), expected.size()) << "problem " << p;
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_TRUE(iterates[p][i] == expected[i]) << "problem " << p << ", iterate " << i;
        EXPECT_EQ(steppers[p]->summary().status, SolverStatus::SOLVED) << "problem " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(BothAlgebras, SharedWorkspace,
                         ::testing::Combine(::testing::Values(MiddleAlgebra::EXPLICIT_INVERSE, MiddleAlgebra::COMPACT),
                                            ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<MiddleAlgebra, int>>& info) {
                             const bool compact = std::get<0>(info.param) == MiddleAlgebra::COMPACT;
                             return std::string(compact ? "Compact" : "ExplicitInverse") +
                                    (std::get<1>(info.param) > 1 ? "Restarted" : "");
                         });

TEST(SharedWorkspace, MissingOrMismatchedWorkspaceIsRefused)
{
    LBFGSBStepper stepper(n, m, silentSink(), WorkspaceOwner::CALLER);
    setUp(stepper, {boxedQuartic, 1.0, 0.3}, MiddleAlgebra::COMPACT);
    ASSERT_EQ(stepper.start(), StepperEvent::EVALUATE);
    const Scalar f = boxedQuartic(stepper.point(), stepper.gradient());
    EXPECT_THROW(stepper.tell(f), std::logic_error);
    StepperWorkspace otherN(n + 1, m), otherM(n, m + 1);
    EXPECT_THROW(stepper.tell(f, otherN), std::logic_error);
    EXPECT_THROW(stepper.tell(f, otherM), std::logic_error);
    StepperWorkspace work(n, m);
    EXPECT_EQ(stepper.tell(f, work), StepperEvent::ITERATION);
}

} // namespace
