/*
 * Serialises a QdxWriter into one binary instrument file. Text sizes are checked before the file
 * is opened, so an unfit text leaves an existing file at the path untouched. After that, the field
 * writes go through FileOutput, whose failure flag is never reset, so write() can emit fields in a
 * row and test the outcome later. Fields carry no tags: the order of the calls is the format.
 */
#include "engine/QdxWriter.h"

#include "engine/MInstrument.h"
#include "platform/FileIO.h"
#include "sources/MWaveFile.h"

#include <cstring>
#include <filesystem>
#include <set>

namespace
{

// Borrows the handle: write() closes it, and embedSample passes it to the sound so the sample
// block lands between the fields.
class FileOutput
{
public:
    explicit FileOutput (std::FILE* f) : file (f) {}

    void bytes (const void* data, std::size_t count)
    {
        if (count > 0 && std::fwrite (data, 1, count, file) != count)
            failed = true;
    }

    void int32 (std::int32_t value)
    {
        // Low byte first whatever the host's order: 200 becomes C8 00 00 00. The unsigned cast
        // keeps the shift of a negative value well defined.
        std::uint8_t encoded[4];
        for (int i = 0; i < 4; ++i)
            encoded[i] = static_cast<std::uint8_t> (static_cast<std::uint32_t> (value) >> (8 * i));
        bytes (encoded, sizeof (encoded));
    }

    void text (const std::string& value)
    {
        bytes (value.data(), value.size());
        const std::uint8_t terminator = 0;
        bytes (&terminator, 1);
    }

    void count (std::size_t value)
    {
        // The truncated count is still written, but the flag makes write() delete the file.
        if (value > static_cast<std::size_t> (INT32_MAX))
            failed = true;
        int32 (static_cast<std::int32_t> (value));
    }

    std::FILE* file;
    bool failed = false;
};

// The limit excludes the terminator. A zero byte inside would end the stored text early, as no
// length is stored with it.
bool fitsLimit (const std::string& text, std::size_t limit)
{
    return text.size() <= limit && text.find ('\0') == std::string::npos;
}

bool textsFit (const QdxWriter& writer)
{
    bool fit = fitsLimit (writer.name, QdxWriter::textLimit)
            && fitsLimit (writer.vendor, QdxWriter::textLimit)
            && fitsLimit (writer.extraText, QdxWriter::textLimit)
            && fitsLimit (writer.layoutXml, QdxWriter::layoutLimit);
    for (const auto& text : writer.reservedTexts)
        fit = fit && fitsLimit (text, QdxWriter::textLimit);
    for (const auto& group : writer.groups)
    {
        fit = fit && fitsLimit (group.name, QdxWriter::textLimit);
        for (const auto& zone : group.zones)
            fit = fit && fitsLimit (zone.samplePath, QdxWriter::textLimit);
    }
    return fit;
}

bool embedSample (FileOutput& out, const QdxWriter::Zone& zone, const std::string& instrumentPath,
                  std::int32_t sampleFormat)
{
    MWaveFile waveFile;
    MSoundFile* sound = zone.sound;
    if (sound == nullptr)
    {
        if (! waveFile.open (MInstrument::resolveSamplePath (zone.samplePath, instrumentPath), nullptr, 0))
            return false;
        sound = &waveFile;
    }
    return sound->writeTo (out.file, sampleFormat);
}

} // namespace

bool QdxWriter::write (const std::string& path) const
{
    if (! textsFit (*this))
        return false;

    std::FILE* file = orvello::platform::openFileUtf8 (path, "wb");
    if (file == nullptr)
        return false;

    FileOutput out (file);
    out.bytes ("QDX ", 4);
    out.int32 (version);
    const std::uint8_t embeddedByte = embedSamples ? 1 : 0;
    out.bytes (&embeddedByte, 1);
    out.text (name);
    out.text (vendor);

    InstrumentSettings storedSettings = settings;
    std::memset (storedSettings.reserved, 0, sizeof (storedSettings.reserved));
    // Stored as its memory image, so field order, padding and byte order of the struct are part of
    // the format.
    out.bytes (&storedSettings, sizeof (storedSettings));

    out.text (extraText);
    out.count (backgroundImage.size());
    out.bytes (backgroundImage.data(), backgroundImage.size());
    out.text (layoutXml);
    out.count (reservedTexts.size());
    for (const auto& text : reservedTexts)
        out.text (text);

    // The reader steps over each block by this format, not by the block's own field.
    const std::int32_t sampleFormat = settings.storedStreamAs16Bit != 0 ? 2 : 4;
    // Compared as text: two spellings of one file are embedded twice.
    std::set<std::string> embeddedPaths;

    out.count (groups.size());
    for (const auto& group : groups)
    {
        out.text (group.name);
        GroupRecord record = group.record;
        std::memset (record.reserved, 0, sizeof (record.reserved));
        out.bytes (&record, sizeof (record));
        out.count (group.zones.size());

        for (const auto& zone : group.zones)
        {
            out.text (zone.samplePath);
            // Paths a, b, a embed two blocks; the third insert reports a duplicate and skips
            // embedSample.
            if (embedSamples && embeddedPaths.insert (zone.samplePath).second
                && ! embedSample (out, zone, path, sampleFormat))
                out.failed = true;

            ZoneRecord zoneRecord = zone.record;
            std::memset (zoneRecord.reserved, 0, sizeof (zoneRecord.reserved));
            out.bytes (&zoneRecord, sizeof (zoneRecord));
        }
        if (out.failed)
            break;
    }

    // Closing flushes buffered bytes, so a full disk may show only here. It also has to precede
    // the removal, which can fail on an open file.
    const bool closed = std::fclose (file) == 0;
    if (out.failed || ! closed)
    {
        std::error_code ignored;
        std::filesystem::remove (path, ignored);
        return false;
    }
    return true;
}
