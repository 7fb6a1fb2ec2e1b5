#pragma once

#include "platform/Thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// The processor's loader thread: runs load and state jobs one at a time, in the order
// they were added. The thread is joined, never killed, so a host destroying the
// processor while a job runs only waits for the job to see its exit request.
class LoaderQueue
{
public:
    using Job = std::function<void()>;

    LoaderQueue();
    ~LoaderQueue();

    LoaderQueue (const LoaderQueue&) = delete;
    LoaderQueue& operator= (const LoaderQueue&) = delete;

    /** Queues a job behind the others. [any thread] */
    void add (Job job);

    /** Drops the jobs not yet started and waits up to timeoutMs for the running one.
        True when none runs any more. [any thread but the loader] */
    bool dropQueuedAndWait (int timeoutMs);

    /** Waits until no job is queued or running. True when idle before the timeout. [any thread but the loader] */
    bool waitUntilIdle (int timeoutMs);

    /** Drops the queued jobs, asks the running one to exit and joins the thread; later jobs
        are dropped. Also done by the destructor. [any thread but the loader] */
    void close();

    /** True on the loader thread once close() has been called: a job should stop at its
        next step. False on other threads. [any thread] */
    static bool currentJobShouldExit();

private:
    void run();

    std::mutex mutex;
    std::condition_variable changed;   // a job was added or finished, or the queue is closing
    std::deque<Job> queued;            // under mutex
    bool running = false;              // under mutex: a job is being run
    bool closing = false;              // under mutex
    std::atomic<bool> exitRequested { false };   // set by close(), read by jobs without the mutex
    orvello::platform::Thread thread;
};
