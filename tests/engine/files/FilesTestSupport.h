/*
 * Supplies what the instrument file tests need around the reader and writer: generated samples,
 * WAVE files, a throwaway folder, ready-made records and a scripted delegate. A test usually makes
 * samples with noiseSamples, writes them below a TemporaryFolder, builds records with
 * zoneRecordFor and defaultGroupRecord, and hands these to a QdxWriter. RecordingDelegate then
 * stands on the engine's side of the load and keeps what it was told. MemorySound takes the place
 * of a file where only a sample source is wanted.
 */
#pragma once

// Fixtures for the instrument file tests and benchmarks: WAVE files, in-memory
// sample sources to embed, and byte-level access to written files.

#include "engine/MInstrument.h"
#include "engine/QDXDelegate.h"
#include "engine/QdxWriter.h"
#include "sources/MSoundFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvello::test
{

// Lowest byte first, and bits above byteCount bytes are dropped: 0x1234 in two bytes becomes 0x34,
// 0x12.
inline void appendLittleEndian (std::vector<std::uint8_t>& bytes, std::uint64_t value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i)
        bytes.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
}

/** Writes a 16-bit PCM WAVE file; samples are interleaved. True on success. */
inline bool writeWaveFile (const std::string& path, int channels, int sampleRate,
                           const std::vector<std::int16_t>& samples)
{
    std::vector<std::uint8_t> bytes;
    const auto dataSize = static_cast<std::uint32_t> (samples.size() * 2);
    bytes.insert (bytes.end(), { 'R', 'I', 'F', 'F' });
    // The RIFF size leaves out its own first 8 bytes: 4 for the form type, 24 for the format chunk
    // and 8 for the data chunk's header make 36.
    appendLittleEndian (bytes, 36 + dataSize, 4);
    bytes.insert (bytes.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    appendLittleEndian (bytes, 16, 4);
    appendLittleEndian (bytes, 1, 2);
    appendLittleEndian (bytes, static_cast<std::uint64_t> (channels), 2);
    appendLittleEndian (bytes, static_cast<std::uint64_t> (sampleRate), 4);
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    appendLittleEndian (bytes, static_cast<std::uint64_t> (sampleRate * channels * 2), 4);
    appendLittleEndian (bytes, static_cast<std::uint64_t> (channels * 2), 2);
    appendLittleEndian (bytes, 16, 2);
    bytes.insert (bytes.end(), { 'd', 'a', 't', 'a' });
    appendLittleEndian (bytes, dataSize, 4);
    for (auto s : samples)
        appendLittleEndian (bytes, static_cast<std::uint16_t> (s), 2);

    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    return out.good();
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> readFileBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

inline bool writeFileBytes (const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    return out.good();
}

/** Deterministic pseudo-random samples, different for every seed. */
inline std::vector<std::int16_t> noiseSamples (std::size_t count, std::uint32_t seed)
{
    std::vector<std::int16_t> samples (count);
    // The multiplier is odd, so different 32-bit seeds give different starting states, and the
    // added 1 keeps seed 0 from starting at zero. Unsigned arithmetic wraps by definition, so the
    // sequence is the same on each platform.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& s : samples)
    {
        state = state * 1664525u + 1013904223u;
        // The upper half is used because the low bits of a generator modulo a power of two repeat
        // after short periods.
        s = static_cast<std::int16_t> (state >> 16);
    }
    return samples;
}

/** A sample source held in memory (16-bit), so a test can embed known frames
    without a WAVE file on disk. */
class MemorySound final : public MSoundFile
{
public:
    // A new object is closed and delivers no frames until open or reopen is called.
    MemorySound (int channelsToUse, int rate, std::vector<std::int16_t> samplesToUse)
        : samples (std::move (samplesToUse)), channels (channelsToUse), sampleRateValue (rate) {}

    // The path, handle and offset are ignored since the samples are already here. Unlike reopen,
    // which keeps the position, this goes back to frame 0.
    bool open (const std::string&, std::FILE*, std::int64_t) override { opened = true; position = 0; return true; }
    void reopen() override { opened = true; }
    void close() override { opened = false; }

    std::uint64_t readInt16 (std::int16_t* buffer, std::uint64_t frames) override
    {
        const auto n = deliverable (frames);
        // The position counts frames, so it is multiplied by the channel count to index the
        // interleaved samples.
        std::memcpy (buffer, samples.data() + position * static_cast<std::uint64_t> (channels),
                     n * static_cast<std::uint64_t> (channels) * sizeof (std::int16_t));
        position += n;
        return n;
    }

    std::uint64_t readFloat (float* buffer, std::uint64_t frames) override
    {
        const auto n = deliverable (frames);
        const auto first = position * static_cast<std::uint64_t> (channels);
        for (std::uint64_t i = 0; i < n * static_cast<std::uint64_t> (channels); ++i)
            buffer[i] = static_cast<float> (samples[first + i]) / 32768.0f;
        position += n;
        return n;
    }

    // Any frame is accepted here; deliverable deals with a position past the end.
    void seek (std::uint64_t frame) override { position = frame; }
    bool isOpen() const override { return opened; }
    std::int32_t sampleRate() const override { return sampleRateValue; }
    std::int32_t channelCount() const override { return channels; }
    // Needs at least one channel; samples that do not fill a last frame are not counted.
    std::uint64_t frameCount() const override { return samples.size() / static_cast<std::size_t> (channels); }
    std::uint64_t storedSize() const override { return samples.size() * 2; }
    std::int32_t bytesPerSample() const override { return 2; }
    std::string path() const override { return {}; }
    bool hasSamplerInfo() const override { return false; }
    bool hasLoop() const override { return false; }
    std::uint64_t loopStart() const override { return 0; }
    std::uint64_t loopEnd() const override { return 0; }
    std::uint8_t rootKey() const override { return 0; }

    std::vector<std::int16_t> samples;

private:
    std::uint64_t deliverable (std::uint64_t frames) const
    {
        // The inner min keeps the unsigned subtraction from wrapping. With 1000 frames, position
        // 990 and a request for 64 give 10, and position 1200 gives 1000 - 1000 = 0.
        return opened ? std::min (frames, frameCount() - std::min (position, frameCount())) : 0;
    }

    int channels;
    int sampleRateValue;
    std::uint64_t position = 0;
    bool opened = false;
};

/** A fresh directory under the system temp folder, removed with the object. */
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvello-files-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // pattern then holds the real name. If it fails, root stays empty.
        if (mkdtemp (pattern.data()) != nullptr)
            root = pattern;
    }

    ~TemporaryFolder()
    {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }

    // A copy would remove the directory while the other object still uses it.
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    /** Full path of a file below the folder; creates the parent folders. */
    std::string file (const std::string& relative) const
    {
        const auto full = root / relative;
        std::filesystem::create_directories (full.parent_path());
        return full.string();
    }

    std::filesystem::path root;
};

/** A zone record covering keys keyLow..keyHigh, all velocities and the whole
    sample, as an instrument editor would store it. */
inline ZoneRecord zoneRecordFor (std::uint64_t frames, int keyLow, int keyHigh)
{
    ZoneRecord record {};
    record.rootKey = 60;
    record.keyLow = keyLow;
    record.keyHigh = keyHigh;
    record.velocityHigh = 127;
    // The end is the last frame itself, so frames must be at least 1; zero would wrap to a huge
    // value.
    record.endFrame = frames - 1;
    record.loopEnd = frames - 1;
    record.release = 100.0f;
    return record;
}

inline GroupRecord defaultGroupRecord()
{
    // Read from a fresh group, so the record follows the engine's own defaults.
    return MGroup ("").record();
}

/** The settings of a new engine, held in memory (no streaming) as 16-bit. */
inline InstrumentSettings memorySettings()
{
    MInstrument engine;
    auto settings = engine.settings;
    // The stored field is what a file carries and the plain one is what the engine runs with; both
    // are cleared so they agree.
    settings.storedStreaming = settings.streaming = 0;
    return settings;
}

/** Answers the engine's callbacks from a script and records what it was asked. */
class RecordingDelegate final : public QDXDelegate
{
public:
    struct Progress
    {
        float fraction;
        std::string groupName;
        std::string samplePath;
    };

    bool loadProgress (float fraction, const std::string& groupName, const std::string& samplePath) override
    {
        progress.push_back ({ fraction, groupName, samplePath });
        // The call is recorded first, so the size is its 1-based number. The default -1 matches no
        // call, and loading goes on.
        return static_cast<int> (progress.size()) != cancelAtCall;
    }

    void groupsChanged() override { ++groupsChangedCount; }

    void locateSampleFolder (const std::string& missingPath, char (&answer)[512]) override
    {
        // The index is taken before the request is added, so the first request gets answers[0].
        // Once the script runs out, the buffer stays as the caller passed it.
        const auto index = locateRequests.size();
        locateRequests.push_back (missingPath);
        if (index < answers.size())
            std::strncpy (answer, answers[index].c_str(), sizeof (answer) - 1);
    }

    void settingsChanged() override {}

    int cancelAtCall = -1;                 // 1-based loadProgress call that returns false
    std::vector<std::string> answers;      // per locate request; later requests get ""
    std::vector<Progress> progress;
    std::vector<std::string> locateRequests;
    int groupsChangedCount = 0;
};

} // namespace orvello::test
