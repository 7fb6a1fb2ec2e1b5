#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// A sample source: opened once when the instrument loads, then read whole into
// memory or in pieces by the streaming thread. One thread uses a source at a
// time ([loader thread] while loading, then the streaming thread under the
// voice's ring mutex). Frames are interleaved, left first; a source has 1 or 2
// channels. Reads that pass the end deliver fewer frames and leave the rest of
// the caller's buffer untouched.
class MSoundFile
{
public:
    MSoundFile() = default;
    virtual ~MSoundFile() = default;
    MSoundFile (const MSoundFile&) = delete;
    MSoundFile& operator= (const MSoundFile&) = delete;

    /** Opens the source. A WAVE file uses the UTF-8 path and ignores the rest;
        an embedded source uses the caller's file handle and the position of its
        block in that file. True when the source can be read. */
    virtual bool open (const std::string& path, std::FILE* file, std::int64_t offset) = 0;

    /** Why the last open failed, in words for a person; empty after a successful open
        or from a source that does not say. */
    virtual std::string openFailure() const { return {}; }

    /** True when the last open read the source but refused what it holds (not a
        missing or unreadable file). */
    virtual bool contentRefused() const { return false; }

    /** Opens again with the stored path if closed; check isOpen() afterwards. */
    virtual void reopen() = 0;

    virtual void close() = 0;

    /** Appends this source to the open file as an embedded sample block:
        sampleFormat 2 stores signed 16-bit samples, 4 stores floats.
        True when the header and every frame were written; false when the format
        is neither, the source could not be opened (then only the header is
        written), it delivered fewer frames than it claims (those are written as
        silence so the block keeps its size) or writing failed. */
    virtual bool writeTo (std::FILE* file, std::int32_t sampleFormat);

    /** Reads up to frames frames from the current position as signed 16-bit.
        Returns the frames delivered; 0 when closed. */
    virtual std::uint64_t readInt16 (std::int16_t* buffer, std::uint64_t frames) = 0;

    /** Reads up to frames frames from the current position as floats (full scale
        +-1.0). Returns the frames delivered; 0 when closed. */
    virtual std::uint64_t readFloat (float* buffer, std::uint64_t frames) = 0;

    /** Where the frames lie in an open file when they are stored exactly as the
        reads of sampleFormat (2 = readInt16, 4 = readFloat) deliver them, all of
        them present: the file and the byte position of frame 0, for a caller that
        maps them instead of reading. False when they need converting or the
        source is closed. */
    virtual bool storedFrames (std::int32_t sampleFormat, std::FILE*& storedIn, std::int64_t& position) const;

    /** Positions the next read at a frame; past the end, reads deliver nothing. */
    virtual void seek (std::uint64_t frame) = 0;

    virtual bool isOpen() const = 0;
    virtual std::int32_t sampleRate() const = 0;
    virtual std::int32_t channelCount() const = 0;
    virtual std::uint64_t frameCount() const = 0;
    virtual std::uint64_t storedSize() const = 0;
    virtual std::int32_t bytesPerSample() const = 0;
    virtual std::string path() const = 0;

    /** The last component of path() (after the last '/' or '\'); kept in fileName. */
    virtual std::string getFileName();

    virtual bool hasSamplerInfo() const = 0;
    virtual bool hasLoop() const = 0;
    virtual std::uint64_t loopStart() const = 0;
    virtual std::uint64_t loopEnd() const = 0;
    virtual std::uint8_t rootKey() const = 0;

    std::string fileName;
};
