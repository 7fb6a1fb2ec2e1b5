// Load time and CPU of instruments of referenced WAVE files from a cold and a warm page
// cache, against reading the same files once from the same cache state.
//
// BM_LoadFromCache/<MB>/<cold>: about MB megabytes of 16-bit stereo 44.1 kHz WAVE files of
// 2 s each, one zone per file, held in memory (62 is the render workload's size, 1024 a
// 1 GB instrument). cold = 1 drops the files from the page cache (posix_fadvise
// DONTNEED) before every load and every read, as after a reboot; cold = 0 reads them
// from the cache.
//
// Counters: load_s (wall clock) and load_cpu_s (CPU of the whole process, the load's
// worker threads included), read_s and read_cpu_s of reading every file once, in zone
// order, into one reused buffer, and ratio = load_s / read_s. Medians of the iterations.

#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"
#include "tests/engine/files/FilesTestSupport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace
{
constexpr std::uint64_t fileFrames = 88200;

double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** Writes back and drops the files' cached pages. */
void dropFromCache (const std::vector<std::string>& paths)
{
    for (const auto& path : paths)
    {
        const int descriptor = ::open (path.c_str(), O_RDONLY);
        if (descriptor < 0)
            continue;
        fdatasync (descriptor);
        posix_fadvise (descriptor, 0, 0, POSIX_FADV_DONTNEED);
        ::close (descriptor);
    }
}

void readOnce (const std::vector<std::string>& paths, std::vector<char>& buffer)
{
    for (const auto& path : paths)
    {
        std::FILE* file = std::fopen (path.c_str(), "rb");
        if (file == nullptr)
            continue;
        while (std::fread (buffer.data(), 1, buffer.size(), file) > 0)
        {
        }
        std::fclose (file);
    }
}

struct FileInstrument
{
    explicit FileInstrument (std::int64_t megabytes)
    {
        const auto files = std::max<std::int64_t> (1, megabytes * 1000000 / (std::int64_t) (fileFrames * 4));
        QdxWriter writer;
        writer.name = "Cache benchmark";
        writer.settings = orvello::test::memorySettings();
        writer.groups.push_back ({ "G", orvello::test::defaultGroupRecord(), {} });
        for (std::int64_t f = 0; f < files; ++f)
        {
            const auto sample = "samples/s" + std::to_string (f) + ".wav";
            const auto path = folder.file (sample);
            if (! orvello::test::writeWaveFile (path, 2, 44100, orvello::test::noiseSamples (fileFrames * 2, (std::uint32_t) f)))
                return;
            const int note = (int) (f % 128);
            auto record = orvello::test::zoneRecordFor (fileFrames, note, note);
            record.velocityLow = (int) ((f / 128) % 16) * 8;
            record.velocityHigh = record.velocityLow + 7;
            writer.groups.back().zones.push_back ({ sample, record, nullptr });
            paths.push_back (path);
        }
        valid = writer.write (path);
        paths.push_back (path);
    }

    orvello::test::TemporaryFolder folder;
    const std::string path = folder.file ("cache.qdx");
    std::vector<std::string> paths;   // the samples and the instrument file
    bool valid = false;
};

void BM_LoadFromCache (benchmark::State& state)
{
    static std::map<std::int64_t, std::unique_ptr<FileInstrument>> instruments;
    auto& instrument = instruments[state.range (0)];
    if (instrument == nullptr)
        instrument = std::make_unique<FileInstrument> (state.range (0));
    if (! instrument->valid)
    {
        state.SkipWithError ("the instrument could not be written");
        return;
    }
    const bool cold = state.range (1) != 0;

    std::vector<double> load, loadCpu, read, readCpu;
    std::vector<char> buffer (1 << 20);
    for (auto _ : state)
    {
        state.PauseTiming();
        if (cold)
            dropFromCache (instrument->paths);
        else
            readOnce (instrument->paths, buffer);
        state.ResumeTiming();

        auto engine = std::make_unique<MInstrument>();
        const double wall = wallSeconds(), cpu = cpuSeconds();
        const bool loaded = engine->readInstrumentFile (instrument->path);
        load.push_back (wallSeconds() - wall);
        loadCpu.push_back (cpuSeconds() - cpu);

        state.PauseTiming();
        if (! loaded)
            state.SkipWithError ("the instrument did not load");
        engine.reset();
        if (cold)
            dropFromCache (instrument->paths);
        const double readWall = wallSeconds(), readCpuStart = cpuSeconds();
        readOnce (instrument->paths, buffer);
        read.push_back (wallSeconds() - readWall);
        readCpu.push_back (cpuSeconds() - readCpuStart);
        state.ResumeTiming();
    }

    double bytes = 0.0;
    for (const auto& path : instrument->paths)
        bytes += (double) std::filesystem::file_size (path);
    state.counters["MB"] = bytes / 1e6;
    state.counters["load_s"] = median (load);
    state.counters["load_cpu_s"] = median (loadCpu);
    state.counters["read_s"] = median (read);
    state.counters["read_cpu_s"] = median (readCpu);
    state.counters["ratio"] = median (load) / median (read);
}

BENCHMARK (BM_LoadFromCache)->Args ({ 62, 0 })->Args ({ 62, 1 })->Args ({ 1024, 0 })->Args ({ 1024, 1 })
    ->Iterations (5)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
