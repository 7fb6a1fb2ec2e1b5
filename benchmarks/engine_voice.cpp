// One voice's render cost per interpolation mode: a looping 16-bit stereo 44.1 kHz zone
// played at its root key by voices of a 48 kHz engine, summed sample by sample as the
// render loop does. Reported as nanoseconds per voice-frame. "reads" 0 is the frame read
// resolved at the start, 1 the overridable operations that ring voices go through.
#include "engine/MInstrument.h"
#include "sources/MSoundFile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Stands in for an open file: it reports a 16-bit stereo format at 44.1 kHz and delivers no
// frames. addLoopingZone puts the samples into the zone itself, so no disk access enters the
// measurement.
class FormatOnlySound final : public MSoundFile
{
public:
    bool open (const std::string&, std::FILE*, std::int64_t) override { return true; }
    void reopen() override {}
    void close() override {}
    std::uint64_t readInt16 (std::int16_t*, std::uint64_t) override { return 0; }
    std::uint64_t readFloat (float*, std::uint64_t) override { return 0; }
    void seek (std::uint64_t) override {}
    bool isOpen() const override { return false; }
    std::int32_t sampleRate() const override { return 44100; }
    std::int32_t channelCount() const override { return 2; }
    std::uint64_t frameCount() const override { return frames; }
    std::uint64_t storedSize() const override { return 0; }
    std::int32_t bytesPerSample() const override { return 2; }
    std::string path() const override { return {}; }
    bool hasSamplerInfo() const override { return false; }
    bool hasLoop() const override { return true; }
    std::uint64_t loopStart() const override { return 0; }
    std::uint64_t loopEnd() const override { return frames - 1; }
    std::uint8_t rootKey() const override { return 60; }

    static constexpr std::uint64_t frames = 88200;
};

// Overrides nothing itself; the true handed to MVoice selects the reads through the overridable
// operations, so both kinds of voice play the same samples in memory.
class OverridesPathVoice final : public MVoice
{
public:
    explicit OverridesPathVoice (MInstrument& owner) : MVoice (owner, true) {}
};

// Makes a playable zone without loading anything: the format flags, sample data, frame count and
// loaded mark are all set by hand and must agree with each other and with FormatOnlySound.
MZone* addLoopingZone (MInstrument& engine, int seed)
{
    auto* zone = new MZone (engine);
    zone->sound = std::make_unique<FormatOnlySound>();
    zone->sample16Bit = true;
    zone->mono = false;
    const auto frames = FormatOnlySound::frames;
    // Two interleaved values per frame, left at 2k and right at 2k + 1.
    zone->ownSamples().int16Data.resize (frames * 2);
    for (std::uint64_t k = 0; k < frames; ++k)
    {
        // The seed shifts the phase, so zones hold different data; the peak of 12,000 stays within
        // 16 bits.
        zone->ownSamples().int16Data[2 * k] = (std::int16_t) (12000.0 * std::sin (0.013 * (double) (k + (std::uint64_t) seed)));
        zone->ownSamples().int16Data[2 * k + 1] = (std::int16_t) (12000.0 * std::sin (0.017 * (double) (k + (std::uint64_t) seed)));
    }
    zone->ownSamples().frames = frames;
    zone->loaded = true;
    zone->rootKey = 60;
    zone->keyHigh = 127;
    zone->velocityHigh = 127;
    zone->playMode = 2;
    // Frame positions are indexes, so the last one is 88,199.
    zone->endFrame = frames - 1;
    zone->loopStart = 1000;
    zone->loopEnd = frames - 1;
    zone->release = 100.0f;
    engine.addZone (engine.groups.front(), zone);
    return zone;
}

void voiceRender (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const int voiceCount = (int) state.range (1);
    const bool throughOverrides = state.range (2) != 0;

    MInstrument engine;
    engine.sampleRate = 48000.0f;
    engine.settings.streaming = 0;
    engine.settings.interpolation = mode;

    // Declared after the engine, so the voices are destroyed before the engine they refer to.
    std::vector<std::unique_ptr<MVoice>> voices;
    for (int v = 0; v < voiceCount; ++v)
    {
        // Each voice on its own zone, as a full instrument would spread them over memory.
        auto* zone = addLoopingZone (engine, v * 977);
        if (throughOverrides)
            voices.push_back (std::make_unique<OverridesPathVoice> (engine));
        else
            voices.push_back (std::make_unique<MVoice> (engine));
        // Key 60 is the zone's root, so only the sample rates set the pitch step: 44,100 / 48,000
        // = 0.91875 source frames per output frame. Positions fall between frames and the
        // interpolation has work to do.
        voices.back()->start (zone, 60, 100, 0);
    }

    constexpr int blockSize = 512;
    std::vector<float> left (blockSize), right (blockSize);
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            float sumLeft = 0.0f, sumRight = 0.0f;
            for (auto& voice : voices)
            {
                float l, r;
                // l and r start out unset, so they count only when the voice reports that it
                // delivered a sample.
                if (voice->renderSample (l, r))
                {
                    sumLeft += l;
                    sumRight += r;
                }
            }
            left[(size_t) i] = sumLeft;
            right[(size_t) i] = sumRight;
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    // 1000 iterations with 128 voices make 65,536,000 voice-frames. The inverted rate is in
    // seconds per voice-frame, so the nanoseconds appear through the unit prefix of the output.
    const double voiceFrames = (double) state.iterations() * blockSize * voiceCount;
    state.counters["ns_per_voice_frame"] = benchmark::Counter (voiceFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (mode == 0 ? "Low" : mode == 1 ? "Mid" : "High");
}
} // namespace

// Twelve cases: three modes, by one or 128 voices, by two ways of reading.
BENCHMARK (voiceRender)->ArgNames ({ "interpolation", "voices", "reads" })->ArgsProduct ({ { 0, 1, 2 }, { 1, 128 }, { 0, 1 } });
