// The C library's allocator entry points, replaced by counting ones that hand
// the work to glibc's own.

#include "countingAllocator.hpp"

#include <atomic>
#include <cstddef>

extern "C" {
// Calling malloc from its own replacement would recurse, so the work goes to these glibc entry
// points, whose blocks glibc's free accepts.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
// Constant-initialised, so allocations made by static constructors count too; atomic because
// threads may allocate concurrently.
std::atomic<long> allocations{0};
}

long allocationCount() { return allocations.load(); }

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
    // posix_memalign reports failure through its return value, so a null block must give a nonzero
    // result.
    return *pointer ? 0 : 12;
}
void* aligned_alloc(size_t alignment, size_t size)
{
    ++allocations;
    return __libc_memalign(alignment, size);
}
}
