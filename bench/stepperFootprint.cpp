// The memory one LBFGSBStepper holds as minimize_many makes it (its
// workspace the caller's), and that of one StepperWorkspace, which each
// worker thread keeps: their own sizes and every heap block their
// constructors allocate (malloc and its relatives replaced by recording ones
// for this program), for n variables and m pairs.
//
//     stepperFootprint [n] [m]      (default 10 10)

#include <dezovuvavu/lbfgsbStepper.hpp>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Sizes of the blocks allocated while recording is on, in a fixed array so
// that recording allocates nothing itself.
constexpr int maxBlocks = 4096;
size_t blockSizes[maxBlocks];
int blocks = 0;
bool recording = false;

void record(size_t size)
{
    if (recording && blocks < maxBlocks) blockSizes[blocks++] = size;
}

} // namespace

extern "C" {
void* malloc(size_t size)
{
    record(size);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    record(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size)
{
    record(size);
    return __libc_realloc(pointer, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size)
{
    record(size);
    *pointer = __libc_memalign(alignment, size);
    return *pointer ? 0 : 12;
}
void* aligned_alloc(size_t alignment, size_t size)
{
    record(size);
    return __libc_memalign(alignment, size);
}
}

namespace {

// Prints the blocks recorded in [first, last): their count, bytes and sizes.
void printBlocks(int first, int last)
{
    size_t bytes = 0;
    std::map<size_t, int> bySize;
    for (int i = first; i < last; ++i) {
        bytes += blockSizes[i];
        ++bySize[blockSizes[i]];
    }
    std::printf("  heap blocks: %d, bytes requested: %zu\n", last - first, bytes);
    std::printf("  blocks by size (bytes x count):");
    for (const auto& [size, count] : bySize) std::printf(" %zu x %d", size, count);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    using namespace dezovuvavu;
    const Index n = argc > 1 ? std::atol(argv[1]) : 10;
    const Index m = argc > 2 ? std::atol(argv[2]) : 10;

    // As minimize_many makes them: every problem's stepper keeps its state,
    // and each worker thread one workspace for the steps it runs in turn.
    recording = true;
    auto* stepper = new LBFGSBStepper(n, m, silentSink(), WorkspaceOwner::CALLER);
    const int stepperBlocks = blocks;
    auto* workspace = new StepperWorkspace(n, m);
    recording = false;

    std::printf("n = %ld, m = %ld\n", static_cast<long>(n), static_cast<long>(m));
    std::printf("per problem: sizeof(LBFGSBStepper) = %zu bytes (allocated on the heap: the first block below)\n",
                sizeof(LBFGSBStepper));
    printBlocks(0, stepperBlocks);
    std::printf("per worker thread: sizeof(StepperWorkspace) = %zu bytes (the first block below)\n",
                sizeof(StepperWorkspace));
    printBlocks(stepperBlocks, blocks);
    delete workspace;
    delete stepper;
    return 0;
}
