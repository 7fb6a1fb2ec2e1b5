#include "processor/LoaderQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace orvello::test
{
namespace
{
TEST (LoaderQueue, RunsJobsOneAtATimeInTheirOrder)
{
    LoaderQueue loader;
    std::vector<int> order;
    std::atomic<int> running { 0 };
    bool overlapped = false;
    for (int i = 0; i < 20; ++i)
        loader.add ([&, i] {
            overlapped = overlapped || running.fetch_add (1) != 0;
            order.push_back (i);
            running.fetch_sub (1);
        });

    ASSERT_TRUE (loader.waitUntilIdle (5000));
    EXPECT_FALSE (overlapped);
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 }));
}

// A new load drops what waits behind the running job, and waits for that job only so long.
TEST (LoaderQueue, DroppingLeavesTheRunningJobAndSkipsTheQueuedOnes)
{
    LoaderQueue loader;
    std::atomic<bool> release { false }, started { false };
    std::atomic<int> queuedRuns { 0 };
    loader.add ([&] {
        started = true;
        while (! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    loader.add ([&] { ++queuedRuns; });
    while (! started)
        std::this_thread::yield();

    EXPECT_FALSE (loader.dropQueuedAndWait (20));   // still running
    release = true;
    EXPECT_TRUE (loader.dropQueuedAndWait (5000));
    EXPECT_TRUE (loader.waitUntilIdle (5000));
    EXPECT_EQ (queuedRuns.load(), 0);
}

// Destroying a processor mid-load: the job is asked to exit, the thread is joined, and a
// job added afterwards never runs.
TEST (LoaderQueue, CloseAsksTheRunningJobToExitAndJoins)
{
    LoaderQueue loader;
    std::atomic<bool> started { false }, sawExit { false }, lateRan { false };
    loader.add ([&] {
        started = true;
        while (! LoaderQueue::currentJobShouldExit())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        sawExit = true;
    });
    while (! started)
        std::this_thread::yield();

    EXPECT_FALSE (LoaderQueue::currentJobShouldExit());   // not on the loader thread
    loader.close();
    EXPECT_TRUE (sawExit);
    loader.add ([&] { lateRan = true; });
    EXPECT_TRUE (loader.waitUntilIdle (100));
    EXPECT_FALSE (lateRan);
}
} // namespace
} // namespace orvello::test
