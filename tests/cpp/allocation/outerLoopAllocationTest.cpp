// The augmented-Lagrangian solver allocates its storage when it is built and
// when a solve sets up its inner solver, and nothing per outer iteration: a
// solve allowed k outer iterations makes as many heap allocations as one
// allowed a single iteration, for the plain method and with every safeguard.
//
// A program of its own, because its allocator counting covers the whole
// process (countingAllocator.cpp).

#include <dezovuvavu/augmentedLagrangian.hpp>
#include "countingAllocator.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace dezovuvavu;

namespace {

// Hock–Schittkowski 71 (an inequality, an equality, every variable boxed),
// written without any allocation of its own.
class HS71 : public MivoNLP {
public:
    bool getInfo(Index& n, Index& m) override
    {
        n = 4;
        m = 2;
        return true;
    }
    bool getBounds(Scalar* lb, Scalar* ub) override
    {
        for (int i = 0; i < 4; ++i) lb[i] = 1, ub[i] = 5;
        return true;
    }
    bool getBoundsConstraints(Scalar* cl, Scalar* cu) override
    {
        cl[0] = 25, cu[0] = std::numeric_limits<Scalar>::infinity();
        cl[1] = cu[1] = 40;
        return true;
    }
    bool getStartingPoint(Scalar* x) override
    {
        x[0] = 1, x[1] = 5, x[2] = 5, x[3] = 1;
        return true;
    }
    bool functionValueAndGradient(const Scalar* x, Scalar& f, Scalar* g) override
    {
        f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
        g[0] = x[3] * (2 * x[0] + x[1] + x[2]);
        g[1] = x[0] * x[3];
        g[2] = x[0] * x[3] + 1;
        g[3] = x[0] * (x[0] + x[1] + x[2]);
        return true;
    }
    bool functionValueConstraints(const Scalar* x, Scalar* c) override
    {
        c[0] = x[0] * x[1] * x[2] * x[3];
        c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
        return true;
    }
    bool gradientConstraintsTimesVector(const Scalar* x, const Scalar* v, Scalar* g) override
    {
        g[0] = v[0] * x[1] * x[2] * x[3] + v[1] * 2 * x[0];
        g[1] = v[0] * x[0] * x[2] * x[3] + v[1] * 2 * x[1];
        g[2] = v[0] * x[0] * x[1] * x[3] + v[1] * 2 * x[2];
        g[3] = v[0] * x[0] * x[1] * x[2] + v[1] * 2 * x[3];
        return true;
    }
};

// Allocations of one solve limited to maxIter outer iterations, and the
// iterations it ran.
long allocationsOfSolve(bool safeguarded, size_t maxIter, int& iterations)
{
    HS71 problem;
    AugmentedLagrangian solver(problem, 4, false, silentSink());
    AugmentedLagrangianSettings& s = solver.settings();
    s.maxIter = maxIter;
    s.progress = true; // printed to the silent sink: the rows cost nothing either
    if (safeguarded) {
        AugmentedLagrangianSafeguards& g = s.safeguards;
        g.warmPairs = g.inexactInner = g.patientInfeasibility = g.keepBest = g.confirmSolution = g.saddleCheck =
            g.shortFirstStep = g.kktTest = true;
        g.penaltyGrowth = 10;
        s.inner.acceptWarningStep = s.inner.scaledCurvatureTest = true;
    }
    const long before = allocationCount();
    solver.solve();
    iterations = solver.iter();
    return allocationCount() - before;
}

int run(bool safeguarded)
{
    int iterations = 0;
    const long single = allocationsOfSolve(safeguarded, 1, iterations);
    int failed = single > 0 ? 0 : 1; // the inner solver's storage: proof that the counting works
    for (size_t maxIter = 2; maxIter <= 6; ++maxIter) {
        const long many = allocationsOfSolve(safeguarded, maxIter, iterations);
        std::printf("%s, at most %zu outer iterations: %d run, %ld allocations (one iteration: %ld)\n",
                    safeguarded ? "safeguarded" : "plain", maxIter, iterations, many, single);
        if (many != single) failed = 1;
    }
    return failed | (iterations >= 2 ? 0 : 1);
}

} // namespace

int main() { return run(false) | run(true); }
