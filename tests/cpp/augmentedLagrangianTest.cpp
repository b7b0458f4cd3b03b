// The outer augmented-Lagrangian loop: published optima, the stopping and
// infeasibility rules, restarts with a larger penalty, and its output.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>
#include <stdexcept>
#include <string>
#include <utility>

using namespace dezovuvavu;

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();

using ProblemFactory = std::function<std::unique_ptr<LambdaConstrainedProblem>()>;

// Hock–Schittkowski 71: an inequality, an equality and bounds on every variable.
std::unique_ptr<LambdaConstrainedProblem> hs71()
{
    auto p = std::make_unique<LambdaConstrainedProblem>(
        std::vector<Scalar>{1, 5, 5, 1},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
            g[0] = x[3] * (2 * x[0] + x[1] + x[2]);
            g[1] = x[0] * x[3];
            g[2] = x[0] * x[3] + 1;
            g[3] = x[0] * (x[0] + x[1] + x[2]);
        },
        std::vector<Scalar>{25, 40}, std::vector<Scalar>{inf, 40},
        [](const Scalar* x, Scalar* c) {
            c[0] = x[0] * x[1] * x[2] * x[3];
            c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
        },
        [](const Scalar* x, const Scalar* v, Scalar* g) {
            g[0] = v[0] * x[1] * x[2] * x[3] + v[1] * 2 * x[0];
            g[1] = v[0] * x[0] * x[2] * x[3] + v[1] * 2 * x[1];
            g[2] = v[0] * x[0] * x[1] * x[3] + v[1] * 2 * x[2];
            g[3] = v[0] * x[0] * x[1] * x[2] + v[1] * 2 * x[3];
        });
    p->lb.assign(4, 1.0);
    p->ub.assign(4, 5.0);
    return p;
}

// Hock–Schittkowski 6: one equality, no bounds. f* = 0 at (1, 1).
std::unique_ptr<LambdaConstrainedProblem> hs6()
{
    return std::make_unique<LambdaConstrainedProblem>(
        std::vector<Scalar>{-1.2, 1},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = (1 - x[0]) * (1 - x[0]);
            g[0] = -2 * (1 - x[0]);
            g[1] = 0;
        },
        std::vector<Scalar>{0}, std::vector<Scalar>{0},
        [](const Scalar* x, Scalar* c) { c[0] = 10 * (x[1] - x[0] * x[0]); },
        [](const Scalar* x, const Scalar* v, Scalar* g) {
            g[0] = -20 * x[0] * v[0];
            g[1] = 10 * v[0];
        });
}

// Hock–Schittkowski 35: a linear inequality and lower bounds. f* = 1/9 at (4/3, 7/9, 4/9).
std::unique_ptr<LambdaConstrainedProblem> hs35()
{
    auto p = std::make_unique<LambdaConstrainedProblem>(
        std::vector<Scalar>{0.5, 0.5, 0.5},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
                2 * x[0] * x[1] + 2 * x[0] * x[2];
            g[0] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
            g[1] = -6 + 4 * x[1] + 2 * x[0];
            g[2] = -4 + 2 * x[2] + 2 * x[0];
        },
        std::vector<Scalar>{-inf}, std::vector<Scalar>{3},
        [](const Scalar* x, Scalar* c) { c[0] = x[0] + x[1] + 2 * x[2]; },
        [](const Scalar*, const Scalar* v, Scalar* g) {
            g[0] = v[0];
            g[1] = v[0];
            g[2] = 2 * v[0];
        });
    p->lb.assign(3, 0.0);
    return p;
}

// A constraint that is inactive at the unconstrained minimiser (1, 2): x0 + x1 <= 10.
std::unique_ptr<LambdaConstrainedProblem> inactive()
{
    return std::make_unique<LambdaConstrainedProblem>(
        std::vector<Scalar>{0, 0},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2);
            g[0] = 2 * (x[0] - 1);
            g[1] = 2 * (x[1] - 2);
        },
        std::vector<Scalar>{-inf}, std::vector<Scalar>{10},
        [](const Scalar* x, Scalar* c) { c[0] = x[0] + x[1]; },
        [](const Scalar*, const Scalar* v, Scalar* g) { g[0] = g[1] = v[0]; });
}

Scalar violation(LambdaConstrainedProblem& p, const Scalar* x)
{
    std::vector<Scalar> c(p.cl.size());
    p.c(x, c.data());
    Scalar worst = 0;
    for (size_t i = 0; i < c.size(); ++i) worst = std::max({worst, p.cl[i] - c[i], c[i] - p.cu[i]});
    for (size_t i = 0; i < p.x0.size(); ++i) worst = std::max({worst, p.lb[i] - x[i], x[i] - p.ub[i]});
    return worst;
}

struct OptimumCase {
    const char* name;
    ProblemFactory problem;
    Scalar fStar;
    std::vector<Scalar> xStar;
};

class PublishedOptimum : public testing::TestWithParam<OptimumCase> {};

TEST_P(PublishedOptimum, Reached)
{
    const OptimumCase& k = GetParam();
    // The plain method, and the same with every safeguard on.
    for (const bool safeguarded : {false, true}) {
        SCOPED_TRACE(safeguarded ? "safeguarded" : "plain");
        auto problem = k.problem();
        AugmentedLagrangian solver(*problem, 10, false);
        solver.setParameter("constraintsTol", 1e-9);
        solver.setParameter("pgtol", 1e-10);
        if (safeguarded) {
            for (const char* name : {"warmpairs", "inexactinner", "patientinfeasibility", "keepbest",
                                     "confirmsolution", "saddlecheck", "shortfirststep", "acceptwarningstep",
                                     "scaledcurvaturetest"}) {
                ASSERT_TRUE(solver.setParameter(name, 1.0)) << name;
            }
            ASSERT_TRUE(solver.setParameter("penaltyGrowth", 10.0));
        }
        CaptureStdout(); // skipped-update notes of the inner solver
        const SolverStatus status = solver.solve();
        GetCapturedStdout();
        EXPECT_EQ(status, SolverStatus::SOLVED);
        EXPECT_NEAR(solver.f(), k.fStar, 1e-6 * std::max(1.0, std::fabs(k.fStar)));
        EXPECT_LT(violation(*problem, solver.x()), 1e-6);
        for (size_t i = 0; i < k.xStar.size(); ++i) EXPECT_NEAR(solver.x()[i], k.xStar[i], 1e-5) << "i = " << i;
        EXPECT_GE(solver.slack(), -1e-9);
    }
}

const std::vector<OptimumCase> optima = {
    OptimumCase{"HS71", hs71, 17.0140173, {1, 4.7429994, 3.8211503, 1.3794082}},
    OptimumCase{"HS6", hs6, 0, {1, 1}},
    OptimumCase{"HS35", hs35, 1.0 / 9, {4.0 / 3, 7.0 / 9, 4.0 / 9}},
    OptimumCase{"Inactive", inactive, 0, {1, 2}},
};

INSTANTIATE_TEST_SUITE_P(HockSchittkowski, PublishedOptimum, testing::ValuesIn(optima),
                         [](const testing::TestParamInfo<OptimumCase>& info) { return std::string(info.param.name); });

struct RefinementCase {
    const char* name;
    std::vector<std::pair<const char*, Scalar>> parameters;
};

// Each refinement of the outer loop on top of every safeguard, the first-order
// test among them: the same optima as the plain method, reported SOLVED.
class Refinement : public testing::TestWithParam<RefinementCase> {};

TEST_P(Refinement, ReachesThePublishedOptima)
{
    for (const OptimumCase& k : optima) {
        SCOPED_TRACE(k.name);
        auto problem = k.problem();
        AugmentedLagrangian solver(*problem, 10, false, silentSink());
        solver.setParameter("constraintsTol", 1e-9);
        solver.setParameter("pgtol", 1e-10);
        for (const char* name : {"warmpairs", "inexactinner", "patientinfeasibility", "keepbest", "confirmsolution",
                                 "saddlecheck", "shortfirststep", "kkttest", "acceptwarningstep",
                                 "scaledcurvaturetest"})
            ASSERT_TRUE(solver.setParameter(name, 1.0)) << name;
        ASSERT_TRUE(solver.setParameter("penaltyGrowth", 10.0));
        for (const auto& [name, value] : GetParam().parameters) ASSERT_TRUE(solver.setParameter(name, value)) << name;
        EXPECT_EQ(solver.solve(), SolverStatus::SOLVED) << solver.summary().message();
        EXPECT_NEAR(solver.f(), k.fStar, 1e-6 * std::max(1.0, std::fabs(k.fStar)));
        EXPECT_LT(violation(*problem, solver.x()), 1e-6);
        for (size_t i = 0; i < k.xStar.size(); ++i) EXPECT_NEAR(solver.x()[i], k.xStar[i], 1e-5) << "i = " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Refinement,
    testing::Values(RefinementCase{"PenaltyPerConstraint", {{"perconstraintpenalty", 1}}},
                    RefinementCase{"FreshPairsOnIncrease", {{"freshpairsonincrease", 1}}},
                    RefinementCase{"CorrectPairs", {{"correctpairs", 1}}},
                    RefinementCase{"CorrectPairsPerConstraint",
                                   {{"correctpairs", 1}, {"perconstraintpenalty", 1}, {"extrapairs", 10}}},
                    RefinementCase{"MultiplierBound", {{"multiplierbound", 10}}},
                    RefinementCase{"InitialPenalty", {{"initialpenalty", 100}}},
                    RefinementCase{"ReuseEvaluations", {{"reuseevaluations", 1}}},
                    RefinementCase{"ExtraPairs", {{"extrapairs", 10}}},
                    RefinementCase{"ComplementarityProgress", {{"complementarityprogress", 1}}},
                    RefinementCase{"ConvergedRaise", {{"convergedraise", 1}}},
                    RefinementCase{"All", {{"perconstraintpenalty", 1}, {"freshpairsonincrease", 1},
                                           {"multiplierbound", 10}, {"initialpenalty", 100},
                                           {"reuseevaluations", 1}, {"extrapairs", 10},
                                           {"complementarityprogress", 1}, {"convergedraise", 1}}}),
    [](const testing::TestParamInfo<RefinementCase>& info) { return std::string(info.param.name); });

// reuseevaluations answers each inner solve's first evaluation, and f at the
// end, from the evaluation where the previous inner solve ended: the iterates
// stay those of the plain method bit for bit, and each inner solve costs one
// evaluation of f fewer (the first one starts at x0, which no solve has seen;
// the last one saves the final f).
TEST(AugmentedLagrangian, ReusedEvaluationsKeepTheIteratesAndSaveOneEvaluationPerInnerSolve)
{
    for (const OptimumCase& k : optima) {
        SCOPED_TRACE(k.name);
        auto plainProblem = k.problem(), reusingProblem = k.problem();
        AugmentedLagrangian plain(*plainProblem, 10, false, silentSink());
        AugmentedLagrangian reusing(*reusingProblem, 10, false, silentSink());
        for (AugmentedLagrangian* solver : {&plain, &reusing}) {
            solver->setParameter("constraintsTol", 1e-9);
            solver->setParameter("pgtol", 1e-10);
        }
        ASSERT_TRUE(reusing.setParameter("ReuseEvaluations", 1));
        const SolverStatus status = plain.solve();
        EXPECT_EQ(reusing.solve(), status);
        EXPECT_EQ(reusing.iter(), plain.iter());
        EXPECT_EQ(reusing.inner(), plain.inner());
        const auto n = static_cast<std::ptrdiff_t>(k.xStar.size());
        EXPECT_TRUE(std::equal(plain.x(), plain.x() + n, reusing.x()));
        EXPECT_EQ(reusing.f(), plain.f());
        const int innerSolves = plain.iter() + 1;
        EXPECT_EQ(plainProblem->evaluations - reusingProblem->evaluations, innerSolves);
        // The counts are of evaluations that reached the problem.
        EXPECT_EQ(plain.funEval() - reusing.funEval(), innerSolves - 1);
        EXPECT_EQ(reusing.funEval(), reusingProblem->evaluations);
        EXPECT_LT(reusingProblem->constraintEvaluations, plainProblem->constraintEvaluations);
        EXPECT_EQ(reusingProblem->productEvaluations, plainProblem->productEvaluations);
    }
}

// HS71 under the front ends' refinements of the outer loop, to a tight
// tolerance, with the parameters given on top.
struct RefinedSolve {
    SolverStatus status;
    Scalar f;
    Scalar penalty;
    int evaluations;
};

// The refinements minimize switches on, a penalty growth of 10 and the
// tolerances given.
void refine(AugmentedLagrangian& solver, Scalar constraintsTol, Scalar pgtol)
{
    for (const char* name : {"warmpairs", "inexactinner", "kkttest", "acceptwarningstep", "scaledcurvaturetest"})
        solver.setParameter(name, 1);
    solver.setParameter("penaltygrowth", 10);
    solver.setParameter("constraintsTol", constraintsTol);
    solver.setParameter("pgtol", pgtol);
}

RefinedSolve refinedHs71(std::initializer_list<std::pair<const char*, Scalar>> parameters)
{
    auto problem = hs71();
    AugmentedLagrangian solver(*problem, 10, false, silentSink());
    refine(solver, 1e-9, 1e-10);
    for (const auto& [name, value] : parameters) solver.setParameter(name, value);
    const SolverStatus status = solver.solve();
    return {status, solver.f(), solver.summary().penalty, solver.funEval()};
}

// HS71's inequality x1 x2 x3 x4 >= 25 is active with a multiplier of about
// -0.55: the plain progress measure counts 0.55 / rho for it at the solution,
// which halves only when rho grows, so that rho keeps growing once the
// violation is small (to 1e5 here, with factr 1e7). The complementarity measure goes to zero
// with the multiplier change: the same optimum at a lower final penalty, in
// fewer evaluations.
TEST(AugmentedLagrangian, ComplementarityProgressStopsRaisingThePenaltyOnceTheMultipliersSettle)
{
    const RefinedSolve plain = refinedHs71({{"factr", 1e7}});
    const RefinedSolve refined = refinedHs71({{"factr", 1e7}, {"complementarityprogress", 1}});
    for (const RefinedSolve& solve : {plain, refined}) {
        EXPECT_EQ(solve.status, SolverStatus::SOLVED);
        EXPECT_NEAR(solve.f, 17.0140173, 1e-6);
    }
    EXPECT_GE(plain.penalty, 1e4);
    EXPECT_LT(refined.penalty, plain.penalty);
    EXPECT_LT(refined.evaluations, plain.evaluations);
}

// With a loose relative-reduction test (factr 1e11) the inner solves near the
// solution stop at once, the progress measure stalls, and rho grows to 1e7 or
// more, making the inner problem stiff. convergedraise drops the test instead
// of raising rho the first time that happens: the same optimum at a moderate
// penalty, in fewer evaluations, with either progress measure.
TEST(AugmentedLagrangian, ConvergedRaiseDropsTheReductionTestInsteadOfRaisingThePenalty)
{
    for (const Scalar complementarity : {0.0, 1.0}) {
        SCOPED_TRACE(complementarity);
        const RefinedSolve plain = refinedHs71({{"factr", 1e11}, {"complementarityprogress", complementarity}});
        const RefinedSolve refined = refinedHs71(
            {{"factr", 1e11}, {"complementarityprogress", complementarity}, {"convergedraise", 1}});
        EXPECT_EQ(refined.status, SolverStatus::SOLVED);
        EXPECT_NEAR(refined.f, 17.0140173, 1e-6);
        EXPECT_GE(plain.penalty, 1e7);
        EXPECT_LE(refined.penalty, 100);
        EXPECT_LT(refined.evaluations, plain.evaluations);
    }
}

// Tolerances per constraint hold each constraint to its own, in its own
// units, where constraintsTol alone holds every one to the same number
// relative to its bounds (25 and 40 for HS71): a loose tolerance for the
// inequality and a strict one for the equality each end met, at the
// optimum; a list of the wrong length or with a negative entry is refused.
TEST(AugmentedLagrangian, ConstraintTolerancesHoldEachConstraintToItsOwn)
{
    auto problem = hs71();
    AugmentedLagrangian solver(*problem, 10, false, silentSink());
    refine(solver, 1e-6, 1e-6);
    solver.settings().constraintTolerances = {1e-3, 1e-9};
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED) << solver.summary().message();
    std::vector<Scalar> c(2);
    problem->c(solver.x(), c.data());
    EXPECT_GE(c[0], 25 - 1e-3);
    EXPECT_LE(std::fabs(c[1] - 40), 1e-9);
    EXPECT_NEAR(solver.f(), 17.0140173, 1e-3);

    for (const std::vector<Scalar>& wrong : {std::vector<Scalar>{1e-6}, std::vector<Scalar>{1e-6, -1.0}}) {
        solver.settings().constraintTolerances = wrong;
        EXPECT_THROW(solver.solve(), std::invalid_argument);
    }
    EXPECT_EQ(solver.settings().validate(), "constraint tolerances must be numbers >= 0, got -1");
}

// HS71's multipliers at the optimum are about 0.55 and 0.16 in size: a box of
// 0.01 holds them away from the values that certify the optimum, and the
// first-order test must not declare success with the clipped ones.
TEST(AugmentedLagrangian, MultiplierBoundHoldsTheMultipliersAndNeverCertifiesWithClippedOnes)
{
    auto problem = hs71();
    AugmentedLagrangian solver(*problem, 10, false, silentSink());
    solver.setParameter("constraintsTol", 1e-6);
    solver.setParameter("pgtol", 1e-4);
    solver.setParameter("kkttest", 1);
    solver.setParameter("penaltygrowth", 10);
    solver.setParameter("multiplierbound", 0.01);
    const SolverStatus status = solver.solve();
    EXPECT_LE(std::fabs(solver.y()[0]), 0.01);
    EXPECT_LE(std::fabs(solver.y()[1]), 0.01);
    EXPECT_NE(status, SolverStatus::SOLVED) << solver.summary().message();
}

TEST(AugmentedLagrangian, InactiveConstraintEndsWithZeroMultiplierInTheFirstIteration)
{
    auto problem = inactive();
    AugmentedLagrangian solver(*problem, 5, false);
    EXPECT_EQ(solver.solve(), SolverStatus::SOLVED);
    EXPECT_EQ(solver.iter(), 0);
    EXPECT_EQ(solver.y()[0], 0.0);
    EXPECT_EQ(solver.slack(), 0.0);
}

TEST(AugmentedLagrangian, WithoutConstraintsStopsInIterationZero)
{
    LambdaConstrainedProblem problem(
        rosenbrockStart(2), [](const Scalar* x, Scalar& f, Scalar* g) { rosenbrock(2, x, f, g); }, {}, {},
        [](const Scalar*, Scalar*) {}, [](const Scalar*, const Scalar*, Scalar* g) { g[0] = g[1] = 0; });
    AugmentedLagrangian solver(problem, 5, false);
    EXPECT_EQ(solver.solve(), SolverStatus::SOLVED);
    EXPECT_EQ(solver.iter(), 0);
    EXPECT_EQ(solver.slack(), 0.0);
    EXPECT_NEAR(solver.x()[0], 1.0, 1e-6);
    EXPECT_GT(solver.inner(), 0);
    // The final objective evaluation is not counted.
    EXPECT_EQ(solver.funEval(), problem.evaluations - 1);
}

// x >= 1 and x <= -1 at once: the violation can never halve.
std::unique_ptr<LambdaConstrainedProblem> contradictory()
{
    return std::make_unique<LambdaConstrainedProblem>(
        std::vector<Scalar>{0.0},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = x[0] * x[0];
            g[0] = 2 * x[0];
        },
        std::vector<Scalar>{1, -inf}, std::vector<Scalar>{inf, -1},
        [](const Scalar* x, Scalar* c) { c[0] = c[1] = x[0]; },
        [](const Scalar*, const Scalar* v, Scalar* g) { g[0] = v[0] + v[1]; });
}

TEST(AugmentedLagrangian, ContradictoryConstraintsAreInfeasibleAfterTwentyOneIncreases)
{
    // With a penalty per constraint both stall, and the verdict is the same.
    {
        auto problem = contradictory();
        AugmentedLagrangian solver(*problem, 5, false, silentSink());
        solver.setParameter("perconstraintpenalty", 1);
        EXPECT_EQ(solver.solve(), SolverStatus::INFEASIBLE);
        EXPECT_EQ(solver.iter(), 21);
        EXPECT_EQ(solver.summary().penalty, std::ldexp(1.0, 21));
    }
    auto problem = contradictory();
    AugmentedLagrangian solver(*problem, 5, true);
    CaptureStdout();
    const SolverStatus status = solver.solve();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(status, SolverStatus::INFEASIBLE);
    EXPECT_EQ(solver.iter(), 21);
    // rho starts at 1 and doubles in iterations 1 to 20 before the last inner solve.
    EXPECT_NE(out.find("\niteration 21\nrho = 1.04858e+06\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 26), "Problem seems infeasible.\n");
}

TEST(AugmentedLagrangian, RunningOutOfOuterIterationsIsNoSuccess)
{
    // Every inner solve of the contradictory pair succeeds; the constraints are never met.
    auto problem = contradictory();
    AugmentedLagrangian solver(*problem, 5, false);
    EXPECT_TRUE(solver.setParameter("MaxIter", 7.5));
    EXPECT_EQ(solver.solve(), SolverStatus::SUBOPTIMAL);
    EXPECT_EQ(solver.iter(), 8);

    // An inner status other than SOLVED is passed on.
    auto hs = hs71();
    AugmentedLagrangian oneIteration(*hs, 5, false);
    oneIteration.setParameter("maxiter", 1);
    CaptureStdout();
    EXPECT_EQ(oneIteration.solve(), SolverStatus::SUBOPTIMAL);
    GetCapturedStdout();
    EXPECT_GT(violation(*hs, oneIteration.x()), 1e-6);
}

TEST(AugmentedLagrangian, TooSmallPenaltyRestartsFromTheStartPoint)
{
    // -x^3 + rho/2 (x - 0)^2 is unbounded below for every rho: each inner solve
    // ends UNBOUNDED far from the constraint x = 0.
    LambdaConstrainedProblem problem(
        {2.0},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = -x[0] * x[0] * x[0];
            g[0] = -3 * x[0] * x[0];
        },
        {0}, {0}, [](const Scalar* x, Scalar* c) { c[0] = x[0]; },
        [](const Scalar*, const Scalar* v, Scalar* g) { g[0] = v[0]; });
    problem.y0 = {0.25};
    AugmentedLagrangian solver(problem, 5, false);
    solver.setParameter("maxiter", 3);
    CaptureStdout();
    const SolverStatus status = solver.solve();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(status, SolverStatus::UNBOUNDED);
    EXPECT_EQ(solver.iter(), 3);
    EXPECT_EQ(out, "rho was most likely too small\n"
                   "rho was most likely too small\n"
                   "rho was most likely too small\n");
    // The last iteration restarted: the result is the start point and start multipliers.
    EXPECT_EQ(solver.x()[0], 2.0);
    EXPECT_EQ(solver.y()[0], 0.25);
    EXPECT_EQ(solver.f(), -8.0);
}

// Hock–Schittkowski 40: min -x1 x2 x3 x4 subject to x1^3 + x2^2 = 1,
// x1^2 x4 = x3 and x4^2 = x2, from (0.8, 0.8, 0.8, 0.8); f* = -0.25. The
// quartic objective falls faster than rho/2 |c|^2 grows along some directions,
// so the augmented Lagrangian of a small rho is unbounded below.
std::unique_ptr<LambdaConstrainedProblem> hs40()
{
    return std::make_unique<LambdaConstrainedProblem>(
        std::vector<Scalar>{0.8, 0.8, 0.8, 0.8},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            f = -x[0] * x[1] * x[2] * x[3];
            g[0] = -x[1] * x[2] * x[3];
            g[1] = -x[0] * x[2] * x[3];
            g[2] = -x[0] * x[1] * x[3];
            g[3] = -x[0] * x[1] * x[2];
        },
        std::vector<Scalar>{1, 0, 0}, std::vector<Scalar>{1, 0, 0},
        [](const Scalar* x, Scalar* c) {
            c[0] = x[0] * x[0] * x[0] + x[1] * x[1];
            c[1] = x[0] * x[0] * x[3] - x[2];
            c[2] = x[3] * x[3] - x[1];
        },
        [](const Scalar* x, const Scalar* v, Scalar* g) {
            g[0] = 3 * x[0] * x[0] * v[0] + 2 * x[0] * x[3] * v[1];
            g[1] = 2 * x[1] * v[0] - v[2];
            g[2] = -v[1];
            g[3] = x[0] * x[0] * v[1] + 2 * x[3] * v[2];
        });
}

// The inner solves of a small rho on HS 40 run for hundreds of iterations
// until f passes -1e100 before the penalty is found too small; stopdiverging
// stops them once the violation has grown past 100, and the solve reaches
// the same optimum through the same restarts in a fraction of the
// evaluations. A stop by the problem's own callback still ends the solve.
TEST(AugmentedLagrangian, StopDivergingEndsUnboundedInnerSolvesEarly)
{
    int evaluations[2] = {0, 0};
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopdiverging" : "plain");
        auto problem = hs40();
        AugmentedLagrangian solver(*problem, 10, false, silentSink());
        solver.setParameter("constraintsTol", 1e-9);
        for (const char* name : {"warmpairs", "inexactinner", "kkttest", "shortfirststep", "acceptwarningstep",
                                 "scaledcurvaturetest"})
            solver.setParameter(name, 1.0);
        solver.setParameter("penaltygrowth", 10);
        solver.setParameter("stopdiverging", stop ? 1.0 : 0.0);
        EXPECT_EQ(solver.solve(), SolverStatus::SOLVED) << solver.summary().message();
        EXPECT_NEAR(solver.f(), -0.25, 1e-7);
        EXPECT_LT(violation(*problem, solver.x()), 1e-8);
        evaluations[stop] = solver.funEval();
    }
    EXPECT_LT(5 * evaluations[1], evaluations[0]);

    auto problem = hs40();
    problem->stopAfter = 3;
    AugmentedLagrangian solver(*problem, 10, false, silentSink());
    solver.setParameter("stopdiverging", 1);
    EXPECT_EQ(solver.solve(), SolverStatus::CALLBACK_STOP);
    EXPECT_EQ(solver.summary().reason, StopReason::INNER_SOLVE_STOPPED);
}

// Hock–Schittkowski 60 from (2, 2, 2): f = (x1 - 1)^2 + (x1 - x2)^2 + (x2 - x3)^4
// with x1 (1 + x2^2) + x3^4 = 4 + 3 sqrt(2) and -10 <= x <= 10. At the start
// the penalty gradient (about 570 in x3) sends the unscaled first step to the
// corner -10 of the box, and the solve ends at the local minimum near
// (0.0986, -0.8955, -1.6852) instead of the global one.
TEST(AugmentedLagrangian, ShortFirstStepKeepsTheFirstSolveInTheStartBasin)
{
    LambdaConstrainedProblem problem(
        {2, 2, 2},
        [](const Scalar* x, Scalar& f, Scalar* g) {
            const Scalar d = x[1] - x[2];
            f = (x[0] - 1) * (x[0] - 1) + (x[0] - x[1]) * (x[0] - x[1]) + d * d * d * d;
            g[0] = 2 * (x[0] - 1) + 2 * (x[0] - x[1]);
            g[1] = -2 * (x[0] - x[1]) + 4 * d * d * d;
            g[2] = -4 * d * d * d;
        },
        {0}, {0},
        [](const Scalar* x, Scalar* c) {
            c[0] = x[0] * (1 + x[1] * x[1]) + x[2] * x[2] * x[2] * x[2] - 4 - 3 * std::sqrt(2.0);
        },
        [](const Scalar* x, const Scalar* v, Scalar* g) {
            g[0] = v[0] * (1 + x[1] * x[1]);
            g[1] = v[0] * 2 * x[0] * x[1];
            g[2] = v[0] * 4 * x[2] * x[2] * x[2];
        });
    problem.lb.assign(3, -10.0);
    problem.ub.assign(3, 10.0);
    // f at the local minimum and at the global one, each with x3 of its sign.
    const struct {
        bool shortFirstStep;
        Scalar f;
        Scalar x3;
    } cases[] = {{false, 2.1896606, -1.6851956}, {true, 0.0325682, 1.5352623}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.shortFirstStep ? "short first step" : "plain");
        AugmentedLagrangian solver(problem, 10, false);
        solver.setParameter("constraintsTol", 1e-8);
        ASSERT_TRUE(solver.setParameter("shortFirstStep", k.shortFirstStep));
        EXPECT_EQ(solver.solve(), SolverStatus::SOLVED);
        EXPECT_NEAR(solver.f(), k.f, 1e-6);
        EXPECT_NEAR(solver.x()[2], k.x3, 1e-5);
        EXPECT_LT(violation(problem, solver.x()), 1e-6);
    }
}

TEST(AugmentedLagrangian, ZeroOuterIterationsDescribeTheStartPoint)
{
    auto problem = hs71();
    problem->y0 = {0.5, -1.5};
    AugmentedLagrangian solver(*problem, 5, false);
    solver.setParameter("maxiter", 0);
    EXPECT_EQ(solver.solve(), SolverStatus::SUBOPTIMAL);
    EXPECT_EQ(solver.iter(), 0);
    const std::vector<Scalar> start{1, 5, 5, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(solver.x()[i], start[i]);
        EXPECT_EQ(solver.g()[i], 0.0);
    }
    EXPECT_EQ(solver.y()[0], 0.5);
    EXPECT_EQ(solver.y()[1], -1.5);
    EXPECT_EQ(solver.f(), 1 * 1 * (1 + 5 + 5) + 5);
    EXPECT_EQ(solver.funEval(), 0);
}

TEST(AugmentedLagrangian, ParameterNames)
{
    auto problem = inactive();
    AugmentedLagrangian solver(*problem, 5, false);
    for (const char* name : {"pgtol", "FACTR", "constraintsTol", "maxiter", "Verbose"})
        EXPECT_TRUE(solver.setParameter(name, 1.0)) << name;
    EXPECT_FALSE(solver.setParameter("tol", 1.0));
    EXPECT_FALSE(solver.setParameter("constraints", 1.0));
    // The inner solver's own parameters pass through; a penalty that does not
    // grow is refused as out of range (not as an unknown name) and leaves the
    // factor as it was.
    EXPECT_TRUE(solver.setParameter("maxls", 5.0));
    EXPECT_TRUE(solver.setParameter("AcceptWarningStep", 1.0));
    for (double growth : {1.0, std::nan("")}) {
        try {
            solver.setParameter("penaltygrowth", growth);
            ADD_FAILURE() << "penaltygrowth " << growth << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).rfind("penaltygrowth must be a number > 1, got ", 0), 0u)
                << error.what();
        }
    }
    EXPECT_EQ(solver.safeguards().penaltyGrowth, 2.0);
    EXPECT_TRUE(solver.setParameter("keepBest", 1.0));
    EXPECT_TRUE(solver.safeguards().keepBest);
}

TEST(AugmentedLagrangian, ParameterRanges)
{
    // (name, a value inside, a value outside, the range named)
    const struct {
        const char* name;
        double inside, outside;
        const char* range;
    } cases[] = {
        {"constraintsTol", 0.0, -1e-9, "a number >= 0"},
        {"penaltyGrowth", 1.5, 1.0, "a number > 1"},
        {"maxiter", std::numeric_limits<double>::infinity(), -1.0, "a count >= 0"},
        {"pgtol", 0.0, std::nan(""), "a number >= 0"},
        {"factr", 1e7, -1.0, "a number >= 0"},
        {"maxfun", 0.0, -1.0, "a count >= 0"},
        {"maxls", 1.0, 0.0, "a count >= 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AugmentedLagrangian::parameterRange(c.name, c.inside), nullptr) << c.name;
        const char* range = AugmentedLagrangian::parameterRange(c.name, c.outside);
        ASSERT_NE(range, nullptr) << c.name;
        EXPECT_STREQ(range, c.range) << c.name;
    }
    EXPECT_EQ(AugmentedLagrangian::parameterRange("keepbest", -5.0), nullptr);
    EXPECT_EQ(AugmentedLagrangian::parameterRange("unknown", -5.0), nullptr);
    EXPECT_EQ(AugmentedLagrangianSafeguards().validate(), "");
    LBFGSBSettings settings;
    EXPECT_EQ(settings.validate(), "");
    settings.maxLs = 0;
    EXPECT_EQ(settings.validate(), "maxls must be a count >= 1, got 0");
    settings.maxLs = 19;
    settings.pgtol = -1;
    EXPECT_EQ(settings.validate(), "pgtol must be a number >= 0, got -1");
}

TEST(AugmentedLagrangian, VerboseOuterIterationOutput)
{
    auto problem = inactive();
    AugmentedLagrangian solver(*problem, 5, false);
    solver.setParameter("verbose", 1);
    CaptureStdout();
    ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out.rfind("\niteration 0\nrho = 1\n\nIteration", 0), 0u) << out;
    EXPECT_NE(out.find("problem solved with 0\ny was 0\nx = 1 2\n"), std::string::npos) << out;
}

class TextSink : public OutputSink {
public:
    void write(Channel, const char* text, bool) override { all += text; }
    std::string all;
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// The progress setting prints a header, one row per outer iteration (outer
// iteration, f, violation, penalty, the inner solve's iterations and
// evaluations) and a summary, and changes nothing of the solve. The rows'
// evaluations are those that reached the problem, also where an inner solve's
// first one is answered from the last (reuseevaluations).
TEST(AugmentedLagrangian, ProgressRowsAndSummaryInTheProblemsTerms)
{
    for (const int reuse : {0, 1}) {
        SCOPED_TRACE(reuse);
        auto quietProblem = hs71();
        TextSink quietSink;
        AugmentedLagrangian quiet(*quietProblem, 4, false, quietSink);
        ASSERT_TRUE(quiet.setParameter("reuseevaluations", reuse));
        const SolverStatus quietStatus = quiet.solve();

        auto problem = hs71();
        TextSink sink;
        AugmentedLagrangian solver(*problem, 4, false, sink);
        ASSERT_TRUE(solver.setParameter("progress", 1));
        ASSERT_TRUE(solver.setParameter("reuseevaluations", reuse));
        const SolverStatus status = solver.solve();
        EXPECT_EQ(status, quietStatus);
        EXPECT_EQ(solver.iter(), quiet.iter());
        EXPECT_EQ(solver.funEval(), quiet.funEval());
        for (int i = 0; i < 4; ++i) EXPECT_EQ(solver.x()[i], quiet.x()[i]);

        // What the quiet solve printed (the inner solver's notes) is left out:
        // the text is the table and the summary alone.
        const std::vector<std::string> own = lines(sink.all);
        for (const std::string& note : lines(quietSink.all))
            EXPECT_EQ(std::find(own.begin(), own.end(), note), own.end()) << note;
        const size_t rows = static_cast<size_t>(solver.iter()) + 1;
        ASSERT_EQ(own.size(), 1 + rows + 6) << sink.all;
        EXPECT_EQ(own[0], "outer               f  violation   penalty  inner  evals");
        const AugmentedLagrangianSummary& s = solver.summary();
        size_t evaluations = 0;
        Scalar lastF = 0, lastViolation = 0, lastPenalty = 0;
        for (size_t k = 0; k < rows; ++k) {
            std::istringstream row(own[1 + k]);
            size_t outer = 99, inner = 0, evals = 0;
            row >> outer >> lastF >> lastViolation >> lastPenalty >> inner >> evals;
            ASSERT_FALSE(row.fail()) << own[1 + k];
            EXPECT_EQ(outer, k);
            EXPECT_GE(lastPenalty, 1.0);
            evaluations += evals;
        }
        // The plain method evaluates nothing outside its inner solves.
        EXPECT_EQ(evaluations, s.evaluations);
        EXPECT_NEAR(lastF, solver.f(), 1e-7 * std::fabs(solver.f()));
        EXPECT_NEAR(lastViolation, s.constraintViolation, 1e-3 * s.constraintViolation + 1e-300);
        EXPECT_EQ(own[1 + rows], s.message());
        ASSERT_EQ(own[2 + rows].rfind("    f                    ", 0), 0u) << own[2 + rows];
        EXPECT_NEAR(std::stod(own[2 + rows].substr(25)), solver.f(), 1e-9 * std::fabs(solver.f()));
        EXPECT_EQ(own[3 + rows].rfind("    constraint violation ", 0), 0u);
        EXPECT_EQ(own[4 + rows], "    complementarity      0.000e+00"); // HS71's inequality is active
        EXPECT_EQ(own[5 + rows].rfind("    stationarity         ", 0), 0u);
        EXPECT_EQ(own[6 + rows], "    evaluations          " + std::to_string(s.evaluations) + " (outer iterations " +
                                     std::to_string(solver.iter()) + ", inner iterations " +
                                     std::to_string(solver.inner()) + ")");
    }

    // Off by default: a solve without notes prints nothing at all.
    auto silentProblem = inactive();
    TextSink silent;
    AugmentedLagrangian plain(*silentProblem, 5, false, silent);
    EXPECT_FALSE(plain.settings().progress);
    ASSERT_EQ(plain.solve(), SolverStatus::SOLVED);
    EXPECT_EQ(silent.all, "");
}

} // namespace
