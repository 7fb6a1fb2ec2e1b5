#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace orvello::tools
{

/** Writes a RIFF/WAVE file block by block. The data goes to a temporary file beside the target,
    which is renamed to the target only by a successful finish(); an abandoned or failed writer
    removes the temporary file, so the target is never seen half-written. */
class WavFileWriter
{
public:
    enum class Format { pcm16, pcm24, float32 };

    WavFileWriter() = default;
    ~WavFileWriter();

    WavFileWriter (const WavFileWriter&) = delete;
    WavFileWriter& operator= (const WavFileWriter&) = delete;

    /** Parses "16", "24" or "32f". False for anything else. */
    static bool parseFormat (const std::string& text, Format& format);

    /** Whether that many frames fit the 32-bit sizes of a WAVE file. */
    static bool fits (std::uint64_t frames, int channels, Format format);

    /** Creates the temporary file. False (with errorMessage()) when it cannot be created. */
    bool open (const std::filesystem::path& target, int channels, int sampleRate, Format format);

    /** Appends numFrames frames; channelData holds one pointer per channel. False on a write error. */
    bool append (const float* const* channelData, int numFrames);

    /** Completes the header and renames the temporary file to the target. False on failure, after
        which nothing is left at either path. */
    bool finish();

    const std::string& errorMessage() const { return error; }

private:
    bool writeHeader (std::uint64_t dataBytes);
    void abandon();

    std::filesystem::path targetPath, temporaryPath;
    std::FILE* file = nullptr;
    int channelCount = 0;
    int rate = 0;
    Format sampleFormat = Format::float32;
    std::uint64_t framesWritten = 0;
    std::vector<std::uint8_t> scratch;
    std::string error;
};

} // namespace orvello::tools
