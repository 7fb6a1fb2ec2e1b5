#pragma once

#include "sources/MSoundFile.h"

// Sample data stored as a block inside an instrument file: a 24-byte header
// (int32 format 2 = 16-bit or 4 = float, int32 rate, int32 channels, 4 zero
// bytes, uint64 frames) followed by the interleaved frames. The block carries
// no loop or root key.
//
// File handle: the source never opens, owns or closes a handle; it reads
// through the one it was opened with, by positioned reads that neither use nor
// move the handle's stdio position and buffer. So sources sharing a handle
// never see each other's position, may be read on several threads at once (each
// source by one thread at a time), and the instrument loader can walk the file
// through its own handle while the zones read theirs.
class MEmbeddedSoundFile : public MSoundFile
{
public:
    MEmbeddedSoundFile() = default;

    /** Reads the block header at blockPosition in the caller's handle (the path
        is ignored); the caller keeps the handle open while the source is read.
        False when no handle is given, the header cannot be read, its format is
        not 2 or 4, its channel count is not 1 or 2, its sample rate is 0 or
        below, or its frames need more bytes than the file holds after the
        header; openFailure() then says which. */
    bool open (const std::string& path, std::FILE* file, std::int64_t blockPosition) override;
    std::string openFailure() const override { return failure; }
    bool contentRefused() const override { return ! failure.empty(); }

    void reopen() override {}
    void close() override {}

    /** Format-2 data is copied straight; format-4 data is converted. */
    std::uint64_t readInt16 (std::int16_t* buffer, std::uint64_t frames) override;

    /** Format-4 data is copied straight; format-2 data is converted (s / 32768). */
    std::uint64_t readFloat (float* buffer, std::uint64_t frames) override;

    /** The block's own format only. */
    bool storedFrames (std::int32_t sampleFormat, std::FILE*& storedIn, std::int64_t& position) const override;
    void seek (std::uint64_t frame) override;

    bool isOpen() const override { return headerRead; }
    std::int32_t sampleRate() const override { return rate; }
    std::int32_t channelCount() const override { return channels; }
    std::uint64_t frameCount() const override { return frames; }
    std::uint64_t storedSize() const override;
    std::int32_t bytesPerSample() const override { return sampleFormat; }
    std::string path() const override { return fileName; }
    bool hasSamplerInfo() const override { return false; }
    bool hasLoop() const override { return false; }
    std::uint64_t loopStart() const override { return 0; }
    std::uint64_t loopEnd() const override { return 0; }
    std::uint8_t rootKey() const override { return 0; }

private:
    std::uint64_t frameBytes() const;
    std::int64_t framePosition (std::uint64_t frame) const;
    std::uint64_t readRaw (void* buffer, std::uint64_t wanted);

    template <typename Sample, typename Decode>
    std::uint64_t readConverted (Sample* buffer, std::uint64_t wanted, Decode decode);

    std::FILE* file = nullptr;
    std::int64_t blockPosition = 0;
    bool headerRead = false;
    std::string failure;        // why the last open with a file refused the block
    std::int32_t sampleFormat = 0;
    std::int32_t rate = 0;
    std::int32_t channels = 0;
    std::uint64_t frames = 0;
    std::uint64_t nextFrame = 0;
};
