/*
 * Proves that an instrument sounds the same whether its samples lie in WAVE files beside it or
 * inside the instrument file. One QdxWriter writes both variants, two engines load them, and
 * renderChord drives each with the same events so that the outputs can be compared value by value.
 * The comparison runs once from memory and once with streaming.
 */
#include "tests/engine/files/FilesTestSupport.h"

#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"

#include <gtest/gtest.h>

using namespace orvello::test;

namespace
{

/** Renders a chord held for a while and released, main bus only. */
std::vector<float> renderChord (MInstrument& engine)
{
    constexpr int blockSize = 512;
    std::vector<float> output;
    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] = { left.data(), right.data() };
    for (int block = 0; block < 24; ++block)
    {
        if (block == 0)
            for (int note : { 48, 60, 67, 76 })
                engine.postEvent (0x90, 0, note, 100, note % 7);
        // Release comes halfway, after 12 * 512 = 6144 frames, so the output covers both the held
        // and the released part.
        if (block == 12)
            for (int note : { 48, 60, 67, 76 })
                engine.postEvent (0x80, 0, note, 0, 3);
        engine.render (channels, 2, blockSize);
        // Each block adds 512 left values and then 512 right ones, not interleaved pairs; both
        // renders use the same layout, so they compare directly.
        output.insert (output.end(), left.begin(), left.end());
        output.insert (output.end(), right.begin(), right.end());
    }
    return output;
}

TEST (EmbeddedRender, EmbeddedSixteenBitSamplesRenderLikeTheirWaveFiles)
{
    TemporaryFolder folder;
    constexpr std::uint64_t frames = 30000;
    ASSERT_TRUE (writeWaveFile (folder.file ("inst/low.wav"), 2, 44100, noiseSamples (frames * 2, 1)));
    ASSERT_TRUE (writeWaveFile (folder.file ("inst/high.wav"), 1, 44100, noiseSamples (frames, 2)));

    for (const bool streaming : { false, true })
    {
        SCOPED_TRACE (streaming ? "streaming" : "in memory");
        QdxWriter writer;
        writer.name = "Render";
        writer.settings = memorySettings();
        // Embedded blocks take the instrument's stored sample format. With float blocks the test
        // would no longer cover 16-bit embedding.
        ASSERT_EQ (writer.settings.storedStreamAs16Bit, 1);
        writer.settings.storedStreaming = streaming ? 1 : 0;
        writer.settings.storedStreamBufferFrames = 4096;   // several refills per note
        auto looped = zoneRecordFor (frames, 64, 127);
        looped.playMode = 2;
        looped.loopStart = 5000;
        looped.loopEnd = 9000;
        looped.loopCrossfade = 1;
        // Notes 48 and 60 fall on the stereo, unlooped low.wav, 67 and 76 on the mono, looped
        // high.wav, so the chord sounds both zones. The paths are relative to the instrument's
        // folder.
        writer.groups = { { "G", defaultGroupRecord(), { { "low.wav", zoneRecordFor (frames, 0, 63), nullptr },
                                                         { "high.wav", looped, nullptr } } } };
        const auto wavePath = folder.file ("inst/wave.qdx");
        const auto embeddedPath = folder.file ("inst/embedded.qdx");
        writer.embedSamples = false;
        ASSERT_TRUE (writer.write (wavePath));
        writer.embedSamples = true;
        ASSERT_TRUE (writer.write (embeddedPath));

        MInstrument fromWaves, fromEmbedded;
        // Streaming voices wait for their refills, so both renders see the same data.
        fromWaves.renderingOffline = fromEmbedded.renderingOffline = true;
        ASSERT_TRUE (fromWaves.readInstrumentFile (wavePath));
        ASSERT_TRUE (fromEmbedded.readInstrumentFile (embeddedPath));
        // A sample that cannot be opened is left out without failing the read, so success alone
        // does not show that both zones exist.
        ASSERT_EQ (fromEmbedded.groupAt (0)->zones.size(), 2u);

        const auto expected = renderChord (fromWaves);
        // Two silent renders would also be equal; this makes sure there is something to compare.
        EXPECT_GT (*std::max_element (expected.begin(), expected.end()), 0.01f);
        EXPECT_EQ (renderChord (fromEmbedded), expected);
    }
}

} // namespace
