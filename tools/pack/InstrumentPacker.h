#pragma once

#include "engine/QdxWriter.h"
#include "tools/cli/CommandLine.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class MSoundFile;

namespace orvello::tools
{

class InstrumentFileParser;
class SfzImporter;
class DecodedSound;

/** The orvello-pack command: reads a source, applies the options, writes the instrument file
    under a temporary name, reads it back with the engine and only then gives it its name. */
class InstrumentPacker
{
public:
    InstrumentPacker();
    ~InstrumentPacker();

    /** Runs the command; the result is the process exit code (0 success, 1 failure, 2 usage). */
    int run (int argc, const char* const* argv);

private:
    // Each step is false once fail() has reported why.
    bool loadSource (const std::string& source);
    bool loadSfz (const std::filesystem::path& file);
    void reportSfzImport (const SfzImporter& importer);
    bool loadFolder (const std::filesystem::path& folder);
    bool loadJson (const std::string& source);
    bool useEmbeddedBlocks (const InstrumentFileParser& parser, const std::filesystem::path& instrumentFile);
    void rebaseSamplePaths (const std::filesystem::path& fromFolder);
    bool applyOptions();
    /** Checks a layout as the player reads it, embeds the image files it names (relative to
        folder) and takes it; an empty one means the built-in layout. */
    bool useLayout (std::string text, const std::filesystem::path& folder, const std::string& where);
    bool checkSamples();
    /** Memory or streaming by the unique sample data, 16-bit or float by the deepest source,
        64 voices: what a new instrument from SFZ or a folder starts with. */
    void chooseNewInstrumentDefaults();
    bool writeAndVerify();
    bool placeOutput (const std::filesystem::path& temporary);
    bool fail (const std::string& message);

    CommandLine commandLine;
    std::filesystem::path output;
    QdxWriter instrument;
    std::string sampleSource;
    std::FILE* blockFile = nullptr;
    static constexpr std::uint64_t memoryModeLimit = 512ull << 20;
    std::vector<std::unique_ptr<MSoundFile>> blockSounds;
    std::vector<std::shared_ptr<DecodedSound>> decodedSounds;
};

} // namespace orvello::tools
