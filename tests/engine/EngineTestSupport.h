#pragma once

// Engines with tiny zones built from generated WAVE files.

#include "engine/MInstrument.h"
#include "tests/sources/WavBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvello::test
{

/** A 16-bit WAVE file: interleaved samples, optional root key and first loop. */
inline Bytes waveFile (const std::vector<int>& samples, int channels = 1, int rate = 44100,
                       int rootKey = -1, std::int32_t loopStart = -1, std::int32_t loopEnd = -1)
{
    WavBuilder builder;
    builder.format (WavBuilder::pcm, channels, rate, 16);
    if (rootKey >= 0 || loopStart >= 0)
    {
        std::vector<std::pair<std::int32_t, std::int32_t>> loops;
        if (loopStart >= 0)
            loops.emplace_back (loopStart, loopEnd);
        builder.sampler (rootKey >= 0 ? rootKey : 60, loops);
    }
    return builder.data (pcm16 (samples)).build();
}

/** frames samples of one constant 16-bit value (mono). */
inline std::vector<int> constantSamples (int frames, int value)
{
    return std::vector<int> ((size_t) frames, value);
}

// An engine whose instrument is rebuilt from zones made on the fly.
class EngineTest : public ::testing::Test
{
protected:
    /** Empties the engine and gives it one active "Always" group; samples are
        then held in memory. */
    MGroup* freshInstrument()
    {
        engine.clearInstrument();
        engine.settings.streaming = 0;
        engine.rebuildVoices();
        auto* group = engine.addGroup ("Test");
        engine.activateGroup (group);
        return group;
    }

    /** A zone over a WAVE file with the given range; setup may change its record
        before the points are checked and the zone is added. */
    MZone* addZone (MGroup* group, const Bytes& wave, int keyLow = 0, int keyHigh = 127,
                    int velocityLow = 0, int velocityHigh = 127,
                    const std::function<void (MZone&)>& setup = {})
    {
        auto* zone = new MZone (engine);
        const auto path = folder.write ("zone" + std::to_string (fileCounter++) + ".wav", wave);
        EXPECT_TRUE (zone->openSound (path, nullptr, 0));
        zone->keyLow = keyLow;
        zone->keyHigh = keyHigh;
        zone->velocityLow = velocityLow;
        zone->velocityHigh = velocityHigh;
        if (setup)
            setup (*zone);
        zone->validatePoints();
        EXPECT_TRUE (engine.addZone (group, zone));
        return zone;
    }

    /** A mono zone with root key 60 holding frames of one constant value (16-bit units). */
    MZone* addConstantZone (MGroup* group, int value, int frames = 44100, int keyLow = 0, int keyHigh = 127,
                            const std::function<void (MZone&)>& setup = {})
    {
        return addZone (group, waveFile (constantSamples (frames, value), 1, 44100, 60), keyLow, keyHigh, 0, 127, setup);
    }

    void send (int status, int data1, int data2, int position = 0)
    {
        EngineEvent event;
        event.status = (std::uint8_t) status;
        event.data1 = (std::uint8_t) data1;
        event.data2 = (std::uint8_t) data2;
        event.position = position;
        ASSERT_TRUE (engine.queueEvent (event));
    }

    void noteOn (int note, int velocity = 127, int position = 0) { send (0x90, note, velocity, position); }
    void noteOff (int note, int position = 0) { send (0x80, note, 0, position); }
    void controller (int number, int value, int position = 0) { send (0xB0, number, value, position); }

    /** Renders frames into channelCount channels; returns them. */
    std::vector<std::vector<float>> renderChannels (int frames, int channelCount = 2)
    {
        std::vector<std::vector<float>> channels ((size_t) channelCount, std::vector<float> ((size_t) frames, 99.0f));
        std::vector<float*> pointers;
        for (auto& c : channels)
            pointers.push_back (c.data());
        engine.render (pointers.data(), channelCount, frames);
        return channels;
    }

    /** The main left channel of frames rendered samples. */
    std::vector<float> render (int frames) { return renderChannels (frames)[0]; }

    /** Voices playing, in slot order. */
    std::vector<MVoice*> playingVoices() const
    {
        std::vector<MVoice*> found;
        for (auto* voice : engine.voices)
            if (voice->isPlaying())
                found.push_back (voice);
        return found;
    }

    MInstrument engine;
    TempFolder folder;
    int fileCounter = 0;
};

} // namespace orvello::test
