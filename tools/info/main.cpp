// orvello-info: prints what an instrument file holds.

#include "engine/MInstrument.h"
#include "tools/cli/CommandLine.h"
#include "tools/formats/InstrumentFileParser.h"
#include "tools/formats/InstrumentJson.h"
#include "tools/formats/OutputFile.h"
#include "tools/formats/RecordText.h"
#include "tools/import/SampleZone.h"
#include "tools/info/MappingPicture.h"
#include "tools/info/PanelSnapshot.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace orvello::tools;

namespace
{
const char* const usage =
    "usage: orvello-info INSTRUMENT.qdx [--json] [-o FILE] [--map MAP.png] [--snapshot PANEL.png [--scale 2]]\n"
    "Prints what an instrument file holds: texts, settings, groups, zones and their samples.\n"
    "  --json          the JSON form instead of the text; orvello-pack builds the same file from it\n"
    "                  (default: text)\n"
    "  -o FILE         where the text or JSON goes (default - : standard output)\n"
    "  --map MAP.png   also draw the mapping: each group's key x velocity plane with its zones as\n"
    "                  numbered rectangles, the root key marked in red, looped zones darker\n"
    "                  (default: no picture)\n"
    "  --snapshot PANEL.png  also draw the instrument's player panel as the plug-in shows it, the\n"
    "                  controls at the instrument's values (default: no picture)\n"
    "  --scale N       pixels per panel pixel of the snapshot, 1 to 4 (default: 1; 2 as on a\n"
    "                  200 % display)\n"
    "A FILE that is a FIFO, a device or a symbolic link is written directly; a regular file only\n"
    "when everything was written.\n";

// A number without a name here is still printed, so 3 gives "format 3" and the listing goes on.
std::string formatName (std::int32_t sampleFormat)
{
    return sampleFormat == 2 ? "16-bit" : sampleFormat == 4 ? "float" : "format " + std::to_string (sampleFormat);
}

// Builds the whole text report in memory and returns it, so main can write it in one call. The
// order is header, settings, groups with their zones, embedded blocks, totals and notes. For an
// instrument with separate WAVE files it also tries to open each sample, so its result depends on
// the files present on this machine.
std::string describe (const InstrumentFileParser& parser, const std::filesystem::path& file)
{
    std::string text;
    // Hides the C function of that name and appends to text instead of printing. Values go
    // straight on to snprintf, so strings must be passed as c_str().
    const auto printf = [&text] (const char* format, auto... values)
    {
        char line[4096];
        // snprintf returns the length the full text needs, without its terminator. A result of
        // 4096 therefore means that the last character was cut off, which is why the test below is
        // >=. A negative result, an encoding error, appends nothing.
        const int length = std::snprintf (line, sizeof (line), format, values...);
        if (length >= static_cast<int> (sizeof (line)))
        {
            // One character more than the text for the terminator, which append then leaves out by
            // taking length characters.
            std::string longer (static_cast<std::size_t> (length) + 1, '\0');
            std::snprintf (longer.data(), longer.size(), format, values...);
            text.append (longer.data(), static_cast<std::size_t> (length));
        }
        else if (length > 0)
            text.append (line, static_cast<std::size_t> (length));
    };
    const auto& instrument = parser.description();
    printf ("File: %s\n", file.string().c_str());
    printf ("Version: %d\n", instrument.version);
    printf ("Samples: %s\n", instrument.embedSamples ? "embedded" : "WAVE files");
    printf ("Name: %s\n", instrument.name.c_str());
    printf ("Vendor: %s\n", instrument.vendor.c_str());
    printf ("Extra text: %s\n", instrument.extraText.c_str());
    printf ("Layout: %zu bytes\n", instrument.layoutXml.size());
    printf ("Background image: %zu bytes\n", instrument.backgroundImage.size());
    printf ("Reserved texts: %zu\n", instrument.reservedTexts.size());
    printf ("Settings: %s\n", recordText (&instrument.settings, settingsLayout()).c_str());
    // Printed when the player would use another number of voices than the file stores; equal
    // values add no line.
    if (const auto stored = instrument.settings.storedPolyphony; MInstrument::playedPolyphony (stored) != stored)
        printf ("Note: polyphony %d is played as %d voices (the player's range is 1 to %d)\n", stored,
                MInstrument::playedPolyphony (stored), MInstrument::maxPolyphony);

    // "../" steps of relative sample paths need the instrument's full path.
    const auto instrumentPath = std::filesystem::absolute (file).lexically_normal().string();
    // Keyed by resolved path, with whether the file could be opened. A file shared by several
    // zones is thus opened once and its loop note listed once.
    std::map<std::string, bool> playable;
    std::vector<std::string> loopNotes;
    std::size_t missingZones = 0;
    std::size_t zones = 0;
    for (std::size_t g = 0; g < instrument.groups.size(); ++g)
    {
        const auto& group = instrument.groups[g];
        // Groups are numbered from 1, and zones from 1 again within each group.
        printf ("\nGroup %zu \"%s\": %zu zones\n  %s\n", g + 1, group.name.c_str(), group.zones.size(),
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
                    // The reason for a failure is dropped: a file that is absent and one that
                    // cannot be used are both marked [MISSING] below. The loop note is read after
                    // open, which has to run first.
                    SampleZone sample;
                    std::string ignored;
                    known = playable.emplace (resolved, sample.open (resolved, ignored)).first;
                    if (! sample.loopNote.empty())
                        loopNotes.push_back ("sample " + resolved + ": " + sample.loopNote);
                }
                where = "\"" + zone.samplePath + "\" -> " + resolved + (known->second ? "" : "  [MISSING]");
                // Counts zones, while playable counts files: one missing file used by three zones
                // adds 3 here and 1 to the missing files in the totals.
                missingZones += known->second ? 0 : 1;
            }
            printf ("  Zone %zu: %s\n    %s\n", z + 1, where.c_str(), recordText (&zone.record, zoneLayout()).c_str());
        }
    }

    if (instrument.embedSamples)
    {
        printf ("\nEmbedded blocks: %zu\n", parser.embeddedBlocks().size());
        for (const auto& block : parser.embeddedBlocks())
            printf ("  at %lld: %s, %d Hz, %d channel%s, %llu frames, \"%s\"\n", static_cast<long long> (block.offset),
                         formatName (block.sampleFormat).c_str(), block.sampleRate, block.channels,
                         block.channels == 1 ? "" : "s", static_cast<unsigned long long> (block.frames), block.samplePath.c_str());
    }
    printf ("\n%zu groups, %zu zones", instrument.groups.size(), zones);
    if (! instrument.embedSamples)
    {
        // Each entry is a distinct resolved path, so this counts files however many zones share
        // them.
        const auto missingFiles = static_cast<std::size_t> (std::count_if (playable.begin(), playable.end(), [] (const auto& entry) { return ! entry.second; }));
        printf (", %zu missing or unusable sample file%s", missingFiles, missingFiles == 1 ? "" : "s");
        if (missingFiles > 0)
            printf (" (used by %zu zone%s)", missingZones, missingZones == 1 ? "" : "s");
    }
    printf ("\n");
    for (const auto& note : loopNotes)
        printf ("Note: %s\n", note.c_str());
    if (parser.trailingBytes() > 0)
        printf ("Note: %lld bytes after the last group (ignored by the player)\n", static_cast<long long> (parser.trailingBytes()));
    return text;
}
} // namespace

// Checks the whole command line before it touches a file, then parses the instrument, writes the
// pictures asked for, and writes the text or JSON last. The exit code is 0 for success or --help,
// 2 for a wrong command line and 1 when reading, drawing or writing fails. A failed step ends the
// run, so a failed picture means no text, while a map already written stays when the snapshot
// fails.
int main (int argc, char** argv)
{
    // Options in the first list take a value; those in the second are plain switches.
    CommandLine commandLine ({ "-o", "--map", "--snapshot", "--scale" }, { "--json", "--help" });
    if (! commandLine.parse (argc, argv) || commandLine.has ("--help") || commandLine.positionals().size() != 1)
    {
        // The parser's own message comes first. The number of files is blamed when there is no
        // such message and no --help.
        if (! commandLine.errorMessage().empty())
            std::fprintf (stderr, "orvello-info: %s\n", commandLine.errorMessage().c_str());
        else if (! commandLine.has ("--help"))
            std::fprintf (stderr, "orvello-info: %s\n", commandLine.positionals().empty() ? "give the instrument file INSTRUMENT.qdx"
                                                                                          : "give exactly one INSTRUMENT.qdx");
        // Requested help is regular output and can be piped; after a mistake the usage goes to
        // stderr, so standard output stays free of it.
        std::fputs (usage, commandLine.has ("--help") ? stdout : stderr);
        return commandLine.has ("--help") ? 0 : 2;
    }
    const auto output = commandLine.value ("-o", "-");
    // "-" is also the default of -o, so --map - without -o FILE would mix PNG bytes with the text.
    if (commandLine.value ("--map") == "-" && output == "-")
    {
        std::fputs ("orvello-info: --map - puts the picture on standard output; give -o FILE for the text\n", stderr);
        return 2;
    }
    const auto scaleText = commandLine.value ("--scale", "1");
    const int scale = juce::String (scaleText).getIntValue();
    // getIntValue reads leading digits and ignores what follows, so "2x" gives 2. Comparing the
    // text with the number written back refuses it, as "2" differs from "2x"; "02" is refused the
    // same way. A --scale without --snapshot is an error even when its value is in range.
    if (scaleText != std::to_string (scale) || scale < 1 || scale > 4 || (commandLine.has ("--scale") && ! commandLine.has ("--snapshot")))
    {
        std::fprintf (stderr, "orvello-info: --scale takes 1, 2, 3 or 4 and goes with --snapshot, not %s\n", scaleText.c_str());
        return 2;
    }
    // The check above covers the map against the text; this one covers the snapshot against both.
    // Together they leave at most one output on "-".
    if (commandLine.has ("--snapshot") && ((commandLine.value ("--snapshot") == "-" && (output == "-" || commandLine.value ("--map") == "-"))))
    {
        std::fputs ("orvello-info: only one of the text, --map and --snapshot can go to standard output\n", stderr);
        return 2;
    }
    const std::filesystem::path file = commandLine.positionals()[0];
    InstrumentFileParser parser;
    // The parser is needed for the map and the text, so a file that does not parse ends the run
    // before any output is written.
    if (! parser.parse (file))
    {
        std::fprintf (stderr, "orvello-info: %s\n", parser.errorMessage().c_str());
        return 1;
    }
    std::string error;
    if (commandLine.has ("--map"))
    {
        // Pictures need the framework's graphics, as inside a host; no display is opened.
        const juce::ScopedJuceInitialiser_GUI framework;
        std::vector<unsigned char> png;
        // The output is written only after draw has succeeded, and error holds the message of
        // whichever step failed.
        if (! MappingPicture::draw (parser.description(), png, error) || ! writeOutputFile (commandLine.value ("--map"), png.data(), png.size(), error))
        {
            std::fprintf (stderr, "orvello-info: %s\n", error.c_str());
            return 1;
        }
    }
    if (commandLine.has ("--snapshot"))
    {
        // draw sets up the framework itself and loads the instrument again from its file; the
        // parser's data is not used for this picture.
        std::vector<unsigned char> png;
        if (! PanelSnapshot::draw (file, (float) scale, png, error)
            || ! writeOutputFile (commandLine.value ("--snapshot"), png.data(), png.size(), error))
        {
            std::fprintf (stderr, "orvello-info: %s\n", error.c_str());
            return 1;
        }
    }
    // The JSON form is given the absolute, normalised path. describe gets the path as typed,
    // prints it that way and makes its own absolute copy to resolve samples.
    const auto text = commandLine.has ("--json") ? InstrumentJson::toJson (parser.description(), std::filesystem::absolute (file).lexically_normal())
                                                 : describe (parser, file);
    if (! writeOutputFile (output, text.data(), text.size(), error))
    {
        std::fprintf (stderr, "orvello-info: %s\n", error.c_str());
        return 1;
    }
    // Missing samples are reported in the text but do not change the exit code.
    return 0;
}
