// The render loop with N voices of a looping 16-bit stereo 44.1 kHz zone in a
// 48 kHz engine, per interpolation mode; reported per voice and output frame.

#include "engine/MInstrument.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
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

// Two seconds of a stereo chord, 16-bit, 44.1 kHz, looping from 1000 to 80000.
std::string writeLoopingWave()
{
    const auto path = (std::filesystem::temp_directory_path()
                       / ("orvello-bench-" + std::to_string (getpid()) + ".wav")).string();
    const int frames = 88200;
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return {};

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
    return path;
}

void renderVoices (benchmark::State& state, int interpolation)
{
    const int voiceCount = (int) state.range (0);
    constexpr int blockSize = 512;

    MInstrument engine;
    engine.sampleRate = 48000.0f;
    engine.settings.polyphony = voiceCount;
    engine.settings.interpolation = interpolation;
    engine.settings.streaming = 0;
    engine.rebuildVoices();
    auto* group = engine.groups[0];
    group->updateZones();

    const auto path = writeLoopingWave();
    auto* zone = new MZone (engine);
    if (! zone->openSound (path, nullptr, 0))
    {
        state.SkipWithError ("no sample file");
        return;
    }
    std::filesystem::remove (path);
    zone->keyLow = 0;
    zone->keyHigh = 127;
    zone->velocityHigh = 127;
    zone->validatePoints();
    engine.addZone (group, zone);
    engine.applySettings();

    for (int i = 0; i < voiceCount; ++i)
        engine.postEvent (0x90, 0, 36 + (i % 48), 100, 0);

    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] = { left.data(), right.data() };
    engine.render (channels, 2, blockSize);

    int playing = 0;
    for (auto* voice : engine.voices)
        playing += voice->isPlaying() ? 1 : 0;
    if (playing != voiceCount)
    {
        state.SkipWithError ("not every voice plays");
        return;
    }

    for (auto _ : state)
    {
        engine.render (channels, 2, blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }

    state.counters["voice_frame"] = benchmark::Counter ((double) voiceCount * blockSize,
                                                        benchmark::Counter::kIsIterationInvariantRate
                                                            | benchmark::Counter::kInvert);
}
} // namespace

static void BM_Render_Low (benchmark::State& state) { renderVoices (state, 0); }
static void BM_Render_Mid (benchmark::State& state) { renderVoices (state, 1); }
static void BM_Render_High (benchmark::State& state) { renderVoices (state, 2); }

BENCHMARK (BM_Render_Low)->Arg (1)->Arg (32)->Arg (128)->Arg (256);
BENCHMARK (BM_Render_Mid)->Arg (1)->Arg (32)->Arg (128)->Arg (256);
BENCHMARK (BM_Render_High)->Arg (1)->Arg (32)->Arg (128)->Arg (256);
