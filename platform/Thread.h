#pragma once

#include <functional>
#include <thread>

namespace orvello::platform
{

// A joinable worker thread. There is deliberately no way to kill it: the
// function must return by itself (e.g. on a stop flag) before join().
class Thread
{
public:
    Thread() = default;
    ~Thread();
    Thread (const Thread&) = delete;
    Thread& operator= (const Thread&) = delete;

    /** Runs the function on a new thread. False when a thread is already running
        from this object or the system could not create one. */
    bool start (std::function<void()> function);

    /** Waits for the function to return. Does nothing when no thread was started. */
    void join();

    bool isStarted() const { return thread.joinable(); }

private:
    std::thread thread;
};

void sleepMilliseconds (int milliseconds);

} // namespace orvello::platform
