/*
 * Reads sample frames from a block inside a larger file: a 24-byte header, then frames of 16-bit
 * or float samples. open() checks the header against the file and fixes the format, channels and
 * frame count that the later arithmetic rests on. readInt16() and readFloat() both go through
 * readRaw(), straight into the caller's buffer when the stored format matches and through
 * readConverted() otherwise. Reading continues from nextFrame, which seek() moves.
 */
#include "sources/MEmbeddedSoundFile.h"

#include "platform/FileIO.h"
#include "sources/SampleConversion.h"

#include <algorithm>

namespace platform = orvello::platform;
using orvello::sources::SampleEncoding;

namespace
{
    constexpr std::int64_t headerBytes = 24;

    // Goes from the last byte down, shifting each earlier one in below: 44 AC 00 00 (hex) gives
    // 0xAC, then 0xAC44, which is 44100.
    std::uint64_t getLittleEndian (const std::uint8_t* p, int bytes)
    {
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | p[i];
        return value;
    }
}

bool MEmbeddedSoundFile::open (const std::string&, std::FILE* newFile, std::int64_t newBlockPosition)
{
    // Cleared first, so that after a failed open() the reads deliver nothing, even if an earlier
    // block had been opened. A null file fails with no failure text.
    headerRead = false;
    failure.clear();
    if (newFile == nullptr)
        return false;

    file = newFile;
    blockPosition = newBlockPosition;
    const auto at = "has its block at byte " + std::to_string (blockPosition);

    std::uint8_t header[headerBytes];
    if (platform::readFileAt (file, blockPosition, header, sizeof (header)) != sizeof (header))
    {
        failure = at + " cut short";
        return false;
    }

    // Format is at byte 0, rate at 4, channels at 8 and the 64-bit frame count at 16; bytes 12 to
    // 15 are not looked at.
    const auto format = static_cast<std::int32_t> (getLittleEndian (header, 4));
    const auto blockChannels = static_cast<std::int32_t> (getLittleEndian (header + 8, 4));
    const auto blockFrames = getLittleEndian (header + 16, 8);
    const auto blockRate = static_cast<std::int32_t> (getLittleEndian (header + 4, 4));
    // A rate of 0 or below would hold a voice on its first frame for ever.
    if (format != 2 && format != 4)
        failure = at + " in format " + std::to_string (format) + ", neither 16-bit (2) nor float (4)";
    else if (blockChannels < 1 || blockChannels > 2)
        failure = at + " with " + std::to_string (blockChannels) + " channels; 1 or 2 play";
    else if (blockRate <= 0)
        failure = at + " with sample rate " + std::to_string (blockRate) + " Hz";
    if (! failure.empty())
        return false;

    const auto fileBytes = platform::fileSize (file);
    // A block starting too near the file's end gives a negative remainder, which would turn into a
    // huge unsigned number without the clamp.
    const auto available = static_cast<std::uint64_t> (std::max<std::int64_t> (0, fileBytes - blockPosition - headerBytes));
    const auto bytesPerFrame = static_cast<std::uint64_t> (format) * static_cast<std::uint64_t> (blockChannels);
    // Dividing avoids the overflow that multiplying a huge frame count could cause. With 1000
    // bytes available, stereo float (4 * 2 = 8 bytes a frame) may claim up to 125 frames. The
    // format doubles as the bytes per sample, and the checks above keep the divisor at 2 or more.
    if (fileBytes < 0 || blockFrames > available / bytesPerFrame)
    {
        failure = at + " claiming " + std::to_string (blockFrames) + " frames, more than the file holds";
        return false;
    }

    sampleFormat = format;
    rate = blockRate;
    channels = blockChannels;
    frames = blockFrames;
    nextFrame = 0;
    headerRead = true;
    return true;
}

std::uint64_t MEmbeddedSoundFile::storedSize() const
{
    return headerRead ? static_cast<std::uint64_t> (headerBytes) + frames * frameBytes() : 0;
}

std::uint64_t MEmbeddedSoundFile::frameBytes() const
{
    return static_cast<std::uint64_t> (channels) * (sampleFormat == 4 ? 4u : 2u);
}

std::int64_t MEmbeddedSoundFile::framePosition (std::uint64_t frame) const
{
    return blockPosition + headerBytes + static_cast<std::int64_t> (frame * frameBytes());
}

// Lets a caller that wants the stored format read the frames itself, from frame 0 whatever
// nextFrame is. On false the two outputs are left untouched.
bool MEmbeddedSoundFile::storedFrames (std::int32_t wantedFormat, std::FILE*& storedIn, std::int64_t& position) const
{
    if (! headerRead || wantedFormat != sampleFormat)
        return false;
    storedIn = file;
    position = framePosition (0);
    return true;
}

void MEmbeddedSoundFile::seek (std::uint64_t frame)
{
    if (! headerRead)
        return;
    // Keeps nextFrame at or below frames, which the unsigned subtraction in readRaw() relies on.
    nextFrame = std::min (frame, frames);
}

std::uint64_t MEmbeddedSoundFile::readRaw (void* buffer, std::uint64_t wanted)
{
    // Reads never run past the block into the rest of the instrument file.
    wanted = std::min (wanted, frames - nextFrame);
    if (wanted == 0)
        return 0;
    const auto bytes = platform::readFileAt (file, framePosition (nextFrame), buffer, static_cast<std::size_t> (wanted * frameBytes()));
    // A trailing partial frame is not counted, so nextFrame stays on a frame boundary: 30 bytes of
    // 8-byte frames count as 3.
    const auto got = bytes / frameBytes();
    nextFrame += got;
    return got;
}

template <typename Sample, typename Decode>
std::uint64_t MEmbeddedSoundFile::readConverted (Sample* buffer, std::uint64_t wanted, Decode decode)
{
    auto* scratch = orvello::sources::threadConversionBuffer();
    if (scratch == nullptr)
        return 0;

    // Rounds down to whole frames, so no frame is split between two pieces.
    const auto pieceFrames = orvello::sources::conversionBufferBytes / frameBytes();
    std::uint64_t delivered = 0;
    while (delivered < wanted)
    {
        const auto piece = std::min<std::uint64_t> (pieceFrames, wanted - delivered);
        const auto got = readRaw (scratch, piece);
        // The output offset is in samples, not frames: after 100 stereo frames the next piece
        // starts at sample 200.
        decode (scratch, static_cast<std::size_t> (got), buffer + delivered * static_cast<std::uint64_t> (channels));
        delivered += got;
        // A short piece means the block's end or a short read, so the frames delivered so far are
        // returned.
        if (got < piece)
            break;
    }
    return delivered;
}

std::uint64_t MEmbeddedSoundFile::readInt16 (std::int16_t* buffer, std::uint64_t wanted)
{
    if (! headerRead || file == nullptr || buffer == nullptr)
        return 0;
    if (sampleFormat == 2)
        return readRaw (buffer, wanted);

    // Only float can be left here, as open() accepts just the two formats.
    return readConverted (buffer, wanted, [this] (const std::uint8_t* raw, std::size_t count, std::int16_t* out) {
        orvello::sources::decodeToInt16 (raw, count, channels, static_cast<std::size_t> (frameBytes()), SampleEncoding::float32, out);
    });
}

std::uint64_t MEmbeddedSoundFile::readFloat (float* buffer, std::uint64_t wanted)
{
    if (! headerRead || file == nullptr || buffer == nullptr)
        return 0;
    if (sampleFormat == 4)
        return readRaw (buffer, wanted);

    return readConverted (buffer, wanted, [this] (const std::uint8_t* raw, std::size_t count, float* out) {
        orvello::sources::decodeToFloat (raw, count, channels, static_cast<std::size_t> (frameBytes()), SampleEncoding::signed16, out);
    });
}
