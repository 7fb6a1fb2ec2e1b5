#pragma once

#include "engine/MZone.h"
#include "engine/QdxWriter.h"
#include "tools/import/DecodedSound.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class MWaveFile;

namespace orvello::tools
{

/** A WAVE sample as the importers see it: what the engine's first open of the file would put
    into a zone record (end frame, loop, root key), plus the facts needed to check points. */
struct SampleZone
{
    /** Opens the file's header; a FLAC or Ogg Vorbis file, or a generator name ("*sine", ...),
        becomes sample data to embed (decoded). False when the engine could not play it (missing,
        not RIFF/WAVE, neither PCM nor float, more than two channels, no format or audio, ...), with
        the reason in error. A file with an empty "data" chunk opens: it plays silence. */
    bool open (const std::filesystem::path& file, std::string& error);

    ZoneRecord record {};
    std::uint64_t frames = 0;
    int sampleRate = 44100;
    bool hasLoop = false;
    bool hasRootKey = false;
    int rootKey = 0;
    double pitchFractionCents = 0.0;   // the sample lies this far above its root key
    std::string loopNote;              // what of the file's loop a zone cannot play, or empty

    /** The data to embed for samples that are no WAVE file; null for WAVE files. */
    std::shared_ptr<DecodedSound> decoded;
};

/** What of a WAVE file's loop a zone plays otherwise than the file says (a loop after the
    audio, an alternating or backward one), or empty. */
std::string loopNoteFor (const MWaveFile& wave);

/** One note per distinct WAVE sample of the instrument whose loop a zone plays otherwise than
    the file says, paths resolved as for unusableSamples. */
std::vector<std::string> sampleNotes (const QdxWriter& instrument, const std::filesystem::path& instrumentFile);

/** Keeps each zone's loop within its WAVE sample's frames, as the player plays a file's own
    loop: a loop that starts after the last frame becomes no loop (play mode 0), one that ends
    after it ends there. Returns a warning per zone changed ("group G zone Z: ..."); zones with a
    sound of their own and samples that do not open are left alone. */
std::vector<std::string> fitLoopsToSamples (QdxWriter& instrument, const std::filesystem::path& instrumentFile);

/** The text an instrument file stores for a sample: relative to the instrument's folder when the
    two share a root, else absolute, always with "/" separators. */
std::string storedSamplePath (const std::filesystem::path& sample, const std::filesystem::path& instrumentFile);

/** One message for each distinct sample file of the instrument that the engine could not play,
    the paths resolved as for an instrument file at instrumentFile (a full path, so that "../"
    steps resolve). Zones with a sound of their own need no file. */
std::vector<std::string> unusableSamples (const QdxWriter& instrument, const std::filesystem::path& instrumentFile);

} // namespace orvello::tools
