#include "processor/PostedWorkGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// A host destroying the processor on its own thread while the message thread runs posted work:
// the destructor's close must wait for that work, and work posted before it must not run after.
TEST (PostedWorkGuard, CloseWaitsForRunningWorkAndTurnsAwayWhatComesLater)
{
    PostedWorkGuard guard;
    std::atomic<bool> started { false }, finished { false };
    std::atomic<int> runs { 0 };
    auto running = guard.wrap ([&]
    {
        started = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        finished = true;
    });
    auto counted = guard.wrap ([&] { ++runs; });

    counted();
    EXPECT_EQ (runs.load(), 1);

    std::thread messageThread ([&] { running(); });
    while (! started.load())
        std::this_thread::yield();
    guard.close();
    EXPECT_TRUE (finished.load());

    counted();
    EXPECT_EQ (runs.load(), 1);
    messageThread.join();
}
