// Reading a 100 MB 24-bit stereo WAVE file into memory, against reading the
// same bytes with plain fread. The file is generated once per run in the
// temporary folder, so it sits in the page cache.

#include "sources/MWaveFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    // Integer division rounds down to whole 6-byte frames: 16,666,666 frames, which is 99,999,996
    // bytes of samples.
    constexpr std::uint64_t frames = 100'000'000 / 6;
    constexpr std::uint64_t dataBytes = frames * 6;

    // Emits the low byte first whatever the byte order of the machine. 44100 is 0xAC44, so as four
    // bytes it comes out as 44 AC 00 00.
    void putLittleEndian (std::FILE* f, std::uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            std::fputc (static_cast<int> ((value >> (8 * i)) & 0xFF), f);
    }

    struct BenchmarkFile
    {
        // Writes a 44-byte header and then the samples. When the file cannot be created it returns
        // early and fileBytes stays 0.
        BenchmarkFile()
        {
            path = (std::filesystem::temp_directory_path() / ("orvello-bench-" + std::to_string (getpid()) + ".wav")).string();
            std::FILE* f = std::fopen (path.c_str(), "wb");
            if (f == nullptr)
                return;
            std::fwrite ("RIFF", 1, 4, f);
            // The RIFF size leaves out the first 8 bytes of the file, so it is the 44-byte header
            // less 8, plus the samples.
            putLittleEndian (f, static_cast<std::uint32_t> (36 + dataBytes), 4);
            std::fwrite ("WAVEfmt ", 1, 8, f);
            putLittleEndian (f, 16, 4);
            // The format fields in order: PCM, two channels, the frame rate, 264,600 bytes per
            // second, 6 bytes per frame and 24 bits per sample. They must agree with the 6 bytes
            // per frame that dataBytes is built on.
            putLittleEndian (f, 1, 2);
            putLittleEndian (f, 2, 2);
            putLittleEndian (f, 44100, 4);
            putLittleEndian (f, 44100 * 6, 4);
            putLittleEndian (f, 6, 2);
            putLittleEndian (f, 24, 2);
            std::fwrite ("data", 1, 4, f);
            putLittleEndian (f, static_cast<std::uint32_t> (dataBytes), 4);

            // One block of 65,536 frames of noise is written over and over, which is cheaper than
            // generating all the samples. The seed is fixed, so the content is the same on each
            // run. The data takes 254 whole blocks and a last piece of 123,132 bytes.
            std::vector<std::uint8_t> chunk (6 * 65536);
            std::uint32_t state = 12345;
            for (auto& b : chunk)
                b = static_cast<std::uint8_t> ((state = state * 1664525u + 1013904223u) >> 24);
            for (std::uint64_t written = 0; written < dataBytes;)
            {
                const auto count = std::min<std::uint64_t> (chunk.size(), dataBytes - written);
                std::fwrite (chunk.data(), 1, count, f);
                written += count;
            }
            std::fclose (f);
            fileBytes = 44 + dataBytes;
        }

        ~BenchmarkFile() { std::filesystem::remove (path); }

        std::string path;
        std::uint64_t fileBytes = 0;
    };

    const BenchmarkFile& benchmarkFile()
    {
        // Built on the first call, which the benchmarks make before their timed loops, then shared
        // by them. Its destructor deletes the file when the program exits.
        static BenchmarkFile file;
        return file;
    }

    void BM_WaveFileReadFloat (benchmark::State& state)
    {
        const auto& file = benchmarkFile();
        std::vector<float> buffer (frames * 2);
        for (auto _ : state)
        {
            // A new reader per iteration puts opening and header parsing inside the timed part, as
            // the raw read has its fopen there.
            MWaveFile wave;
            if (! wave.open (file.path, nullptr, 0) || wave.readFloat (buffer.data(), frames) != frames)
                state.SkipWithError ("read failed");
            benchmark::DoNotOptimize (buffer.data());
        }
        state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * file.fileBytes));
    }

    void BM_WaveFileReadInt16 (benchmark::State& state)
    {
        const auto& file = benchmarkFile();
        std::vector<std::int16_t> buffer (frames * 2);
        for (auto _ : state)
        {
            MWaveFile wave;
            if (! wave.open (file.path, nullptr, 0) || wave.readInt16 (buffer.data(), frames) != frames)
                state.SkipWithError ("read failed");
            benchmark::DoNotOptimize (buffer.data());
        }
        state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * file.fileBytes));
    }

    void BM_RawFreadSameBytes (benchmark::State& state)
    {
        const auto& file = benchmarkFile();
        std::vector<std::uint8_t> buffer (file.fileBytes);
        for (auto _ : state)
        {
            std::FILE* f = std::fopen (file.path.c_str(), "rb");
            if (f == nullptr || std::fread (buffer.data(), 1, buffer.size(), f) != buffer.size())
                state.SkipWithError ("read failed");
            if (f != nullptr)
                std::fclose (f);
            benchmark::DoNotOptimize (buffer.data());
        }
        // Counted in whole file bytes, header included, in all three benchmarks, so their
        // throughput figures compare directly.
        state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * file.fileBytes));
    }
}

BENCHMARK (BM_WaveFileReadFloat)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_WaveFileReadInt16)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_RawFreadSameBytes)->Unit (benchmark::kMillisecond)->MinTime (2.0);
