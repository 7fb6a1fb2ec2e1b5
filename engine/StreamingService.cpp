#include "engine/StreamingService.h"

#include "engine/QDXThreadClient.h"
#include "platform/CountingSemaphore.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace
{
struct ServiceState
{
    // Serialises starting and stopping the thread; held across the join, which
    // is why it is not the service lock the thread itself takes.
    orvello::platform::Mutex lifecycleLock;

    orvello::platform::Mutex serviceLock;       // guards engines against the thread's walk
    std::vector<QDXThreadClient*> engines;

    orvello::platform::CountingSemaphore wakeSemaphore { 0, 999 };
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> running { false };
    std::atomic<int> count { 0 };
    std::atomic<int> started { 0 };
    orvello::platform::Thread thread;
};

// Lives for the whole process: an engine still registered at exit must not
// meet a destroyed semaphore or a thread object that would wait for it.
ServiceState& state()
{
    static ServiceState* const instance = new ServiceState();
    return *instance;
}

void runStreamingThread (ServiceState& service)
{
    for (;;)
    {
        service.wakeSemaphore.acquire();
        if (service.stopRequested.load())
            break;

        orvello::platform::ScopedLock lock (service.serviceLock);
        for (auto* engine : service.engines)
            engine->doThreadWork();
    }

    service.running.store (false);
}
} // namespace

void StreamingService::registerEngine (QDXThreadClient& engine)
{
    auto& service = state();
    orvello::platform::ScopedLock lifecycle (service.lifecycleLock);

    {
        orvello::platform::ScopedLock lock (service.serviceLock);
        service.engines.push_back (&engine);
    }

    if (service.count.fetch_add (1) == 0)
    {
        service.stopRequested.store (false);
        service.started.fetch_add (1);
        service.running.store (true);
        if (! service.thread.start ([&service] { runStreamingThread (service); }))
            service.running.store (false);
    }
}

void StreamingService::unregisterEngine (QDXThreadClient& engine)
{
    auto& service = state();
    orvello::platform::ScopedLock lifecycle (service.lifecycleLock);

    {
        orvello::platform::ScopedLock lock (service.serviceLock);
        auto found = std::find (service.engines.begin(), service.engines.end(), &engine);
        if (found == service.engines.end())
            return;
        service.engines.erase (found);
    }

    if (service.count.fetch_sub (1) == 1)
    {
        service.stopRequested.store (true);
        service.wakeSemaphore.release(); // dropped at the ceiling, but then the thread is due to wake anyway
        service.thread.join();
    }
}

void StreamingService::wake()
{
    state().wakeSemaphore.release();
}

int StreamingService::engineCount()
{
    return state().count.load();
}

bool StreamingService::threadRunning()
{
    return state().running.load();
}

int StreamingService::threadsStarted()
{
    return state().started.load();
}
