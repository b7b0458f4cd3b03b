// The stepper allocates its storage when it is built and nothing afterwards:
// every heap allocation of the process is counted (malloc and its relatives,
// which operator new and Eigen both end in), and a complete bounded solve
// driven through the stepper, many refills and wraps of the correction store
// included, must not add one.
//
// A program of its own, because it replaces the C library's allocator entry
// points for the whole process.

#include "lbfgsbStepper.hpp"
#include "testProblems.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>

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
// with m = 3 the store fills and wraps many times. Both middle-matrix algebras.
int run(Index n, Index m, MiddleAlgebra algebra)
{
    constexpr Scalar inf = std::numeric_limits<Scalar>::infinity();
    const long beforeConstruction = allocations.load();
    LBFGSBStepper stepper(n, m, silentSink());
    stepper.settings().algebra = algebra;
    // The construction allocates: proof that the counting works.
    const bool counting = allocations.load() > beforeConstruction;
    BoxBounds& bounds = stepper.bounds();
    for (Index i = 0; i < n; ++i) {
        bounds.lb[i] = i % 3 == 0 ? -0.5 : -inf;
        bounds.ub[i] = i % 3 == 0 ? 0.8 : inf;
        stepper.x()[i] = i % 2 == 0 ? -1.2 : 1.0;
    }
    bounds.boundInit();

    const long before = allocations.load();
    long iterations = 0;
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
    const long during = allocations.load() - before;
    std::printf("%s, n = %ld, m = %ld: %ld iterations, %ld evaluations, status %d, %ld allocations\n",
                algebra == MiddleAlgebra::COMPACT ? "compact" : "explicit", static_cast<long>(n),
                static_cast<long>(m), iterations, static_cast<long>(stepper.summary().evaluations),
                stepper.summary().status, during);
    return counting && during == 0 && iterations > 3 * m ? 0 : 1;
}

} // namespace

int main()
{
    int failed = 0;
    for (const MiddleAlgebra algebra : {MiddleAlgebra::EXPLICIT_INVERSE, MiddleAlgebra::COMPACT})
        failed |= run(100, 3, algebra) | run(1000, 10, algebra) | run(2, 1, algebra);
    return failed;
}
