/*
 * Opens WAVE files through an MZone and checks what the zone makes of them: its points, its
 * defaults and the frames it hands back as floats. The fixture turns streaming off, writes the
 * given bytes into a temporary folder and opens a zone on them. Settings must be in place before a
 * zone is opened, because the open decides how the sample is held.
 */
#include "sources/MSoundFile.h"
#include "tests/engine/EngineTestSupport.h"

#include <filesystem>

using namespace orvello::test;

namespace
{
class ZoneTest : public EngineTest
{
protected:
    // Streaming off makes a zone hold its whole sample, which the frame counts and closed files
    // expected below rely on.
    void SetUp() override { engine.settings.streaming = 0; }

    std::unique_ptr<MZone> openZone (const Bytes& wave)
    {
        auto zone = std::make_unique<MZone> (engine);
        // Appended piece by piece: g++ 12 reports a false overlap for "z" + std::to_string (n) at -O3.
        std::string name = "z";
        name += std::to_string (fileCounter++);
        name += ".wav";
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        // After a failed open the zone is still returned.
        EXPECT_TRUE (zone->openSound (folder.write (name, wave), nullptr, 0));
        return zone;
    }
};
} // namespace

TEST_F (ZoneTest, ValidatePointsBringsThePointsInsideTheSound)
{
    struct Case { int frames; std::uint64_t start, end, loopStart, loopEnd; std::uint64_t wantStart, wantEnd, wantLoopStart, wantLoopEnd; };
    // The rows show these limits: end at most the last frame, start below end, loop end from 1 to
    // end + 1, loop start raised to the start but kept below the loop end. In the last row the
    // start 600 falls to 499, and the loop start, raised from 0 to 499, is cut to 299 by the loop
    // end 300.
    const Case cases[] = {
        { 1000, 2000, 5000, 10, 0, 998, 999, 0, 1 },
        { 1, 0, 0, 0, 0, 0, 1, 0, 1 },
        { 1000, 10, 900, 100, 800, 10, 900, 100, 800 },
        { 1000, 100, 500, 50, 700, 100, 500, 100, 501 },   // the exclusive loop end may take in the end frame
        { 0, 5, 9, 3, 7, 0, 1, 1, 2 },                      // no frames: points as for a single frame, no underflow
        { 1000, 600, 500, 0, 300, 499, 500, 299, 300 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frames);
        auto zone = openZone (waveFile (constantSamples (c.frames, 0)));
        // The open sets points of its own, so the case's values have to go in after it.
        zone->startFrame = c.start;
        zone->endFrame = c.end;
        zone->loopStart = c.loopStart;
        zone->loopEnd = c.loopEnd;

        zone->validatePoints();

        EXPECT_EQ (zone->startFrame, c.wantStart);
        EXPECT_EQ (zone->endFrame, c.wantEnd);
        EXPECT_EQ (zone->loopStart, c.wantLoopStart);
        EXPECT_EQ (zone->loopEnd, c.wantLoopEnd);
    }
}

// A held note on a loop after the audio would be the last frame for ever, a DC offset.
TEST_F (ZoneTest, ALoopAfterTheAudioPlaysAsNoLoop)
{
    auto zone = openZone (waveFile (constantSamples (20000, 100), 1, 44100, 60, 1000000, 2000000));
    EXPECT_EQ (zone->playMode, 0);
    EXPECT_EQ (zone->loopStart, 0u);
    // Without a loop the loop end equals the end frame; a loop taken from the file ends one past
    // its last frame.
    EXPECT_EQ (zone->loopEnd, zone->endFrame);
}

TEST_F (ZoneTest, FirstOpenTakesLoopRootKeyAndEnvelopeDefaults)
{
    auto zone = openZone (waveFile (constantSamples (6000, 100), 1, 44100, 60, 1000, 5000));

    EXPECT_TRUE (zone->loaded);
    EXPECT_TRUE (zone->mono);
    EXPECT_EQ (zone->rootKey, 60);
    EXPECT_EQ (zone->playMode, 2);
    EXPECT_EQ (zone->loopStart, 1000u);
    EXPECT_EQ (zone->loopEnd, 5001u);   // one past the last frame the file's loop plays
    EXPECT_EQ (zone->endFrame, 5999u);
    EXPECT_EQ (zone->release, 100.0f);
    EXPECT_EQ (zone->dataFrames(), 6000u);
    EXPECT_FALSE (zone->sound->isOpen());   // held in memory, file closed

    // A later sound keeps the zone's own play mode, envelope and root key.
    zone->playMode = 0;
    zone->attack = 5.0f;
    zone->rootKey = 48;
    // 300 values on two channels are 150 frames, so the new end is 149. Points and channel layout
    // follow the new file.
    EXPECT_TRUE (zone->openSound (folder.write ("plain.wav", waveFile (constantSamples (300, 1), 2)), nullptr, 0));
    EXPECT_EQ (zone->playMode, 0);
    EXPECT_EQ (zone->attack, 5.0f);
    EXPECT_EQ (zone->rootKey, 48);
    EXPECT_EQ (zone->loopStart, 0u);
    EXPECT_EQ (zone->loopEnd, 149u);
    EXPECT_EQ (zone->endFrame, 149u);
    EXPECT_FALSE (zone->mono);
}

TEST_F (ZoneTest, MissingFileLeavesTheZoneUnloaded)
{
    // Built directly because openZone expects the open to succeed.
    MZone zone (engine);
    EXPECT_FALSE (zone.openSound (folder.file ("absent.wav"), nullptr, 0));
    EXPECT_FALSE (zone.loaded);
    EXPECT_EQ (zone.dataFrames(), 0u);
}

TEST_F (ZoneTest, ReadFrameScalesSixteenBitDataAndClampsToTheLastFrame)
{
    // Values are divided by 32768: 16384 gives 0.5 and -32768 gives exactly -1. A mono value goes
    // to both sides, and frame 500 of three reads frame 2.
    auto mono = openZone (waveFile ({ 16384, -32768, 1234 }));
    float left = 0, right = 0;
    mono->readFrame (0, left, right);
    EXPECT_EQ (left, 0.5f);
    EXPECT_EQ (right, 0.5f);
    mono->readFrame (1, left, right);
    EXPECT_EQ (left, -1.0f);
    mono->readFrame (500, left, right);
    EXPECT_EQ (left, 1234.0f / 32768.0f);
    EXPECT_EQ (right, 1234.0f / 32768.0f);

    // Has to change before the open; the next zone then holds floats and its 16-bit data stays
    // empty. Frame 7 of two reads frame 1, and 4096 / 32768 is 0.125.
    engine.settings.streamAs16Bit = 0;
    auto stereo = openZone (waveFile ({ 8192, -8192, 4096, -4096 }, 2));
    EXPECT_TRUE (stereo->int16Data().empty());
    stereo->readFrame (7, left, right);
    EXPECT_EQ (left, 0.125f);
    EXPECT_EQ (right, -0.125f);
}

TEST_F (ZoneTest, WholeSamplesStoredAsReadAreMappedTheRestRead)
{
    const std::vector<int> samples { 16384, -32768, 1234, -1, 32767, 0, -20000, 5 };
    std::vector<float> floats;
    for (int v : samples)
        floats.push_back ((float) v / 32768.0f);

    // sixteenBit is the format the engine holds samples in, mapped whether the file's bytes can
    // serve as that data directly.
    struct Case { const char* name; Bytes wave; bool sixteenBit; bool mapped; };
    const Case cases[] = {
        { "16-bit into 16-bit", WavBuilder().format (WavBuilder::pcm, 2, 44100, 16).data (pcm16 (samples)).build(), true, true },
        { "float into float", WavBuilder().format (WavBuilder::ieeeFloat, 2, 44100, 32).data (float32 (floats)).build(), false, true },
        { "16-bit into float", WavBuilder().format (WavBuilder::pcm, 2, 44100, 16).data (pcm16 (samples)).build(), false, false },
        { "24-bit into 16-bit", WavBuilder().format (WavBuilder::pcm, 2, 44100, 24).data (pcm24 ([&] {
              // Multiplying by 256 puts each value in the upper 16 of 24 bits, so the reduction to
              // 16 bits gives it back: 1234 becomes 315904 and then 1234 again.
              std::vector<int> wide;
              for (int v : samples)
                  wide.push_back (v * 256);
              return wide;
          }())).build(), true, false },
        // An unpadded odd chunk puts the samples at an odd offset, where they cannot be read in place.
        { "odd offset", WavBuilder().format (WavBuilder::pcm, 2, 44100, 16).chunk ("junk", { 1 }, {}, false).data (pcm16 (samples)).build(), true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine.settings.streamAs16Bit = c.sixteenBit ? 1 : 0;
        const auto path = folder.write (std::string (c.name) + ".wav", c.wave);
        MZone zone (engine);
        ASSERT_TRUE (zone.openSound (path, nullptr, 0));
        std::filesystem::remove (path);   // a mapping holds the file's bytes on its own

        EXPECT_EQ (zone.samples->mapped.isMapped(), c.mapped);
        EXPECT_FALSE (zone.sound->isOpen());
        ASSERT_EQ (zone.dataFrames(), 4u);
        for (std::uint64_t frame = 0; frame < 4; ++frame)
        {
            float left = 0, right = 0;
            zone.readFrame (frame, left, right);
            EXPECT_EQ (left, floats[2 * frame]) << frame;
            // Exact comparison works because a 16-bit value divided by 32768 fits a float without
            // rounding.
            EXPECT_EQ (right, floats[2 * frame + 1]) << frame;
        }
        EXPECT_EQ (c.sixteenBit ? zone.int16Data().size() : zone.floatData().size(), samples.size());
    }
}

TEST_F (ZoneTest, SingleFrameSoundEndsAtOneButReadsFrameZero)
{
    auto zone = openZone (waveFile ({ 3000 }));
    zone->validatePoints();
    // End 1 keeps the start below the end although the last frame is 0; reading frame 1 then has
    // to fall back to frame 0.
    EXPECT_EQ (zone->endFrame, 1u);
    float left = 0, right = 0;
    zone->readFrame (1, left, right);
    EXPECT_EQ (left, 3000.0f / 32768.0f);
}

TEST_F (ZoneTest, SoundWithoutFramesReadsSilence)
{
    auto zone = openZone (WavBuilder().format (WavBuilder::pcm, 1, 44100, 16).data ({}).build());
    // Starting from 1 shows that silence is really written and not just left over.
    float left = 1, right = 1;
    zone->readFrame (0, left, right);
    EXPECT_EQ (left, 0.0f);
    EXPECT_EQ (right, 0.0f);
}
