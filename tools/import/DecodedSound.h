#pragma once

#include "sources/MSoundFile.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvello::tools
{

/** Sample data the packer makes itself (FLAC and Ogg Vorbis files decoded, generator samples
    synthesized) for embedding in an instrument. The frames are produced when the sound opens and
    freed when it closes, so only the sample being written is held in memory. [any thread] */
class DecodedSound final : public MSoundFile
{
public:
    struct Frames
    {
        int sampleRate = 44100;
        int channels = 1;
        int bytesPerSample = 2;     // the precision of the source
        std::vector<float> samples; // interleaved, full scale +-1.0
    };

    /** Produces the frames; false with error set when the source cannot be read. */
    using Producer = std::function<bool (Frames& frames, std::string& error)>;

    /** The sound of a ".flac" or ".ogg" file, or of a generator name ("*sine", ...); null when
        the name is neither. */
    static std::unique_ptr<DecodedSound> forPath (const std::filesystem::path& file);

    DecodedSound (std::string name, Producer producer);

    /** Produces the frames (path and file are ignored). False when the producer fails or gives
        no mono or stereo sound; error() then says why. */
    bool open (const std::string& path, std::FILE* file, std::int64_t offset) override;
    void reopen() override;
    void close() override;

    std::uint64_t readInt16 (std::int16_t* buffer, std::uint64_t frames) override;
    std::uint64_t readFloat (float* buffer, std::uint64_t frames) override;
    void seek (std::uint64_t frame) override;

    bool isOpen() const override { return opened; }
    std::int32_t sampleRate() const override { return rate; }
    std::int32_t channelCount() const override { return channels; }
    std::uint64_t frameCount() const override { return frames; }
    std::uint64_t storedSize() const override { return frames * std::uint64_t (channels) * std::uint64_t (sampleBytes); }
    std::int32_t bytesPerSample() const override { return sampleBytes; }
    std::string path() const override { return name; }
    bool hasSamplerInfo() const override { return false; }
    bool hasLoop() const override { return loopFrames != 0; }
    std::uint64_t loopStart() const override { return 0; }
    std::uint64_t loopEnd() const override { return loopFrames; }
    std::uint8_t rootKey() const override { return 0; }

    /** Generators ("*sine", "*saw", "*square", "*triangle", "*noise", "*silence") loop whole
        cycles of this many frames at 44100 Hz, so their pitch is 44100 / 256 Hz. */
    static constexpr int generatorCycleFrames = 256;
    static constexpr int generatorRate = 44100;
    static bool isGenerator (const std::string& name);

    /** A generator's sound loops its first loopFrames frames; 0 for none. */
    void setLoop (std::uint64_t frames) { loopFrames = frames; }

    const std::string& error() const { return lastError; }

private:
    std::string name;
    Producer producer;
    std::vector<float> samples;
    std::int32_t rate = 44100;
    std::int32_t channels = 1;
    std::int32_t sampleBytes = 2;
    std::uint64_t frames = 0;
    std::uint64_t position = 0;
    std::uint64_t loopFrames = 0;
    bool opened = false;
    std::string lastError;
};

} // namespace orvello::tools
