#pragma once

#include <mutex>

namespace orvello::platform
{

// Non-recursive mutex for short critical sections (event queue, streaming rings).
class Mutex
{
public:
    Mutex() = default;
    Mutex (const Mutex&) = delete;
    Mutex& operator= (const Mutex&) = delete;

    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

    /** True when the lock was taken without waiting; false when another thread holds it. */
    bool tryLock() { return mutex.try_lock(); }

private:
    std::mutex mutex;
};

// Holds a Mutex for the lifetime of the scope.
class ScopedLock
{
public:
    explicit ScopedLock (Mutex& m) : mutex (m) { mutex.lock(); }
    ~ScopedLock() { mutex.unlock(); }

    ScopedLock (const ScopedLock&) = delete;
    ScopedLock& operator= (const ScopedLock&) = delete;

private:
    Mutex& mutex;
};

} // namespace orvello::platform
