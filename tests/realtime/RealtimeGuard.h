#pragma once

#include <cstdint>

namespace orvello::test
{
/** What one thread did inside a RealtimeScope that an audio thread must not do (or must do
    rarely). Counted by interposing the C library's allocation, locking, sleeping and file calls
    in this test binary, so calls made through malloc are seen as well as those through new. */
struct RealtimeCounts
{
    std::uint64_t allocations = 0;      // malloc, calloc, realloc, the aligned variants
    std::uint64_t frees = 0;
    std::uint64_t mutexLocks = 0;       // pthread_mutex_lock acquisitions
    std::uint64_t contendedLocks = 0;   // acquisitions that had to wait
    std::uint64_t longestWaitNs = 0;    // the longest of those waits
    std::uint64_t tryLocks = 0;         // pthread_mutex_trylock calls (they never wait)
    std::uint64_t failedTryLocks = 0;   // of those, the ones that found the mutex held
    std::uint64_t conditionWaits = 0;   // pthread_cond_*wait
    std::uint64_t futexWaits = 0;       // futex waits made outside pthread (atomic waits, semaphores)
    std::uint64_t sleeps = 0;
    std::uint64_t fileOpens = 0;
    std::uint64_t fileReads = 0;
};

/** True when the interposed hooks are active (they are off under the sanitizers, which
    intercept the same calls themselves). */
bool realtimeGuardAvailable();

/** Counts what the calling thread does while the scope lives. Scopes do not nest. */
class RealtimeScope
{
public:
    RealtimeScope();
    ~RealtimeScope();

    RealtimeScope (const RealtimeScope&) = delete;
    RealtimeScope& operator= (const RealtimeScope&) = delete;

    /** The counts so far; counting goes on. */
    RealtimeCounts counts() const;
};
} // namespace orvello::test
