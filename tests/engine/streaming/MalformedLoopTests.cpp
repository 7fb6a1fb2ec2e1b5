/*
 * Opens a WAVE file whose sampler loop ends before it starts and checks that the zone's preloaded
 * frames still come in plain file order.
 */
#include "engine/MInstrument.h"
#include "tests/sources/WavBuilder.h"

#include <gtest/gtest.h>

using namespace orvello::test;

namespace
{
struct LoopCase
{
    const char* name;
    std::int32_t loopStart;
    std::int32_t loopEnd;
};

class MalformedLoop : public ::testing::TestWithParam<LoopCase> {};

// The preload is read when the sound opens, before the zone's points are checked.
TEST_P (MalformedLoop, PreloadOfASoundWithAnEmptyOrBackwardLoopReadsStraight)
{
    std::vector<int> samples;
    // Each sample's value is its frame number, so a misplaced read shows which frame was fetched.
    for (int f = 0; f < 8000; ++f)
        samples.push_back (f);
    TempFolder folder;
    const auto path = folder.write ("loop.wav", WavBuilder()
                                                    .format (WavBuilder::pcm, 1, 44100, 16)
                                                    .sampler (60, { { GetParam().loopStart, GetParam().loopEnd } })
                                                    .data (pcm16 (samples))
                                                    .build());
    MInstrument engine;
    MZone zone (engine);
    ASSERT_TRUE (zone.openSound (path, nullptr, 0));
    // Confirms that the zone took the loop from the file; without it the checks below would prove
    // nothing.
    ASSERT_EQ (zone.playMode, 2);
    // Frame 4999 sits just before the empty loop's start and inside the backward span; 7999 is the
    // last frame.
    for (std::uint64_t f : { 0u, 4999u, 7999u })
    {
        float left, right;
        zone.readFrame (f, left, right);
        EXPECT_EQ (left, (float) f / 32768.0f) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P (Streaming, MalformedLoop,
                          ::testing::Values (LoopCase { "Empty", 5000, 4999 }, LoopCase { "Backward", 6000, 2000 }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
