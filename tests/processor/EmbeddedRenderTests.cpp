/*
 * Renders one looped note from two instruments that differ only in where the samples are stored,
 * and compares the output float by float. The test writes a stereo tone and both instrument files,
 * then plays each through a processor of its own with the same MIDI at the same offsets. Exact
 * equality is meaningful because everything but the storage is kept the same. The parameter
 * chooses between streaming and memory.
 */
#include "tests/processor/ProcessorTestSupport.h"

#include <cmath>

namespace orvello::test
{
namespace
{
constexpr int sampleFrames = 120000; // longer than two streaming ring halves
constexpr int blockFrames = 512;

// A stereo 16-bit tone whose channels differ, so a swapped, shifted or rescaled frame shows.
Bytes stereoTone()
{
    std::vector<int> samples;
    samples.reserve (2 * sampleFrames);
    for (int i = 0; i < sampleFrames; ++i)
    {
        // Peaks of 12000 and 9000 stay well inside the 16-bit range, so nothing clips.
        samples.push_back ((int) std::lround (12000.0 * std::sin (i * 0.0113)));
        samples.push_back ((int) std::lround (9000.0 * std::sin (i * 0.0271 + 1.0)));
    }
    return WavBuilder().format (WavBuilder::pcm, 2, 44100, 16).data (pcm16 (samples)).build();
}

// One note long enough to stream through several ring halves and loop passes, then its release.
std::vector<float> renderSong (const juce::String& instrument, bool streaming)
{
    ScriptedInteraction interaction;
    CKLV processor (&interaction);
    // The loop below asks for blocks as fast as it can, not at playback speed, so the processor is
    // told that it renders offline.
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (44100.0, blockFrames);
    processor.prepareToPlay (44100.0, blockFrames);
    processor.loadInstrument (-1, instrument, {}, false);
    EXPECT_TRUE (pumpUntilIdle (processor));
    EXPECT_EQ (processor.getLoadedPath(), instrument);
    // Confirms that the flag stored in the file reached the engine; otherwise both variants could
    // run the same way unnoticed.
    EXPECT_EQ (processor.engine.settings.streaming != 0, streaming);

    std::vector<float> mainBus;
    // 600 blocks of 512 make 307200 frames, about 7 seconds. The release at block 500 leaves
    // almost 100 blocks for the fade, and the odd offsets 37 and 5 put both events inside a block.
    for (int block = 0; block < 600; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 37);
        if (block == 500)
            midi.addEvent (juce::MidiMessage::noteOff (1, 64), 5);
        juce::AudioBuffer<float> buffer (2, blockFrames);
        processor.processBlock (buffer, midi);
        for (int i = 0; i < blockFrames; ++i)
        {
            // Left and right alternate, so entry i belongs to frame i / 2 and an odd i is the
            // right channel, as the failure message below assumes.
            mainBus.push_back (buffer.getSample (0, i));
            mainBus.push_back (buffer.getSample (1, i));
        }
    }
    return mainBus;
}

class EmbeddedRenderTest : public ProcessorTest, public ::testing::WithParamInterface<bool>
{
};

// The same instrument with its samples embedded (16-bit) and as WAVE files beside it must sound
// the same to the sample, streamed from disk or held in memory.
TEST_P (EmbeddedRenderTest, EmbeddedSamplesSoundLikeTheWaveFiles)
{
    const bool streaming = GetParam();
    InstrumentFolder folder;
    folder.writeFile ("samples/tone.wav", stereoTone());

    const auto write = [&] (const char* name, bool embed) {
        return folder.writeInstrument (name, "Tone", { "Tone" }, false, [&] (QdxWriter& writer) {
            writer.embedSamples = embed;
            writer.settings.storedStreamAs16Bit = 1;
            writer.settings.storedStreaming = streaming ? 1 : 0;
            auto& zone = writer.groups.front().zones.front();
            zone.samplePath = "samples/tone.wav";
            zone.record = fullRangeZone (sampleFrames);
            zone.record.playMode = 2;
            // The loop covers 80000 frames and ends before the sample does, so the held note jumps
            // back from 110000 to 30000.
            zone.record.loopStart = 30000;
            zone.record.loopEnd = 110000;
            zone.record.release = 50.0f;
        });
    };
    const auto wave = write ("wave.qdx", false);
    const auto embedded = write ("embedded.qdx", true);
    // The tone takes 2 channels x 2 bytes x 120000 frames = 480000 bytes. A smaller difference
    // would mean that the samples were not embedded and both renders read the same WAVE file.
    ASSERT_GT (juce::File (embedded).getSize(), juce::File (wave).getSize() + 2 * 2 * sampleFrames);

    const auto fromWave = renderSong (wave, streaming);
    const auto fromEmbedded = renderSong (embedded, streaming);

    ASSERT_EQ (fromWave.size(), fromEmbedded.size());
    float loudest = 0.0f;
    for (float s : fromWave)
        loudest = std::max (loudest, std::abs (s));
    EXPECT_GT (loudest, 0.1f) << "the note must sound for the comparison to mean anything";
    for (std::size_t i = 0; i < fromWave.size(); ++i)
        ASSERT_EQ (fromWave[i], fromEmbedded[i]) << "sample " << i / 2 << (i % 2 == 0 ? " left" : " right");
}

INSTANTIATE_TEST_SUITE_P (StreamedAndInMemory, EmbeddedRenderTest, ::testing::Bool(),
                          [] (const auto& info) { return info.param ? "Streamed" : "InMemory"; });
} // namespace
} // namespace orvello::test
