/*
 * Presents a vector of floats as an always-open mono sound source. Both read methods and seek()
 * share one position, so mixing them continues from the same frame, and two users of one object
 * would disturb each other.
 */
#pragma once

#include "sources/MSoundFile.h"

#include <vector>

namespace orvello::tools
{

/** A mono sample computed in memory, served through the sample-source interface so that the
    instrument writer can embed it like a file. */
class SynthesizedSound : public MSoundFile
{
public:
    SynthesizedSound (std::vector<float> samples, std::int32_t rate);

    // The samples are there from construction on, so opening, reopening and closing have nothing
    // to do and leave the position as it is.
    bool open (const std::string&, std::FILE*, std::int64_t) override { return true; }
    void reopen() override {}
    void close() override {}
    std::uint64_t readInt16 (std::int16_t* buffer, std::uint64_t frames) override;
    std::uint64_t readFloat (float* buffer, std::uint64_t frames) override;
    // Stops at the end: with 100 samples, seek (150) gives position 100 and the next read returns
    // 0. The reads subtract position from the size and rely on this not to wrap.
    void seek (std::uint64_t frame) override { position = frame < data.size() ? frame : data.size(); }
    bool isOpen() const override { return true; }
    std::int32_t sampleRate() const override { return rate; }
    std::int32_t channelCount() const override { return 1; }
    std::uint64_t frameCount() const override { return data.size(); }
    std::uint64_t storedSize() const override { return data.size() * sizeof (float); }
    std::int32_t bytesPerSample() const override { return 4; }
    std::string path() const override { return {}; }
    bool hasSamplerInfo() const override { return false; }
    bool hasLoop() const override { return false; }
    std::uint64_t loopStart() const override { return 0; }
    std::uint64_t loopEnd() const override { return 0; }
    std::uint8_t rootKey() const override { return 0; }

private:
    std::vector<float> data;
    std::int32_t rate;
    std::uint64_t position = 0;
};

} // namespace orvello::tools
