// A 64-sample block carrying the four envelope-scale controllers (72, 73, 75, 76) on an
// instrument of 10,000 zones in ten groups, with new values every block. "of_block" is the
// time as a fraction of the block's own duration at 44.1 kHz (the aim: under 0.10). Zones
// either all differ in their stage times or share them per group; held notes keep up to
// all 32 voices playing looped zones.

#include "engine/MInstrument.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Writes the low byte first whatever the host's byte order, as WAVE files need: 44100 (0xAC44) in
// 4 bytes becomes 44 AC 00 00.
void put (std::FILE* f, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc ((int) ((value >> (8 * i)) & 0xFF), f);
}

// 64 frames of mono 16-bit silence.
std::string writeShortWave()
{
    // The process id keeps runs at the same time from sharing a file.
    const auto path = (std::filesystem::temp_directory_path()
                       / ("orvello-bench-cc-" + std::to_string (getpid()) + ".wav")).string();
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return {};
    constexpr std::uint32_t frames = 64;
    std::fwrite ("RIFF", 1, 4, f);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk, 8 for
    // the data header and 128 of samples give 164 in a file of 172 bytes.
    put (f, 36 + 2 * frames, 4);
    std::fwrite ("WAVEfmt ", 1, 8, f);
    put (f, 16, 4); put (f, 1, 2); put (f, 1, 2); put (f, 44100, 4); put (f, 44100 * 2, 4); put (f, 2, 2); put (f, 16, 2);
    std::fwrite ("data", 1, 4, f);
    put (f, 2 * frames, 4);
    for (std::uint32_t i = 0; i < frames; ++i)
        put (f, 0, 2);
    std::fclose (f);
    return path;
}

// Builds the zones, starts the held notes in one untimed block, then times further blocks. The run
// without controllers differs only in passing no events, so the gap between the two is the cost of
// the controllers.
void scaleControllers (benchmark::State& state, bool withControllers)
{
    constexpr int blockSize = 64, groupCount = 10, zonesPerGroup = 1000;
    const bool sharedTimes = state.range (0) != 0;
    const int heldNotes = (int) state.range (1);

    MInstrument engine;
    engine.settings.streaming = 0;
    engine.clearInstrument();
    engine.rebuildVoices();

    const auto path = writeShortWave();
    for (int g = 0; g < groupCount; ++g)
    {
        auto* group = engine.addGroup (std::string ("G").append (std::to_string (g)));
        engine.activateGroup (group);
        for (int z = 0; z < zonesPerGroup; ++z)
        {
            auto* zone = new MZone (engine);
            if (! zone->openSound (path, nullptr, 0))
            {
                state.SkipWithError ("no sample file");
                return;
            }
            // The spread depends on z alone: zone 999 gets 9.99 on top, so an attack of 14.99, and
            // so does zone 999 of every other group. Times differ within a group and repeat across
            // groups.
            const float spread = sharedTimes ? 0.0f : (float) z * 0.01f;
            // 1000 zones over 128 keys put eight on keys 0 to 103 and seven on the rest. The held
            // notes, 40 to 71, thus match eight zones in each group.
            zone->keyLow = z % 128;
            zone->keyHigh = z % 128;
            zone->velocityHigh = 127;
            zone->attack = 5.0f + spread;
            zone->decay = 50.0f + spread;
            zone->sustainDb = -6.0f;
            zone->release = 200.0f + spread;
            zone->playMode = 2;
            zone->loopStart = 0;
            zone->loopEnd = 63;
            zone->validatePoints();
            engine.addZone (group, zone);
        }
        group->updateZones();
    }
    // The zones were opened with streaming off, so their samples are in memory and no refill needs
    // the file again.
    std::filesystem::remove (path);
    engine.applySettings();

    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] = { left.data(), right.data() };
    for (int n = 0; n < heldNotes; ++n)
        engine.postEvent (0x90, 0, 40 + n, 100, 0);
    // This block takes in the queued notes, so their start is not part of the timing and the
    // voices can be counted afterwards.
    engine.render (channels, 2, blockSize);
    int playing = 0;
    for (auto* voice : engine.voices)
        playing += voice->isPlaying() ? 1 : 0;
    // Without this check a case could report the cost of fewer voices than its name says. With no
    // held notes it passes at once.
    if (playing < heldNotes)
    {
        state.SkipWithError ("the held notes do not all play");
        return;
    }

    EngineEvent events[4];
    const int controllers[] = { 72, 73, 75, 76 };
    int round = 0;
    for (auto _ : state)
    {
        int count = 0;
        // The value runs from 20 to 99 and then starts again at 20, so two blocks in a row never
        // send the same one. The four events sit at frames 0, 16, 32 and 48, in ascending order
        // within the block.
        if (withControllers)
        {
            // Every block moves every scale, as a swept controller does.
            for (int c = 0; c < 4; ++c)
                events[count++] = { 0xB0, (std::uint8_t) controllers[c], (std::uint8_t) (20 + round % 80), 16 * c };
            ++round;
        }
        engine.render (channels, 2, blockSize, events, count);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }

    // Gives time per iteration divided by the block's duration. 64 frames at 44.1 kHz last about
    // 1451 µs, so 145 µs per block reads as 0.10.
    state.counters["of_block"] = benchmark::Counter (blockSize / 44100.0,
                                                     benchmark::Counter::kIsIterationInvariantRate
                                                         | benchmark::Counter::kInvert);
}
} // namespace

static void BM_ScaleControllers_10000Zones (benchmark::State& state) { scaleControllers (state, true); }
static void BM_NoControllers_10000Zones (benchmark::State& state) { scaleControllers (state, false); }

BENCHMARK (BM_ScaleControllers_10000Zones)->ArgNames ({ "sharedTimes", "heldNotes" })->ArgsProduct ({ { 0, 1 }, { 0, 32 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_NoControllers_10000Zones)->ArgNames ({ "sharedTimes", "heldNotes" })->Args ({ 0, 0 })->Args ({ 0, 32 })->Unit (benchmark::kMicrosecond);
