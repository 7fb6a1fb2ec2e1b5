#pragma once

#include "tools/formats/OutputFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvello::tools
{

/** Writes a RIFF/WAVE file block by block through an OutputFile: a regular file appears only by
    a successful finish(), which also completes the header; standard output, a FIFO or a device
    gets the header of a stream of unknown length (sizes 0xFFFFFFFF). */
class WavFileWriter
{
public:
    enum class Format { pcm16, pcm24, float32 };

    WavFileWriter() = default;

    WavFileWriter (const WavFileWriter&) = delete;
    WavFileWriter& operator= (const WavFileWriter&) = delete;

    /** Parses "16", "24" or "32f". False for anything else. */
    static bool parseFormat (const std::string& text, Format& format);

    /** Whether that many frames fit the 32-bit sizes of a WAVE file. */
    static bool fits (std::uint64_t frames, int channels, Format format);

    /** Opens the target ("-" for standard output) and writes the header. False (with
        errorMessage()) when it cannot. */
    bool open (const std::string& target, int channels, int sampleRate, Format format);

    /** Appends numFrames frames; channelData holds one pointer per channel. False on a write error. */
    bool append (const float* const* channelData, int numFrames);

    /** Completes the header and commits the output. False (with errorMessage()) on failure, after
        which no temporary file is left. */
    bool finish();

    const std::string& errorMessage() const { return error; }

private:
    static constexpr std::uint64_t unknownLength = ~std::uint64_t (0);

    bool writeHeader (std::uint64_t dataBytes);

    OutputFile output;
    int channelCount = 0;
    int rate = 0;
    Format sampleFormat = Format::float32;
    std::uint64_t framesWritten = 0;
    std::vector<std::uint8_t> scratch;
    std::string error;
};

} // namespace orvello::tools
