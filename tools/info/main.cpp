// orvello-info: prints what an instrument file holds.

#include "engine/MInstrument.h"
#include "tools/cli/CommandLine.h"
#include "tools/formats/InstrumentFileParser.h"
#include "tools/formats/InstrumentJson.h"
#include "tools/formats/RecordText.h"
#include "tools/import/SampleZone.h"

#include <cstdio>
#include <filesystem>
#include <map>

using namespace orvello::tools;

namespace
{
const char* const usage = "usage: orvello-info INSTRUMENT.qdx [--json]\n";

std::string formatName (std::int32_t sampleFormat)
{
    return sampleFormat == 2 ? "16-bit" : sampleFormat == 4 ? "float" : "format " + std::to_string (sampleFormat);
}

void printText (const InstrumentFileParser& parser, const std::filesystem::path& file)
{
    const auto& instrument = parser.description();
    std::printf ("File: %s\n", file.string().c_str());
    std::printf ("Version: %d\n", instrument.version);
    std::printf ("Samples: %s\n", instrument.embedSamples ? "embedded" : "WAVE files");
    std::printf ("Name: %s\n", instrument.name.c_str());
    std::printf ("Vendor: %s\n", instrument.vendor.c_str());
    std::printf ("Extra text: %s\n", instrument.extraText.c_str());
    std::printf ("Layout: %zu bytes\n", instrument.layoutXml.size());
    std::printf ("Background image: %zu bytes\n", instrument.backgroundImage.size());
    std::printf ("Reserved texts: %zu\n", instrument.reservedTexts.size());
    std::printf ("Settings: %s\n", recordText (&instrument.settings, settingsLayout()).c_str());

    // "../" steps of relative sample paths need the instrument's full path.
    const auto instrumentPath = std::filesystem::absolute (file).lexically_normal().string();
    std::map<std::string, bool> playable;
    std::size_t missing = 0;
    std::size_t zones = 0;
    for (std::size_t g = 0; g < instrument.groups.size(); ++g)
    {
        const auto& group = instrument.groups[g];
        std::printf ("\nGroup %zu \"%s\": %zu zones\n  %s\n", g + 1, group.name.c_str(), group.zones.size(),
                     recordText (&group.record, groupLayout()).c_str());
        for (std::size_t z = 0; z < group.zones.size(); ++z)
        {
            const auto& zone = group.zones[z];
            ++zones;
            std::string where;
            if (instrument.embedSamples)
                where = "embedded \"" + zone.samplePath + "\"";
            else
            {
                const auto resolved = MInstrument::resolveSamplePath (zone.samplePath, instrumentPath);
                auto known = playable.find (resolved);
                if (known == playable.end())
                {
                    SampleZone sample;
                    std::string ignored;
                    known = playable.emplace (resolved, sample.open (resolved, ignored)).first;
                }
                where = "\"" + zone.samplePath + "\" -> " + resolved + (known->second ? "" : "  [MISSING]");
                missing += known->second ? 0 : 1;
            }
            std::printf ("  Zone %zu: %s\n    %s\n", z + 1, where.c_str(), recordText (&zone.record, zoneLayout()).c_str());
        }
    }

    if (instrument.embedSamples)
    {
        std::printf ("\nEmbedded blocks: %zu\n", parser.embeddedBlocks().size());
        for (const auto& block : parser.embeddedBlocks())
            std::printf ("  at %lld: %s, %d Hz, %d channel%s, %llu frames, \"%s\"\n", static_cast<long long> (block.offset),
                         formatName (block.sampleFormat).c_str(), block.sampleRate, block.channels,
                         block.channels == 1 ? "" : "s", static_cast<unsigned long long> (block.frames), block.samplePath.c_str());
    }
    std::printf ("\n%zu groups, %zu zones", instrument.groups.size(), zones);
    if (! instrument.embedSamples)
        std::printf (", %zu missing or unusable sample%s", missing, missing == 1 ? "" : "s");
    std::printf ("\n");
    if (parser.trailingBytes() > 0)
        std::printf ("Note: %lld bytes after the last group (ignored by the player)\n", static_cast<long long> (parser.trailingBytes()));
}
} // namespace

int main (int argc, char** argv)
{
    CommandLine commandLine ({}, { "--json", "--help" });
    if (! commandLine.parse (argc, argv) || commandLine.has ("--help") || commandLine.positionals().size() != 1)
    {
        if (! commandLine.errorMessage().empty())
            std::fprintf (stderr, "orvello-info: %s\n", commandLine.errorMessage().c_str());
        std::fputs (usage, commandLine.has ("--help") ? stdout : stderr);
        return commandLine.has ("--help") ? 0 : 2;
    }
    const std::filesystem::path file = commandLine.positionals()[0];
    InstrumentFileParser parser;
    if (! parser.parse (file))
    {
        std::fprintf (stderr, "orvello-info: %s\n", parser.errorMessage().c_str());
        return 1;
    }
    if (commandLine.has ("--json"))
        std::fputs (InstrumentJson::toJson (parser.description(), std::filesystem::absolute (file).lexically_normal()).c_str(), stdout);
    else
        printText (parser, file);
    return 0;
}
