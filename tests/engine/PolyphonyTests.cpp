#include "engine/MDSVoice.h"
#include "tests/engine/files/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace orvello::test
{
namespace
{
struct PolyphonyCase
{
    const char* name;
    std::int32_t stored;
    bool streamed;
    int voices;          // the engine's voice count after the load
    int chordSounds;     // voices sounding a chord of every note in two layers (256 notes)
};

void PrintTo (const PolyphonyCase& c, std::ostream* os) { *os << c.name; }

class Polyphony : public ::testing::TestWithParam<PolyphonyCase>
{
protected:
    TemporaryFolder folder;
};

// The stored polyphony is played up to the one limit pack and info know, beyond 128 voices;
// rings are made only for a streamed instrument's voices.
TEST_P (Polyphony, TheStoredVoiceCountPlaysUpToTheLimit)
{
    const auto& c = GetParam();
    ASSERT_TRUE (writeWaveFile (folder.file ("tone.wav"), 1, 44100, noiseSamples (2000, 3)));

    QdxWriter writer;
    writer.settings = memorySettings();
    writer.settings.storedPolyphony = c.stored;
    writer.settings.storedStreaming = c.streamed ? 1 : 0;
    writer.settings.storedStreamBufferFrames = 256;
    for (const char* layer : { "soft", "loud" })
    {
        auto record = defaultGroupRecord();
        record.active = 1;
        writer.groups.push_back ({ layer, record, { { "tone.wav", zoneRecordFor (2000, 0, 127), nullptr } } });
    }
    const auto path = folder.file ("chord.qdx");
    ASSERT_TRUE (writer.write (path));

    MInstrument engine;
    ASSERT_TRUE (engine.readInstrumentFile (path));
    EXPECT_EQ (engine.settings.storedPolyphony, c.stored);
    EXPECT_EQ (engine.settings.polyphony, c.voices);
    ASSERT_EQ ((int) engine.voices.size(), c.voices);
    for (auto* voice : engine.voices)
        EXPECT_EQ (dynamic_cast<MDSVoice*> (voice) != nullptr, c.streamed);

    for (int note = 0; note < 128; ++note)
        engine.postEvent (0x90, 0, note, 100, 0);
    float left[16], right[16];
    float* channels[] = { left, right };
    engine.render (channels, 2, 16);   // before the highest notes reach the end of the sample

    int sounding = 0;
    for (auto* voice : engine.voices)
        sounding += voice->isPlaying() ? 1 : 0;
    EXPECT_EQ (sounding, c.chordSounds);
}

INSTANTIATE_TEST_SUITE_P (
    Stored, Polyphony,
    ::testing::Values (PolyphonyCase { "Three_hundred", 300, false, 300, 256 },
                       PolyphonyCase { "The_limit_streamed", 1024, true, 1024, 256 },
                       PolyphonyCase { "Beyond_the_limit", 5000, false, 1024, 256 },
                       PolyphonyCase { "None", 0, false, 1, 1 },
                       PolyphonyCase { "Fewer_than_the_chord", 200, false, 200, 200 }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace orvello::test

namespace orvello::test
{
namespace
{
/** Eight layers over every key: a chord of all 128 notes sounds 1024 voices. */
std::string writeEightLayers (TemporaryFolder& folder, const std::string& name, bool streamed)
{
    const auto wave = folder.file ("layer.wav");
    if (! std::filesystem::exists (wave))
        writeWaveFile (wave, 1, 44100, noiseSamples (40000, 5));

    QdxWriter writer;
    writer.settings = memorySettings();
    writer.settings.storedPolyphony = MInstrument::maxPolyphony;
    writer.settings.storedStreaming = streamed ? 1 : 0;
    writer.settings.storedStreamBufferFrames = 512;
    writer.settings.volumeDb = -50.0f;   // 1024 voices of noise stay below the clip level
    for (int layer = 0; layer < 8; ++layer)
    {
        auto group = defaultGroupRecord();
        group.active = 1;
        group.tune = 0.1f * (float) layer;
        // Every note plays at or below the sample's pitch: none reaches the end. (A loop
        // would not do: the rings hold the loop applied, memory voices interpolate across it.)
        auto zone = zoneRecordFor (40000, 0, 127);
        zone.rootKey = 127;
        writer.groups.push_back ({ "layer", group, { { "layer.wav", zone, nullptr } } });
    }
    const auto path = folder.file (name);
    return writer.write (path) ? path : std::string();
}

std::vector<float> renderChord (const std::string& path, int frames)
{
    MInstrument engine;
    engine.renderingOffline = true;
    if (! engine.readInstrumentFile (path))
        return {};
    for (int note = 0; note < 128; ++note)
        engine.postEvent (0x90, 0, note, 30 + note % 90, 0);
    std::vector<float> left (256), right (256), all;
    float* channels[] = { left.data(), right.data() };
    for (int done = 0; done < frames; done += 256)
    {
        engine.render (channels, 2, 256);
        all.insert (all.end(), left.begin(), left.end());
        all.insert (all.end(), right.begin(), right.end());
    }
    int sounding = 0;
    for (auto* voice : engine.voices)
        sounding += voice->isPlaying() ? 1 : 0;
    EXPECT_EQ (sounding, 1024);
    return all;
}

// 1024 voices stream through rings of 512 frames (dozens of refills each) offline: not one
// half plays stale or silent, so the render is the in-memory one bit for bit.
TEST (Polyphony, AThousandStreamedVoicesRenderOfflineAsFromMemory)
{
    TemporaryFolder folder;
    const auto memory = writeEightLayers (folder, "memory.qdx", false);
    const auto streamed = writeEightLayers (folder, "streamed.qdx", true);
    ASSERT_FALSE (memory.empty());
    ASSERT_FALSE (streamed.empty());

    const auto expected = renderChord (memory, 16384);
    ASSERT_FALSE (expected.empty());
    EXPECT_TRUE (std::any_of (expected.begin(), expected.end(), [] (float s) { return s != 0.0f; }));
    EXPECT_EQ (renderChord (streamed, 16384), expected);
}
} // namespace
} // namespace orvello::test
