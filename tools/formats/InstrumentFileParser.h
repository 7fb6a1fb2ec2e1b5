#pragma once

#include "engine/QdxWriter.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvello::tools
{

/** Where an embedded sample block lies in an instrument file, and its header. */
struct EmbeddedBlock
{
    std::string samplePath;      // the path text of the first zone that carries it
    std::int64_t offset = 0;     // of the 24-byte header
    std::int32_t sampleFormat = 0;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::uint64_t frames = 0;
};

/** Reads the structure of an instrument file without opening any sample: unlike the engine's
    reader it keeps zones whose samples are missing and refuses a file that is truncated or
    malformed, since the tools must show exactly what is stored. */
class InstrumentFileParser
{
public:
    /** False (with errorMessage() naming the file and the problem) for a file that cannot be
        read, is no instrument file, or is truncated. */
    bool parse (const std::filesystem::path& file);

    const QdxWriter& description() const { return parsed; }
    const std::vector<EmbeddedBlock>& embeddedBlocks() const { return blocks; }
    const std::string& errorMessage() const { return error; }

    /** Bytes after the last group: the engine ignores them, a rewrite drops them. */
    std::int64_t trailingBytes() const { return trailing; }

private:
    QdxWriter parsed;
    std::vector<EmbeddedBlock> blocks;
    std::string error;
    std::int64_t trailing = 0;
};

} // namespace orvello::tools
