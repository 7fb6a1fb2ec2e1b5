// Instrument load time against a raw sequential read of the same bytes.
//
// BM_LoadWaveInstrument/<mode>: 10,000 zones over 500 16-bit stereo WAVE files
// (mode 0 holds samples in memory, 1 streams); the raw read opens and reads
// every zone's file once in zone order.
// BM_LoadLongWaveInstrument/<mode>: the same bytes as 1,000 zones over 100 files
// of 2 s each, long enough for their data to be read on worker threads.
// BM_LoadEmbeddedInstrument/<MB>: one instrument file of that many megabytes of
// embedded 16-bit samples; the raw read reads the file once. The size is 64 MB
// unless ORVELLO_EMBEDDED_MB names another (1024 for the 1 GB case).
//
// Files are generated once in the temporary folder and read once before timing,
// so both sides read from the page cache.
//
// A load puts the samples into new memory, which the kernel supplies page by page
// and zeroes on first touch; the raw read reuses one buffer and pays nothing of
// that. So the first load of the run (a heap that has not held samples before) is
// also set against the same raw read into one fresh anonymous mapping of the total
// size: fresh_ratio = 1 means the load is as fast as the machine can put those
// bytes into new memory. Later loads may reuse the pages the previous one freed.

#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"
#include "tests/engine/files/FilesTestSupport.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <chrono>
#include <map>
#include <memory>

namespace
{

using orvello::test::TemporaryFolder;

constexpr int zonesPerGroup = 100;

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** Best of a few sequential reads of the files into one reused buffer, in
    seconds; bytes = what was read. */
double rawReadSeconds (const std::vector<std::string>& paths, std::uint64_t& bytes)
{
    std::vector<char> buffer (1 << 20);
    double best = 1e30;
    for (int pass = 0; pass < 3; ++pass)
    {
        bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& path : paths)
        {
            std::FILE* file = std::fopen (path.c_str(), "rb");
            if (file == nullptr)
                continue;
            for (std::size_t n; (n = std::fread (buffer.data(), 1, buffer.size(), file)) > 0;)
                bytes += n;
            std::fclose (file);
        }
        best = std::min (best, secondsSince (start));
    }
    return best;
}

/** Best of a few reads of the files one after another into one new anonymous
    mapping of bytes in total, each pass on a mapping of its own; 0 when the
    mapping fails. */
double freshMemoryReadSeconds (const std::vector<std::string>& paths, std::uint64_t bytes)
{
    double best = 1e30;
    for (int pass = 0; pass < 3; ++pass)
    {
        void* mapping = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return 0.0;
        auto* destination = static_cast<char*> (mapping);
        std::uint64_t used = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& path : paths)
        {
            std::FILE* file = std::fopen (path.c_str(), "rb");
            if (file == nullptr)
                continue;
            for (std::size_t n; used < bytes && (n = std::fread (destination + used, 1, bytes - used, file)) > 0;)
                used += n;
            std::fclose (file);
        }
        best = std::min (best, secondsSince (start));
        munmap (mapping, bytes);
    }
    return best;
}

struct LoadTimes
{
    double mean = 0.0;
    double first = 0.0;
};

/** Counters: MB read, load seconds and MB/s, raw read MB/s, ratio = raw read
    time / load time (1 = the load is as fast as reading its bytes), and the first
    load against a raw read into fresh memory (see the top of the file). */
void reportAgainstRawRead (benchmark::State& state, LoadTimes load, const std::vector<std::string>& paths)
{
    std::uint64_t bytes = 0;
    const double rawSeconds = rawReadSeconds (paths, bytes);
    const double freshSeconds = freshMemoryReadSeconds (paths, bytes);
    const double megabytes = static_cast<double> (bytes) / 1e6;
    state.counters["MB"] = megabytes;
    state.counters["load_s"] = load.mean;
    state.counters["load_MB/s"] = megabytes / load.mean;
    state.counters["raw_MB/s"] = megabytes / rawSeconds;
    state.counters["ratio"] = rawSeconds / load.mean;
    state.counters["first_load_s"] = load.first;
    state.counters["fresh_raw_MB/s"] = megabytes / freshSeconds;
    state.counters["fresh_ratio"] = freshSeconds / load.first;
}

/** Loads the instrument once per iteration; the mean seconds per load and those
    of the first. */
LoadTimes timeLoads (benchmark::State& state, const std::string& path)
{
    LoadTimes times;
    double total = 0.0;
    int loads = 0;
    for (auto _ : state)
    {
        auto engine = std::make_unique<MInstrument>();
        const auto start = std::chrono::steady_clock::now();
        const bool loaded = engine->readInstrumentFile (path);
        const double seconds = secondsSince (start);
        state.PauseTiming();
        if (! loaded)
            state.SkipWithError ("the instrument did not load");
        if (loads == 0)
            times.first = seconds;
        total += seconds;
        ++loads;
        engine.reset();
        state.ResumeTiming();
    }
    times.mean = total / std::max (1, loads);
    return times;
}

//==============================================================================
struct WaveInstrument
{
    WaveInstrument (bool streaming, int waveFileCount, int zoneCount, std::uint64_t waveFrames)
    {
        for (int f = 0; f < waveFileCount; ++f)
            orvello::test::writeWaveFile (folder.file ("samples/s" + std::to_string (f) + ".wav"), 2, 44100,
                                          orvello::test::noiseSamples (waveFrames * 2, static_cast<std::uint32_t> (f)));

        QdxWriter writer;
        writer.name = "Benchmark";
        writer.settings = orvello::test::memorySettings();
        writer.settings.storedStreaming = streaming ? 1 : 0;
        writer.settings.storedStreamBufferFrames = static_cast<std::int32_t> (waveFrames);
        for (int z = 0; z < zoneCount; ++z)
        {
            if (z % zonesPerGroup == 0)
                writer.groups.push_back ({ "G" + std::to_string (z / zonesPerGroup), orvello::test::defaultGroupRecord(), {} });
            const int note = z % 128;
            const int layer = (z / 128) % 16;
            auto record = orvello::test::zoneRecordFor (waveFrames, note, note);
            record.velocityLow = layer * 8;
            record.velocityHigh = layer * 8 + 7;
            const auto sample = "samples/s" + std::to_string (z % waveFileCount) + ".wav";
            writer.groups.back().zones.push_back ({ sample, record, nullptr });
            zonePaths.push_back (folder.root.string() + "/" + sample);
        }
        valid = writer.write (path);
    }

    TemporaryFolder folder;
    const std::string path = folder.file ("wave.qdx");
    std::vector<std::string> zonePaths;
    bool valid = false;
};

void loadWaveInstrument (benchmark::State& state, int waveFileCount, int zoneCount, std::uint64_t waveFrames)
{
    const bool streaming = state.range (0) != 0;
    if (streaming && ! MInstrument().usesDiskStreaming())
    {
        state.SkipWithError ("disk streaming is not built yet");
        return;
    }

    static std::map<std::pair<bool, int>, std::unique_ptr<WaveInstrument>> instruments;
    auto& instrument = instruments[{ streaming, zoneCount }];
    if (instrument == nullptr)
        instrument = std::make_unique<WaveInstrument> (streaming, waveFileCount, zoneCount, waveFrames);
    if (! instrument->valid)
    {
        state.SkipWithError ("the instrument could not be written");
        return;
    }

    reportAgainstRawRead (state, timeLoads (state, instrument->path), instrument->zonePaths);
}

void BM_LoadWaveInstrument (benchmark::State& state) { loadWaveInstrument (state, 500, 10000, 8820); }
void BM_LoadLongWaveInstrument (benchmark::State& state) { loadWaveInstrument (state, 100, 1000, 88200); }

BENCHMARK (BM_LoadWaveInstrument)->Arg (0)->Arg (1)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_LoadLongWaveInstrument)->Arg (0)->Arg (1)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();

//==============================================================================
/** Noise generated on the fly, so a huge block needs no memory to write. */
class NoiseSound final : public MSoundFile
{
public:
    NoiseSound (std::uint64_t frameCountToUse, std::uint32_t seedToUse) : frames (frameCountToUse), seed (seedToUse) {}

    bool open (const std::string&, std::FILE*, std::int64_t) override { return true; }
    void reopen() override {}
    void close() override {}

    std::uint64_t readInt16 (std::int16_t* buffer, std::uint64_t wanted) override
    {
        const auto n = std::min (wanted, frames - std::min (position, frames));
        for (std::uint64_t i = 0; i < 2 * n; ++i)
            buffer[i] = static_cast<std::int16_t> ((seed = seed * 1664525u + 1013904223u) >> 16);
        position += n;
        return n;
    }

    std::uint64_t readFloat (float*, std::uint64_t) override { return 0; }
    void seek (std::uint64_t frame) override { position = frame; }
    bool isOpen() const override { return true; }
    std::int32_t sampleRate() const override { return 44100; }
    std::int32_t channelCount() const override { return 2; }
    std::uint64_t frameCount() const override { return frames; }
    std::uint64_t storedSize() const override { return frames * 4; }
    std::int32_t bytesPerSample() const override { return 2; }
    std::string path() const override { return {}; }
    bool hasSamplerInfo() const override { return false; }
    bool hasLoop() const override { return false; }
    std::uint64_t loopStart() const override { return 0; }
    std::uint64_t loopEnd() const override { return 0; }
    std::uint8_t rootKey() const override { return 0; }

private:
    std::uint64_t frames;
    std::uint32_t seed;
    std::uint64_t position = 0;
};

struct EmbeddedInstrument
{
    explicit EmbeddedInstrument (std::int64_t megabytes)
    {
        // One zone per 4 MB block, one note each.
        constexpr std::uint64_t blockFrames = (4u << 20) / 4;
        const auto blocks = static_cast<std::uint64_t> (std::max<std::int64_t> (1, megabytes / 4));
        std::vector<std::unique_ptr<NoiseSound>> sounds;
        QdxWriter writer;
        writer.name = "Embedded benchmark";
        writer.settings = orvello::test::memorySettings();
        writer.embedSamples = true;
        writer.groups.push_back ({ "G", orvello::test::defaultGroupRecord(), {} });
        for (std::uint64_t b = 0; b < blocks; ++b)
        {
            sounds.push_back (std::make_unique<NoiseSound> (blockFrames, static_cast<std::uint32_t> (b)));
            const int note = static_cast<int> (b % 128);
            writer.groups.back().zones.push_back ({ "block" + std::to_string (b) + ".wav",
                                                    orvello::test::zoneRecordFor (blockFrames, note, note),
                                                    sounds.back().get() });
        }
        valid = writer.write (path);
    }

    TemporaryFolder folder;
    const std::string path = folder.file ("embedded.qdx");
    bool valid = false;
};

void BM_LoadEmbeddedInstrument (benchmark::State& state)
{
    static std::map<std::int64_t, std::unique_ptr<EmbeddedInstrument>> instruments;
    auto& instrument = instruments[state.range (0)];
    if (instrument == nullptr)
        instrument = std::make_unique<EmbeddedInstrument> (state.range (0));
    if (! instrument->valid)
    {
        state.SkipWithError ("the instrument could not be written");
        return;
    }

    reportAgainstRawRead (state, timeLoads (state, instrument->path), { instrument->path });
}

void embeddedSizes (benchmark::internal::Benchmark* benchmark)
{
    const char* megabytes = std::getenv ("ORVELLO_EMBEDDED_MB");
    benchmark->Arg (megabytes != nullptr ? std::max (4, std::atoi (megabytes)) : 64);
}

BENCHMARK (BM_LoadEmbeddedInstrument)->Apply (embeddedSizes)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace
