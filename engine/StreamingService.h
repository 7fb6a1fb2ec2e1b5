#pragma once

class QDXThreadClient;

// The one streaming thread of the process and the engines it serves.
//
// Each wake-up (one per refill request, at most 999 outstanding; further ones
// are dropped) makes the thread call doThreadWork() on every registered engine
// in registration order, holding the service lock. The first engine starts the
// thread; the last one stops it by flag and wake-up and waits for it to leave,
// so a refill in progress always finishes: the thread is never killed.
class StreamingService
{
public:
    /** Appends the engine to the list the thread serves; the first engine of the
        process starts the thread. [message thread] */
    static void registerEngine (QDXThreadClient& engine);

    /** Removes the engine. Returns once no pass over it is in progress, so the
        thread never calls it again. The last engine stops the thread and returns
        after the thread has left. [message thread] */
    static void unregisterEngine (QDXThreadClient& engine);

    /** Asks for one pass over the engines. Never blocks for a pass. [any thread] */
    static void wake();

    /** Engines currently registered. [any thread] */
    static int engineCount();

    /** True from the start of a streaming thread until it has left its loop. [any thread] */
    static bool threadRunning();

    /** Streaming threads started since the process began. [any thread] */
    static int threadsStarted();
};
