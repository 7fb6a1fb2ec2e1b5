#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/tools/ImportFixtures.h"

#include "tools/import/WaveFolderImporter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orvello::fuzz
{
namespace
{
// The input becomes one file of a folder of samples, beside a layer of the tiny sample whose
// name gives another root key and layer.
struct SampleFolder
{
    SampleFolder()
        : folder (std::filesystem::temp_directory_path() / ("orvello-fuzz-folder-" + std::to_string (::getpid())))
    {
        std::error_code ignored;
        std::filesystem::create_directories (folder, ignored);
        if (! writeText (folder / "Tiny v2 C5.wav", tinyWave()))
            std::abort();
    }
    ~SampleFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    std::filesystem::path folder;
};
} // namespace

int waveFolderImport (const std::uint8_t* data, std::size_t size)
{
    static const SampleFolder scratch;
    if (! writeText (scratch.folder / "input v1.wav", std::string (reinterpret_cast<const char*> (data), size)))
        std::abort();
    // Both ways a folder without root keys maps: keys from 36 up, or the key given; looped or not.
    for (const auto& options : { tools::WaveFolderImporter::Options {}, tools::WaveFolderImporter::Options { 60, true } })
    {
        QdxWriter instrument;
        tools::WaveFolderImporter importer;
        if (! importer.import (scratch.folder, scratch.folder / "instrument.qdx", instrument, options))
        {
            if (importer.errors().empty())
                std::abort();
            continue;
        }
        if (instrument.groups.size() != 1 || instrument.groups[0].zones.size() != 2)
            std::abort();
        for (const auto& zone : instrument.groups[0].zones)
            if (const char* problem = zoneProblem (zone.record))
            {
                std::fprintf (stderr, "zone of %s: %s\n", zone.samplePath.c_str(), problem);
                std::abort();
            }
    }
    return 0;
}
} // namespace orvello::fuzz
