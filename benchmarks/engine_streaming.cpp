// Disk streaming under load: N voices, each looping its own long 16-bit stereo
// 48 kHz WAVE file (in the page cache) through 44100-frame ring halves.
//
// BM_StreamingRealTime plays the voices block by block at real-time pace and
// reports refills/s, MB/s, late refills (a half entered before its refill was
// published) and the longest step of a voice across a half boundary.
// BM_RefillThroughput asks for refills of every voice at once and measures how
// fast the streaming thread serves them into the voices' rings; BM_SequentialRead
// reads the same byte ranges of the same files with plain buffered reads into one
// buffer, for comparison, and BM_SequentialReadPerHalf does so with one open and
// close per half, as the refills do.

#include "engine/MDSVoice.h"
#include "engine/MInstrument.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int sampleRate = 48000;
constexpr int halfFrames = 44100;
// Six seconds, or 288,000 frames: longer than the preload and the two ring halves together
// (132,300 frames).
constexpr std::uint64_t fileFrames = 6 * sampleRate;
constexpr std::uint64_t loopStartFrame = 1000;
constexpr int blockFrames = 512;
constexpr int maximumVoices = 512;
// Two channels of two bytes each: 176,400 bytes per half.
constexpr double halfBytes = halfFrames * 2.0 * 2.0;

// Appends the low byte first, independent of the host's byte order; bytes of the value beyond
// count are dropped.
void appendLittleEndian (std::vector<std::uint8_t>& bytes, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes.push_back ((std::uint8_t) (value >> (8 * i)));
}

// The sample files, written once for all cases and removed at exit.
class SampleFiles
{
public:
    // The first call writes the files for all 512 voices, even if the case at hand uses 64; later
    // calls return the same object. That cost falls in the set-up of whichever case runs first,
    // outside its timed loop.
    static SampleFiles& get()
    {
        static SampleFiles files;
        return files;
    }

    ~SampleFiles()
    {
        // The overload with an error code does not throw for a failed removal, which matters in a
        // destructor that runs at exit.
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    std::filesystem::path folder;
    std::vector<std::string> paths;
    // Where the samples start in the files written below: 12 bytes of RIFF header, 24 of format
    // chunk and 8 of data header. It must change with the header, since the plain read benchmarks
    // seek by it.
    std::uint64_t dataOffset = 44;

private:
    SampleFiles()
    {
        folder = std::filesystem::temp_directory_path() / ("orvello-streaming-bench-" + std::to_string (getpid()));
        std::filesystem::create_directories (folder);

        const auto dataBytes = fileFrames * 4;
        // One buffer serves all files, as clear() keeps its capacity. Each file takes 44 +
        // 1,152,000 bytes, so the whole set needs about 590 MB of temporary space.
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < maximumVoices; ++i)
        {
            bytes.clear();
            bytes.insert (bytes.end(), { 'R', 'I', 'F', 'F' });
            appendLittleEndian (bytes, 36 + dataBytes, 4);
            bytes.insert (bytes.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
            appendLittleEndian (bytes, 16, 4);
            appendLittleEndian (bytes, 1, 2);
            appendLittleEndian (bytes, 2, 2);
            appendLittleEndian (bytes, sampleRate, 4);
            appendLittleEndian (bytes, sampleRate * 4, 4);
            appendLittleEndian (bytes, 4, 2);
            appendLittleEndian (bytes, 16, 2);
            bytes.insert (bytes.end(), { 'd', 'a', 't', 'a' });
            appendLittleEndian (bytes, dataBytes, 4);
            // A different start value per file gives each voice its own data, and the same data on
            // every run.
            std::uint32_t state = 12345u + (std::uint32_t) i;
            for (std::uint64_t s = 0; s < fileFrames * 2; ++s)
            {
                state = state * 1664525u + 1013904223u;
                // The upper 16 bits divided by 8 give samples from 0 to 8191, which fit a signed
                // 16-bit value without wrapping.
                appendLittleEndian (bytes, (state >> 16) / 8, 2);
            }

            const auto path = (folder / ("sample" + std::to_string (i) + ".wav")).string();
            if (std::FILE* file = std::fopen (path.c_str(), "wb"))
            {
                std::fwrite (bytes.data(), 1, bytes.size(), file);
                std::fclose (file);
            }
            paths.push_back (path);
        }
    }
};

// An engine with one looping zone per voice over its own file.
struct StreamingRig
{
    // Fills zones and voices in step, so that index i stands for one voice, its zone and its file.
    // The benchmarks start voice i on zone i directly, with no note event, which is why all zones
    // can cover the same keys. voiceCount must not exceed maximumVoices, the number of files.
    explicit StreamingRig (int voiceCount)
    {
        auto& files = SampleFiles::get();
        engine.sampleRate = (float) sampleRate;
        engine.settings.streaming = 1;
        engine.settings.streamAs16Bit = 1;
        engine.settings.streamBufferFrames = halfFrames;
        engine.settings.polyphony = voiceCount;
        // The voices are built after the settings are in place; the loop below indexes
        // engine.voices up to voiceCount - 1.
        engine.rebuildVoices();
        engine.clearInstrument();
        auto* group = engine.addGroup ("Bench");
        for (int i = 0; i < voiceCount; ++i)
        {
            auto* zone = new MZone (engine);
            zone->openSound (files.paths[(size_t) i], nullptr, 0);
            zone->rootKey = 60;
            zone->keyLow = 0;
            zone->keyHigh = 127;
            zone->velocityHigh = 127;
            zone->playMode = 2;
            zone->loopStart = loopStartFrame;
            // The loop end is the last frame's index, 287,999, not the frame count.
            zone->loopEnd = fileFrames - 1;
            zone->validatePoints();
            engine.addZone (group, zone);
            zones.push_back (zone);
            // The cast gives null for a voice of another type. The benchmarks call through these
            // pointers directly, so the engine must have built streaming voices.
            voices.push_back (dynamic_cast<MDSVoice*> (engine.voices[(size_t) i]));
        }
    }

    // True once no voice has a request outstanding; BM_RefillThroughput polls it to find the end
    // of a round.
    bool allServed() const
    {
        return std::all_of (voices.begin(), voices.end(), [] (auto* v) { return v->pendingRequests() == 0; });
    }

    MInstrument engine;
    // Plain pointers into what the engine holds; the rig never deletes them, and they are of use
    // only as long as the engine keeps its zones and voices.
    std::vector<MZone*> zones;
    std::vector<MDSVoice*> voices;
};

double microsecondsBetween (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro> (to - from).count();
}

// Renders every voice sample by sample on this thread, then sleeps until the block is due, so the
// streaming thread gets the time it would have in live playing. Starts and half crossings are
// timed singly, because their longest step matters here and an average would hide it.
void BM_StreamingRealTime (benchmark::State& state)
{
    const int voiceCount = (int) state.range (0);
    const double seconds = 5.0;
    StreamingRig rig (voiceCount);

    for (auto _ : state)
    {
        double longestBoundaryStep = 0.0;
        std::int64_t lateRefills = 0;
        std::int64_t requests = 0;
        std::int64_t overruns = 0;
        double busy = 0.0;

        for (size_t i = 0; i < rig.voices.size(); ++i)
        {
            const auto before = Clock::now();
            rig.voices[i]->start (rig.zones[i], 60, 127, 0);
            longestBoundaryStep = std::max (longestBoundaryStep, microsecondsBetween (before, Clock::now()));
            // A start asks for both ring halves.
            requests += 2;
        }

        // One running position per voice, moved on by 44,100 at each crossing.
        std::vector<double> nextBoundary (rig.voices.size(), (double) halfFrames);
        // Rounded down: 5 × 48,000 / 512 = 468.75 gives 468 blocks, or 4.992 s of audio.
        const int blocks = (int) (seconds * sampleRate / blockFrames);
        const auto origin = Clock::now();
        for (int block = 0; block < blocks; ++block)
        {
            const auto blockStart = Clock::now();
            for (size_t i = 0; i < rig.voices.size(); ++i)
            {
                auto& voice = *rig.voices[i];
                for (int s = 0; s < blockFrames; ++s)
                {
                    float left, right;
                    // Reading the clock for every sample would swamp the work being measured, so
                    // only samples close to a boundary take the timed way. With the boundary at
                    // 44,100, position 44,095 is rendered plainly and 44,096 is timed.
                    if (voice.ringPosition + 4.0 < nextBoundary[i])
                    {
                        voice.renderSample (left, right);
                        continue;
                    }

                    // Both values must be read before rendering: the call may enter the next half,
                    // and a crossing can add a request of its own, which would then look like a
                    // late one.
                    const int halfBefore = voice.currentHalf;
                    const bool outstanding = voice.pendingRequests() > 0;
                    const auto stepStart = Clock::now();
                    voice.renderSample (left, right);
                    longestBoundaryStep = std::max (longestBoundaryStep, microsecondsBetween (stepStart, Clock::now()));
                    if (voice.currentHalf == halfBefore)
                        continue;

                    nextBoundary[i] += halfFrames;
                    // The voice moved into a new half while a request was still unserved.
                    if (outstanding)
                        ++lateRefills;
                    // Leaving -1 is the entry into the first ring half. It adds nothing to the
                    // count, as the two requests of the start are already in it.
                    if (halfBefore != -1)
                        ++requests;

                }
            }

            // Deadlines count from the common origin, not from the previous block, so sleeping too
            // long once does not shift all later blocks. The first is due after 10,666 µs.
            const auto deadline = origin + std::chrono::microseconds ((std::int64_t) ((block + 1) * 1.0e6 * blockFrames / sampleRate));
            const auto done = Clock::now();
            busy += std::chrono::duration<double> (done - blockStart).count();
            // A late block skips the sleep, and the next one starts at once to catch up with the
            // schedule.
            if (done > deadline)
                ++overruns;
            else
                std::this_thread::sleep_until (deadline);
        }
        const double elapsed = std::chrono::duration<double> (Clock::now() - origin).count();

        for (auto* voice : rig.voices)
            voice->stop();

        state.counters["refills_per_s"] = (double) requests / elapsed;
        // Counts requested halves at 176,400 bytes each, the ones asked for at the start included.
        state.counters["MB_per_s"] = (double) requests * halfBytes / elapsed / 1.0e6;
        state.counters["late_refills"] = (double) lateRefills;
        state.counters["boundary_step_max_us"] = longestBoundaryStep;
        // The share of wall time spent rendering; the sleeps are left out of busy.
        state.counters["audio_load"] = busy / elapsed;
        state.counters["audio_overruns"] = (double) overruns;
    }
}

void BM_RefillThroughput (benchmark::State& state)
{
    const int voiceCount = (int) state.range (0);
    StreamingRig rig (voiceCount);
    double bytes = 0.0;

    for (auto _ : state)
    {
        // Each start asks for both halves of the voice.
        for (size_t i = 0; i < rig.voices.size(); ++i)
        {
            // Stopping first makes each round a fresh start with two new requests per voice.
            rig.voices[i]->stop();
            rig.voices[i]->start (rig.zones[i], 60, 127, 0);
        }
        // Yields instead of sleeping, so that the measured time is not rounded up to a sleep
        // interval.
        while (! rig.allServed())
            std::this_thread::yield();
        // For 64 voices this is 64 × 2 × 176,400 = 22,579,200 bytes per round.
        bytes += voiceCount * 2.0 * halfBytes;
    }

    for (auto* voice : rig.voices)
        voice->stop();
    state.SetBytesProcessed ((std::int64_t) bytes);
    state.counters["refills_per_s"] = benchmark::Counter (voiceCount * 2.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SequentialRead (benchmark::State& state)
{
    const int fileCount = (int) state.range (0);
    auto& files = SampleFiles::get();
    // Both halves in one read: 352,800 bytes from offset 44 + 176,400 = 176,444.
    const auto bytesPerFile = (std::size_t) (2 * halfBytes);
    std::vector<std::uint8_t> buffer (bytesPerFile);
    double bytes = 0.0;

    for (auto _ : state)
    {
        // The byte range the refills of a fresh start read: the two halves after the preload.
        for (int i = 0; i < fileCount; ++i)
        {
            std::FILE* file = std::fopen (files.paths[(size_t) i].c_str(), "rb");
            std::fseek (file, (long) (files.dataOffset + halfFrames * 4), SEEK_SET);
            // Adds what was really read, so a short read lowers the reported throughput.
            bytes += (double) std::fread (buffer.data(), 1, buffer.size(), file);
            std::fclose (file);
        }
        benchmark::DoNotOptimize (buffer.data());
    }
    state.SetBytesProcessed ((std::int64_t) bytes);
}
// As above, but opening and closing the file around each half, as every refill does.
void BM_SequentialReadPerHalf (benchmark::State& state)
{
    const int fileCount = (int) state.range (0);
    auto& files = SampleFiles::get();
    std::vector<std::uint8_t> buffer ((std::size_t) halfBytes);
    double bytes = 0.0;

    for (auto _ : state)
    {
        for (int i = 0; i < fileCount; ++i)
        {
            // The halves start at 176,444 and 352,844 and together cover the range that
            // BM_SequentialRead takes in one go.
            for (int half = 1; half <= 2; ++half)
            {
                std::FILE* file = std::fopen (files.paths[(size_t) i].c_str(), "rb");
                std::fseek (file, (long) (files.dataOffset + (std::uint64_t) half * halfFrames * 4), SEEK_SET);
                bytes += (double) std::fread (buffer.data(), 1, buffer.size(), file);
                std::fclose (file);
            }
        }
        benchmark::DoNotOptimize (buffer.data());
    }
    state.SetBytesProcessed ((std::int64_t) bytes);
}
} // namespace

// One iteration is already a run of about five seconds, and the counters are assigned, not summed,
// so they describe a single run.
BENCHMARK (BM_StreamingRealTime)->Arg (64)->Arg (256)->Arg (512)->Iterations (1)->UseRealTime()->Unit (benchmark::kSecond);
// Wall time is the base because the refills run on the streaming thread; the CPU time of the
// calling thread would miss their work.
BENCHMARK (BM_RefillThroughput)->Arg (64)->Arg (256)->Arg (512)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SequentialRead)->Arg (64)->Arg (256)->Arg (512)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SequentialReadPerHalf)->Arg (64)->Arg (256)->Arg (512)->UseRealTime()->Unit (benchmark::kMillisecond);
