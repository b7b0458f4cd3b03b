// The levels of the solvers' messages, the stepper's events that a progress
// table is written from, and the table in plain terms.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include <dezovuvavu/lbfgsb.hpp>
#include <dezovuvavu/lbfgsbStepper.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace dezovuvavu;

namespace {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();
const Scalar nan = std::nan("");

struct Message {
    Level level;
    Channel channel;
    std::string text;
};

class RecordingSink : public OutputSink {
public:
    void emit(Level level, Channel channel, const char* text, bool) override
    {
        messages.push_back({level, channel, text});
    }
    // Nothing of the bound-constrained solver is written without a level.
    void write(Channel, const char* text, bool) override { ADD_FAILURE() << "no level: " << text; }

    std::string text(Level level) const
    {
        std::string all;
        for (const Message& m : messages)
            if (m.level == level) all += m.text;
        return all;
    }
    std::vector<Message> messages;
};

void shiftedSquare(const Scalar* x, Scalar& f, Scalar* g)
{
    f = (x[0] - 2) * (x[0] - 2) + (x[1] - 2) * (x[1] - 2);
    g[0] = 2 * (x[0] - 2);
    g[1] = 2 * (x[1] - 2);
}

// One solve per row, each made to print one kind of message; the row names
// the messages with the level and channel they must carry.
struct LevelCase {
    const char* name;
    std::function<std::unique_ptr<LambdaProblem>()> problem;
    bool verbose;
    std::vector<Message> expected;
};

std::unique_ptr<LambdaProblem> make(std::vector<Scalar> x0, LambdaProblem::Objective fg, Scalar lb = -inf,
                                    Scalar ub = inf)
{
    auto p = std::make_unique<LambdaProblem>(std::move(x0), std::move(fg));
    p->lb.assign(p->x0.size(), lb);
    p->ub.assign(p->x0.size(), ub);
    return p;
}

const LevelCase levelCases[] = {
    {"VerboseTableAndStop", [] { return make({0, 0}, shiftedSquare, -1, 1); }, true,
     {{Level::progress, Channel::standardOutput,
       "\nIteration  FunEval    Step Length       FunValue     Proj.Grad.\n"},
      {Level::note, Channel::standardError, "STP = STPMAX\n"},
      {Level::result, Channel::standardOutput, "Directional derivative below tol\n"}}},
    {"StartOptimal", [] { return make({2, 2}, shiftedSquare); }, false,
     {{Level::result, Channel::standardOutput, "already optimal\n"}}},
    {"InfeasibleBounds", [] { return make({0, 0}, shiftedSquare, 1, 0); }, false,
     {{Level::result, Channel::standardOutput, "Problem is not feasible.\n"}}},
    {"NonFiniteStart",
     [] {
         return make({1}, [](const Scalar*, Scalar& f, Scalar* g) {
             f = nan;
             g[0] = 1;
         });
     },
     false, {{Level::result, Channel::standardOutput, "encountered INF or NAN in function value or gradient\n"}}},
    // Kinked at 0: the searches across the kink end on MINPACK warnings, and the
    // failed ones empty the store.
    {"LineSearchWarnings",
     [] {
         return make({3, -2}, [](const Scalar* x, Scalar& f, Scalar* g) {
             f = std::fabs(x[0]) + std::fabs(x[1]);
             g[0] = x[0] > 0 ? 1 : -1;
             g[1] = x[1] > 0 ? 1 : -1;
         });
     },
     false,
     {{Level::warning, Channel::standardError, "ROUNDING ERRORS PREVENT PROGRESS\n"},
      {Level::warning, Channel::standardOutput, "Warning\n"},
      {Level::note, Channel::standardOutput, "refresh() called\n"}}},
    {"NonFiniteTrial",
     [] {
         return make({0, 1}, [](const Scalar* x, Scalar& f, Scalar* g) {
             f = x[0] > 1 ? nan : (x[0] - 3) * (x[0] - 3) + x[1] * x[1];
             g[0] = 2 * (x[0] - 3);
             g[1] = 2 * x[1];
         });
     },
     false,
     {{Level::warning, Channel::standardOutput, "encountered INF or NAN in function value or gradient\n"},
      {Level::note, Channel::standardOutput, "zooming back into feasible region\n"}}},
    {"NoFiniteTrial",
     [] {
         return make({1, 1}, [](const Scalar* x, Scalar& f, Scalar* g) {
             const bool start = x[0] == 1.0 && x[1] == 1.0;
             f = start ? 2.0 : nan;
             g[0] = g[1] = start ? 1.0 : nan;
         });
     },
     false, {{Level::warning, Channel::standardOutput, "cannot find any feasible point\n"}}},
    // Curvature that turns negative on the way to a bound: the pair is skipped.
    {"SkippedUpdate",
     [] {
         return make({0.5, 0.2, 3.0},
                     [](const Scalar* x, Scalar& f, Scalar* g) {
                         f = 0;
                         for (int i = 0; i < 3; ++i) {
                             f += std::cos(x[i]);
                             g[i] = -std::sin(x[i]);
                         }
                     },
                     -4, 4);
     },
     false, {{Level::note, Channel::standardOutput, "skipping LBFGS-B update\n"}}},
};

class LevelTest : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelTest, EachMessageCarriesItsLevelOnItsChannel)
{
    const LevelCase& c = GetParam();
    auto problem = c.problem();
    RecordingSink sink;
    LBFGSB solver(*problem, 5, c.verbose, sink);
    solver.solve();
    for (const Message& expected : c.expected) {
        bool found = false;
        for (const Message& m : sink.messages) {
            if (m.text != expected.text) continue;
            found = true;
            EXPECT_EQ(m.level, expected.level) << m.text;
            EXPECT_EQ(m.channel, expected.channel) << m.text;
        }
        EXPECT_TRUE(found) << "never written: " << expected.text;
    }
    // The table and the stop messages of steps belong to verbose output only.
    if (!c.verbose) {
        EXPECT_EQ(sink.text(Level::progress), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, LevelTest, testing::ValuesIn(levelCases),
                         [](const testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

// A sink that tells no levels apart receives every message through write().
TEST(Levels, SinksWithoutLevelsReceiveEveryMessage)
{
    struct PlainSink : OutputSink {
        void write(Channel, const char* text, bool) override { all += text; }
        std::string all;
    };
    auto run = [](OutputSink& sink) {
        auto problem = make({0, 0}, shiftedSquare, -1, 1);
        LBFGSB solver(*problem, 5, true, sink);
        solver.solve();
    };
    PlainSink plain;
    RecordingSink levelled;
    run(plain);
    run(levelled);
    std::string all;
    for (const Message& m : levelled.messages) all += m.text;
    EXPECT_EQ(plain.all, all);
    EXPECT_NE(all.find("Directional derivative below tol\n"), std::string::npos);
}

// The outer loop's messages carry levels too: its running report (the
// classic lines and the progress table) is progress, the summary a result.
TEST(Levels, OuterLoopMessagesCarryLevels)
{
    LambdaConstrainedProblem problem(
        {0, 0}, shiftedSquare, {-inf}, {1},
        [](const Scalar* x, Scalar* c) { c[0] = x[0] + x[1]; },
        [](const Scalar*, const Scalar* v, Scalar* g) { g[0] = g[1] = v[0]; });
    RecordingSink sink;
    AugmentedLagrangian solver(problem, 5, true, sink);
    ASSERT_TRUE(solver.setParameter("progress", 1));
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    const std::string progress = sink.text(Level::progress);
    EXPECT_NE(progress.find("\niteration 0\n"), std::string::npos) << progress;
    EXPECT_NE(progress.find("problem solved with 0\n"), std::string::npos);
    EXPECT_NE(progress.find("outer               f  violation   penalty  inner  evals\n"), std::string::npos);
    EXPECT_NE(sink.text(Level::result).find(std::string(solver.summary().message()) + "\n"), std::string::npos);
}

// The stepper prints no table whatever its settings: it reports each iteration
// as an event, iteration 0 (the start point) first, and marks the stop that
// came right after an accepted step, whose row the driver still owes.
void freeStart(LBFGSBStepper& stepper)
{
    stepper.bounds().lb.setConstant(-inf);
    stepper.bounds().ub.setConstant(inf);
    stepper.bounds().boundInit();
    stepper.x() << -1.2, 1.0;
}

TEST(StepperEvents, IterationsAreReportedNotPrinted)
{
    RecordingSink sink;
    LBFGSBStepper stepper(2, 5, sink);
    freeStart(stepper);
    stepper.settings().verbose = true;
    stepper.settings().maxIter = 3;
    std::vector<std::size_t> reported;
    StepperEvent e = stepper.start();
    while (e != StepperEvent::DONE) {
        if (e == StepperEvent::EVALUATE) {
            Scalar f;
            rosenbrock(2, stepper.point(), f, stepper.gradient());
            e = stepper.tell(f);
        } else {
            reported.push_back(stepper.iter());
            EXPECT_EQ(stepper.stepAccepted(), stepper.iter() > 0);
            e = stepper.resume(false);
        }
    }
    EXPECT_EQ(reported, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(stepper.summary().reason, StopReason::ITERATION_LIMIT);
    EXPECT_TRUE(stepper.stepAccepted());
    EXPECT_GT(stepper.step(), 0.0);
    EXPECT_TRUE(sink.messages.empty());
}

TEST(StepperEvents, StopAtTheStartPointMakesNoIteration)
{
    LBFGSBStepper stepper(2, 5, silentSink());
    freeStart(stepper);
    StepperEvent e = stepper.start();
    ASSERT_EQ(e, StepperEvent::EVALUATE);
    Scalar f;
    rosenbrock(2, stepper.point(), f, stepper.gradient());
    ASSERT_EQ(stepper.tell(f), StepperEvent::ITERATION);
    EXPECT_EQ(stepper.iter(), 0u);
    EXPECT_EQ(stepper.resume(true), StepperEvent::DONE);
    EXPECT_EQ(stepper.summary().status, SolverStatus::CALLBACK_STOP);
    EXPECT_EQ(stepper.summary().iterations, 0u);
    EXPECT_FALSE(stepper.stepAccepted());
    EXPECT_EQ(stepper.x()[0], -1.2);
}

// The callback of the driver is asked after iterations only, never at the
// start point, so a callback that stops at once still sees one iteration.
TEST(StepperEvents, DriverAsksTheCallbackAfterIterationsOnly)
{
    LambdaProblem problem(rosenbrockStart(2), [](const Scalar* x, Scalar& f, Scalar* g) { rosenbrock(2, x, f, g); });
    problem.stopAfter = 1;
    RecordingSink sink;
    LBFGSB solver(problem, 5, true, sink);
    EXPECT_EQ(solver.solve(), SolverStatus::CALLBACK_STOP);
    EXPECT_EQ(problem.callbacks, 1);
    EXPECT_EQ(solver.iter(), 1);
    // Header, the one row, and the stop message: the row is not written twice.
    const std::string progress = sink.text(Level::progress);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), '\n'), 3) << progress;
    EXPECT_EQ(sink.text(Level::result), "Stopped by callback\n");
}

// sum (x - 3)^2 from 0 in one variable: the first step lands on 1, the second
// on the minimiser.
TEST(PlainProgress, TableAndSummaryLayout)
{
    LambdaProblem problem({0.0}, [](const Scalar* x, Scalar& f, Scalar* g) {
        f = (x[0] - 3) * (x[0] - 3);
        g[0] = 2 * (x[0] - 3);
    });
    RecordingSink sink;
    LBFGSB solver(problem, 5, true, sink);
    solver.setParameter("plainprogress", 1);
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    const std::string expected = "iteration                f  |proj grad| evaluations\n"
                                 "        0   9.00000000e+00   6.0000e+00           1\n"
                                 "        1   4.00000000e+00   4.0000e+00           2\n";
    const std::string progress = sink.text(Level::progress);
    EXPECT_EQ(progress.substr(0, expected.size()), expected) << progress;
    // One row per iteration after the start point's.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), '\n'), solver.iter() + 2) << progress;
    char figures[200];
    std::snprintf(figures, sizeof figures, "f = %.8e, |proj grad| = %.4e, iterations = %d, evaluations = %d\n",
                  solver.f(), solver.summary().projectedGradientNorm, solver.iter(), solver.funEval());
    EXPECT_EQ(sink.text(Level::result),
              std::string("converged: the projected gradient is below its tolerance\n") + figures);
}

struct PlainStopCase {
    const char* name;
    std::function<void(LambdaProblem&)> problem;
    const char* parameter; // set to value, when not null
    Scalar value;
    const char* message;
    bool figures; // f, |proj grad| and the counts follow
};

const auto asIs = [](LambdaProblem&) {};

const PlainStopCase plainStopCases[] = {
    {"ProjectedGradient", asIs, nullptr, 0, "converged: the projected gradient is below its tolerance", true},
    {"RelativeReduction", asIs, "pgtol", 0, "converged: the last step lowered f by less than its relative tolerance",
     true},
    {"IterationLimit", asIs, "maxiter", 2, "stopped: the iteration limit was reached", true},
    {"EvaluationLimit", asIs, "maxfun", 3, "stopped: the evaluation limit was reached", true},
    {"Callback", [](LambdaProblem& p) { p.stopAfter = 2; }, nullptr, 0, "stopped by the callback", true},
    {"OptimalStart", [](LambdaProblem& p) { p.x0 = {1.0, 1.0}; }, nullptr, 0,
     "converged: the projected gradient at the start point is below its tolerance", true},
    {"InfeasibleBounds",
     [](LambdaProblem& p) {
         p.lb = {0, 5};
         p.ub = {1, 4};
     },
     nullptr, 0, "infeasible: a lower bound lies above its upper bound", false},
};

class PlainStopTest : public testing::TestWithParam<PlainStopCase> {};

TEST_P(PlainStopTest, SummaryNamesTheStopInPlainWords)
{
    const PlainStopCase& c = GetParam();
    LambdaProblem problem(rosenbrockStart(2), [](const Scalar* x, Scalar& f, Scalar* g) { rosenbrock(2, x, f, g); });
    c.problem(problem);
    RecordingSink sink;
    LBFGSB solver(problem, 5, true, sink);
    if (c.parameter) solver.setParameter(c.parameter, c.value);
    solver.setParameter("plainprogress", 1);
    solver.solve();
    // After the message that such a stop prints whatever the verbosity, if any.
    const std::string result = sink.text(Level::result);
    const std::size_t at = result.find(std::string(c.message) + "\n");
    ASSERT_NE(at, std::string::npos) << result;
    EXPECT_EQ(result.compare(at + std::strlen(c.message) + 1, 4, "f = ") == 0, c.figures) << result;
    // None of the classic stop messages.
    for (const char* classic : {"below tol", "tolFun", "Maximum", "Stopped by callback"})
        EXPECT_EQ(result.find(classic), std::string::npos) << result;
}

INSTANTIATE_TEST_SUITE_P(Reasons, PlainStopTest, testing::ValuesIn(plainStopCases),
                         [](const testing::TestParamInfo<PlainStopCase>& info) { return info.param.name; });

} // namespace
