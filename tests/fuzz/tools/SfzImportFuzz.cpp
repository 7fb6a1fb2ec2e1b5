/*
 * Runs bytes as an SFZ instrument through the parser and then the importer, and aborts when a
 * result breaks their contract. Refusing the input is a valid outcome at either stage, but only
 * with an error message. An accepted one must yield at least one group, and its zones must pass
 * zoneProblem.
 */
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/tools/ImportFixtures.h"

#include "tools/import/SfzImporter.h"
#include "tools/import/SfzParser.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orvello::fuzz
{
namespace
{
// The input becomes instrument.sfz in a folder of its own, beside a sample and a file to
// #include, both named in the dictionary.
struct SfzFolder
{
    SfzFolder()
        : folder (std::filesystem::temp_directory_path() / ("orvello-fuzz-sfz-" + std::to_string (::getpid())))
    {
        // A failure here needs no check of its own: the writes below then fail and abort.
        std::error_code ignored;
        std::filesystem::create_directories (folder / "Samples", ignored);
        // $KEY is not defined in this file, so the including input has to supply it.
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

} // namespace

int sfzImport (const std::uint8_t* data, std::size_t size)
{
    // Built on the first call and kept for later ones, which overwrite only instrument.sfz. An
    // abort skips the destructor and leaves the folder behind.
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
