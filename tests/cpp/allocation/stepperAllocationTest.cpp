// The stepper allocates its storage when it is built and nothing afterwards:
// every heap allocation of the process is counted (malloc and its relatives,
// which operator new and Eigen both end in), and a complete bounded solve
// driven through the stepper, many refills and wraps of the correction store
// included, must not add one.
//
// A program of its own, because it replaces the C library's allocator entry
// points for the whole process.

#include <dezovuvavu/lbfgsbStepper.hpp>
#include "testProblems.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace dezovuvavu;
using namespace dezovuvavu::detail;

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
std::atomic<long> allocations{0};
}

extern "C" {
void* malloc(size_t size)
{
    ++allocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    ++allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size)
{
    ++allocations;
    return __libc_realloc(pointer, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size)
{
    ++allocations;
    *pointer = __libc_memalign(alignment, size);
    return *pointer ? 0 : 12;
}
void* aligned_alloc(size_t alignment, size_t size)
{
    ++allocations;
    return __libc_memalign(alignment, size);
}
}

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
    const long beforeConstruction = allocations.load();
    LBFGSBStepper stepper(n, m, silentSink());
    stepper.settings().algebra = algebra;
    // The construction allocates: proof that the counting works.
    const bool counting = allocations.load() > beforeConstruction;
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
        before = allocations.load();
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
    const long during = allocations.load() - before;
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
