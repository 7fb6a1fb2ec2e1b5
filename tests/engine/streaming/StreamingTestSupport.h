#pragma once

// Streaming engines over generated WAVE files whose frames tell where they came
// from, and a model of what a streaming voice must play.

#include "engine/MDSVoice.h"
#include "engine/MInstrument.h"
#include "tests/engine/files/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace orvello::test
{

struct StereoFrame
{
    float left = 0.0f;
    float right = 0.0f;
};

/** The 16-bit value of each channel of sample frame f: left counts up, right
    counts the wraps of left, so every stereo frame is distinct. */
inline std::int16_t labelLeft (std::uint64_t f) { return (std::int16_t) (f & 0x7FFF); }
inline std::int16_t labelRight (std::uint64_t f) { return (std::int16_t) ((f >> 15) & 0x7FFF); }

inline StereoFrame labelFrame (std::uint64_t f, int channels)
{
    const float left = labelLeft (f) / 32768.0f;
    return { left, channels == 1 ? left : labelRight (f) / 32768.0f };
}

inline std::vector<std::int16_t> labelledSamples (std::uint64_t frames, int channels)
{
    std::vector<std::int16_t> samples;
    for (std::uint64_t f = 0; f < frames; ++f)
    {
        samples.push_back (labelLeft (f));
        if (channels == 2)
            samples.push_back (labelRight (f));
    }
    return samples;
}

struct ZonePoints
{
    std::uint64_t startFrame = 0;
    int playMode = 0;
    std::uint64_t loopStart = 0;
    std::uint64_t loopEnd = 0;
    int loopCrossfade = 0;
};

/** Every frame a pass plays among the loop's last m = min(loop length, length) frames
    fades, by its place among them, into the frames before the loop start. */
inline void fadeRunsIntoLoopStart (std::vector<StereoFrame>& out, const std::vector<std::uint64_t>& source,
                                   const ZonePoints& points, int channels, std::uint64_t length)
{
    const auto m = std::min (points.loopEnd - points.loopStart, length);
    const auto fadeStart = points.loopEnd - m;
    for (std::size_t k = 0; k < source.size(); ++k)
    {
        if (source[k] < fadeStart || source[k] >= points.loopEnd)
            continue;
        const auto i = source[k] - fadeStart;
        const float w = (float) i / (float) m;
        const StereoFrame x = points.loopStart >= length ? labelFrame (points.loopStart - m + i, channels) : StereoFrame {};
        auto& frame = out[k];
        frame.left = (1.0f - w) * frame.left + w * x.left;
        frame.right = (1.0f - w) * frame.right + w * x.right;
    }
}

/** What a streaming voice at root pitch plays over a labelled sample: the frames
    from the start, back to the loop start at the loop end; the loop's last min(loop
    length, L) frames fade into the L frames before the loop start (silence when the
    loop starts closer than L), wherever the ring's reads begin. */
inline std::vector<StereoFrame> expectedStream (const ZonePoints& points, int channels, int crossfadeFrames,
                                                std::uint64_t playedFrames)
{
    const auto frames = playedFrames;
    const bool looping = points.playMode >= 2;
    std::vector<std::uint64_t> source;
    std::uint64_t f = points.startFrame;
    for (std::uint64_t k = 0; k < frames; ++k)
    {
        source.push_back (f);
        ++f;
        if (looping && f == points.loopEnd)
            f = points.loopStart;
    }

    std::vector<StereoFrame> out;
    for (auto s : source)
        out.push_back (labelFrame (s, channels));

    if (looping && crossfadeFrames > 0)
        fadeRunsIntoLoopStart (out, source, points, channels, (std::uint64_t) crossfadeFrames);
    out.resize (playedFrames);
    return out;
}

// An engine set to stream with the given half size and storage, rendering
// offline so that every refill arrives before it is played.
class StreamingEngine
{
public:
    StreamingEngine (int halfFrames, bool sixteenBit, bool streaming = true)
    {
        engine.settings.streaming = engine.settings.storedStreaming = streaming ? 1 : 0;
        engine.settings.streamAs16Bit = engine.settings.storedStreamAs16Bit = sixteenBit ? 1 : 0;
        engine.settings.streamBufferFrames = engine.settings.storedStreamBufferFrames = halfFrames;
        engine.rebuildVoices();
        engine.clearInstrument();
        group = engine.addGroup ("Streamed");
        engine.activateGroup (group);
        engine.renderingOffline = true;
    }

    /** A zone over a labelled WAVE file with the given points (the zone's record
        is otherwise a 0 dB, immediate-attack zone at root key 60). */
    MZone* addZone (std::uint64_t frames, int channels, const ZonePoints& points, int rate = 44100)
    {
        const auto path = folder.file ("zone" + std::to_string (counter++) + ".wav");
        EXPECT_TRUE (writeWaveFile (path, channels, rate, labelledSamples (frames, channels)));
        auto* zone = new MZone (engine);
        EXPECT_TRUE (zone->openSound (path, nullptr, 0));
        zone->rootKey = 60;
        zone->keyLow = 0;
        zone->keyHigh = 127;
        zone->velocityLow = 0;
        zone->velocityHigh = 127;
        zone->startFrame = points.startFrame;
        zone->playMode = points.playMode;
        zone->loopStart = points.loopStart;
        zone->loopEnd = points.loopEnd;
        zone->loopCrossfade = points.loopCrossfade;
        zone->sustainDb = 0.0f;
        zone->validatePoints();
        EXPECT_TRUE (engine.addZone (group, zone));
        return zone;
    }

    MDSVoice& voice (int index = 0) { return *dynamic_cast<MDSVoice*> (engine.voices[(size_t) index]); }

    /** The ring frames a started voice plays next, one per output sample. */
    std::vector<StereoFrame> play (MDSVoice& streamingVoice, std::uint64_t frames)
    {
        std::vector<StereoFrame> out;
        out.reserve (frames);
        for (std::uint64_t k = 0; k < frames; ++k)
        {
            StereoFrame frame;
            streamingVoice.readInterpolated (0.0, frame.left, frame.right);
            out.push_back (frame);
        }
        return out;
    }

    MInstrument engine;
    MGroup* group = nullptr;
    TemporaryFolder folder;
    int counter = 0;
};

/** Index of the first frame that differs by more than tolerance, or -1. */
inline std::int64_t firstMismatch (const std::vector<StereoFrame>& actual, const std::vector<StereoFrame>& expected,
                                   float tolerance)
{
    if (actual.size() != expected.size())
        return 0;
    for (std::size_t k = 0; k < actual.size(); ++k)
        if (std::abs (actual[k].left - expected[k].left) > tolerance
            || std::abs (actual[k].right - expected[k].right) > tolerance)
            return (std::int64_t) k;
    return -1;
}

} // namespace orvello::test
