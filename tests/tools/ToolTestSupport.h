#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvello::tools::testing
{

/** What a tool run left: exit code and both output streams. */
struct ToolRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

/** Runs a shell command line (tools are named by their ORVELLO_*_EXE paths) with optional text on
    standard input. */
ToolRun runCommand (const std::string& commandLine, const std::string& input = {});

/** The text quoted for the shell. */
std::string quoted (const std::string& text);
std::string quoted (const std::filesystem::path& path);

/** A fresh folder below the system's temporary folder, removed with the object. */
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return folder; }
    std::filesystem::path operator/ (const std::string& name) const { return folder / name; }

private:
    std::filesystem::path folder;
};

/** A 16-bit PCM WAVE file; a "smpl" chunk is written when rootKey >= 0 (with a loop when
    loopEnd > loopStart). */
struct TestWave
{
    std::vector<float> samples;   // interleaved
    int channels = 1;
    int sampleRate = 44100;
    int rootKey = -1;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;       // the last frame of the loop, as "smpl" chunks store it
    std::uint32_t pitchFraction = 0; // of a semitone above the root key, in 2^-32 steps

    /** A sine of the given frequency and length. */
    static TestWave sine (double frequency, int frames, float level = 0.5f);
    bool write (const std::filesystem::path& file) const;
};

/** A standard MIDI file. */
struct TestSong
{
    struct Event
    {
        double beat;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::pair<double, double>> tempos { { 0.0, 120.0 } }; // beat, BPM
    std::vector<Event> events;

    void note (int key, int velocity, double beat, double lengthBeats, int channel = 1);

    /** Format 1 puts the tempo map on its own track; format 0 has one track for everything. */
    bool write (const std::filesystem::path& file, int format = 1) const;
};

/** A WAVE file as floats, read with the framework's reader. */
struct ReadWave
{
    bool ok = false;
    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    std::int64_t frames = 0;
    std::vector<std::vector<float>> data;  // per channel
};
ReadWave readWave (const std::filesystem::path& file);

std::string readFile (const std::filesystem::path& file);
void writeFile (const std::filesystem::path& file, const std::string& text);

} // namespace orvello::tools::testing
