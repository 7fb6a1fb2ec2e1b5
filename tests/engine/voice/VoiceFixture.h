/*
 * Gives voice tests an engine with streaming and interpolation set to 0 and zones whose samples
 * are made in memory. A test describes a SynthSample, addZone turns it into a loaded zone of the
 * engine, and the render helpers draw output from a voice started on that zone, one sample per
 * call. The sound source attached to a zone only answers questions about format, because the
 * frames are put straight into the zone's own samples.
 */
#pragma once

#include "engine/MInstrument.h"
#include "sources/MSoundFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

// A source that only reports its format: the zones of these tests hold synthetic
// frames in memory.
class FormatOnlySound final : public MSoundFile
{
public:
    FormatOnlySound (int rateToUse, int channelsToUse, std::uint64_t framesToUse)
        : rate (rateToUse), channels (channelsToUse), frames (framesToUse) {}

    bool open (const std::string&, std::FILE*, std::int64_t) override { return true; }
    void reopen() override {}
    void close() override {}
    std::uint64_t readInt16 (std::int16_t*, std::uint64_t) override { return 0; }
    std::uint64_t readFloat (float*, std::uint64_t) override { return 0; }
    void seek (std::uint64_t) override {}
    bool isOpen() const override { return false; }
    std::int32_t sampleRate() const override { return rate; }
    std::int32_t channelCount() const override { return channels; }
    std::uint64_t frameCount() const override { return frames; }
    std::uint64_t storedSize() const override { return 0; }
    std::int32_t bytesPerSample() const override { return 2; }
    std::string path() const override { return {}; }
    bool hasSamplerInfo() const override { return false; }
    bool hasLoop() const override { return false; }
    std::uint64_t loopStart() const override { return 0; }
    std::uint64_t loopEnd() const override { return 0; }
    std::uint8_t rootKey() const override { return 60; }

private:
    int rate, channels;
    std::uint64_t frames;
};

struct SynthSample
{
    std::vector<float> samples;   // interleaved when stereo
    int channels = 1;
    int sampleRate = 44100;
    bool int16 = false;           // held as 16-bit (samples are then quantised to 1/32768)

    // Counts frames, not values: 2000 interleaved stereo values are 1000 frames.
    std::uint64_t frameCount() const { return samples.size() / (std::size_t) channels; }
};

struct RenderedSample
{
    // What renderSample returned for this sample; false means the voice reported that it has
    // stopped.
    bool playing;
    float left, right;
};

class VoiceTest : public ::testing::Test
{
protected:
    VoiceTest()
    {
        engine.settings.streaming = 0;
        engine.settings.interpolation = 0;
        group = engine.groups.front();
    }

    // A zone of the default group playing the whole sample at root key 60, no envelope
    // times but a 100 ms release, full level, centre.
    MZone* addZone (const SynthSample& sample, MGroup* owner = nullptr)
    {
        auto* zone = new MZone (engine);
        const auto frames = sample.frameCount();
        zone->sound = std::make_unique<FormatOnlySound> (sample.sampleRate, sample.channels, frames);
        zone->mono = sample.channels == 1;
        zone->sample16Bit = sample.int16;
        auto& data = zone->ownSamples();
        // The cast drops the fraction, so 0.5 is held as 16384. Values must stay below 1.0, since
        // 32768 does not fit in 16 bits.
        if (sample.int16)
            for (float v : sample.samples)
                data.int16Data.push_back ((std::int16_t) (v * 32768.0f));
        else
            data.floatData.assign (sample.samples.begin(), sample.samples.end());
        data.frames = frames;
        zone->loaded = true;
        zone->rootKey = 60;
        zone->keyHigh = 127;
        zone->velocityHigh = 127;
        // The end points are indices of the last frame, 999 for 1000 frames. The sample needs at
        // least one frame, as 0 - 1 would wrap to a huge unsigned number.
        zone->endFrame = frames - 1;
        zone->loopEnd = frames - 1;
        zone->release = 100.0f;
        engine.addZone (owner != nullptr ? owner : group, zone);
        return zone;
    }

    // Goes on after the voice has stopped, so the result has count entries in every case. The
    // outputs are zeroed first and read as silence if a call leaves them untouched.
    static std::vector<RenderedSample> render (MVoice& voice, int count)
    {
        std::vector<RenderedSample> out;
        for (int i = 0; i < count; ++i)
        {
            RenderedSample s { false, 0.0f, 0.0f };
            s.playing = voice.renderSample (s.left, s.right);
            out.push_back (s);
        }
        return out;
    }

    // Samples rendered until the voice reports it stopped (the stopping one included).
    static int samplesUntilStop (MVoice& voice, int limit = 1000000)
    {
        // Counts from 1: a voice that stops on its first call gives 1. The limit keeps a voice
        // that never stops, such as a looping one, from hanging the test; -1 reports that case.
        for (int i = 1; i <= limit; ++i)
        {
            float l, r;
            if (! voice.renderSample (l, r))
                return i;
        }
        return -1;
    }

    static SynthSample constant (float value, int frames, int channels = 2)
    {
        // frames is per channel, so 1000 stereo frames need 2000 values.
        return { std::vector<float> ((std::size_t) (frames * channels), value), channels, 44100, false };
    }

    // A mono sample whose value tells its position: with a slope of 0.001, frame 250 holds 0.25.
    static SynthSample ramp (int frames, float slope)
    {
        SynthSample s;
        for (int k = 0; k < frames; ++k)
            s.samples.push_back ((float) k * slope);
        return s;
    }

    MInstrument engine;
    MGroup* group = nullptr;
};
