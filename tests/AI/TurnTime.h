#pragma once

#include <ctime>
#include <sys/resource.h>

// What one turn of the main thread's loop costs, measured by the thread's own processor time:
// a loaded machine delays a thread without that being the thread's doing.
namespace TurnTime {

// The processor time of the calling thread, in milliseconds.
inline double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The thread's time in its own code, without what the kernel spent for it (page faults, a
// reclaim of memory the machine's other work made scarce).
inline double threadUserMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec) * 1e3 + double(usage.ru_utime.tv_usec) / 1e3;
}

// The longest the main thread may take over one turn of its loop. The address sanitizer makes
// every call some times dearer: there the bound is the product's, scaled for the instrumented
// build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double boundMs = 150;
#else
inline constexpr double boundMs = 50;
#endif

} // namespace TurnTime
