// The stepper allocates its storage when it is built and nothing afterwards:
// every heap allocation of the process is counted (malloc and its relatives,
// which operator new and Eigen both end in), and a complete bounded solve
// driven through the stepper, many refills and wraps of the correction store
// included, must not add one.
//
// A program of its own, because its allocator counting covers the whole
// process (countingAllocator.cpp).

#include <dezovuvavu/lbfgsbStepper.hpp>
#include "testProblems.hpp"
#include "countingAllocator.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

namespace {

// Extended Rosenbrock with every third variable boxed in [-0.5, 0.8] (see
// run): the Cauchy search passes breakpoints, the working set changes, and
// with m = 3 the store fills and wraps many times; unboxed, every variable
// stays free and the compact algebra takes its two-loop step. Both
// middle-matrix algebras. With threads, the first solve makes them (start()
// does, once); the solve after a restart, which keeps them, is the one counted.
int run(Index n, Index m, MiddleAlgebra algebra, int threads = 1, bool splitSums = false, bool boxed = true)
{
    constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();
    const long beforeConstruction = allocationCount();
    LBFGSBStepper stepper(n, m, silentSink());
    stepper.settings().algebra = algebra;
    // The construction allocates: proof that the counting works.
    const bool counting = allocationCount() > beforeConstruction;
    BoxBounds& bounds = stepper.bounds();
    for (Index i = 0; i < n; ++i) {
        bounds.lb[i] = boxed && i % 3 == 0 ? -0.5 : -inf;
        bounds.ub[i] = boxed && i % 3 == 0 ? 0.8 : inf;
    }
    bounds.boundInit();
    stepper.settings().threads = threads;
    stepper.settings().threadMinSize = 0;
    stepper.settings().splitSums = splitSums;

    long before = 0, iterations = 0;
    for (int solve = threads > 1 ? 0 : 1; solve < 2; ++solve) {
        stepper.restart();
        for (Index i = 0; i < n; ++i) stepper.x()[i] = i % 2 == 0 ? -1.2 : 1.0;
        before = allocationCount();
        iterations = 0;
        for (StepperEvent event = stepper.start(); event != StepperEvent::DONE;) {
            if (event == StepperEvent::EVALUATE) {
                Scalar f = 0;
                rosenbrock(n, stepper.point(), f, stepper.gradient());
                event = stepper.tell(f);
            } else {
                ++iterations;
                event = stepper.resume(false);
            }
        }
    }
    const long during = allocationCount() - before;
    std::printf("%s, n = %ld, m = %ld, %d thread(s)%s%s: %ld iterations, %ld evaluations, status %d, %ld allocations\n",
                algebra == MiddleAlgebra::COMPACT ? "compact" : "explicit", static_cast<long>(n),
                static_cast<long>(m), threads, splitSums ? " with split sums" : "", boxed ? "" : ", no bounds",
                iterations, static_cast<long>(stepper.summary().evaluations), static_cast<int>(stepper.summary().status), during);
    return counting && during == 0 && iterations > 3 * m ? 0 : 1;
}

} // namespace

int main()
{
    int failed = 0;
    for (const MiddleAlgebra algebra : {MiddleAlgebra::EXPLICIT_INVERSE, MiddleAlgebra::COMPACT})
        failed |= run(100, 3, algebra) | run(1000, 10, algebra) | run(2, 1, algebra) | run(3000, 5, algebra, 2) |
                  run(3000, 5, algebra, 2, true);
    failed |= run(3000, 5, MiddleAlgebra::COMPACT, 2, false, false) | run(3000, 5, MiddleAlgebra::COMPACT, 2, true, false);
    return failed;
}
