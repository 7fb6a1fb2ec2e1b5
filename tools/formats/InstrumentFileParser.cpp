/*
 * Reads an instrument file front to back into a QdxWriter description, noting where embedded
 * sample blocks lie and skipping their audio. A FieldReader keeps the byte position, which serves
 * both the bounds checks and the error messages. The order of the reads is the file format:
 * header, settings, texts and image, then groups with their zones, so no read can be moved. The
 * settings must come before the groups, because they decide how many bytes an embedded sample
 * takes.
 */
#include "tools/formats/InstrumentFileParser.h"

#include "platform/FileIO.h"

#include <cstring>
#include <map>
#include <memory>

namespace orvello::tools
{
namespace
{
constexpr std::size_t textLimit = 1024;
constexpr std::size_t layoutLimit = 52428800;

// Counts the bytes it consumes, so position has to stay in step with the file: reading from file
// directly would make remaining() and at() wrong. A failed bytes() does not advance it, so the
// message then names the start of the field.
class FieldReader
{
public:
    FieldReader (std::FILE* f, std::int64_t size) : file (f), fileBytes (size) {}

    bool bytes (void* destination, std::size_t count)
    {
        if (std::fread (destination, 1, count, file) != count)
            return false;
        position += static_cast<std::int64_t> (count);
        return true;
    }

    bool int32 (std::int32_t& value) { return bytes (&value, 4); }

    // Up to limit bytes and their zero byte, as the engine reads them.
    bool text (std::string& value, std::size_t limit)
    {
        value.clear();
        // The loop takes up to limit + 1 bytes. With a limit of 1024, a text of 1024 characters
        // still has its zero byte consumed; if that last byte is not zero, it is dropped and the
        // text ends there.
        for (std::size_t i = 0; i <= limit; ++i)
        {
            const int c = std::fgetc (file);
            if (c == EOF)
                return false;
            ++position;
            if (c == 0)
                return true;
            if (i < limit)
                value.push_back (static_cast<char> (c));
        }
        return true;
    }

    bool skip (std::int64_t count)
    {
        // Checked here because a seek past the end of a file can succeed on its own.
        if (count < 0 || count > remaining())
            return false;
        position += count;
        return platform::seekFile (file, position);
    }

    std::int64_t remaining() const { return fileBytes - position; }
    std::int64_t at() const { return position; }

private:
    std::FILE* file;
    std::int64_t fileBytes;
    std::int64_t position = 0;
};

struct FileCloser
{
    void operator() (std::FILE* f) const { std::fclose (f); }
};
} // namespace

bool InstrumentFileParser::parse (const std::filesystem::path& path)
{
    // Clears the results of an earlier parse; after a failure they hold what was read up to that
    // point.
    parsed = QdxWriter();
    blocks.clear();
    trailing = 0;
    const std::string name = path.string();
    std::unique_ptr<std::FILE, FileCloser> file (platform::openFileUtf8 (name, "rb"));
    if (file == nullptr)
    {
        error = "cannot read " + name + ": " + std::strerror (errno);
        return false;
    }
    FieldReader in (file.get(), platform::fileSize (file.get()));
    auto truncated = [&] (const std::string& where)
    {
        error = name + " is truncated or damaged (" + where + " at byte " + std::to_string (in.at()) + ")";
        return false;
    };

    char magic[4] {};
    if (! in.bytes (magic, 4) || std::memcmp (magic, "QDX ", 4) != 0)
    {
        error = name + " is not an instrument file (no \"QDX \" magic)";
        return false;
    }
    if (! in.int32 (parsed.version))
        return truncated ("version");
    if (parsed.version < 200)
    {
        error = name + " has version " + std::to_string (parsed.version) + ", below 200";
        return false;
    }
    std::uint8_t embedded = 0;
    if (! in.bytes (&embedded, 1))
        return truncated ("embedded flag");
    parsed.embedSamples = embedded != 0;
    if (! in.text (parsed.name, textLimit) || ! in.text (parsed.vendor, textLimit))
        return truncated ("name or vendor");
    // The struct is filled straight from the file, so its memory layout has to match the stored
    // bytes exactly. The group and zone records are read the same way.
    if (! in.bytes (&parsed.settings, sizeof (parsed.settings)))
        return truncated ("settings");
    if (! in.text (parsed.extraText, textLimit))
        return truncated ("extra text");
    std::int32_t imageBytes = 0;
    // The count is held against the bytes left before resize(), so a damaged value cannot ask for
    // more memory than the file could fill.
    if (! in.int32 (imageBytes) || imageBytes > in.remaining())
        return truncated ("image");
    if (imageBytes > 0)
    {
        parsed.backgroundImage.resize (static_cast<std::size_t> (imageBytes));
        if (! in.bytes (parsed.backgroundImage.data(), parsed.backgroundImage.size()))
            return truncated ("image");
    }
    if (! in.text (parsed.layoutXml, layoutLimit))
        return truncated ("layout");
    std::int32_t reservedCount = 0;
    // Each text takes at least one byte, so a count above the bytes left cannot be right.
    if (! in.int32 (reservedCount) || reservedCount > in.remaining())
        return truncated ("reserved texts");
    for (std::int32_t i = 0; i < reservedCount; ++i)
    {
        std::string text;
        if (! in.text (text, textLimit))
            return truncated ("reserved texts");
        parsed.reservedTexts.push_back (std::move (text));
    }

    const std::int64_t sampleBytes = parsed.settings.storedStreamAs16Bit != 0 ? 2 : 4;
    std::map<std::string, std::size_t> blockOfPath;
    std::int32_t groupCount = 0;
    if (! in.int32 (groupCount) || groupCount > in.remaining())
        return truncated ("group count");
    for (std::int32_t g = 0; g < groupCount; ++g)
    {
        QdxWriter::Group group;
        std::int32_t zoneCount = 0;
        if (! in.text (group.name, textLimit) || ! in.bytes (&group.record, sizeof (group.record))
            || ! in.int32 (zoneCount) || zoneCount > in.remaining())
            return truncated ("group " + std::to_string (g + 1));
        for (std::int32_t z = 0; z < zoneCount; ++z)
        {
            QdxWriter::Zone zone;
            const std::string where = "zone " + std::to_string (z + 1) + " of group " + std::to_string (g + 1);
            if (! in.text (zone.samplePath, textLimit))
                return truncated (where);
            // A block is stored just once per path, before the record of the first zone that names
            // it. For zones A, B, A, the third has its record directly after the path, and looking
            // for a block there would misread the rest of the file.
            if (parsed.embedSamples && blockOfPath.count (zone.samplePath) == 0)
            {
                EmbeddedBlock block;
                block.samplePath = zone.samplePath;
                block.offset = in.at();
                std::uint8_t header[24];
                if (! in.bytes (header, sizeof (header)))
                    return truncated (where + " sample block");
                // Bytes 12 to 15 of the header are not used; frames starts at byte 16.
                std::memcpy (&block.sampleFormat, header, 4);
                std::memcpy (&block.sampleRate, header + 4, 4);
                std::memcpy (&block.channels, header + 8, 4);
                std::memcpy (&block.frames, header + 16, 8);
                // The channel count is checked first because it is part of the divisor. Dividing
                // the bytes left, instead of multiplying frames, avoids overflow: with 1000 bytes
                // left, 2 channels and 2 bytes per sample, at most 250 frames pass.
                if (block.channels < 1 || block.channels > 2
                    || block.frames > static_cast<std::uint64_t> (in.remaining()) / static_cast<std::uint64_t> (block.channels * sampleBytes)
                    || ! in.skip (static_cast<std::int64_t> (block.frames) * block.channels * sampleBytes))
                    return truncated (where + " sample block");
                blockOfPath[zone.samplePath] = blocks.size();
                blocks.push_back (block);
            }
            if (! in.bytes (&zone.record, sizeof (zone.record)))
                return truncated (where);
            group.zones.push_back (std::move (zone));
        }
        parsed.groups.push_back (std::move (group));
    }
    trailing = in.remaining();
    return true;
}

} // namespace orvello::tools
