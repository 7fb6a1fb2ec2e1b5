/*
 * Converts blocks of float channels to interleaved 16-bit, 24-bit or float samples and writes them
 * behind a RIFF/WAVE header. The calls run open(), any number of append(), then finish(). On a
 * regular file open() writes a header with zero data length, append() counts the frames, and
 * finish() goes back to overwrite the header with the real sizes before committing. That works
 * because the header's length depends only on channel count and format, which stay fixed between
 * the two passes. Output that cannot seek keeps its first header.
 */
#include "tools/formats/WavFileWriter.h"

#include "platform/FileIO.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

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

/** The header, at most 80 bytes, filled in place: no growing container, nothing for the
    compiler's overflow checks to doubt. */
class HeaderBytes
{
public:
    void put16 (std::uint32_t v)
    {
        bytes[size++] = static_cast<std::uint8_t> (v);
        bytes[size++] = static_cast<std::uint8_t> (v >> 8);
    }
    // Low half first, so the bytes come out little-endian whatever the host: 0x00010002 is stored
    // as 02 00 01 00.
    void put32 (std::uint32_t v)
    {
        put16 (v & 0xFFFF);
        put16 (v >> 16);
    }
    void putBytes (const char* from, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            bytes[size++] = static_cast<std::uint8_t> (from[i]);
    }
    void putTag (const char* tag) { putBytes (tag, 4); }

    // The longest header, for more than two channels, fills this exactly: 12 for RIFF and WAVE, 48
    // for the format chunk, 12 for fact and 8 for the data chunk's start. Another field needs a
    // larger array, as the put methods do not check the bound.
    std::array<std::uint8_t, 80> bytes {};
    std::size_t size = 0;
};

// Full scale is symmetric: with scale 32767, 1.0 becomes 32767 and -1.0 becomes -32767. Halves
// round away from zero, so 0.5 gives 16383.5 and then 16384.
std::int32_t quantise (float sample, double scale, std::int32_t maximum)
{
    const double clamped = std::clamp (static_cast<double> (sample), -1.0, 1.0);
    return static_cast<std::int32_t> (std::clamp (std::lround (clamped * scale), static_cast<long> (-maximum - 1),
                                                  static_cast<long> (maximum)));
}
} // namespace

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
    // Dividing the limit avoids a product that could overflow. For 16-bit stereo a frame is 4
    // bytes, so up to 1073741798 frames fit. The zero test guards the division.
    return frameBytes == 0 || frames <= largestData / frameBytes;
}

bool WavFileWriter::open (const std::string& target, int channels, int sampleRate, Format format)
{
    channelCount = channels;
    rate = sampleRate;
    sampleFormat = format;
    framesWritten = 0;
    if (! output.open (target))
    {
        error = output.errorMessage();
        return false;
    }
    // A stream that cannot go back keeps the sizes of unknown length.
    if (! writeHeader (output.seekable() ? 0 : unknownLength))
    {
        error = output.errorMessage();
        output.abandon();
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
    // 16 bytes is the plain PCM form, 18 adds an extension length of zero, and 40 adds the 22-byte
    // extension written below.
    const std::uint32_t fmtSize = extensible ? 40 : (isFloat ? 18 : 16);
    const bool withFact = isFloat || extensible;
    const bool unknown = dataBytes == unknownLength;
    // The unknown case is decided first because adding to its all-ones value would wrap round to a
    // small size. Otherwise the size counts everything after its own field: 36 plus the data for
    // 16-bit stereo.
    const std::uint32_t riffSize = unknown ? 0xFFFFFFFFu : static_cast<std::uint32_t> (
        std::min<std::uint64_t> (4 + 8 + fmtSize + (withFact ? 12 : 0) + 8 + dataBytes, 0xFFFFFFFFu));

    HeaderBytes header;
    header.putTag ("RIFF");
    header.put32 (riffSize);
    header.putTag ("WAVE");
    header.putTag ("fmt ");
    header.put32 (fmtSize);
    header.put16 (extensible ? formatExtensible : (isFloat ? formatFloat : formatPcm));
    header.put16 (static_cast<std::uint32_t> (channelCount));
    header.put32 (static_cast<std::uint32_t> (rate));
    // Bytes per second: 48000 Hz with 4-byte frames gives 192000.
    header.put32 (static_cast<std::uint32_t> (rate) * blockAlign);
    header.put16 (blockAlign);
    header.put16 (static_cast<std::uint32_t> (bytes * 8));
    if (extensible)
    {
        // The 22 bytes are the valid bits (2), the speaker mask (4) and the GUID (16).
        header.put16 (22);
        header.put16 (static_cast<std::uint32_t> (bytes * 8));
        header.put32 (0); // no speaker positions: the channels are bus pairs
        // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: the format code, then the fixed GUID tail.
        static const std::uint8_t guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        header.put16 (isFloat ? formatFloat : formatPcm);
        header.putBytes (reinterpret_cast<const char*> (guidTail), sizeof (guidTail));
    }
    else if (isFloat)
        header.put16 (0);
    if (withFact)
    {
        header.putTag ("fact");
        header.put32 (4);
        // Frames per channel, not samples across channels. It is 0 on the first pass over a
        // regular file and correct on the second.
        header.put32 (unknown ? 0xFFFFFFFFu : static_cast<std::uint32_t> (std::min<std::uint64_t> (framesWritten, 0xFFFFFFFFu)));
    }
    header.putTag ("data");
    header.put32 (static_cast<std::uint32_t> (std::min<std::uint64_t> (dataBytes, 0xFFFFFFFFu)));
    // The second pass must start at byte 0, or the header would land after the samples. EIO stands
    // in when the failed seek left no errno.
    if (output.seekable() && ! platform::seekFile (output.stream(), 0))
        return output.fail (std::strerror (errno != 0 ? errno : EIO));
    return output.write (header.bytes.data(), header.size);
}

bool WavFileWriter::append (const float* const* channelData, int numFrames)
{
    // An empty block succeeds if a stream is open and writes nothing; without a stream any call
    // fails.
    if (output.stream() == nullptr || numFrames <= 0)
        return output.stream() != nullptr;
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
                    // The unsigned cast keeps the two's complement bits for shifting: -0.5 becomes
                    // -16384, stored as 00 C0.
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
                    // Floats are stored as they come, so values beyond 1.0 survive here although
                    // the integer formats clamp them.
                    std::memcpy (out, &sample, 4);
                    out += 4;
                    break;
            }
        }
    }
    if (! output.write (scratch.data(), scratch.size()))
    {
        error = output.errorMessage();
        return false;
    }
    // Counted only after a successful write, since finish() derives the header's sizes from this
    // number.
    framesWritten += static_cast<std::uint64_t> (numFrames);
    return true;
}

bool WavFileWriter::finish()
{
    if (output.stream() == nullptr)
        return false;
    const std::uint64_t dataBytes = framesWritten * static_cast<std::uint64_t> (channelCount * bytesPerSampleOf (sampleFormat));
    // Checked before the header is rewritten, because its 32-bit sizes would otherwise be capped
    // and disagree with the data.
    if (! fits (framesWritten, channelCount, sampleFormat))
    {
        output.abandon();
        error = "cannot write " + output.name() + ": longer than a WAV file can hold";
        return false;
    }
    // The order matters: commit() closes the stream, so the header has to be completed first. If
    // the header fails, commit() is skipped and the target does not get its name.
    if ((output.seekable() && ! writeHeader (dataBytes)) || ! output.commit())
    {
        error = output.errorMessage();
        output.abandon();
        return false;
    }
    return true;
}

} // namespace orvello::tools
