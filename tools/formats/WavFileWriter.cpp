#include "tools/formats/WavFileWriter.h"

#include "platform/FileIO.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace orvello::tools
{
namespace
{
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;

int bytesPerSampleOf (WavFileWriter::Format format)
{
    switch (format)
    {
        case WavFileWriter::Format::pcm16: return 2;
        case WavFileWriter::Format::pcm24: return 3;
        case WavFileWriter::Format::float32: return 4;
    }
    return 4;
}

void put16 (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back (static_cast<std::uint8_t> (v));
    out.push_back (static_cast<std::uint8_t> (v >> 8));
}

void put32 (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16 (out, v & 0xFFFF);
    put16 (out, v >> 16);
}

void putTag (std::vector<std::uint8_t>& out, const char* tag) { out.insert (out.end(), tag, tag + 4); }

std::int32_t quantise (float sample, double scale, std::int32_t maximum)
{
    const double clamped = std::clamp (static_cast<double> (sample), -1.0, 1.0);
    return static_cast<std::int32_t> (std::clamp (std::lround (clamped * scale), static_cast<long> (-maximum - 1),
                                                  static_cast<long> (maximum)));
}
} // namespace

WavFileWriter::~WavFileWriter() { abandon(); }

bool WavFileWriter::parseFormat (const std::string& text, Format& format)
{
    if (text == "16")
        format = Format::pcm16;
    else if (text == "24")
        format = Format::pcm24;
    else if (text == "32f")
        format = Format::float32;
    else
        return false;
    return true;
}

bool WavFileWriter::fits (std::uint64_t frames, int channels, Format format)
{
    constexpr std::uint64_t largestData = 0xFFFFFFFFu - 100; // room for the header in the RIFF size
    const auto frameBytes = static_cast<std::uint64_t> (channels * bytesPerSampleOf (format));
    return frameBytes == 0 || frames <= largestData / frameBytes;
}

bool WavFileWriter::open (const std::filesystem::path& target, int channels, int sampleRate, Format format)
{
    abandon();
    targetPath = target;
    channelCount = channels;
    rate = sampleRate;
    sampleFormat = format;
    framesWritten = 0;
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path (".");
    temporaryPath = folder / ("." + target.filename().string() + ".partial-" + std::to_string (::getpid()));
    file = platform::openFileUtf8 (temporaryPath.string(), "wb");
    if (file == nullptr)
    {
        error = "cannot write " + target.string() + ": " + std::strerror (errno);
        return false;
    }
    if (! writeHeader (0))
    {
        error = "cannot write " + target.string();
        abandon();
        return false;
    }
    return true;
}

bool WavFileWriter::writeHeader (std::uint64_t dataBytes)
{
    const bool extensible = channelCount > 2;
    const bool isFloat = sampleFormat == Format::float32;
    const int bytes = bytesPerSampleOf (sampleFormat);
    const std::uint32_t blockAlign = static_cast<std::uint32_t> (channelCount * bytes);
    const std::uint32_t fmtSize = extensible ? 40 : (isFloat ? 18 : 16);
    const bool withFact = isFloat || extensible;
    const std::uint32_t riffSize = static_cast<std::uint32_t> (
        std::min<std::uint64_t> (4 + 8 + fmtSize + (withFact ? 12 : 0) + 8 + dataBytes, 0xFFFFFFFFu));

    std::vector<std::uint8_t> header;
    putTag (header, "RIFF");
    put32 (header, riffSize);
    putTag (header, "WAVE");
    putTag (header, "fmt ");
    put32 (header, fmtSize);
    put16 (header, extensible ? formatExtensible : (isFloat ? formatFloat : formatPcm));
    put16 (header, static_cast<std::uint32_t> (channelCount));
    put32 (header, static_cast<std::uint32_t> (rate));
    put32 (header, static_cast<std::uint32_t> (rate) * blockAlign);
    put16 (header, blockAlign);
    put16 (header, static_cast<std::uint32_t> (bytes * 8));
    if (extensible)
    {
        put16 (header, 22);
        put16 (header, static_cast<std::uint32_t> (bytes * 8));
        put32 (header, 0); // no speaker positions: the channels are bus pairs
        // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: the format code, then the fixed GUID tail.
        static const std::uint8_t guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        put16 (header, isFloat ? formatFloat : formatPcm);
        header.insert (header.end(), guidTail, guidTail + 14);
    }
    else if (isFloat)
        put16 (header, 0);
    if (withFact)
    {
        putTag (header, "fact");
        put32 (header, 4);
        put32 (header, static_cast<std::uint32_t> (std::min<std::uint64_t> (framesWritten, 0xFFFFFFFFu)));
    }
    putTag (header, "data");
    put32 (header, static_cast<std::uint32_t> (std::min<std::uint64_t> (dataBytes, 0xFFFFFFFFu)));
    return platform::seekFile (file, 0) && std::fwrite (header.data(), 1, header.size(), file) == header.size();
}

bool WavFileWriter::append (const float* const* channelData, int numFrames)
{
    if (file == nullptr || numFrames <= 0)
        return file != nullptr;
    const int bytes = bytesPerSampleOf (sampleFormat);
    scratch.resize (static_cast<std::size_t> (numFrames) * static_cast<std::size_t> (channelCount * bytes));
    std::uint8_t* out = scratch.data();
    for (int frame = 0; frame < numFrames; ++frame)
    {
        for (int channel = 0; channel < channelCount; ++channel)
        {
            const float sample = channelData[channel][frame];
            switch (sampleFormat)
            {
                case Format::pcm16:
                {
                    const auto v = static_cast<std::uint32_t> (quantise (sample, 32767.0, 32767));
                    *out++ = static_cast<std::uint8_t> (v);
                    *out++ = static_cast<std::uint8_t> (v >> 8);
                    break;
                }
                case Format::pcm24:
                {
                    const auto v = static_cast<std::uint32_t> (quantise (sample, 8388607.0, 8388607));
                    *out++ = static_cast<std::uint8_t> (v);
                    *out++ = static_cast<std::uint8_t> (v >> 8);
                    *out++ = static_cast<std::uint8_t> (v >> 16);
                    break;
                }
                case Format::float32:
                    std::memcpy (out, &sample, 4);
                    out += 4;
                    break;
            }
        }
    }
    if (std::fwrite (scratch.data(), 1, scratch.size(), file) != scratch.size())
    {
        error = "cannot write " + targetPath.string() + ": " + std::strerror (errno);
        return false;
    }
    framesWritten += static_cast<std::uint64_t> (numFrames);
    return true;
}

bool WavFileWriter::finish()
{
    if (file == nullptr)
        return false;
    const std::uint64_t dataBytes = framesWritten * static_cast<std::uint64_t> (channelCount * bytesPerSampleOf (sampleFormat));
    if (! fits (framesWritten, channelCount, sampleFormat))
    {
        error = "cannot write " + targetPath.string() + ": longer than a WAV file can hold";
        abandon();
        return false;
    }
    const bool written = writeHeader (dataBytes) && std::fflush (file) == 0;
    const bool closed = std::fclose (file) == 0;
    file = nullptr;
    std::error_code renameError;
    if (written && closed)
        std::filesystem::rename (temporaryPath, targetPath, renameError);
    if (! written || ! closed || renameError)
    {
        error = "cannot write " + targetPath.string() + (renameError ? ": " + renameError.message() : std::string());
        std::error_code ignored;
        std::filesystem::remove (temporaryPath, ignored);
        return false;
    }
    temporaryPath.clear();
    return true;
}

void WavFileWriter::abandon()
{
    if (file != nullptr)
    {
        std::fclose (file);
        file = nullptr;
    }
    if (! temporaryPath.empty())
    {
        std::error_code ignored;
        std::filesystem::remove (temporaryPath, ignored);
        temporaryPath.clear();
    }
}

} // namespace orvello::tools
