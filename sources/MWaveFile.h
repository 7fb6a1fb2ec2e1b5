#pragma once

#include "sources/MSoundFile.h"
#include "sources/SampleConversion.h"

#include <atomic>

// A RIFF/WAVE file on disk: integer PCM in 8-, 16-, 24- or 32-bit containers
// (any precision up to the container's, such as 12 or 20 bits), or 32-bit float
// (also as WAVE_FORMAT_EXTENSIBLE), mono or stereo, with the root key and first
// loop of its "smpl" chunk. Other formats fail to open. Chunks are read only
// within the file, with or without the pad byte after an odd-sized one; the
// audio is limited to the "data" chunk's bytes that are actually present.
class MWaveFile : public MSoundFile
{
public:
    MWaveFile() = default;
    ~MWaveFile() override;

    /** Opens and parses the file at the UTF-8 path (file and offset are ignored).
        False, holding no file, when it cannot be read, is no regular file (refused
        as such: a FIFO or a device), is not RIFF/WAVE, has an
        unsupported format, channel count, sample rate or block align, or has no
        "fmt " chunk or no "data" chunk after it; openFailure() says which. */
    bool open (const std::string& path, std::FILE* file, std::int64_t offset) override;
    std::string openFailure() const override { return failure; }
    bool contentRefused() const override { return ! failure.empty() && ! unreadable; }
    void reopen() override;
    void close() override;

    std::uint64_t readInt16 (std::int16_t* buffer, std::uint64_t frames) override;
    std::uint64_t readFloat (float* buffer, std::uint64_t frames) override;
    /** 16-bit PCM for format 2, float for format 4, frames packed without padding. */
    bool storedFrames (std::int32_t sampleFormat, std::FILE*& storedIn, std::int64_t& position) const override;
    void seek (std::uint64_t frame) override;

    bool isOpen() const override { return fileOpen; }
    std::int32_t sampleRate() const override { return rate; }
    std::int32_t channelCount() const override { return channels; }
    std::uint64_t frameCount() const override { return frames; }
    std::uint64_t storedSize() const override { return riffSize; }
    std::int32_t bytesPerSample() const override { return sampleBytes; }
    std::string path() const override { return filePath; }
    bool hasSamplerInfo() const override { return samplerInfo; }
    bool hasLoop() const override { return loopFound; }
    std::uint64_t loopStart() const override { return static_cast<std::uint64_t> (loopStartFrame); }
    /** One past the loop's last frame (the "smpl" chunk names the last frame). */
    std::uint64_t loopEnd() const override { return static_cast<std::uint64_t> (loopEndFrame); }
    std::uint8_t rootKey() const override { return unityNote; }

    /** The first loop's type as the "smpl" chunk gives it: 0 forward, 1 alternating,
        2 backward, others as stored. Zones play every loop forward. */
    std::uint32_t loopType() const { return loopKind; }

    /** True when the "smpl" chunk's first loop starts after the audio's last frame:
        hasLoop() is then false, as the loop holds none of the file's frames. */
    bool loopBeyondData() const { return loopOutside; }

    /** How far above the root key the sample's pitch lies, in cents (the "smpl" chunk's
        pitch fraction); 0 without one. */
    double pitchFractionCents() const { return pitchFraction * (100.0 / 4294967296.0); }

    /** Number of MWaveFiles in the process currently holding an open file. [any thread] */
    static int openFileCount();

private:
    void resetFormat();
    /** Up to count bytes at the position into the zeroed buffer, from the window
        of the file's first bytes when it holds them. */
    void readBody (std::uint64_t position, std::uint8_t* buffer, std::uint64_t capacity, std::uint64_t count,
                   const std::uint8_t* window, std::uint64_t windowBytes) const;
    bool readChunks (std::int64_t fileBytes, const std::uint8_t* window, std::uint64_t windowBytes);
    bool readFormat (const std::uint8_t* body, std::uint64_t bodyBytes);
    bool refuse (std::string reason);
    void readSampler (const std::uint8_t* body, std::uint64_t bodyBytes);
    /** Whether the chunk that ends at unpadded (odd size) is followed by a pad byte. */
    bool padByteFollows (std::uint64_t unpadded, std::uint64_t end, const std::uint8_t* window, std::uint64_t windowBytes) const;
    std::uint64_t framesLeft (std::uint64_t wanted) const;
    /** Bytes read of count frames from firstFrame on. */
    std::uint64_t readFrames (void* buffer, std::uint64_t firstFrame, std::uint64_t count) const;

    template <typename Sample, typename Decode>
    std::uint64_t readConverted (Sample* buffer, std::uint64_t wanted, Decode decode);

    std::FILE* file = nullptr;
    std::uint64_t dataOffset = 0;
    std::int32_t rate = 44100;
    std::int32_t channels = 2;
    bool fileOpen = false;
    bool formatRead = false;     // a successful open parsed the chunks; reopen keeps them
    bool samplerInfo = false;
    bool loopFound = false;
    std::int32_t sampleBytes = 0;
    std::int64_t loopStartFrame = 0;
    std::int64_t loopEndFrame = 0;
    std::uint64_t blockAlign = 0;
    std::uint64_t riffSize = 0;
    std::uint64_t frames = 0;
    std::uint8_t unityNote = 0;
    std::uint32_t pitchFraction = 0;
    std::uint32_t loopKind = 0;
    bool loopOutside = false;
    std::string filePath;
    std::string failure;
    bool unreadable = false;     // the last open found no file to read

    orvello::sources::SampleEncoding encoding = orvello::sources::SampleEncoding::unsupported;
    std::uint64_t nextFrame = 0; // frame the next read starts at; reads stop at frames

    static std::atomic<int> openFiles;
};
