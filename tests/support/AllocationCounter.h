#pragma once

// Counts heap allocations made by the current thread while armed, so a test can prove
// that the audio path allocates nothing. JUCE's containers grow with realloc, not
// operator new, so the C allocator is what is watched (glibc).

// Sanitizers bring their own allocator: the count is only taken in plain builds.
#if ! defined (__SANITIZE_THREAD__) && ! defined (__SANITIZE_ADDRESS__)
 #define SONABRIX_COUNTS_ALLOCATIONS 1
#else
 #define SONABRIX_COUNTS_ALLOCATIONS 0
#endif

namespace fixtures
{
    extern thread_local bool countingAllocations;
    extern thread_local long allocationCount;
}
