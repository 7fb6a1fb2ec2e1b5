/*
 * Builds an instrument file from an SFZ file, a folder of WAV files or JSON, and exits with a
 * status for the shell. Control runs in one line from run: a loader fills the shared instrument,
 * applyOptions lays the command line over it, checkSamples repairs or refuses zones, and
 * writeAndVerify writes a temporary file, reads it back and moves it into place. The output path
 * must be known before loading, because sample paths are worked out against it. Zones point at
 * sounds the packer itself keeps, so these must live until writing is done. A step that fails
 * prints its reason and returns false, which ends the run.
 */
#include "tools/pack/InstrumentPacker.h"

#include "engine/DefaultLayout.h"
#include "engine/MInstrument.h"
#include "platform/FileIO.h"
#include "sources/MEmbeddedSoundFile.h"
#include "sources/MWaveFile.h"
#include "tools/formats/InstrumentDefaults.h"
#include "tools/formats/InstrumentFileParser.h"
#include "tools/formats/InstrumentJson.h"
#include "tools/formats/OutputFile.h"
#include "tools/pack/LayoutCheck.h"
#include "tools/pack/SkinFiles.h"
#include "tools/import/SampleZone.h"
#include "tools/import/SfzImporter.h"
#include "tools/import/SfzParser.h"
#include "tools/import/WaveFolderImporter.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace orvello::tools
{
namespace
{
const char* const usage =
    "usage: orvello-pack SOURCE -o OUTPUT.qdx [options]\n"
    "Builds an instrument file from SOURCE: an .sfz file, a folder of .wav files, or the JSON form\n"
    "of orvello-info --json (a .json file, or - for standard input). The file is written under a\n"
    "temporary name, read back by the player's own reader and only then given its name; a FIFO, a\n"
    "device or a symbolic link at OUTPUT.qdx is written directly.\n"
    "  -o OUTPUT.qdx         the instrument file to write (required)\n"
    "  --embed 16|float      store the samples inside the instrument as 16-bit or float\n"
    "                        (default: the instrument refers to the sample files)\n"
    "  --memory | --stream   hold every sample in memory, or stream from disk (default for SFZ and\n"
    "                        folders: memory when the unique sample data is at most 512 MB)\n"
    "  --polyphony N         voices, 1 to 1024 (default for SFZ and folders: 64)\n"
    "  --name TEXT           the instrument's name (default: the SFZ file's or folder's name)\n"
    "  --vendor TEXT         the vendor text (default: the player's)\n"
    "  --colour AARRGGBB     the instrument colour in hex (default: the player's)\n"
    "  --layout FILE.xml     the player layout, checked as the player reads it; an image element\n"
    "                        without text and with image=\"FILE.png\" takes that file, named\n"
    "                        relative to the layout (default: the built-in layout; so does an\n"
    "                        empty file, or an empty \"layout\" in the JSON form)\n"
    "  --background FILE.png the background image, PNG, JPEG or GIF up to 8192 pixels a side\n"
    "                        (default: none, the built-in art)\n"
    "  --root-key N          folders: the root key of files without one (default: such files\n"
    "                        sound each on its own key, from 36 up in name order)\n"
    "  --loop                folders: every zone loops its whole file (default: the files' own loops)\n"
    "SFZ samples may be FLAC or Ogg Vorbis files or generators (*sine, *saw, *square, *triangle,\n"
    "*noise, *silence): they are decoded into embedded data, and then every sample is embedded.\n"
    "Samples are held as 16-bit when no source has more than 16 bits, else as float (SFZ and\n"
    "folders). The JSON form keeps the settings it gives; keys left out take the player's defaults.\n";

// Replaces bytes with the whole file, unconverted. An empty file counts as read, so a caller that
// needs content has to test for that itself, as --background does.
bool readBytes (const std::filesystem::path& file, std::string& bytes)
{
    std::ifstream stream (file, std::ios::binary);
    if (! stream)
        return false;
    bytes.assign (std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>());
    return ! stream.bad();
}

// Compares the files themselves and not their spelling, so a link or a roundabout path to the same
// file is recognised. An output that does not exist yet matches nothing, and an error counts as
// "not the same".
bool sameFile (const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    return std::filesystem::exists (a, error) && std::filesystem::exists (b, error)
        && std::filesystem::equivalent (a, b, error);
}

// The path is made absolute first, since a bare file name such as "kit.json" has an empty parent
// path and would otherwise lose the current folder.
std::filesystem::path folderOf (const std::filesystem::path& file)
{
    return std::filesystem::absolute (file).parent_path().lexically_normal();
}

// Judges the text alone, whatever system this runs on: "/a.wav", "\\a.wav" and "C:/Kits/a.wav" are
// absolute, "Kits/a.wav" and the empty string are not. Drive letters from another system are thus
// not joined to a folder by rebaseSamplePaths.
bool isAbsoluteText (const std::string& path)
{
    return ! path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}
} // namespace

// The first list holds the options followed by a value, the second the bare switches. A new option
// must go into the list that matches how it is read.
InstrumentPacker::InstrumentPacker()
    : commandLine ({ "-o", "--embed", "--polyphony", "--name", "--vendor", "--colour", "--layout", "--background", "--root-key" },
                   { "--memory", "--stream", "--help", "--loop" })
{
}

InstrumentPacker::~InstrumentPacker()
{
    // The sounds were opened on blockFile, so they have to go before it is closed; left to member
    // destruction they would outlive it.
    blockSounds.clear();
    if (blockFile != nullptr)
        std::fclose (blockFile);
}

// Always returns false, so a caller can report and give up in one statement. It only prints, and
// may be called several times in a row to list problems.
bool InstrumentPacker::fail (const std::string& message)
{
    std::fprintf (stderr, "orvello-pack: %s\n", message.c_str());
    return false;
}

// Returns 0 for success or --help, 1 when the work fails and 2 for a command line that cannot be
// used. The usage text goes to stdout only when it was asked for.
int InstrumentPacker::run (int argc, const char* const* argv)
{
    if (! commandLine.parse (argc, argv) || commandLine.has ("--help") || commandLine.positionals().size() != 1
        || ! commandLine.has ("-o"))
    {
        if (! commandLine.errorMessage().empty())
            fail (commandLine.errorMessage());
        else if (! commandLine.has ("--help"))
            fail (commandLine.positionals().size() != 1 ? "give exactly one SOURCE" : "give the output file with -o");
        std::fputs (usage, commandLine.has ("--help") ? stdout : stderr);
        return commandLine.has ("--help") ? 0 : 2;
    }
    if (commandLine.has ("--memory") && commandLine.has ("--stream"))
    {
        fail ("--memory and --stream exclude each other");
        return 2;
    }
    // Made absolute before anything is loaded: the importers take this path, and its parent folder
    // is used for the temporary file and compared with the source's folder.
    output = std::filesystem::absolute (commandLine.value ("-o")).lexically_normal();
    // The comma drops the false that fail returns and makes the exit status 1.
    if (std::error_code error; std::filesystem::is_directory (std::filesystem::symlink_status (output, error)))
        return fail ("cannot write " + output.string() + ": it is a folder"), 1;
    const std::string source = commandLine.positionals()[0];
    if (source != "-" && sameFile (source, output))
        return fail ("refusing to overwrite the input " + source), 1;
    // The order matters: options come after loading so that they override the source, and the
    // checks see the zones as they will be written. Evaluation stops at the first false.
    if (! loadSource (source) || ! applyOptions() || ! checkSamples() || ! writeAndVerify())
        return 1;
    std::size_t zones = 0;
    for (const auto& group : instrument.groups)
        zones += group.zones.size();
    std::printf ("Wrote %s: %zu groups, %zu zones, samples %s as %s, %s, polyphony %d\n", output.string().c_str(), instrument.groups.size(),
                 zones, instrument.embedSamples ? "embedded" : "referenced", instrument.settings.storedStreamAs16Bit != 0 ? "16-bit" : "float",
                 instrument.settings.storedStreaming != 0 ? "streamed from disk" : "held in memory", instrument.settings.storedPolyphony);
    return 0;
}

// "-" is tested before the file system is asked, so a file of that name has to be given as "./-".
bool InstrumentPacker::loadSource (const std::string& source)
{
    if (source == "-")
        return loadJson (source);
    const std::filesystem::path path (source);
    std::error_code error;
    if (std::filesystem::is_directory (path, error))
        return loadFolder (path);
    // Only loadFolder reads these two options, so with a file they are refused instead of being
    // silently without effect.
    if (commandLine.has ("--root-key") || commandLine.has ("--loop"))
        return fail ("--root-key and --loop apply to a folder of WAV files");
    if (! std::filesystem::exists (path, error))
        return fail ("cannot read " + source + ": no such file or folder");
    // The extension is compared without regard to case, and everything other than .sfz is taken
    // for JSON, whatever it is called.
    const auto extension = juce::String (path.extension().string()).toLowerCase();
    if (extension == ".sfz")
        return loadSfz (path);
    return loadJson (source);
}

// Notes and errors are printed whether or not the import succeeded, so that the user sees all of
// them at once. The defaults are chosen only for a successful import, as they are computed from
// its zones.
bool InstrumentPacker::loadSfz (const std::filesystem::path& file)
{
    SfzParser parser;
    if (! parser.parseFile (file))
        return fail (parser.errorMessage());
    instrument = InstrumentDefaults::instrument();
    instrument.name = file.stem().string();
    SfzImporter importer;
    const bool imported = importer.import (parser, file, output, instrument);
    for (const auto& [opcode, count] : parser.unsupportedOpcodes())
        std::fprintf (stderr, "orvello-pack: note: unsupported %s ignored (%d time%s)\n", opcode.c_str(), count, count == 1 ? "" : "s");
    for (const auto& [warning, count] : parser.warnings())
        std::fprintf (stderr, "orvello-pack: note: %s (%d time%s)\n", warning.c_str(), count, count == 1 ? "" : "s");
    for (const auto& [note, count] : importer.notes())
        std::fprintf (stderr, "orvello-pack: note: %s (%d time%s)\n", note.c_str(), count, count == 1 ? "" : "s");
    for (const auto& problem : importer.errors())
        fail (problem);
    reportSfzImport (importer);
    if (imported)
        chooseNewInstrumentDefaults();
    return imported;
}

void InstrumentPacker::reportSfzImport (const SfzImporter& importer)
{
    // Lists at most 20 misfits of a kind and gives the rest as a number: 23 of them print 20 lines
    // and then "... and 3 more".
    const auto report = [] (const std::vector<std::string>& misfits, const char* what, const char* compared)
    {
        for (std::size_t i = 0; i < misfits.size() && i < 20; ++i)
            std::fprintf (stderr, "orvello-pack: note: the %s of the region at %s from the SFZ curve%s\n", what, misfits[i].c_str(), compared);
        if (misfits.size() > 20)
            std::fprintf (stderr, "orvello-pack: note: ... and %zu more such %ss\n", misfits.size() - 20, what);
    };
    report (importer.envelopeMisfits(), "envelope", " in its first second");
    report (importer.velocityResponseMisfits(), "velocity response", "");
    // FLAC, Ogg Vorbis and generator samples exist for the player only as embedded data.
    decodedSounds = importer.decodedSounds();
    if (! decodedSounds.empty() && ! instrument.embedSamples)
    {
        // Set before applyOptions runs, which can switch embedding on but never off, so this
        // choice stands. The decoded sounds are kept in a member because the importer is gone once
        // loadSfz returns, while the zones are still to be written.
        instrument.embedSamples = true;
        std::fprintf (stderr, "orvello-pack: note: %zu FLAC, Ogg Vorbis or generator sample%s: all samples are embedded\n",
                      decodedSounds.size(), decodedSounds.size() == 1 ? "" : "s");
    }
}

bool InstrumentPacker::loadFolder (const std::filesystem::path& folder)
{
    instrument = InstrumentDefaults::instrument();
    const auto absolute = std::filesystem::absolute (folder).lexically_normal();
    // A path with a trailing slash has an empty last part: "/work/kits/" has the file name "" and
    // the parent "/work/kits", which yields "kits". The same step gives "." the name of the
    // current folder.
    instrument.name = absolute.filename().empty() ? absolute.parent_path().filename().string() : absolute.filename().string();
    WaveFolderImporter::Options options;
    if (commandLine.has ("--root-key"))
    {
        // Read as a wide integer and checked against 0 to 127 before it is narrowed, so a huge
        // number cannot wrap into the range.
        long long key = 0;
        if (! parseInteger (commandLine.value ("--root-key"), key) || key < 0 || key > 127)
            return fail ("--root-key takes a MIDI note from 0 to 127");
        options.rootKey = static_cast<int> (key);
    }
    options.loop = commandLine.has ("--loop");
    WaveFolderImporter importer;
    if (! importer.import (folder, output, instrument, options))
    {
        for (const auto& problem : importer.errors())
            fail (problem);
        return false;
    }
    const auto& map = importer.unpitchedMap();
    if (! map.empty())
    {
        // The first map line is cut at its first space to show the key where the mapping starts; a
        // line without a space would be shown whole.
        std::fprintf (stderr, "orvello-pack: note: %zu file%s without a root key (no \"smpl\" chunk, no note name) mapped to keys "
                              "%s up in name order (--root-key N gives them one root key):\n",
                      map.size(), map.size() == 1 ? "" : "s", map.front().substr (0, map.front().find (' ')).c_str());
        for (const auto& line : map)
            std::fprintf (stderr, "  %s\n", line.c_str());
    }
    chooseNewInstrumentDefaults();
    return true;
}

// Sample paths count from the folder of the instrument named as sampleSource, or from the JSON's
// own folder when there is none; for standard input that is the current folder. Zones end up
// either with sounds read from that instrument's embedded blocks or with paths rewritten for the
// output.
bool InstrumentPacker::loadJson (const std::string& source)
{
    std::string text;
    if (source == "-")
    {
        std::ostringstream contents;
        contents << std::cin.rdbuf();
        text = contents.str();
    }
    else if (! readBytes (source, text))
        return fail ("cannot read " + source);
    const auto jsonFolder = source == "-" ? std::filesystem::current_path() : folderOf (source);
    const std::string where = source == "-" ? "standard input" : source;

    // Zones start from what their samples say (end frame, loop, root key) when they can be opened.
    auto baseFolder = [&] (const std::string& instrumentFile) { return instrumentFile.empty() ? jsonFolder : folderOf (instrumentFile); };
    auto zoneDefaults = [&] (const std::string& instrumentFile, const std::string& samplePath)
    {
        // resolveSamplePath wants the path of an instrument file, so a file name is appended to
        // the base folder. A sample that cannot be opened is no error at this point: its zone
        // starts from the general defaults and the reason is dropped.
        SampleZone sample;
        std::string ignored;
        if (sample.open (MInstrument::resolveSamplePath (samplePath, (baseFolder (instrumentFile) / "instrument.qdx").string()), ignored))
            return sample.record;
        return InstrumentDefaults::zoneRecord();
    };
    std::string error;
    if (! InstrumentJson::fromJson (text, instrument, sampleSource, error, zoneDefaults))
        return fail (where + ": " + error);
    // --layout replaces the JSON's layout, which then goes unread.
    if (! commandLine.has ("--layout") && ! useLayout (std::move (instrument.layoutXml), jsonFolder, where + " layout"))
        return false;
    // Only a warning, and the image stays in the instrument as the JSON gave it, whereas
    // --background refuses a file that does not decode.
    if (! instrument.backgroundImage.empty()
        && ! SkinFiles::decodes (std::string (instrument.backgroundImage.begin(), instrument.backgroundImage.end())))
        std::fprintf (stderr, "orvello-pack: warning: %s: backgroundImage is not an image the player can show (%s): it shows the built-in art\n",
                      where.c_str(), SkinFiles::decodableImages().c_str());
    // Groups without zones are accepted as long as some group has one.
    std::size_t zones = 0;
    for (const auto& group : instrument.groups)
        zones += group.zones.size();
    if (zones == 0)
        return fail (where + ": no zones (an instrument needs a group with a \"zones\" list that maps a sample)");
    // run could compare only SOURCE with the output; this second input is known only now that the
    // JSON has been read.
    if (! sampleSource.empty() && sameFile (sampleSource, output))
        return fail ("refusing to overwrite the input " + sampleSource + " (the JSON's sampleSource)");

    // embedSamples is still the JSON's own setting here, since --embed is applied later. If the
    // source instrument cannot be parsed or embeds nothing, the sample paths are taken as ordinary
    // files below.
    if (instrument.embedSamples && ! sampleSource.empty())
    {
        InstrumentFileParser parser;
        if (parser.parse (sampleSource) && parser.description().embedSamples)
            return useEmbeddedBlocks (parser, sampleSource);
    }
    rebaseSamplePaths (baseFolder (sampleSource));
    return true;
}

// Gives each zone a sound that reads its sample straight from the source instrument. All these
// sounds share blockFile, which therefore stays open until the destructor, also when this method
// fails halfway.
bool InstrumentPacker::useEmbeddedBlocks (const InstrumentFileParser& parser, const std::filesystem::path& instrumentFile)
{
    blockFile = platform::openFileUtf8 (instrumentFile.string(), "rb");
    if (blockFile == nullptr)
        return fail ("cannot read " + instrumentFile.string());
    std::map<std::string, std::int64_t> blockOffsets;
    // emplace keeps the first block if a sample path occurs twice.
    for (const auto& block : parser.embeddedBlocks())
        blockOffsets.emplace (block.samplePath, block.offset);
    std::map<std::string, MSoundFile*> soundOfPath;
    for (auto& group : instrument.groups)
    {
        for (auto& zone : group.zones)
        {
            // Zones with the same sample path share one sound: three zones on "a.wav" and one on
            // "b.wav" open two sounds.
            if (auto known = soundOfPath.find (zone.samplePath); known != soundOfPath.end())
            {
                zone.sound = known->second;
                continue;
            }
            const auto offset = blockOffsets.find (zone.samplePath);
            if (offset == blockOffsets.end())
                return fail ("no embedded sample \"" + zone.samplePath + "\" in " + instrumentFile.string());
            auto sound = std::make_unique<MEmbeddedSoundFile>();
            if (! sound->open ({}, blockFile, offset->second))
                return fail ("cannot read the embedded sample \"" + zone.samplePath + "\" of " + instrumentFile.string());
            // The zone holds a plain pointer and blockSounds the ownership. The pointer is taken
            // before the move, and it stays valid when the vector grows, because only the
            // unique_ptrs are relocated.
            zone.sound = sound.get();
            soundOfPath.emplace (zone.samplePath, sound.get());
            blockSounds.push_back (std::move (sound));
        }
    }
    return true;
}

void InstrumentPacker::rebaseSamplePaths (const std::filesystem::path& fromFolder)
{
    // Paths stay as they were when the instrument keeps its folder, so a round trip changes no byte.
    if (fromFolder == output.parent_path())
        return;
    // Relative paths are resolved from the old folder and then put into the form stored for the
    // output. Absolute and empty ones are left alone.
    const auto baseInstrument = (fromFolder / "instrument.qdx").string();
    for (auto& group : instrument.groups)
        for (auto& zone : group.zones)
            if (! zone.samplePath.empty() && ! isAbsoluteText (zone.samplePath))
                zone.samplePath = storedSamplePath (MInstrument::resolveSamplePath (zone.samplePath, baseInstrument), output);
}

// Options that are absent leave the loaded value as it is; the first bad value ends the run before
// anything is written.
bool InstrumentPacker::applyOptions()
{
    auto& settings = instrument.settings;
    if (commandLine.has ("--embed"))
    {
        const auto format = commandLine.value ("--embed");
        if (format != "16" && format != "float")
            return fail ("--embed takes 16 or float, not " + format);
        instrument.embedSamples = true;
        // The plain and the stored field are set together, here and for streaming and polyphony.
        // The messages and the final summary read the stored one, so setting just one would let
        // them disagree.
        settings.streamAs16Bit = settings.storedStreamAs16Bit = format == "16" ? 1 : 0;
    }
    if (commandLine.has ("--memory") || commandLine.has ("--stream"))
        settings.streaming = settings.storedStreaming = commandLine.has ("--stream") ? 1 : 0;
    if (commandLine.has ("--polyphony"))
    {
        long long voices = 0;
        if (! parseInteger (commandLine.value ("--polyphony"), voices) || voices < 1 || voices > MInstrument::maxPolyphony)
            return fail ("--polyphony takes a number of voices from 1 to " + std::to_string (MInstrument::maxPolyphony));
        settings.polyphony = settings.storedPolyphony = static_cast<std::int32_t> (voices);
    }
    else if (const auto played = MInstrument::playedPolyphony (settings.storedPolyphony); played != settings.storedPolyphony)
    {
        // A note only: the stored number is kept as the source gave it, not replaced by the number
        // played.
        std::fprintf (stderr, "orvello-pack: note: polyphony %d is played as %d voices (the player's range is 1 to %d)\n",
                      settings.storedPolyphony, played, MInstrument::maxPolyphony);
    }
    if (commandLine.has ("--name"))
        instrument.name = commandLine.value ("--name");
    if (commandLine.has ("--vendor"))
        instrument.vendor = commandLine.value ("--vendor");
    if (commandLine.has ("--colour"))
    {
        // An optional "0x" is dropped, so "0xFF336699" and "FF336699" mean the same. Eight digits
        // can exceed a signed 32-bit integer, as this one does, hence the 64-bit reading; the cast
        // to 32 unsigned bits then loses nothing.
        juce::String colour (commandLine.value ("--colour"));
        if (colour.startsWithIgnoreCase ("0x"))
            colour = colour.substring (2);
        if (colour.length() != 8 || ! colour.containsOnly ("0123456789abcdefABCDEF"))
            return fail ("--colour takes eight hex digits AARRGGBB, not " + commandLine.value ("--colour"));
        settings.instrumentColour = static_cast<std::uint32_t> (colour.getHexValue64());
    }
    if (commandLine.has ("--layout"))
    {
        const auto file = commandLine.value ("--layout");
        std::string text;
        if (! readBytes (file, text))
            return fail ("cannot read " + file);
        if (! useLayout (std::move (text), folderOf (file), file))
            return false;
    }
    if (commandLine.has ("--background"))
    {
        const auto file = commandLine.value ("--background");
        std::string bytes;
        if (! readBytes (file, bytes) || bytes.empty())
            return fail ("cannot read " + file);
        if (! SkinFiles::decodes (bytes))
            return fail (file + " is not an image the player can show (" + SkinFiles::decodableImages() + ")");
        instrument.backgroundImage.assign (bytes.begin(), bytes.end());
    }
    return true;
}

// Blank text selects the built-in layout. Otherwise image files are embedded first, so that the
// check sees the text that will be stored, and layoutXml is set only once both steps have passed.
// Warnings do not stop the build.
bool InstrumentPacker::useLayout (std::string text, const std::filesystem::path& folder, const std::string& where)
{
    if (text.find_first_not_of (" \t\r\n") == std::string::npos)
    {
        std::fprintf (stderr, "orvello-pack: note: %s is empty: the instrument takes the built-in layout\n", where.c_str());
        instrument.layoutXml = std::string (defaultLayoutXml());
        return true;
    }
    std::string why;
    if (! SkinFiles::embedLayoutImages (text, folder, why))
        return fail (where + ": " + why);
    std::vector<std::string> warnings;
    if (! LayoutCheck::check (text, warnings, why))
        return fail (where + " " + why);
    for (const auto& warning : warnings)
        std::fprintf (stderr, "orvello-pack: warning: %s: %s\n", where.c_str(), warning.c_str());
    instrument.layoutXml = std::move (text);
    return true;
}

// Repairs and warnings come first and let the build go on; only the list from unusableSamples
// makes it fail.
bool InstrumentPacker::checkSamples()
{
    // The player reads any other play mode as a normal one; the file says so too.
    for (std::size_t g = 0; g < instrument.groups.size(); ++g)
        for (std::size_t z = 0; z < instrument.groups[g].zones.size(); ++z)
            if (auto& mode = instrument.groups[g].zones[z].record.playMode; mode < 0 || mode > 2)
            {
                // mode refers to the zone's own field, so the message has to be printed before the
                // 0 overwrites the old value. Groups and zones are counted from 1 in the text.
                std::fprintf (stderr, "orvello-pack: warning: group %zu zone %zu: play mode %d is stored as 0 (normal; 1 is one-shot, 2 loop)\n",
                              g + 1, z + 1, mode);
                mode = 0;
            }
    for (const auto& warning : fitLoopsToSamples (instrument, output))
        std::fprintf (stderr, "orvello-pack: warning: %s\n", warning.c_str());
    for (const auto& note : sampleNotes (instrument, output))
        std::fprintf (stderr, "orvello-pack: warning: %s\n", note.c_str());

    const auto problems = unusableSamples (instrument, output);
    for (std::size_t i = 0; i < problems.size() && i < 20; ++i)
        fail (problems[i]);
    if (problems.size() > 20)
        fail ("... and " + std::to_string (problems.size() - 20) + " more");
    return problems.empty();
}

// Called after an SFZ or folder import and before applyOptions, so --embed, --memory, --stream and
// --polyphony still win. JSON input does not pass through here and keeps its own settings.
void InstrumentPacker::chooseNewInstrumentDefaults()
{
    // Unique sample data as the player holds it: 16-bit when no source has more, else float.
    std::set<std::string> seen;
    std::uint64_t frameSamples = 0;
    bool deeperThan16 = false;
    for (const auto& group : instrument.groups)
        for (const auto& zone : group.zones)
        {
            // Resolved before it is compared, and against the output because the stored paths are
            // relative to it. A sample used by many zones is counted once.
            const auto path = MInstrument::resolveSamplePath (zone.samplePath, output.string());
            if (! seen.insert (path).second)
                continue;
            // Decoded and generated samples know their size and precision themselves.
            if (const auto* sound = zone.sound; sound != nullptr)
            {
                // At least one channel is assumed, as a count of zero would drop the sample from
                // the sum and a negative one would turn into a huge unsigned number.
                frameSamples += sound->frameCount() * static_cast<std::uint64_t> (std::max (1, sound->channelCount()));
                deeperThan16 = deeperThan16 || sound->bytesPerSample() > 2;
                continue;
            }
            MWaveFile wave;
            // A file that does not open adds nothing to the sum; checkSamples runs later and has
            // the say on whether the build goes on.
            if (! wave.open (path, nullptr, 0))
                continue;
            frameSamples += wave.frameCount() * static_cast<std::uint64_t> (std::max (1, wave.channelCount()));
            deeperThan16 = deeperThan16 || wave.bytesPerSample() > 2;
        }
    auto& settings = instrument.settings;
    settings.streamAs16Bit = settings.storedStreamAs16Bit = deeperThan16 ? 0 : 1;
    // One deeper source makes all samples count as float. Two stereo files of 1,000,000 frames are
    // 4,000,000 values: 8,000,000 bytes when both are 16-bit, 16,000,000 when one has 24 bits. A
    // sum exactly at the limit is still held in memory.
    const std::uint64_t uniqueSampleBytes = frameSamples * (deeperThan16 ? 4u : 2u);
    settings.streaming = settings.storedStreaming = uniqueSampleBytes > memoryModeLimit ? 1 : 0;
    settings.polyphony = settings.storedPolyphony = 64;
}

bool InstrumentPacker::placeOutput (const std::filesystem::path& temporary)
{
    struct stat link {};
    // lstat looks at the path itself, so a symbolic link is not taken for a regular file and is
    // not replaced by the rename. If nothing can be found there, the rename is tried and reports
    // what is wrong. For a regular file the temporary lies in the same folder, so the rename
    // replaces the old file in one step.
    if (::lstat (output.c_str(), &link) != 0 || S_ISREG (link.st_mode))
    {
        std::error_code renameError;
        std::filesystem::rename (temporary, output, renameError);
        return renameError ? fail ("cannot write " + output.string() + ": " + renameError.message()) : true;
    }
    // A FIFO, a device or a link's target receives the bytes; the path itself stays.
    std::string bytes, error;
    if (! readBytes (temporary, bytes))
        return fail ("cannot read back " + temporary.string());
    return writeOutputFile (output.string(), bytes.data(), bytes.size(), error) ? true : fail (error);
}

// Until placeOutput is called, each failure goes through discard, which removes the temporary file
// and leaves an existing output as it was.
bool InstrumentPacker::writeAndVerify()
{
    // Beside the output, so relative sample paths read back as they will be read; a device's
    // folder is no place for it.
    struct stat status {};
    const bool device = ::lstat (output.c_str(), &status) == 0 && (S_ISCHR (status.st_mode) || S_ISBLK (status.st_mode));
    const auto folder = device ? std::filesystem::temp_directory_path() : output.parent_path();
    // The process number keeps two runs for the same output apart: "Kit.qdx" written by process
    // 4711 becomes ".Kit.qdx.partial-4711".
    const auto temporary = folder / ("." + output.filename().string() + ".partial-" + std::to_string (::getpid()));
    auto discard = [&] (const std::string& message)
    {
        std::error_code ignored;
        std::filesystem::remove (temporary, ignored);
        return fail (message);
    };
    if (! instrument.write (temporary.string()))
        return discard ("cannot write " + output.string()
                        + (instrument.embedSamples ? " (or read a sample to embed)" : "") + (errno != 0 ? std::string (": ") + std::strerror (errno) : ""));

    std::size_t expectedZones = 0;
    for (const auto& group : instrument.groups)
        expectedZones += group.zones.size();
    // A fresh object reads the file, so nothing still in memory from the build can hide a gap in
    // it. Numbers of groups and zones are compared, not their contents.
    MInstrument engine;
    if (! engine.readInstrumentFile (temporary.string()))
        return discard ("the written file " + output.string() + " does not read back");
    std::size_t zones = 0;
    for (const auto* group : engine.groups)
        zones += group->zones.size();
    if (engine.groups.size() != instrument.groups.size() || zones != expectedZones)
        return discard ("the written file " + output.string() + " reads back with " + std::to_string (zones) + " of "
                        + std::to_string (expectedZones) + " zones");
    const bool placed = placeOutput (temporary);
    std::error_code ignored;
    // After a rename nothing is left under this name and the call does nothing; after copying the
    // bytes, or a failure, it deletes the temporary file.
    std::filesystem::remove (temporary, ignored);
    return placed;
}

} // namespace orvello::tools
