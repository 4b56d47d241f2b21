#include "LumBenchAllocations.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <malloc.h>

// glibc's own allocator under its internal names: the definitions below take the place of the
// public ones in every library of the process, and hand the work on to these.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<quint64> g_allocations{0};

inline void Count()
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" {

void *malloc(size_t size) noexcept
{
    Count();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) noexcept
{
    Count();
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) noexcept
{
    Count();
    return __libc_realloc(pointer, size);
}

void *memalign(size_t alignment, size_t size) noexcept
{
    Count();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept
{
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **pointer, size_t alignment, size_t size) noexcept
{
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    Count();
    void *p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *pointer = p;
    return 0;
}

} // extern "C"

namespace LumBench {

quint64 Allocations()
{
    return g_allocations.load(std::memory_order_relaxed);
}

} // namespace LumBench
