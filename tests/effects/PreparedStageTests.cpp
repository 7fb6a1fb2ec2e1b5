#include "effects/PreparedStage.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

namespace
{
// Marks its memory dead before it is freed, so a read after the free shows even without a sanitizer.
struct MarkedBuffers
{
    static constexpr int alive = 0x5eed;
    MarkedBuffers() { values.fill (alive); }
    ~MarkedBuffers() { values.fill (0); }
    std::array<int, 256> values;
};

TEST (PreparedStage, TheAudioThreadNeverReadsBuffersFreedUnderIt)
{
    PreparedStage<MarkedBuffers> stage;
    std::atomic<bool> running { true };
    std::atomic<int> blocksWithBuffers { 0 };
    std::atomic<int> deadReads { 0 };

    std::thread audio ([&] {
        while (running.load())
        {
            auto* buffers = stage.acquire();
            if (buffers == nullptr)
                continue;
            ++blocksWithBuffers;
            for (int pass = 0; pass < 8; ++pass)
                for (const int value : buffers->values)
                    if (value != MarkedBuffers::alive)
                        ++deadReads;
        }
        stage.acquire();
    });

    // Until the audio thread has met many sets, whenever it got going.
    for (int i = 0; i < 20000 || blocksWithBuffers.load() < 2000; ++i)
    {
        if (i % 2 == 0)
            stage.provide (std::make_unique<MarkedBuffers>());
        else
            stage.withdraw();
        stage.freeReleased();
    }
    running = false;
    audio.join();

    EXPECT_EQ (deadReads.load(), 0);
    EXPECT_GT (blocksWithBuffers.load(), 0);
    stage.freeReleased();
    EXPECT_EQ (stage.waitingToBeFreed(), 0u);
}

TEST (PreparedStage, BuffersHeldByTheAudioThreadWaitUntilItTakesTheNextOnes)
{
    PreparedStage<MarkedBuffers> stage;
    stage.provide (std::make_unique<MarkedBuffers>());
    auto* held = stage.acquire();
    ASSERT_NE (held, nullptr);

    // Replaced while a block uses them: kept until the next block takes the new ones.
    stage.provide (std::make_unique<MarkedBuffers>());
    stage.freeReleased();
    EXPECT_EQ (stage.waitingToBeFreed(), 1u);
    EXPECT_EQ (held->values[0], MarkedBuffers::alive);

    auto* next = stage.acquire();
    EXPECT_NE (next, nullptr);
    EXPECT_EQ (next, stage.provided());
    stage.freeReleased();
    EXPECT_EQ (stage.waitingToBeFreed(), 0u);
}
} // namespace
