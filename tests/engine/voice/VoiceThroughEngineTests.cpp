/*
 * Plays notes, controllers and pitch bends through the whole engine and checks the rendered output
 * and the state of the playing voices. Each test starts from a fresh instrument, adds its zone,
 * sends events and then renders, since the expectations concern the samples that follow an event.
 */
#include "tests/engine/EngineTestSupport.h"

#include "engine/GainPitchTables.h"

#include <cmath>

using orvello::test::EngineTest;

namespace
{
class VoiceThroughEngineTest : public EngineTest
{
protected:
    // At 8 per frame, 2000 frames peak at 15992, within the 16-bit range.
    static std::vector<int> ramp (int frames)
    {
        std::vector<int> samples;
        for (int k = 0; k < frames; ++k)
            samples.push_back (k * 8);
        return samples;
    }
};
} // namespace

TEST_F (VoiceThroughEngineTest, ASoundAtAnotherRatePlaysAtItsPitch)
{
    auto* group = freshInstrument();
    // Linear reading of a ramp is exact, so each output sample reveals the read position.
    engine.settings.interpolation = 0;
    engine.sampleRate = 44100.0f;
    addZone (group, orvello::test::waveFile (ramp (2000), 1, 48000, 60));

    noteOn (60);
    const auto out = render (200);
    // Frame k holds k * 8 / 32768; the voice advances 48000 / 44100 frames per sample.
    const double increment = 48000.0 / 44100.0;
    for (int n = 0; n < 200; ++n)
        ASSERT_NEAR (out[(size_t) n], n * increment * 8.0 / 32768.0, 1.0e-5) << "sample " << n;
}

TEST_F (VoiceThroughEngineTest, AOneShotWithoutReleaseIgnoresNoteOffButNotAllNotesOff)
{
    auto* group = freshInstrument();
    addConstantZone (group, 16384, 44100, 0, 127, [] (MZone& zone)
    {
        zone.playMode = 1;
        zone.release = 0.0f;
    });

    noteOn (60);
    render (100);
    noteOff (60);
    const auto afterNoteOff = render (100);
    EXPECT_NEAR (afterNoteOff[99], 0.5f, 1.0e-6);
    ASSERT_EQ (playingVoices().size(), 1u);

    // The event lands at sample 10 of the next block, so samples 0 to 9 still sound.
    controller (123, 0, 10);
    const auto afterAllNotesOff = render (20);
    EXPECT_NEAR (afterAllNotesOff[9], 0.5f, 1.0e-6);
    EXPECT_EQ (afterAllNotesOff[10], 0.0f);
    EXPECT_TRUE (playingVoices().empty());
}

TEST_F (VoiceThroughEngineTest, PitchFollowsTheBendAsItMoves)
{
    auto* group = freshInstrument();
    addConstantZone (group, 8192);
    noteOn (60);
    render (10);
    auto* voice = playingVoices().at (0);
    ASSERT_DOUBLE_EQ (voice->increment, 1.0);

    // Full bend up with range 2: the ratio steps by 0.01 and the voice follows every step.
    send (0xE0, 0x7F, 0x7F);
    render (1);
    EXPECT_NEAR (voice->increment, 1.01, 1.0e-6);
    // The target is about 1.1224, so 13 steps of 0.01 reach it and 21 samples suffice.
    render (20);
    EXPECT_NEAR (voice->increment, semitoneRatio (2.0f * (16383.0f / 8192.0f - 1.0f)), 1.0e-6);
}
