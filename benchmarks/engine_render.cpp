// The render loop with N held voices of a looping 16-bit stereo 44.1 kHz zone in a
// 48 kHz engine (every voice resampling), per interpolation mode, with the samples in
// memory or streamed from disk through 16-bit rings; reported as ns per stereo
// voice-frame ("ns_per_voice_frame"). Arguments: interpolation (0 Low, 1 Mid, 2 High),
// streaming (0 memory, 1 disk), voices.
//
// BM_IdleSlots/N: an engine of N voice slots of which none plays, as ns per slot and
// output frame ("ns_per_slot_frame"); the engine's fixed per-frame work (LFO, effects
// switches) is counted against the slots as well, so the figure is an upper bound.
//
// Streamed voices render faster than real time here, so the streaming thread may fall
// behind and a half then plays its previous contents: the cost of reading a ring is the
// same either way.

#include "engine/MInstrument.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
void put (std::FILE* f, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc ((int) ((value >> (8 * i)) & 0xFF), f);
}

// Two seconds of a stereo chord, 16-bit, 44.1 kHz, looping from 1000 to 80000; removed
// at exit (streamed voices reopen it for every refill).
class LoopingWave
{
public:
    static const std::string& path()
    {
        static LoopingWave wave;
        return wave.file;
    }

    ~LoopingWave()
    {
        std::error_code ignored;
        std::filesystem::remove (file, ignored);
    }

private:
    LoopingWave()
    {
        const auto name = (std::filesystem::temp_directory_path()
                           / ("orvello-bench-" + std::to_string (getpid()) + ".wav")).string();
        const int frames = 88200;
        std::FILE* f = std::fopen (name.c_str(), "wb");
        if (f == nullptr)
            return;

        const std::uint32_t dataBytes = (std::uint32_t) frames * 4;
        std::fwrite ("RIFF", 1, 4, f);
        put (f, 4 + 24 + 68 + 8 + dataBytes, 4);
        std::fwrite ("WAVEfmt ", 1, 8, f);
        put (f, 16, 4); put (f, 1, 2); put (f, 2, 2); put (f, 44100, 4); put (f, 44100 * 4, 4); put (f, 4, 2); put (f, 16, 2);
        std::fwrite ("smpl", 1, 4, f);
        put (f, 60, 4);
        for (std::uint32_t v : { 0u, 0u, 22676u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 1000u, 80000u, 0u, 0u })
            put (f, v, 4);
        std::fwrite ("data", 1, 4, f);
        put (f, dataBytes, 4);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / 44100.0;
            put (f, (std::uint32_t) (std::int16_t) (9000.0 * std::sin (2 * M_PI * 220.0 * t)), 2);
            put (f, (std::uint32_t) (std::int16_t) (9000.0 * std::sin (2 * M_PI * 277.2 * t)), 2);
        }
        std::fclose (f);
        file = name;
    }

    std::string file;
};

constexpr int blockSize = 512;

/** An engine of `slots` voices with one looping zone over the whole keyboard. */
std::unique_ptr<MInstrument> makeEngine (int slots, int interpolation, bool streaming)
{
    auto engine = std::make_unique<MInstrument>();
    engine->sampleRate = 48000.0f;
    engine->settings.polyphony = slots;
    engine->settings.interpolation = interpolation;
    engine->settings.streaming = streaming ? 1 : 0;
    engine->settings.streamAs16Bit = 1;
    engine->settings.streamBufferFrames = 44100;
    engine->rebuildVoices();
    auto* group = engine->groups[0];
    group->updateZones();

    auto* zone = new MZone (*engine);
    if (LoopingWave::path().empty() || ! zone->openSound (LoopingWave::path(), nullptr, 0))
    {
        delete zone;
        return nullptr;
    }
    zone->keyLow = 0;
    zone->keyHigh = 127;
    zone->velocityHigh = 127;
    zone->validatePoints();
    engine->addZone (group, zone);
    engine->applySettings();
    return engine;
}

int playingVoices (const MInstrument& engine)
{
    int playing = 0;
    for (auto* voice : engine.voices)
        playing += voice->isPlaying() ? 1 : 0;
    return playing;
}

void BM_Render (benchmark::State& state)
{
    const int interpolation = (int) state.range (0);
    const bool streaming = state.range (1) != 0;
    const int voiceCount = (int) state.range (2);

    auto engine = makeEngine (voiceCount, interpolation, streaming);
    if (engine == nullptr)
    {
        state.SkipWithError ("no sample file");
        return;
    }

    for (int i = 0; i < voiceCount; ++i)
        engine->postEvent (0x90, 0, 36 + (i % 48), 100, 0);

    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] = { left.data(), right.data() };
    engine->render (channels, 2, blockSize);

    if (playingVoices (*engine) != voiceCount)
    {
        state.SkipWithError ("not every voice plays");
        return;
    }

    for (auto _ : state)
    {
        engine->render (channels, 2, blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }

    if (playingVoices (*engine) != voiceCount)
        state.SkipWithError ("a voice stopped during the run");

    state.counters["ns_per_voice_frame"] = benchmark::Counter ((double) voiceCount * blockSize * 1e-9,
                                                               benchmark::Counter::kIsIterationInvariantRate
                                                                   | benchmark::Counter::kInvert);
}

void renderArguments (benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames ({ "interpolation", "streaming", "voices" });
    for (int interpolation = 0; interpolation < 3; ++interpolation)
        for (int streaming = 0; streaming < 2; ++streaming)
            for (int voices : { 1, 32, 128, 256, 1024 })
                benchmark->Args ({ interpolation, streaming, voices });
}

BENCHMARK (BM_Render)->Apply (renderArguments);

void BM_IdleSlots (benchmark::State& state)
{
    const int slots = (int) state.range (0);
    auto engine = makeEngine (slots, 2, false);
    if (engine == nullptr)
    {
        state.SkipWithError ("no sample file");
        return;
    }

    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] = { left.data(), right.data() };
    for (auto _ : state)
    {
        engine->render (channels, 2, blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }

    state.counters["ns_per_slot_frame"] = benchmark::Counter ((double) slots * blockSize * 1e-9,
                                                              benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
}

BENCHMARK (BM_IdleSlots)->Arg (128)->Arg (1024);
} // namespace
