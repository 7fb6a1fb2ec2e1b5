/*
 * Reads a sample into a zone record and checks the samples an instrument names. SampleZone::open
 * first asks DecodedSound whether it makes the data itself and otherwise reads the file as WAVE,
 * filling the same record either way. The functions that take a whole instrument walk its zones,
 * pass over those with a sound of their own and resolve each stored path against the instrument
 * file. They hand back messages for the caller to show; only fitLoopsToSamples also changes zones.
 */
#include "tools/import/SampleZone.h"

#include "engine/MInstrument.h"
#include "platform/FileIO.h"
#include "sources/MWaveFile.h"
#include "tools/formats/InstrumentDefaults.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace orvello::tools
{

bool SampleZone::open (const std::filesystem::path& file, std::string& error)
{
    // A FIFO or device named as a sample would hold the packer at its first read.
    std::error_code statusError;
    // status() follows symbolic links, so a link to a regular file passes. A path that does not
    // exist passes as well and gets its "missing sample" message further down; a generator name
    // stands for no file and is exempt.
    if (const auto status = std::filesystem::status (file, statusError);
        ! DecodedSound::isGenerator (file.string()) && std::filesystem::exists (status) && ! std::filesystem::is_regular_file (status))
    {
        error = "unusable sample " + file.string() + ": it is no regular file";
        return false;
    }
    if (auto sound = DecodedSound::forPath (file))
    {
        // This open produces all the frames, although only their count, rate and loop are needed
        // here.
        if (! sound->open ({}, nullptr, 0))
        {
            std::error_code ignored;
            error = std::filesystem::exists (file, ignored) ? "unusable sample " + file.string() + ": it " + sound->error()
                                                            : "missing sample " + file.string();
            return false;
        }
        frames = sound->frameCount();
        sampleRate = sound->sampleRate();
        hasLoop = sound->hasLoop();
        record = InstrumentDefaults::zoneRecord();
        // endFrame is the last frame itself, not one past it: 1000 frames give 999. The test for
        // zero keeps the unsigned subtraction from wrapping.
        record.endFrame = frames > 0 ? frames - 1 : 0;
        record.playMode = hasLoop ? 2 : 0;
        record.loopStart = 0;
        record.loopEnd = hasLoop ? sound->loopEnd() : record.endFrame;
        // Frees the frames once the facts are copied; the zone keeps the closed sound, which
        // produces them again when it is next opened.
        sound->close();
        decoded = std::move (sound);
        return true;
    }

    MWaveFile wave;
    if (! wave.open (file.string(), nullptr, 0))
    {
        // Only content that was read and refused gets the detailed reason; any other failure to
        // open is reported as a missing sample.
        if (! wave.contentRefused())
            error = "missing sample " + file.string();
        else
            error = "unsupported sample " + file.string()
                  + " (needs a RIFF/WAVE file of 8 to 32-bit PCM or 32-bit float samples, mono or stereo): it " + wave.openFailure();
        return false;
    }
    frames = wave.frameCount();
    sampleRate = wave.sampleRate();
    record = InstrumentDefaults::zoneRecord();
    // A file without frames plays silence, as the engine does with it.
    record.endFrame = frames > 0 ? frames - 1 : 0;
    // A loop that ends where it starts, or before, holds no frame to repeat: it plays through.
    hasLoop = wave.hasLoop() && frames > 0 && wave.loopEnd() > wave.loopStart();
    record.playMode = hasLoop ? 2 : 0;
    record.loopStart = hasLoop ? wave.loopStart() : 0;
    // loopEnd may equal the frame count, unlike endFrame: with 1000 frames a loop end of 1200
    // becomes 1000, while endFrame stays 999. Without a loop it is set to endFrame.
    record.loopEnd = hasLoop ? std::min (wave.loopEnd(), frames) : record.endFrame;
    loopNote = loopNoteFor (wave);
    // The "smpl" chunk's note is a byte on disk; above 127 it names no key.
    hasRootKey = wave.hasSamplerInfo() && wave.rootKey() <= 127;
    rootKey = hasRootKey ? wave.rootKey() : 0;
    // The fraction is measured from the root key, so it is dropped when the file names no usable
    // one.
    pitchFractionCents = hasRootKey ? wave.pitchFractionCents() : 0.0;
    record.rootKey = rootKey;
    return true;
}

// The tests run from loops that cannot play at all to those that merely play differently, so a
// backward loop lying after the audio is reported as unplayable and not as playing forward. A
// plain forward loop (type 0) or no loop gives empty text.
std::string loopNoteFor (const MWaveFile& wave)
{
    if (wave.loopBeyondData())
        return "its loop starts after its " + std::to_string (wave.frameCount()) + " frames: it plays without a loop";
    if (wave.hasLoop() && wave.loopEnd() <= wave.loopStart())
        return "its loop ends before it starts: it plays without a loop";
    if (! wave.hasLoop() || wave.loopType() == 0)
        return {};
    const auto type = wave.loopType();
    const std::string kind = type == 1 ? "alternating" : type == 2 ? "backward" : "type " + std::to_string (type);
    return "its " + kind + " loop plays forward";
}

std::vector<std::string> sampleNotes (const QdxWriter& instrument, const std::filesystem::path& instrumentFile)
{
    std::vector<std::string> notes;
    std::set<std::string> checked;
    for (const auto& group : instrument.groups)
        for (const auto& zone : group.zones)
        {
            // The order matters: a zone with its own sound is skipped before its path enters the
            // set, so it cannot hide a later zone that needs the file. A path shared by ten zones
            // is opened once.
            if (zone.sound != nullptr || ! checked.insert (zone.samplePath).second)
                continue;
            const auto path = MInstrument::resolveSamplePath (zone.samplePath, instrumentFile.string());
            MWaveFile wave;
            // A sample that does not open yields no note here; unusableSamples is what reports it.
            const auto note = wave.open (path, nullptr, 0) ? loopNoteFor (wave) : std::string();
            if (! note.empty())
                notes.push_back ("sample " + path + ": " + note);
        }
    return notes;
}

std::vector<std::string> fitLoopsToSamples (QdxWriter& instrument, const std::filesystem::path& instrumentFile)
{
    std::vector<std::string> warnings;
    std::map<std::string, std::uint64_t> framesOf;
    for (std::size_t g = 0; g < instrument.groups.size(); ++g)
        for (std::size_t z = 0; z < instrument.groups[g].zones.size(); ++z)
        {
            auto& zone = instrument.groups[g].zones[z];
            auto& record = zone.record;
            // Play mode 2 is the looping one, the same value SampleZone::open sets for a sample
            // with a loop.
            if (zone.sound != nullptr || record.playMode != 2)
                continue;
            const auto path = MInstrument::resolveSamplePath (zone.samplePath, instrumentFile.string());
            auto known = framesOf.find (path);
            if (known == framesOf.end())
            {
                MWaveFile wave;
                // A file that does not open is remembered as 0 frames, so it is tried only once
                // and its zones are left alone below, like those of an empty sample.
                known = framesOf.emplace (path, wave.open (path, nullptr, 0) ? wave.frameCount() : 0).first;
            }
            const auto frames = known->second;
            if (frames == 0 || record.loopEnd <= frames)
                continue;
            // Built before the record changes, so the warning shows the loop as it was stored.
            // Groups and zones are counted from 1 in the text.
            const auto where = "group " + std::to_string (g + 1) + " zone " + std::to_string (z + 1) + ": its loop "
                             + std::to_string (record.loopStart) + "-" + std::to_string (record.loopEnd);
            if (record.loopStart >= frames)
            {
                warnings.push_back (where + " starts after the " + std::to_string (frames) + " frames of " + path
                                    + ": it plays without a loop");
                // With 1000 frames, a loop of 1000-1200 has no frame left to repeat and is
                // switched off here, its points staying as they were; a loop of 200-1200 takes the
                // other branch and becomes 200-1000.
                record.playMode = 0;
            }
            else
            {
                warnings.push_back (where + " ends after the " + std::to_string (frames) + " frames of " + path
                                    + ": it loops up to the last frame");
                record.loopEnd = frames;
            }
        }
    return warnings;
}

std::string storedSamplePath (const std::filesystem::path& sample, const std::filesystem::path& instrumentFile)
{
    // Both paths are made absolute and normalized as text, without following links, since
    // lexically_relative compares them name by name. A sample at /a/wav/s.wav for an instrument in
    // /a/kits is stored as "../wav/s.wav".
    const auto absoluteSample = std::filesystem::absolute (sample).lexically_normal();
    const auto folder = std::filesystem::absolute (instrumentFile).parent_path().lexically_normal();
    auto relative = absoluteSample.lexically_relative (folder);
    const auto& chosen = relative.empty() ? absoluteSample : relative;
    return chosen.generic_string();
}

std::vector<std::string> unusableSamples (const QdxWriter& instrument, const std::filesystem::path& instrumentFile)
{
    std::vector<std::string> problems;
    std::set<std::string> checked;
    for (const auto& group : instrument.groups)
    {
        for (const auto& zone : group.zones)
        {
            if (zone.sound != nullptr || ! checked.insert (zone.samplePath).second)
                continue;
            // A fresh SampleZone for each path is needed: open() sets decoded for data it makes
            // but does not clear it for a WAVE file, so a reused one would carry an earlier FLAC
            // file's sound into the test below.
            SampleZone sample;
            std::string error;
            const auto path = MInstrument::resolveSamplePath (zone.samplePath, instrumentFile.string());
            if (! sample.open (path, error))
                problems.push_back (error);
            else if (sample.decoded != nullptr)
                problems.push_back ("sample " + path + " is no WAVE file (FLAC, Ogg Vorbis and generator samples are embedded only when an SFZ file is packed)");
        }
    }
    return problems;
}

} // namespace orvello::tools
