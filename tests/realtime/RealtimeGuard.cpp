// Interposes the C library calls an audio thread must avoid. The definitions here take
// precedence over libc's for the whole process because they live in the executable; each one
// forwards to the real function and counts only on a thread that is inside a RealtimeScope.

#include "tests/realtime/RealtimeGuard.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVELLO_GUARD_ENABLED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Nested in its own #if because a preprocessor without __has_feature could not parse the call in
// the condition above.
#define ORVELLO_GUARD_ENABLED 0
#endif
#endif
#ifndef ORVELLO_GUARD_ENABLED
#define ORVELLO_GUARD_ENABLED 1
#endif

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvello::test
{
namespace
{
// One per thread, so the hooks update plain integers without atomics and threads cannot disturb
// each other's counts.
struct ThreadState
{
    bool inScope = false;
    RealtimeCounts counts;
};

// Static TLS of the executable: reading it never allocates, so it is safe inside malloc.
thread_local ThreadState threadState;

// The gate each hook passes before counting: null outside a scope, which leaves only the
// forwarding.
inline ThreadState* activeState()
{
    return threadState.inScope ? &threadState : nullptr;
}
} // namespace

// When this is false, scopes still compile and run but their counts stay zero, so a test that
// expects a non-zero count has to ask here first.
bool realtimeGuardAvailable()
{
    return ORVELLO_GUARD_ENABLED != 0;
}

RealtimeScope::RealtimeScope()
{
    // Clears what an earlier scope on this thread left behind. The state belongs to the thread and
    // not to the object, so an inner scope would wipe the outer one's counts and stop its counting
    // on leaving.
    threadState.counts = {};
    threadState.inScope = true;
}

RealtimeScope::~RealtimeScope()
{
    threadState.inScope = false;
}

// Reads the calling thread's state, so it has to be called on the thread that opened the scope.
RealtimeCounts RealtimeScope::counts() const
{
    return threadState.counts;
}
} // namespace orvello::test

#if ORVELLO_GUARD_ENABLED

using orvello::test::activeState;

extern "C"
{
// glibc's own entry points for the allocator. The allocation hooks call these directly instead of
// looking the functions up, because dlsym may itself allocate and would come back into the hook.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void* __libc_valloc (size_t);
void* __libc_pvalloc (size_t);
void __libc_free (void*);
}

namespace
{
// Resolved on first use without a static-initialisation guard, which could itself lock or wait
// inside these very hooks; a race only stores the same pointer twice.
template <typename Function>
Function nextSymbol (std::atomic<void*>& slot, const char* name)
{
    void* symbol = slot.load (std::memory_order_relaxed);
    if (symbol == nullptr)
    {
        // RTLD_NEXT searches the objects loaded after this one, so it finds the library's function
        // and not the hook of the same name, which would call itself for ever.
        symbol = dlsym (RTLD_NEXT, name);
        slot.store (symbol, std::memory_order_relaxed);
    }
    return reinterpret_cast<Function> (symbol);
}

// Runs before the request is made, so an allocation that fails is counted too.
inline void countAllocation()
{
    if (auto* state = activeState())
        ++state->counts.allocations;
}

// The monotonic clock, so that a change of the wall clock cannot distort a measured wait.
std::uint64_t nowNs()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return std::uint64_t (t.tv_sec) * 1000000000u + std::uint64_t (t.tv_nsec);
}

using MutexFunction = int (*) (pthread_mutex_t*);
using CondWaitFunction = int (*) (pthread_cond_t*, pthread_mutex_t*);
using CondTimedWaitFunction = int (*) (pthread_cond_t*, pthread_mutex_t*, const timespec*);
using CondClockWaitFunction = int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
using SyscallFunction = long (*) (long, ...);
using NanosleepFunction = int (*) (const timespec*, timespec*);
using ClockNanosleepFunction = int (*) (clockid_t, int, const timespec*, timespec*);
using UsleepFunction = int (*) (useconds_t);
using SleepFunction = unsigned (*) (unsigned);
using OpenFunction = int (*) (const char*, int, ...);
using OpenatFunction = int (*) (int, const char*, int, ...);
using FopenFunction = FILE* (*) (const char*, const char*);
using ReadFunction = ssize_t (*) (int, void*, size_t);
using PreadFunction = ssize_t (*) (int, void*, size_t, off_t);
using FreadFunction = size_t (*) (void*, size_t, size_t, FILE*);

// Declares slot and real in the calling function, so each hook gets a slot of its own and can use
// the macro only once per block.
#define ORVELLO_REAL(type, name)                 \
    static constinit std::atomic<void*> slot { nullptr }; \
    const auto real = nextSymbol<type> (slot, name)
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

// Counts as one allocation whether the block grows, shrinks or moves; the release of an old block
// is not added to frees.
void* realloc (void* pointer, size_t size)
{
    countAllocation();
    return __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

// Reports errors through the return value and writes *result only on success.
int posix_memalign (void** result, size_t alignment, size_t size)
{
    countAllocation();
    // The alignment has to be a multiple of the pointer size and a power of two. With 8-byte
    // pointers, 24 passes the first test but fails the second, as 24 & 23 is 16.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void* valloc (size_t size)
{
    countAllocation();
    return __libc_valloc (size);
}

void* pvalloc (size_t size)
{
    countAllocation();
    return __libc_pvalloc (size);
}

void free (void* pointer)
{
    // Freeing null does nothing, so it is not counted.
    if (pointer != nullptr)
        if (auto* state = activeState())
            ++state->counts.frees;
    __libc_free (pointer);
}

// Inside a scope the lock is tried first, which tells a free mutex from a held one. Only when the
// try fails does the thread enter the real, waiting lock, and only that call is timed.
int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    ORVELLO_REAL (MutexFunction, "pthread_mutex_lock");
    auto* state = activeState();
    if (state == nullptr)
        return real (mutex);

    ++state->counts.mutexLocks;
    static constinit std::atomic<void*> tryLockSlot { nullptr };
    // Fetched from the library rather than called by name, since the hook below would add this
    // internal try to tryLocks.
    const auto tryLock = nextSymbol<MutexFunction> (tryLockSlot, "pthread_mutex_trylock");
    if (tryLock (mutex) == 0)
        return 0;

    ++state->counts.contendedLocks;
    const auto start = nowNs();
    const int result = real (mutex);
    const auto waited = nowNs() - start;
    // Keeps the longest single wait: 5 and then 2 microseconds leave 5.
    if (waited > state->counts.longestWaitNs)
        state->counts.longestWaitNs = waited;
    return result;
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    ORVELLO_REAL (MutexFunction, "pthread_mutex_trylock");
    // The real call comes first because its result decides whether the try is also counted as
    // failed.
    const int result = real (mutex);
    if (auto* state = activeState())
    {
        ++state->counts.tryLocks;
        if (result != 0)
            ++state->counts.failedTryLocks;
    }
    return result;
}

// Counted on entry, however short the wait turns out to be. The two variants below do the same for
// waits with a deadline.
int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    ORVELLO_REAL (CondWaitFunction, "pthread_cond_wait");
    if (auto* state = activeState())
        ++state->counts.conditionWaits;
    return real (condition, mutex);
}

int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until)
{
    ORVELLO_REAL (CondTimedWaitFunction, "pthread_cond_timedwait");
    if (auto* state = activeState())
        ++state->counts.conditionWaits;
    return real (condition, mutex, until);
}

int pthread_cond_clockwait (pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const timespec* until)
{
    ORVELLO_REAL (CondClockWaitFunction, "pthread_cond_clockwait");
    if (auto* state = activeState())
        ++state->counts.conditionWaits;
    return real (condition, mutex, clock, until);
}

// Catches code that reaches the futex call through the library's generic entry; other system calls
// are only passed on.
long syscall (long number, ...)
{
    ORVELLO_REAL (SyscallFunction, "syscall");
    va_list arguments;
    va_start (arguments, number);
    // The number of arguments depends on the call, so all six that a Linux system call can take
    // are forwarded.
    long a[6];
    for (auto& value : a)
        value = va_arg (arguments, long);
    va_end (arguments);

    if (number == SYS_futex)
    {
        // The mask strips the private and clock flags from the operation: a private
        // FUTEX_WAIT_BITSET is 9 | 128 = 137 and becomes 9 again. Wakes do not count, as they do
        // not block.
        const long operation = a[1] & FUTEX_CMD_MASK;
        if (operation == FUTEX_WAIT || operation == FUTEX_WAIT_BITSET)
            if (auto* state = activeState())
                ++state->counts.futexWaits;
    }
    return real (number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Any call counts as one sleep, whatever its duration. The other sleep functions are hooked too
// because callers may bind to any of these names.
int nanosleep (const timespec* duration, timespec* remaining)
{
    ORVELLO_REAL (NanosleepFunction, "nanosleep");
    if (auto* state = activeState())
        ++state->counts.sleeps;
    return real (duration, remaining);
}

int clock_nanosleep (clockid_t clock, int flags, const timespec* duration, timespec* remaining)
{
    ORVELLO_REAL (ClockNanosleepFunction, "clock_nanosleep");
    if (auto* state = activeState())
        ++state->counts.sleeps;
    return real (clock, flags, duration, remaining);
}

int usleep (useconds_t microseconds)
{
    ORVELLO_REAL (UsleepFunction, "usleep");
    if (auto* state = activeState())
        ++state->counts.sleeps;
    return real (microseconds);
}

unsigned sleep (unsigned seconds)
{
    ORVELLO_REAL (SleepFunction, "sleep");
    if (auto* state = activeState())
        ++state->counts.sleeps;
    return real (seconds);
}

// Counts attempts, so an open that fails is included.
static inline void countOpen()
{
    if (auto* state = activeState())
        ++state->counts.fileOpens;
}

static inline void countRead()
{
    if (auto* state = activeState())
        ++state->counts.fileReads;
}

// The caller starts and ends the argument list. When none of these flag bits is set, no mode is
// read and 0 is passed on.
static inline mode_t modeArgument (int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t (va_arg (arguments, int)) : 0;
}

int open (const char* path, int flags, ...)
{
    ORVELLO_REAL (OpenFunction, "open");
    va_list arguments;
    va_start (arguments, flags);
    const mode_t mode = modeArgument (flags, arguments);
    va_end (arguments);
    countOpen();
    return real (path, flags, mode);
}

// A separate symbol from open, used by code built for large files; hooking open alone would miss
// it.
int open64 (const char* path, int flags, ...)
{
    ORVELLO_REAL (OpenFunction, "open64");
    va_list arguments;
    va_start (arguments, flags);
    const mode_t mode = modeArgument (flags, arguments);
    va_end (arguments);
    countOpen();
    return real (path, flags, mode);
}

int openat (int directory, const char* path, int flags, ...)
{
    ORVELLO_REAL (OpenatFunction, "openat");
    va_list arguments;
    va_start (arguments, flags);
    const mode_t mode = modeArgument (flags, arguments);
    va_end (arguments);
    countOpen();
    return real (directory, path, flags, mode);
}

FILE* fopen (const char* path, const char* mode)
{
    ORVELLO_REAL (FopenFunction, "fopen");
    countOpen();
    return real (path, mode);
}

FILE* fopen64 (const char* path, const char* mode)
{
    ORVELLO_REAL (FopenFunction, "fopen64");
    countOpen();
    return real (path, mode);
}

ssize_t read (int descriptor, void* buffer, size_t count)
{
    ORVELLO_REAL (ReadFunction, "read");
    countRead();
    return real (descriptor, buffer, count);
}

ssize_t pread (int descriptor, void* buffer, size_t count, off_t offset)
{
    ORVELLO_REAL (PreadFunction, "pread");
    countRead();
    return real (descriptor, buffer, count, offset);
}

// Counts calls and not bytes, and a call served from the stream's buffer counts as well.
size_t fread (void* buffer, size_t size, size_t count, FILE* stream)
{
    ORVELLO_REAL (FreadFunction, "fread");
    countRead();
    return real (buffer, size, count, stream);
}
} // extern "C"

#endif
