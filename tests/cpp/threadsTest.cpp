// The passes over n shared among threads, with either middle-matrix algebra
// (the compact one takes its two-loop step while every variable is free): with
// only row-wise work shared the solves take the one-thread iterates bit for
// bit; with split sums, and with the compact algebra, they reach the answers of
// the explicit algebra unsplit, and split sums again take the same bits on any
// thread count. The size threshold is set to 0 so that problems of a few
// thousand variables take the threaded path.

#include <dezovuvavu/augmentedLagrangian.hpp>
#include <dezovuvavu/lbfgsb.hpp>
#include "testProblems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

namespace {

constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();
constexpr Index n = 5000; // several blocks of rows

// Diagonal quadratic sum a_i (x_i - c_i)^2 with curvatures from 1e-2 to 1e2 and
// targets partly outside [0, 1]: many bounds active at the solution.
void scaledQuadratic(const Scalar* x, Scalar& f, Scalar* g)
{
    f = 0;
    for (Index i = 0; i < n; ++i) {
        const Scalar a = std::pow(10.0, -2.0 + 4.0 * (i % 17) / 16.0);
        const Scalar c = -0.5 + 2.0 * (i % 7) / 6.0;
        f += a * (x[i] - c) * (x[i] - c);
        g[i] = 2 * a * (x[i] - c);
    }
}

// The same curvatures with neighbours coupled, sum a_i (x_i - c_i)^2 +
// (x_{i+1} - x_i)^2, in boxes of pseudo-random widths around 0.5: the active
// set moves between iterations, and the free variables' reduced gradient is
// what the subspace step works on.
Scalar pseudoRandom(Index i) { return static_cast<Scalar>((i * 7919 + 104729) % 1000) / 1000.0; }

void chainedQuadratic(const Scalar* x, Scalar& f, Scalar* g)
{
    scaledQuadratic(x, f, g);
    for (Index i = 0; i + 1 < n; ++i) {
        const Scalar t = x[i + 1] - x[i];
        f += t * t;
        g[i] -= 2 * t;
        g[i + 1] += 2 * t;
    }
}

struct Case {
    const char* name;
    std::function<void(LambdaProblem&)> setUp; // bounds and start point
    LambdaProblem::Objective objective;
    // How far apart two answers of differently rounded solves may be: the
    // quadratic's flat directions (curvature 1e-2 beside an f of 3e3) are
    // resolved only as far as f's rounding lets the solver see.
    Scalar xTolerance;
};

std::vector<Case> cases()
{
    const auto rosen = [](const Scalar* x, Scalar& f, Scalar* g) { rosenbrock(n, x, f, g); };
    return {
        {"rosenbrock", [](LambdaProblem&) {}, rosen, 1e-7},
        {"rosenbrock, every third variable boxed",
         [](LambdaProblem& p) {
             for (Index i = 0; i < n; i += 3) {
                 p.lb[i] = -0.5;
                 p.ub[i] = 0.8;
             }
         },
         rosen, 1e-7},
        {"scaled quadratic in the unit box",
         [](LambdaProblem& p) {
             for (Index i = 0; i < n; ++i) {
                 p.lb[i] = 0;
                 p.ub[i] = 1;
                 p.x0[i] = 0.5;
             }
         },
         scaledQuadratic, 1e-4},
        {"chained quadratic in random boxes",
         [](LambdaProblem& p) {
             for (Index i = 0; i < n; ++i) {
                 p.lb[i] = 0.5 - 0.6 * pseudoRandom(i);
                 p.ub[i] = 0.5 + 0.6 * pseudoRandom(i + n);
                 p.x0[i] = 0.5;
             }
         },
         chainedQuadratic, 1e-4},
    };
}

struct Outcome {
    SolverStatus status;
    int iterations, evaluations;
    Scalar f;
    std::vector<Scalar> x;
    std::vector<std::vector<Scalar>> evaluated;
};

Outcome solveCase(const Case& c, int threads, bool splitSums, bool compact)
{
    LambdaProblem problem(rosenbrockStart(n), c.objective);
    c.setUp(problem);
    LBFGSB solver(problem, 5, false, silentSink());
    EXPECT_TRUE(solver.setParameter("threads", threads));
    EXPECT_TRUE(solver.setParameter("threadMinSize", 0));
    EXPECT_TRUE(solver.setParameter("splitSums", splitSums));
    EXPECT_TRUE(solver.setParameter("compactAlgebra", compact));
    // Split sums come with the front ends' curvature test, whose slope g.s is
    // then summed block by block too.
    EXPECT_TRUE(solver.setParameter("scaledCurvatureTest", splitSums));
    // Stop on the projected gradient only, so that answers compare to its tolerance.
    solver.setParameter("pgtol", 1e-9);
    solver.setParameter("factr", 0);
    const SolverStatus status = solver.solve();
    return {status, solver.iter(), solver.funEval(), solver.f(), std::vector<Scalar>(solver.x(), solver.x() + n),
            problem.evaluatedPoints};
}

TEST(Threads, RowWiseSharingKeepsTheIteratesBitForBit)
{
    for (const Case& c : cases())
        for (bool compact : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (compact ? ", compact algebra" : ", explicit algebra"));
            const Outcome one = solveCase(c, 1, false, compact);
            const Outcome two = solveCase(c, 2, false, compact);
            EXPECT_EQ(one.status, SolverStatus::SOLVED);
            EXPECT_GT(one.iterations, 10);
            EXPECT_EQ(two.status, one.status);
            EXPECT_EQ(two.iterations, one.iterations);
            EXPECT_EQ(two.evaluations, one.evaluations);
            EXPECT_EQ(two.f, one.f);
            EXPECT_TRUE(two.evaluated == one.evaluated);
        }
}

TEST(Threads, SplitSumsAndCompactAlgebraReachTheSameAnswers)
{
    for (const Case& c : cases()) {
        const Outcome reference = solveCase(c, 1, false, false);
        for (bool compact : {false, true})
            for (bool split : {false, true}) {
                if (!compact && !split) continue;
                SCOPED_TRACE(std::string(c.name) + (compact ? ", compact algebra" : ", explicit algebra") +
                             (split ? ", split sums" : ""));
                const Outcome one = solveCase(c, 1, split, compact);
                EXPECT_EQ(one.status, reference.status);
                EXPECT_NEAR(one.f, reference.f, 1e-9 * (1 + std::fabs(reference.f)));
                for (Index i = 0; i < n; ++i) ASSERT_NEAR(one.x[i], reference.x[i], c.xTolerance) << "variable " << i;
                EXPECT_LE(one.evaluations, reference.evaluations * 3 / 2);
                if (!split) continue;
                for (int threads : {2, 3}) {
                    const Outcome shared = solveCase(c, threads, true, compact);
                    EXPECT_EQ(shared.iterations, one.iterations);
                    EXPECT_EQ(shared.f, one.f);
                    EXPECT_TRUE(shared.evaluated == one.evaluated);
                }
            }
    }
}

// The inner solves of the augmented Lagrangian share one pool: sum (x_i - 2)^2
// subject to sum x_i = n / 2, x >= 0.
TEST(Threads, AugmentedLagrangianInnerSolves)
{
    std::vector<Scalar> results[2];
    for (int threads : {1, 2}) {
        LambdaConstrainedProblem problem(
            std::vector<Scalar>(n, 0.0),
            [](const Scalar* x, Scalar& f, Scalar* g) {
                f = 0;
                for (Index i = 0; i < n; ++i) {
                    f += (x[i] - 2) * (x[i] - 2);
                    g[i] = 2 * (x[i] - 2);
                }
            },
            {0.5 * n}, {0.5 * n},
            [](const Scalar* x, Scalar* c) {
                c[0] = 0;
                for (Index i = 0; i < n; ++i) c[0] += x[i];
            },
            [](const Scalar*, const Scalar* v, Scalar* g) {
                for (Index i = 0; i < n; ++i) g[i] = v[0];
            });
        problem.lb.assign(n, 0.0);
        AugmentedLagrangian solver(problem, 5, false, silentSink());
        ASSERT_TRUE(solver.setParameter("threads", threads));
        ASSERT_TRUE(solver.setParameter("threadMinSize", 0));
        ASSERT_EQ(solver.solve(), SolverStatus::SOLVED);
        results[threads - 1].assign(solver.x(), solver.x() + n);
        EXPECT_NEAR(results[threads - 1][0], 0.5, 1e-5);
    }
    EXPECT_TRUE(results[0] == results[1]);
}

TEST(Threads, Parameters)
{
    LBFGSBSettings settings;
    EXPECT_EQ(settings.threads, 1);
    EXPECT_FALSE(settings.splitSums);
    EXPECT_TRUE(setParameter(settings, "Threads", 2.5));
    EXPECT_EQ(settings.threads, 3);
    EXPECT_TRUE(setParameter(settings, "threads", 0));
    EXPECT_EQ(settings.threads, 1);
    EXPECT_TRUE(setParameter(settings, "threads", -inf));
    EXPECT_EQ(settings.threads, 1);
    EXPECT_TRUE(setParameter(settings, "threadminsize", 1e4));
    EXPECT_EQ(settings.threadMinSize, 10000);
    EXPECT_TRUE(setParameter(settings, "splitsums", 1));
    EXPECT_TRUE(settings.splitSums);
}

// Every worker gets whole 64-row blocks (the last one the remainder), the
// shares cover the rows once, and a few rows stay with the first worker.
TEST(Threads, RowRangesCoverTheRowsOnce)
{
    for (Index rows : {0, 1, 255, 511, 512, 1000, 100001})
        for (int workers : {1, 2, 3, 4}) {
            Index next = 0;
            for (int w = 0; w < workers; ++w) {
                const RowRange r = rowRange(rows, w, workers);
                EXPECT_EQ(r.begin, next);
                EXPECT_LE(r.begin, r.end);
                if (r.end < rows) {
                    EXPECT_EQ(r.end % 64, 0);
                }
                if (rows < 256 * workers && w > 0) {
                    EXPECT_EQ(r.size(), 0);
                }
                next = r.end;
            }
            EXPECT_EQ(next, rows);
        }
}

} // namespace
