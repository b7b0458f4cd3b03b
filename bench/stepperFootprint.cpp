// The memory one LBFGSBStepper holds: its own size and every heap block its
// constructor allocates (malloc and its relatives replaced by recording ones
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

int main(int argc, char** argv)
{
    using namespace dezovuvavu;
    const Index n = argc > 1 ? std::atol(argv[1]) : 10;
    const Index m = argc > 2 ? std::atol(argv[2]) : 10;

    recording = true;
    auto* stepper = new LBFGSBStepper(n, m, silentSink());
    recording = false;
    setParameter(stepper->settings(), "compactalgebra", 1);

    size_t bytes = 0;
    std::map<size_t, int> bySize;
    for (int i = 0; i < blocks; ++i) {
        bytes += blockSizes[i];
        ++bySize[blockSizes[i]];
    }
    std::printf("n = %ld, m = %ld: sizeof(LBFGSBStepper) = %zu bytes (allocated on the heap: the first block below)\n",
                static_cast<long>(n), static_cast<long>(m), sizeof(LBFGSBStepper));
    std::printf("heap blocks: %d, bytes requested: %zu\n", blocks, bytes);
    std::printf("blocks by size (bytes x count):");
    for (const auto& [size, count] : bySize) std::printf(" %zu x %d", size, count);
    std::printf("\n");
    delete stepper;
    return 0;
}
