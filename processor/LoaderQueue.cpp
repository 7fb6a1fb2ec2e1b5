/*
 * Runs jobs on one thread that sleeps until a job is queued or the queue closes. One mutex guards
 * the queue and its flags but is released while a job runs, so other threads can add or drop jobs
 * meanwhile. A running job learns that it should stop through a thread-local pointer to its
 * queue's exit flag, so it needs no reference to the queue.
 */
#include "processor/LoaderQueue.h"

#include <atomic>
#include <chrono>

namespace
{
// The exit request of the queue whose thread is the calling thread.
thread_local const std::atomic<bool>* loaderExitRequest = nullptr;
} // namespace

LoaderQueue::LoaderQueue()
{
    thread.start ([this] { run(); });
}

LoaderQueue::~LoaderQueue()
{
    close();
}

void LoaderQueue::close()
{
    {
        const std::lock_guard lock (mutex);
        queued.clear();
        closing = true;
        exitRequested.store (true, std::memory_order_relaxed);
    }
    changed.notify_all();
    thread.join();
}

void LoaderQueue::add (Job job)
{
    {
        const std::lock_guard lock (mutex);
        if (closing)
            return;
        queued.push_back (std::move (job));
    }
    // The loader and the waiting callers share this condition variable; waking just one thread
    // could pick a waiter and leave the loader asleep.
    changed.notify_all();
}

bool LoaderQueue::dropQueuedAndWait (int timeoutMs)
{
    std::unique_lock lock (mutex);
    queued.clear();
    // Looks only at the running job: one added during the wait may still be queued when this
    // returns true.
    return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! running; });
}

bool LoaderQueue::waitUntilIdle (int timeoutMs)
{
    std::unique_lock lock (mutex);
    return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! running && queued.empty(); });
}

bool LoaderQueue::currentJobShouldExit()
{
    return loaderExitRequest != nullptr && loaderExitRequest->load (std::memory_order_relaxed);
}

void LoaderQueue::run()
{
    loaderExitRequest = &exitRequested;

    std::unique_lock lock (mutex);
    for (;;)
    {
        changed.wait (lock, [this] { return closing || ! queued.empty(); });
        if (closing)
            break;

        auto job = std::move (queued.front());
        queued.pop_front();
        running = true;
        lock.unlock();
        job();
        // Destroys what the job captured before running turns false, so a waiter that returns
        // finds it released, and does so outside the mutex, so those destructors may call add.
        job = nullptr;
        lock.lock();
        running = false;
        changed.notify_all();
    }
    loaderExitRequest = nullptr;
}
