#include "tests/fuzz/FuzzTargets.h"

#include "tools/import/SfzImporter.h"
#include "tools/import/SfzParser.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace orvello::fuzz
{
namespace
{
void putWord (std::string& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char> ((value >> (8 * i)) & 0xff);
}

// 64 frames of 16-bit mono at 22050 Hz with a root key and a forward loop over frames 16..47:
// enough for the importer's loop, key and envelope mapping without a sample library.
std::string tinyWave()
{
    std::string data;
    for (int i = 0; i < 64; ++i)
        putWord (data, static_cast<std::uint32_t> (static_cast<std::int16_t> (std::lround (8000.0 * std::sin (i * 0.4)))), 2);
    std::string smpl;
    for (std::uint32_t word : { 0u, 0u, 45351u, 62u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 16u, 47u, 0u, 0u })
        putWord (smpl, word, 4);
    std::string body = "WAVEfmt ";
    putWord (body, 16, 4);
    for (std::uint32_t word : { 1u, 1u })
        putWord (body, word, 2);
    putWord (body, 22050, 4);
    putWord (body, 44100, 4);
    putWord (body, 2, 2);
    putWord (body, 16, 2);
    body += "data";
    putWord (body, static_cast<std::uint32_t> (data.size()), 4);
    body += data + "smpl";
    putWord (body, static_cast<std::uint32_t> (smpl.size()), 4);
    body += smpl;
    std::string file = "RIFF";
    putWord (file, static_cast<std::uint32_t> (body.size()), 4);
    return file + body;
}

bool writeText (const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool> (out.flush());
}

// The input becomes instrument.sfz in a folder of its own, beside a sample and a file to
// #include, both named in the dictionary.
struct SfzFolder
{
    SfzFolder()
        : folder (std::filesystem::temp_directory_path() / ("orvello-fuzz-sfz-" + std::to_string (::getpid())))
    {
        std::error_code ignored;
        std::filesystem::create_directories (folder / "Samples", ignored);
        if (! writeText (folder / "Samples" / "Tiny.wav", tinyWave())
            || ! writeText (folder / "common.sfz", "<group> lovel=1 hivel=64 ampeg_release=0.3\n<region> sample=Samples/Tiny.wav key=$KEY\n"))
            std::abort();
    }
    ~SfzFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    std::filesystem::path folder;
};

// Every zone holds values the player can use: keys and velocities in range, points inside
// the sample, levels and times that are numbers. Null when it does.
const char* zoneProblem (const ZoneRecord& r)
{
    if (r.keyLow < 0 || r.keyHigh > 127 || r.rootKey < 0 || r.rootKey > 127)
        return "key out of range";
    if (r.velocityLow < 0 || r.velocityHigh > 127)
        return "velocity out of range";
    if (r.playMode < 0 || r.playMode > 2)
        return "unknown play mode";
    if (r.startFrame > r.endFrame || (r.playMode == 2 && r.loopStart >= r.loopEnd))
        return "points out of order";
    if (! std::isfinite (r.volumeDb) || ! std::isfinite (r.fineTune) || ! (r.pan >= -1.0f && r.pan <= 1.0f))
        return "volume, tune or pan no number in range";
    for (const float time : { r.attack, r.decay, r.release })
        if (! std::isfinite (time) || time < 0.0f)
            return "envelope time no number in range";
    if (! (r.sustainDb <= 0.0f))
        return "sustain above full level";
    return nullptr;
}
} // namespace

int sfzImport (const std::uint8_t* data, std::size_t size)
{
    static const SfzFolder scratch;
    const auto file = scratch.folder / "instrument.sfz";
    if (! writeText (file, std::string (reinterpret_cast<const char*> (data), size)))
        std::abort();

    tools::SfzParser parser;
    if (! parser.parseFile (file))
    {
        if (parser.errorMessage().empty())
            std::abort();
        return 0;
    }
    QdxWriter instrument;
    tools::SfzImporter importer;
    if (! importer.import (parser, file, scratch.folder / "instrument.qdx", instrument))
    {
        if (importer.errors().empty())
            std::abort();
        return 0;
    }
    if (instrument.groups.empty())
        std::abort();
    for (const auto& group : instrument.groups)
        for (const auto& zone : group.zones)
            if (const char* problem = zoneProblem (zone.record))
            {
                std::fprintf (stderr, "zone of %s: %s\n", zone.samplePath.c_str(), problem);
                std::abort();
            }
    return 0;
}
} // namespace orvello::fuzz
