// Peak memory of an instrument load against the bytes of its unique sample data.
//
// BM_LoadPeakMemory/<mode>: 40 16-bit stereo WAVE files of 2 s, each mapped by 12 zones
// (as SFZ exports of real banks map their files), held in memory (mode 0, unique bytes =
// the files' frames in 16 bits) or streamed (mode 1, unique bytes = one preload per file).
// The peak is the process's resident high-water mark during the load, reset just before
// it (/proc/self/clear_refs), less the resident size at that moment: the kernel's counters,
// which may lag by a few MB. "held_MB" is the resident growth once loaded, from the page
// tables; "buffers_MB" the sample data the zones hold. Blocks of 64 KB and more
// are mapped afresh and unmapped when freed (a fixed mmap threshold) and free heap pages are
// handed back first (malloc_trim), so memory freed by earlier loads is counted again.

#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"
#include "tests/engine/files/FilesTestSupport.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace
{
constexpr int fileCount = 40;
constexpr int zonesPerFile = 12;
constexpr std::uint64_t fileFrames = 88200;
constexpr std::int32_t preloadFrames = 44100;

/** A field of a /proc/self file in bytes ("VmRSS", "VmHWM" of status; "Rss" of smaps_rollup,
    counted from the page tables, where status sums counters that lag by a few MB); 0 when missing. */
double statusBytes (const std::string& field, const char* file = "/proc/self/status")
{
    std::ifstream status (file);
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::stod (line.substr (field.size() + 1)) * 1024.0;
    return 0.0;
}

bool resetPeak()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    return clear.good();
}

struct SharedSampleInstrument
{
    explicit SharedSampleInstrument (bool streaming)
    {
        for (int f = 0; f < fileCount; ++f)
            orvello::test::writeWaveFile (folder.file ("samples/s" + std::to_string (f) + ".wav"), 2, 44100,
                                          orvello::test::noiseSamples (fileFrames * 2, static_cast<std::uint32_t> (f)));

        QdxWriter writer;
        writer.name = "Shared samples";
        writer.settings = orvello::test::memorySettings();
        writer.settings.storedStreaming = streaming ? 1 : 0;
        writer.settings.storedStreamAs16Bit = 1;
        writer.settings.storedStreamBufferFrames = preloadFrames;
        writer.groups.push_back ({ "G", orvello::test::defaultGroupRecord(), {} });
        for (int z = 0; z < fileCount * zonesPerFile; ++z)
        {
            const int note = z % 128;
            auto record = orvello::test::zoneRecordFor (fileFrames, note, note);
            record.velocityLow = (z / 128) * 8;
            record.velocityHigh = (z / 128) * 8 + 7;
            writer.groups.back().zones.push_back ({ "samples/s" + std::to_string (z % fileCount) + ".wav", record, nullptr });
        }
        valid = writer.write (path);
    }

    orvello::test::TemporaryFolder folder;
    const std::string path = folder.file ("shared.qdx");
    bool valid = false;
};

void BM_LoadPeakMemory (benchmark::State& state)
{
    const bool streaming = state.range (0) != 0;
    SharedSampleInstrument instrument (streaming);
    if (! instrument.valid)
    {
        state.SkipWithError ("the instrument could not be written");
        return;
    }

    mallopt (M_MMAP_THRESHOLD, 64 * 1024);
    double peak = 0.0, held = 0.0, buffered = 0.0;
    for (auto _ : state)
    {
        auto engine = std::make_unique<MInstrument>();
        malloc_trim (0);
        if (! resetPeak())
        {
            state.SkipWithError ("the resident high-water mark cannot be reset here");
            return;
        }
        const double before = statusBytes ("VmRSS");
        const double residentBefore = statusBytes ("Rss", "/proc/self/smaps_rollup");
        const bool loaded = engine->readInstrumentFile (instrument.path);
        peak = std::max (peak, statusBytes ("VmHWM") - before);
        held = std::max (held, statusBytes ("Rss", "/proc/self/smaps_rollup") - residentBefore);

        if (! loaded)
            state.SkipWithError ("the instrument did not load");
        std::set<const SampleData*> buffers;
        buffered = 0.0;
        for (auto* group : engine->groups)
            for (auto* zone : group->zones)
                if (buffers.insert (zone->samples.get()).second)
                    buffered += (double) (zone->int16Data().size() * 2 + zone->floatData().size() * 4);
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }

    const double framesPerFile = streaming ? (double) preloadFrames : (double) fileFrames;
    const double unique = fileCount * framesPerFile * 2 * 2;
    state.counters["unique_MB"] = unique / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["held_MB"] = held / 1e6;
    state.counters["buffers_MB"] = buffered / 1e6;
    state.counters["peak_per_unique"] = peak / unique;
    state.counters["target_MB"] = (1.2 * unique + 16.0 * 1024 * 1024) / 1e6;
}

BENCHMARK (BM_LoadPeakMemory)->Arg (0)->Arg (1)->Iterations (2)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
