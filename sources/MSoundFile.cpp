/*
 * Writes a sample source as the block MEmbeddedSoundFile reads back, pulling the audio through the
 * subclass's virtual reads so that its stored encoding does not matter. The reads advance the
 * source's own position, so a source that was already open is left where the last read stopped.
 */
#include "sources/MSoundFile.h"

#include <algorithm>
#include <vector>

namespace
{
    // Shifting out single bytes fixes little-endian order on every host: 44100 (0xAC44) becomes 44
    // AC 00 00.
    void putInt32 (std::uint8_t* p, std::int32_t value)
    {
        const auto bits = static_cast<std::uint32_t> (value);
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t> (bits >> (8 * i));
    }

    void putUInt64 (std::uint8_t* p, std::uint64_t value)
    {
        for (int i = 0; i < 8; ++i)
            p[i] = static_cast<std::uint8_t> (value >> (8 * i));
    }

    // Holds one chunk in memory however long the sample is: 40000 frames go out as 16384, 16384
    // and 7232.
    template <typename Sample, typename Read>
    bool writeFrames (std::FILE* file, std::uint64_t frames, int channels, Read read)
    {
        constexpr std::uint64_t chunkFrames = 16384;
        std::vector<Sample> chunk (static_cast<std::size_t> (chunkFrames) * static_cast<std::size_t> (channels));
        bool complete = true;
        for (std::uint64_t done = 0; done < frames;)
        {
            const auto count = std::min (chunkFrames, frames - done);
            const auto samples = static_cast<std::size_t> (count) * static_cast<std::size_t> (channels);
            // A short read leaves the rest of the buffer untouched, so without this the previous
            // chunk's audio would be written again.
            std::fill_n (chunk.begin(), samples, Sample {});
            // A short read only spoils the result; the loop goes on to keep the block's size,
            // whereas a failed write ends it.
            if (read (chunk.data(), count) != count)
                complete = false;
            if (std::fwrite (chunk.data(), sizeof (Sample), samples, file) != samples)
                return false;
            done += count;
        }
        return complete;
    }
}

bool MSoundFile::writeTo (std::FILE* file, std::int32_t sampleFormat)
{
    if (file == nullptr || (sampleFormat != 2 && sampleFormat != 4))
        return false;

    // Bytes 12 to 15 are not set below and stay zero from here.
    std::uint8_t header[24] {};
    putInt32 (header, sampleFormat);
    putInt32 (header + 4, sampleRate());
    putInt32 (header + 8, channelCount());
    putUInt64 (header + 16, frameCount());
    if (std::fwrite (header, 1, sizeof (header), file) != sizeof (header))
        return false;

    // Remembered so that only a source opened here is closed again.
    const bool openedHere = ! isOpen();
    if (openedHere && ! open (path(), nullptr, 0))
        return false;

    const auto frames = frameCount();
    const int channels = channelCount();
    bool written = false;
    if (channels > 0)
    {
        seek (0);
        if (sampleFormat == 2)
            written = writeFrames<std::int16_t> (file, frames, channels,
                                                 [this] (std::int16_t* b, std::uint64_t n) { return readInt16 (b, n); });
        else
            written = writeFrames<float> (file, frames, channels,
                                          [this] (float* b, std::uint64_t n) { return readFloat (b, n); });
    }
    else
    {
        written = frames == 0;
    }

    if (openedHere)
        close();
    return written;
}

std::string MSoundFile::getFileName()
{
    const auto fullPath = path();
    // Both separators count on every platform: "a/b\c.wav" gives "c.wav".
    const auto separator = fullPath.find_last_of ("/\\");
    if (separator != std::string::npos)
        fileName = fullPath.substr (separator + 1);
    return fileName;
}

// By default nothing can be mapped; the output arguments stay unset and the caller has to read.
bool MSoundFile::storedFrames (std::int32_t, std::FILE*&, std::int64_t&) const
{
    return false;
}
