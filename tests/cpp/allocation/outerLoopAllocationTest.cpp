// The augmented-Lagrangian solver allocates its storage when it is built and
// when a solve sets up its inner solver, and nothing per outer iteration: a
// solve allowed k outer iterations makes as many heap allocations as one
// allowed a single iteration, for the plain method and with every safeguard
// and refinement.
//
// A program of its own, because its allocator counting covers the whole
// process (countingAllocator.cpp).

#include <dezovuvavu/augmentedLagrangian.hpp>
#include "countingAllocator.hpp"
#include "problems.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace dezovuvavu;

namespace {

// The plain method; every safeguard (with fresh pairs after a penalty
// increase); the pairs kept and corrected for each new penalty instead.
enum class Configuration { plain, safeguarded, correctedPairs };

const char* name(Configuration configuration)
{
    switch (configuration) {
    case Configuration::plain: return "plain";
    case Configuration::safeguarded: return "safeguarded";
    case Configuration::correctedPairs: return "corrected pairs";
    }
    return "";
}

// Allocations of one solve limited to maxIter outer iterations, and the
// iterations it ran.
long allocationsOfSolve(Configuration configuration, size_t maxIter, int& iterations)
{
    HS71 problem;
    AugmentedLagrangian solver(problem, 4, false, silentSink());
    AugmentedLagrangianSettings& s = solver.settings();
    s.maxIter = maxIter;
    s.progress = true; // printed to the silent sink: the rows cost nothing either
    AugmentedLagrangianSafeguards& g = s.safeguards;
    if (configuration == Configuration::correctedPairs) {
        g.warmPairs = g.correctPairs = g.inexactInner = g.reuseEvaluations = true;
        g.penaltyGrowth = 10;
        g.extraPairs = 2;
    }
    if (configuration == Configuration::safeguarded) {
        g.warmPairs = g.inexactInner = g.patientInfeasibility = g.keepBest = g.confirmSolution = g.saddleCheck =
            g.shortFirstStep = g.kktTest = true;
        g.perConstraintPenalty = g.freshPairsOnIncrease = true;
        g.penaltyGrowth = 10;
        g.multiplierBound = 1e6;
        s.inner.acceptWarningStep = s.inner.scaledCurvatureTest = true;
    }
    const long before = allocationCount();
    solver.solve();
    iterations = solver.iter();
    return allocationCount() - before;
}

int run(Configuration configuration)
{
    int iterations = 0;
    const long single = allocationsOfSolve(configuration, 1, iterations);
    int failed = single > 0 ? 0 : 1; // the inner solver's storage: proof that the counting works
    for (size_t maxIter = 2; maxIter <= 6; ++maxIter) {
        const long many = allocationsOfSolve(configuration, maxIter, iterations);
        std::printf("%s, at most %zu outer iterations: %d run, %ld allocations (one iteration: %ld)\n",
                    name(configuration), maxIter, iterations, many, single);
        if (many != single) failed = 1;
    }
    return failed | (iterations >= 2 ? 0 : 1);
}

} // namespace

int main()
{
    return run(Configuration::plain) | run(Configuration::safeguarded) | run(Configuration::correctedPairs);
}
