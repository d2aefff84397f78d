/*
 * Takes the place of the C allocation functions: a call goes through noteAllocation, then on to
 * glibc's __libc_ functions, which do the work. The flag and the count are thread-local, so other
 * threads' allocations don't disturb a test, and nothing here sets the count back to zero. free is
 * not replaced, since the blocks still come from glibc's heap.
 */
#include "tests/support/AllocationCounter.h"

#include <cerrno>
#include <cstddef>

namespace fixtures
{
    thread_local bool countingAllocations = false;
    thread_local long allocationCount = 0;
}

namespace
{
    // A place for a debugger's breakpoint: an allocation where there must be none.
    __attribute__ ((noinline)) void allocationWhileCounting() noexcept { asm volatile (""); }

    inline void noteAllocation() noexcept
    {
        if (fixtures::countingAllocations)
        {
            ++fixtures::allocationCount;
            allocationWhileCounting();
        }
    }
}

#if SONABRIX_COUNTS_ALLOCATIONS
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size) { noteAllocation(); return __libc_malloc (size); }
    void* calloc (std::size_t n, std::size_t size) { noteAllocation(); return __libc_calloc (n, size); }
    void* realloc (void* p, std::size_t size) { noteAllocation(); return __libc_realloc (p, size); }
    void* memalign (std::size_t alignment, std::size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }
    // Goes straight to __libc_memalign, as a call through memalign would count twice.
    void* aligned_alloc (std::size_t alignment, std::size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        // Counted before the outcome is known, so a failed request counts too.
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }
}
#endif
