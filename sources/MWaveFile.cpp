#include "sources/MWaveFile.h"

#include "platform/FileIO.h"
#include "platform/MappedFile.h"

#include <algorithm>
#include <cstring>

using orvello::sources::SampleEncoding;
namespace platform = orvello::platform;

// Raised by each successful open or reopen and lowered in close() only when fileOpen was set, so
// it stays balanced. Atomic because sources on several threads share it.
std::atomic<int> MWaveFile::openFiles { 0 };

namespace
{
    std::uint16_t getUInt16 (const std::uint8_t* p) { return static_cast<std::uint16_t> (p[0] | (p[1] << 8)); }

    std::uint32_t getUInt32 (const std::uint8_t* p)
    {
        // Widened before shifting, as a byte promoted to int could overflow into the sign bit at
        // << 24.
        return std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16) | (std::uint32_t (p[3]) << 24);
    }

    std::int32_t getInt32 (const std::uint8_t* p) { return static_cast<std::int32_t> (getUInt32 (p)); }

    bool isId (const std::uint8_t* p, const char* id) { return std::memcmp (p, id, 4) == 0; }

    bool isChunkId (const std::uint8_t* p)
    {
        // Space (0x20) has to pass, since IDs such as "fmt " are padded with it.
        return std::all_of (p, p + 4, [] (std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
    }

    // Reads from this size on decode from a mapping of the file rather than through the scratch buffer.
    constexpr std::uint64_t mappedReadBytes = 4 * orvello::sources::conversionBufferBytes;

    constexpr std::uint16_t formatPcm = 1;
    constexpr std::uint16_t formatFloat = 3;
    constexpr std::uint16_t formatExtensible = 0xFFFE;

    // Sub-format GUIDs after their leading 16-bit format code: the standard
    // KSDATAFORMAT_SUBTYPE_* ones, and the ambisonic B-format ones (still plain
    // PCM or float samples).
    constexpr std::uint8_t standardSubFormatTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    constexpr std::uint8_t ambisonicSubFormatTail[14] = { 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11, 0x86,
                                                          0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00 };

    bool isKnownSubFormat (const std::uint8_t* tail)
    {
        return std::memcmp (tail, standardSubFormatTail, sizeof (standardSubFormatTail)) == 0
            || std::memcmp (tail, ambisonicSubFormatTail, sizeof (ambisonicSubFormatTail)) == 0;
    }

    constexpr std::uint64_t formatBytesRead = 40;  // through the extensible sub-format
    constexpr std::uint64_t samplerHeaderBytes = 36;
    constexpr std::uint64_t samplerLoopBytes = 24;

    // The start of the file, read in one go: the chunks of a usual file all lie
    // in it, so parsing costs no further reads.
    constexpr std::size_t headerWindowBytes = 4096;
}

MWaveFile::~MWaveFile()
{
    close();
}

int MWaveFile::openFileCount()
{
    return openFiles.load();
}

bool MWaveFile::open (const std::string& newPath, std::FILE*, std::int64_t)
{
    close();
    resetFormat();

    filePath = newPath;
    file = platform::openRegularFile (newPath);
    if (file == nullptr)
    {
        // A FIFO or a device in the sample's place is there, but holds no sample to find elsewhere.
        if (platform::isOtherThanRegularFile (newPath))
            return refuse ("is no regular file");
        unreadable = true;
        return refuse ("cannot be opened");
    }

    const auto fileBytes = platform::fileSize (file);
    std::uint8_t window[headerWindowBytes];
    const auto windowBytes = fileBytes >= 12 ? platform::readFileAt (file, 0, window, sizeof (window)) : 0;
    const bool isWave = windowBytes >= 12 && isId (window, "RIFF") && isId (window + 8, "WAVE");

    if (isWave)
        riffSize = getUInt32 (window + 4);

    if (! isWave)
        refuse ("is not a RIFF/WAVE file");
    if (! isWave || ! readChunks (fileBytes, window, windowBytes))
    {
        std::fclose (file);
        file = nullptr;
        return false;
    }

    nextFrame = 0;
    ++openFiles;
    fileOpen = true;
    formatRead = true;
    return true;
}

bool MWaveFile::refuse (std::string reason)
{
    // The first reason found is the one told.
    if (failure.empty())
        failure = std::move (reason);
    return false;
}

void MWaveFile::resetFormat()
{
    failure.clear();
    unreadable = false;
    formatRead = false;
    dataOffset = 0;
    rate = 44100;
    channels = 2;
    samplerInfo = false;
    loopFound = false;
    sampleBytes = 0;
    loopStartFrame = 0;
    loopEndFrame = 0;
    blockAlign = 0;
    riffSize = 0;
    frames = 0;
    unityNote = 0;
    pitchFraction = 0;
    loopKind = 0;
    loopOutside = false;
    encoding = SampleEncoding::unsupported;
}

void MWaveFile::readBody (std::uint64_t position, std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t count,
                          const std::uint8_t* window, std::uint64_t windowBytes) const
{
    std::memset (buffer, 0, capacity);
    const auto wanted = std::min (count, capacity);
    // The position is tested first so that the subtraction cannot wrap. With a 4096-byte window, 8
    // bytes at 4090 do not fit in the 6 left and come from the file.
    if (position <= windowBytes && wanted <= windowBytes - position)
        std::memcpy (buffer, window + position, wanted);
    else
        platform::readFileAt (file, static_cast<std::int64_t> (position), buffer, wanted);
}

bool MWaveFile::readChunks (std::int64_t fileBytes, const std::uint8_t* window, std::uint64_t windowBytes)
{
    bool formatFound = false, dataFound = false;
    std::string overrun;   // the chunk that claimed more bytes than the file holds
    const auto end = static_cast<std::uint64_t> (fileBytes);
    std::uint64_t pos = 12;
    while (riffSize > 4 && pos + 8 <= end)
    {
        std::uint8_t chunk[8];
        readBody (pos, chunk, sizeof (chunk), sizeof (chunk), window, windowBytes);
        // Sizes are unsigned: a huge one simply runs past the end and stops the walk.
        std::uint64_t size = getUInt32 (chunk + 4);
        pos += 8;
        const auto bodyBytes = std::min (size, end - pos);

        if (isId (chunk, "fmt "))
        {
            std::uint8_t body[formatBytesRead];
            readBody (pos, body, sizeof (body), bodyBytes, window, windowBytes);
            if (! readFormat (body, bodyBytes))
                return false;
            formatFound = true;
        }
        else if (isId (chunk, "data"))
        {
            frames = blockAlign != 0 ? bodyBytes / blockAlign : 0;
            dataOffset = pos;
            dataFound = formatFound;
        }
        else if (isId (chunk, "smpl"))
        {
            std::uint8_t body[samplerHeaderBytes + samplerLoopBytes];
            readBody (pos, body, sizeof (body), bodyBytes, window, windowBytes);
            readSampler (body, bodyBytes);
        }

        if (size > end - pos && overrun.empty())
            overrun = "the \"" + std::string (reinterpret_cast<const char*> (chunk), 4) + "\" chunk at byte " + std::to_string (pos - 8)
                    + " claims " + std::to_string (size) + " bytes, past the end of the file";
        pos += size;
        if ((size & 1) != 0 && pos < end && padByteFollows (pos, end, window, windowBytes))
            ++pos;
        if (pos - 8 >= riffSize)
            break;
    }

    // Without a format or audio a zone would play an endless silence or a constant.
    const auto because = overrun.empty() ? std::string() : " (" + overrun + ")";
    if (! formatFound)
        return refuse ("has no \"fmt \" chunk" + because);
    if (! dataFound)
        return refuse ("has no \"data\" chunk after its \"fmt \" chunk" + because);

    // A loop after the audio would hold the last frame for ever: the file plays without it.
    if (loopFound && static_cast<std::uint64_t> (loopStartFrame) >= frames)
    {
        loopFound = false;
        loopOutside = true;
    }
    return true;
}

bool MWaveFile::padByteFollows (std::uint64_t unpadded, std::uint64_t end, const std::uint8_t* window,
                                std::uint64_t windowBytes) const
{
    // RIFF pads odd-sized chunks to an even size, but some writers leave the pad byte out.
    std::uint8_t next[5];
    // Five bytes cover both candidate IDs: at offset 0 without a pad byte, at offset 1 with one.
    // In 00 followed by "LIST" only the second is printable, so the pad is skipped; if both are,
    // the chunk counts as unpadded. The caller ensures unpadded < end, or the subtraction would
    // wrap.
    readBody (unpadded, next, sizeof (next), std::min<std::uint64_t> (sizeof (next), end - unpadded), window, windowBytes);
    const bool headerUnpadded = unpadded + 8 <= end && isChunkId (next);
    const bool headerPadded = unpadded + 9 <= end && isChunkId (next + 1);
    return headerPadded && ! headerUnpadded;
}

bool MWaveFile::readFormat (const std::uint8_t* body, std::uint64_t bodyBytes)
{
    if (bodyBytes < 16)
        return refuse ("has a \"fmt \" chunk of " + std::to_string (bodyBytes) + " bytes, too short");

    auto tag = getUInt16 (body);
    const int fileChannels = getUInt16 (body + 2);
    const auto fileRate = getUInt32 (body + 4);
    const std::uint64_t fileBlockAlign = getUInt16 (body + 12);
    const int bits = getUInt16 (body + 14);

    if (tag == formatExtensible)
    {
        if (bodyBytes < formatBytesRead || ! isKnownSubFormat (body + 26))
            return refuse ("has an extensible format of unknown kind");
        tag = getUInt16 (body + 24);
    }

    if (tag != formatPcm && tag != formatFloat)
        return refuse ("has format " + std::to_string (tag) + ", neither integer PCM nor float");
    if (fileChannels < 1 || fileChannels > 2)
        return refuse ("has " + std::to_string (fileChannels) + " channels; 1 or 2 play");
    // Rates are signed 32-bit further on; 0 would hold a voice on one frame for ever.
    if (fileRate == 0 || fileRate > 0x7FFFFFFFu)
        return refuse ("has sample rate " + std::to_string (fileRate) + " Hz");

    if (bits < 1)
        return refuse ("has 0 bits per sample");
    const int precisionBytes = (bits + 7) / 8;
    const std::uint64_t align = fileBlockAlign != 0 ? fileBlockAlign : std::uint64_t (fileChannels * precisionBytes);
    // Samples sit in containers of block align / channels bytes, left-justified: 12 or 20 bits
    // are only the precision of a 16- or 24-bit container.
    const auto container = align / std::uint64_t (fileChannels);
    const int bytes = container <= 4 ? static_cast<int> (container) : precisionBytes;
    // A frame must hold its samples, or conversion would read past the bytes read.
    if (bytes < precisionBytes || align < std::uint64_t (fileChannels * bytes))
        return refuse ("has block align " + std::to_string (align) + ", too small for " + std::to_string (fileChannels)
                       + " channel(s) of " + std::to_string (bits) + " bits");
    // Each sample sits in its own container of at most 4 bytes.
    if (container > 4 || align % std::uint64_t (fileChannels) != 0)
        return refuse ("has block align " + std::to_string (align) + ", which does not fit " + std::to_string (fileChannels)
                       + " channel(s) of " + std::to_string (bits) + " bits");

    SampleEncoding fileEncoding = SampleEncoding::unsupported;
    if (tag == formatFloat)
    {
        if (bits != 32)
            return refuse ("has " + std::to_string (bits) + "-bit float samples; 32-bit play");
        fileEncoding = SampleEncoding::float32;
    }
    else
    {
        constexpr SampleEncoding byWidth[] = { SampleEncoding::unsupported, SampleEncoding::unsigned8, SampleEncoding::signed16,
                                               SampleEncoding::signed24, SampleEncoding::signed32 };
        fileEncoding = bytes >= 1 && bytes <= 4 ? byWidth[bytes] : SampleEncoding::unsupported;
    }

    channels = fileChannels;
    rate = static_cast<std::int32_t> (fileRate);
    blockAlign = align;
    sampleBytes = bytes;
    encoding = fileEncoding;
    return true;
}

void MWaveFile::readSampler (const std::uint8_t* body, std::uint64_t bodyBytes)
{
    samplerInfo = true;
    unityNote = body[12];
    pitchFraction = getUInt32 (body + 16);
    const auto loopCount = getInt32 (body + 28);
    // Only a loop record that lies inside the chunk counts.
    if (loopCount > 0 && bodyBytes >= samplerHeaderBytes + samplerLoopBytes)
    {
        const auto* loop = body + samplerHeaderBytes;
        loopFound = true;
        loopKind = getUInt32 (loop + 4);
        loopStartFrame = getUInt32 (loop + 8);
        // The chunk names the last frame played; the engine's loop end is exclusive. 64 bits,
        // as drum files write 0xFFFFFFFF.
        loopEndFrame = std::int64_t (getUInt32 (loop + 12)) + 1;
    }
}

void MWaveFile::reopen()
{
    if (fileOpen)
        return;
    if (! formatRead)
    {
        open (filePath, nullptr, 0);
        return;
    }

    // Only the handle is taken again: the streaming thread reopens around every
    // read while voices on the audio thread read the format fields.
    file = platform::openRegularFile (filePath);
    if (file == nullptr)
        return;
    nextFrame = 0;
    ++openFiles;
    fileOpen = true;
}

// Repeated calls do nothing more, as both tests then fail. The format fields keep their values, so
// getters such as frameCount() still answer while closed.
void MWaveFile::close()
{
    if (file != nullptr)
    {
        std::fclose (file);
        file = nullptr;
    }
    if (fileOpen)
    {
        fileOpen = false;
        --openFiles;
    }
}

bool MWaveFile::storedFrames (std::int32_t sampleFormat, std::FILE*& storedIn, std::int64_t& position) const
{
    const bool asStored = (sampleFormat == 2 && encoding == SampleEncoding::signed16 && blockAlign == std::uint64_t (channels) * 2)
                       || (sampleFormat == 4 && encoding == SampleEncoding::float32 && blockAlign == std::uint64_t (channels) * 4);
    if (! fileOpen || ! asStored)
        return false;
    storedIn = file;
    position = static_cast<std::int64_t> (dataOffset);
    return true;
}

void MWaveFile::seek (std::uint64_t frame)
{
    if (! fileOpen)
        return;
    nextFrame = std::min (frame, frames);
}

std::uint64_t MWaveFile::framesLeft (std::uint64_t wanted) const
{
    // nextFrame is clamped so the subtraction cannot wrap. At frame 90 of 100, a request for 64
    // gives 10.
    return std::min (wanted, frames - std::min (nextFrame, frames));
}

std::uint64_t MWaveFile::readFrames (void* buffer, std::uint64_t firstFrame, std::uint64_t count) const
{
    // A short read may end inside a frame, so callers divide the byte count by blockAlign to get
    // whole frames.
    return platform::readFileAt (file, static_cast<std::int64_t> (dataOffset + firstFrame * blockAlign), buffer,
                                 static_cast<std::size_t> (count * blockAlign));
}

template <typename Sample, typename Decode>
std::uint64_t MWaveFile::readConverted (Sample* buffer, std::uint64_t wanted, Decode decode)
{
    if (encoding == SampleEncoding::unsupported)
        return 0;

    // A long read (a whole sample) is decoded straight from the file's pages into the
    // caller's buffer, without copying them into the scratch buffer first.
    if (wanted * blockAlign >= mappedReadBytes)
    {
        platform::MappedFile mapped;
        if (mapped.map (file, static_cast<std::int64_t> (dataOffset + nextFrame * blockAlign), wanted * blockAlign))
        {
            decode (mapped.data(), static_cast<std::size_t> (wanted), buffer);
            return wanted;
        }
    }

    auto* scratch = orvello::sources::threadConversionBuffer();
    if (scratch == nullptr)
        return 0;

    const std::uint64_t pieceFrames = orvello::sources::conversionBufferBytes / blockAlign;
    std::uint64_t delivered = 0;
    while (delivered < wanted)
    {
        const auto piece = std::min (pieceFrames, wanted - delivered);
        const auto bytes = readFrames (scratch, nextFrame + delivered, piece);
        const auto got = bytes / blockAlign;
        decode (scratch, static_cast<std::size_t> (got), buffer + delivered * static_cast<std::uint64_t> (channels));
        delivered += got;
        if (got < piece)
            break;
    }
    return delivered;
}

std::uint64_t MWaveFile::readInt16 (std::int16_t* buffer, std::uint64_t wanted)
{
    if (! fileOpen || buffer == nullptr)
        return 0;
    wanted = framesLeft (wanted);

    std::uint64_t delivered = 0;
    // A direct read needs packed frames, 4 bytes for stereo; extra bytes in a wider frame would
    // land in the output as samples.
    if (encoding == SampleEncoding::signed16 && blockAlign == std::uint64_t (channels) * 2)
    {
        delivered = readFrames (buffer, nextFrame, wanted) / blockAlign;
    }
    else
    {
        delivered = readConverted (buffer, wanted, [this] (const std::uint8_t* raw, std::size_t count, std::int16_t* out) {
            orvello::sources::decodeToInt16 (raw, count, channels, static_cast<std::size_t> (blockAlign), encoding, out);
        });
    }
    nextFrame += delivered;
    return delivered;
}

// Works as readInt16() does, with float32 as the encoding that needs no conversion. 32-bit
// integers can have the same frame size but still have to be decoded.
std::uint64_t MWaveFile::readFloat (float* buffer, std::uint64_t wanted)
{
    if (! fileOpen || buffer == nullptr)
        return 0;
    wanted = framesLeft (wanted);

    std::uint64_t delivered = 0;
    if (encoding == SampleEncoding::float32 && blockAlign == std::uint64_t (channels) * 4)
    {
        delivered = readFrames (buffer, nextFrame, wanted) / blockAlign;
    }
    else
    {
        delivered = readConverted (buffer, wanted, [this] (const std::uint8_t* raw, std::size_t count, float* out) {
            orvello::sources::decodeToFloat (raw, count, channels, static_cast<std::size_t> (blockAlign), encoding, out);
        });
    }
    nextFrame += delivered;
    return delivered;
}
