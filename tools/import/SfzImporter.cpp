/*
 * Converts the regions of a parsed SFZ file into zones, sorts them into groups and appends those
 * to an instrument. A first pass over the regions collects the polyphony groups that some off_by
 * names, since a region can be silenced by one that comes later. The main pass reads each region's
 * opcodes through RegionValues, loads its sample once per path, fits envelope, release and
 * velocity response to what the engine offers, and files the zone under a GroupKey. A last pass
 * reorders the round robin groups, relying on a list of positions kept parallel to each group's
 * zones. Values that had to be changed are counted in the notes, while samples that fail to open
 * become errors.
 */
#include "tools/import/SfzImporter.h"

#include "tools/formats/InstrumentDefaults.h"
#include "tools/import/EnvelopeFit.h"
#include "tools/import/LowerCase.h"
#include "tools/import/SampleZone.h"
#include "tools/import/VelocityFit.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

namespace orvello::tools
{
namespace
{
// Past this count a single "... and more" is added, so the sample errors take at most 21 entries.
constexpr std::size_t maximumListedProblems = 20;
// SFZ's own ranges (times 0..100 s, volume up to +6 dB) with room for players that allow more;
// beyond them values would overflow the zone's floats.
constexpr double maximumEnvelopeSeconds = 100.0;
constexpr double maximumVolumeDb = 24.0;
// 9600 cents are eight octaves either way.
constexpr double maximumTuneCents = 9600.0;
// SFZ's release when a region names none.
constexpr double sfzDefaultReleaseSeconds = 0.001;

// Typed access to one region's opcodes. It holds references, so the region and the notes must
// outlive it, and its const methods still add to the notes.
class RegionValues
{
public:
    RegionValues (const SfzRegion& r, std::map<std::string, int>& notes) : region (r), approximations (notes) {}

    bool has (const char* name) const { return region.opcodes.count (name) != 0; }
    // A missing opcode and one with an empty value both come back as an empty string; use has() to
    // tell them apart.
    std::string text (const char* name) const
    {
        const auto found = region.opcodes.find (name);
        return found == region.opcodes.end() ? std::string() : found->second;
    }

    // A missing opcode gives the fallback silently, an unreadable one gives it with a note. strtod
    // reads the leading number and ignores what follows, so "12abc" counts as 12.
    double number (const char* name, double fallback) const
    {
        const auto found = region.opcodes.find (name);
        if (found == region.opcodes.end())
            return fallback;
        char* end = nullptr;
        const double value = std::strtod (found->second.c_str(), &end);
        // An unmoved end pointer means that no digits were found. Infinity and NaN are refused as
        // well, so callers can clamp, compare and use the result in map keys without checking for
        // them.
        if (end == found->second.c_str() || ! std::isfinite (value))
        {
            ++approximations["ignored invalid value '" + found->second + "' of " + name];
            return fallback;
        }
        return value;
    }

    /** The number limited to low..high, with a note when it was outside. */
    double within (const char* name, double fallback, double low, double high) const
    {
        const double value = number (name, fallback);
        if (value >= low && value <= high)
            return value;
        ++approximations[std::string (name) + " outside " + juce::String (low).toStdString() + ".." + juce::String (high).toStdString()
                         + " is limited to that range"];
        return std::clamp (value, low, high);
    }

    // Rounds to the nearest integer, halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The
    // clamp comes first because a value such as 1e12 does not fit an int.
    int integer (const char* name, int fallback) const
    {
        constexpr double lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
        return static_cast<int> (std::lround (std::clamp (number (name, fallback), lowest, highest)));
    }

private:
    const SfzRegion& region;
    std::map<std::string, int>& approximations;
};

// The FILE:LINE prefix by which errors and misfit messages point back to the region's header.
std::string regionName (const SfzRegion& region)
{
    return region.fileName + ":" + std::to_string (region.lineNumber);
}

// Libraries made where file names ignore letter case name their samples in any case: when the
// exact path is missing, each missing component is looked up among its folder's entries.
std::filesystem::path withCaseOnDisk (const std::filesystem::path& path)
{
    // The error_code overloads report an unreadable folder or a bad name as "not there" instead of
    // throwing.
    std::error_code error;
    if (std::filesystem::exists (path, error))
        return path;
    // Empty for a relative path, which is why the search below lists "." while nothing has been
    // found yet.
    std::filesystem::path found = path.root_path();
    for (const auto& part : path.relative_path())
    {
        auto next = found / part;
        if (! std::filesystem::exists (next, error) && part != "." && part != "..")
        {
            // Both sides are lowered before comparing, and the first entry that matches is taken.
            // If several differ only in case, the folder's listing order decides.
            const auto wanted = lowerCase (part.string());
            for (const auto& entry : std::filesystem::directory_iterator (found.empty() ? "." : found, error))
            {
                if (lowerCase (entry.path().filename().string()) == wanted)
                {
                    next = found / entry.path().filename();
                    break;
                }
            }
        }
        // Without a match the missing name is kept and the walk goes on; the check at the end then
        // returns the original path, so an error shows the name as it was asked for.
        found = next;
    }
    return std::filesystem::exists (found, error) ? found : path;
}

// The pitch of a generator's cycle, in semitones above the root key it is given.
double generatorCentsAbove (int rootKey)
{
    // The result is in cents. A cycle that sounds at 440 Hz with root key 57 (220 Hz) gives 1200 *
    // log2 (2) = 1200.
    const double cycleHz = double (DecodedSound::generatorRate) / DecodedSound::generatorCycleFrames;
    const double keyHz = 440.0 * std::pow (2.0, (rootKey - 69) / 12.0);
    return 1200.0 * std::log2 (cycleHz / keyHz);
}
} // namespace

// The groups already in the instrument stay as they are, and its settings must be final beforehand
// because the velocity fit and the release decay depend on them. A sample that fails to open does
// not stop the run: the remaining regions are still imported, so one call reports many errors, and
// the groups added so far remain even when the result is false.
bool SfzImporter::import (const SfzParser& parser, const std::filesystem::path& sfzFile,
                          const std::filesystem::path& outputFile, QdxWriter& instrument)
{
    // Each run starts with empty results. Clearing the sounds also gives up the importer's hold on
    // them, so an instrument filled by an earlier run must be written before this, or the caller
    // must keep its own copies of the pointers.
    approximations.clear();
    problems.clear();
    misfits.clear();
    velocityMisfits.clear();
    sounds.clear();
    const auto folder = sfzFile.parent_path();
    const float velocitySpanDb = static_cast<float> (instrument.settings.velocityHighDb - instrument.settings.velocityLowDb);

    // SFZ's off_by names the polyphony group whose start silences this region; the engine chokes
    // zones that share one number, so a group targeted by off_by keeps its own number.
    std::set<int> chokeTargets;
    for (const auto& region : parser.regions())
        if (const RegionValues values (region, approximations); values.has ("off_by") && values.integer ("off_by", 0) != 0)
            chokeTargets.insert (values.integer ("off_by", 0));

    // The values are indices into all of the instrument's groups, whereas roundRobinOrder counts
    // from firstGroup; subtract firstGroup to get from one to the other.
    std::map<GroupKey, std::size_t> groupOfKey;
    // Per new group, each zone's place in its round robin: seq_position modulo seq_length.
    std::vector<std::vector<int>> roundRobinOrder;
    const auto firstGroup = instrument.groups.size();
    // Keyed by the resolved path. Only samples that opened are stored, so a broken one is tried
    // and reported again for each region that names it.
    std::map<std::string, SampleZone> samples;
    // Exports repeat a few envelopes over many regions.
    std::map<std::array<double, 6>, FittedEnvelope> fits;
    // Per level a release starts from: the fit of a 1 s release, as both falls scale with the time.
    std::map<double, FittedRelease> releaseFits;

    for (const auto& region : parser.regions())
    {
        const RegionValues values (region, approximations);
        const std::string sampleText = values.text ("sample");
        if (sampleText.empty())
        {
            ++approximations["skipped regions without a sample"];
            continue;
        }
        // A leading '*' marks a generated sound. Its name is no file path, so it skips the folder
        // and letter case lookup below.
        const bool generator = sampleText[0] == '*';
        if (generator && ! DecodedSound::isGenerator (sampleText))
        {
            ++approximations["skipped regions with unknown generated sample " + sampleText];
            continue;
        }
        // The parser turns note names into numbers but leaves -1 as it stands, so comparing the
        // text is enough here.
        if (values.text ("key") == "-1" || values.text ("lokey") == "-1" || values.text ("hikey") == "-1")
        {
            ++approximations["skipped regions that no key plays (key -1)"];
            continue;
        }
        // Normalising first makes "a/../b.wav" and "b.wav" share one cache entry, and so one
        // decoded sound.
        const auto samplePath = generator ? std::filesystem::path (sampleText)
                                          : withCaseOnDisk ((std::filesystem::path (sampleText).is_absolute() ? std::filesystem::path (sampleText)
                                                                                                               : folder / sampleText).lexically_normal());
        auto cached = samples.find (samplePath.string());
        if (cached == samples.end())
        {
            SampleZone sample;
            std::string error;
            if (! sample.open (samplePath, error))
            {
                if (problems.size() < maximumListedProblems)
                    problems.push_back (error + " (region at " + regionName (region) + ")");
                else if (problems.size() == maximumListedProblems)
                    problems.push_back ("... and more");
                continue;
            }
            // Zones carry a plain pointer to the decoded sound, so this list keeps it alive after
            // the local cache is gone. It runs once per path because later regions find the sample
            // in the cache.
            if (sample.decoded != nullptr)
                sounds.push_back (sample.decoded);
            cached = samples.emplace (samplePath.string(), sample).first;
        }
        const SampleZone& sample = cached->second;

        // The sample's own record is the starting point: what no opcode sets below, such as the
        // end frame or the loop points, keeps the sample's value.
        ZoneRecord zone = sample.record;
        // key sets both ends of the range, and lokey or hikey overrides its own end: key=60 with
        // hikey=64 covers 60..64. With none of them the zone covers 0..127.
        const int key = values.integer ("key", -1);
        zone.keyLow = values.integer ("lokey", key >= 0 ? key : 0);
        zone.keyHigh = values.integer ("hikey", key >= 0 ? key : 127);
        // The default range starts at 1, so velocity 0 is covered only when lovel asks for it.
        zone.velocityLow = std::clamp (values.integer ("lovel", 1), 0, 127);
        zone.velocityHigh = std::clamp (values.integer ("hivel", 127), 0, 127);
        // The parser leaves the word "sample" unconverted. A sample that states no root key then
        // falls back to 60, not to the region's key.
        if (values.text ("pitch_keycenter") == "sample")
            zone.rootKey = sample.hasRootKey ? sample.rootKey : 60;
        else
            zone.rootKey = values.integer ("pitch_keycenter", key >= 0 ? key : 60);

        if (values.has ("pitch_keytrack"))
        {
            // Zero turns key tracking off, so every key plays the sample at one pitch. Other
            // values keep full tracking, with a note unless the value is 100.
            const double keytrack = values.number ("pitch_keytrack", 100.0);
            zone.fixedPitch = keytrack == 0.0 ? 1 : 0;
            if (keytrack != 0.0 && keytrack != 100.0)
                ++approximations["pitch_keytrack other than 0 or 100 plays as 100"];
        }
        // Semitones are folded into cents: tune=-20 with transpose=2 gives 180.
        zone.fineTune = static_cast<float> (values.within ("tune", 0.0, -maximumTuneCents, maximumTuneCents)
                                            + 100.0 * values.within ("transpose", 0.0, -127.0, 127.0));
        // A generator sounds at its key's pitch at the root key.
        if (generator && sampleText != "*noise" && sampleText != "*silence")
            zone.fineTune -= static_cast<float> (generatorCentsAbove (zone.rootKey));
        zone.volumeDb = static_cast<float> (values.within ("volume", 0.0, -144.0, maximumVolumeDb));
        // SFZ pans from -100 to 100, the zone from -1 to 1: pan=-50 becomes -0.5.
        zone.pan = static_cast<float> (std::clamp (values.number ("pan", 0.0) / 100.0, -1.0, 1.0));

        // The test for zero keeps the unsigned subtraction from wrapping round to a huge frame
        // number on an empty sample.
        const auto lastFrame = static_cast<double> (sample.frames > 0 ? sample.frames - 1 : 0);
        zone.startFrame = static_cast<std::uint64_t> (std::clamp (values.number ("offset", 0.0), 0.0, lastFrame));
        if (values.has ("end"))
            zone.endFrame = static_cast<std::uint64_t> (std::clamp (values.number ("end", lastFrame), 0.0, lastFrame));
        // Equal start and end pass: such a zone still has one frame.
        if (zone.endFrame < zone.startFrame)
        {
            ++approximations["skipped regions whose end lies before their offset (they play nothing)"];
            continue;
        }

        // loop_mode wins over the spelling loopmode when a region has both.
        std::string loopMode = values.has ("loop_mode") ? values.text ("loop_mode") : values.text ("loopmode");
        const bool known = loopMode.empty() || loopMode == "no_loop" || loopMode == "one_shot" || loopMode == "loop_continuous"
                        || loopMode == "loop_sustain";
        if (! known)
            ++approximations["unknown loop_mode '" + loopMode + "' ignored: loops only where the sample or loop_start gives a loop"];
        // Without a usable mode the zone loops if the sample has a loop or the region names a loop
        // start. Mode 0 plays without a loop, 1 is one-shot and 2 loops.
        if (! known || loopMode.empty())
            zone.playMode = sample.hasLoop || values.has ("loop_start") || values.has ("loopstart") ? 2 : 0;
        else if (loopMode == "no_loop")
            zone.playMode = 0;
        else if (loopMode == "one_shot")
            zone.playMode = 1;
        else
            zone.playMode = 2;
        // SFZ's loop end is the last frame the loop plays; the engine's is one past it, as is
        // a loop end taken from the sample.
        const double sampleLoopEnd = static_cast<double> (sample.hasLoop || zone.playMode != 2 ? zone.loopEnd : sample.frames);
        const double loopStart = values.number ("loop_start", values.number ("loopstart", static_cast<double> (zone.loopStart)));
        // loop_end=999 is stored as 1000. The fallback is lowered by one to cancel the added one,
        // so an unreadable loop_end leaves the sample's own end unchanged.
        const double loopEnd = values.has ("loop_end") || values.has ("loopend")
                                 ? values.number ("loop_end", values.number ("loopend", sampleLoopEnd - 1.0)) + 1.0
                                 : sampleLoopEnd;
        zone.loopStart = static_cast<std::uint64_t> (std::clamp (loopStart, 0.0, lastFrame));
        zone.loopEnd = static_cast<std::uint64_t> (std::clamp (loopEnd, 0.0, lastFrame + 1.0));
        if (zone.playMode == 2 && zone.loopEnd <= zone.loopStart)
        {
            ++approximations["loops without length play without loop"];
            zone.playMode = 0;
        }

        SfzEnvelope envelope;
        envelope.delay = values.within ("ampeg_delay", 0.0, 0.0, maximumEnvelopeSeconds);
        envelope.attack = values.within ("ampeg_attack", 0.0, 0.0, maximumEnvelopeSeconds);
        envelope.hold = values.within ("ampeg_hold", 0.0, 0.0, maximumEnvelopeSeconds);
        envelope.decay = values.within ("ampeg_decay", 0.0, 0.0, maximumEnvelopeSeconds);
        // From percent to a gain between 0 and 1: ampeg_sustain=50 gives 0.5.
        envelope.sustain = std::clamp (values.number ("ampeg_sustain", 100.0), 0.0, 100.0) / 100.0;
        // What is heard of a sample that does not loop ends with it.
        const double seconds = sample.sampleRate > 0 ? double (sample.frames) / sample.sampleRate : 0.0;
        // The fit looks at one second at most. A sample of 0.4 s that does not loop is fitted over
        // 0.4 s, so that errors nobody hears do not spoil the part that sounds.
        const double span = zone.playMode == 2 ? 1.0 : std::min (1.0, seconds);
        // A level that ends with the hold is the zone's end, where the voice plays at one
        // speed (one key or no key tracking) and does not loop; the fit then covers the rise.
        const double holdEnd = envelope.delay + envelope.attack + envelope.hold;
        const bool endsAtHold = envelope.hold > 0.0 && envelope.decay == 0.0 && envelope.sustain == 0.0 && zone.playMode != 2
                             && (zone.fixedPitch != 0 || zone.keyLow == zone.keyHigh) && sample.sampleRate > 0;
        double fitSpan = span;
        if (endsAtHold)
        {
            // The distance from the root key sets how fast frames are consumed. A hold that ends
            // after 0.5 s at 48000 Hz, played an octave up, takes 0.5 * 48000 * 2 = 48000 frames.
            const double semitones = zone.fineTune / 100.0 + (zone.fixedPitch != 0 ? 0.0 : double (zone.keyLow - zone.rootKey));
            const double frames = std::round (holdEnd * sample.sampleRate * std::pow (2.0, semitones / 12.0));
            // The cap keeps the conversion to an integer, and the sum with startFrame, within 64
            // bits. The end can move forward only, never past the one set above.
            zone.endFrame = std::min (zone.endFrame, zone.startFrame + static_cast<std::uint64_t> (std::min (frames, 9.0e15)));
            // From here the shortened zone does the ending, so the envelope just stays at full
            // level after the attack. This has to happen before the cache key is built.
            envelope.hold = 0.0;
            envelope.sustain = 1.0;
            fitSpan = std::min (span, holdEnd);
        }
        // The span belongs to the key because the same envelope may be fitted differently over a
        // shorter sample. All six values are finite, so they order and compare reliably.
        const std::array<double, 6> envelopeKey { envelope.delay, envelope.attack, envelope.hold, envelope.decay, envelope.sustain, fitSpan };
        auto fitted = fits.find (envelopeKey);
        if (fitted == fits.end())
            fitted = fits.emplace (envelopeKey, fitEnvelope (envelope, fitSpan)).first;
        const auto& fit = fitted->second;
        zone.attack = fit.attackMs;
        zone.decay = fit.decayMs;
        zone.sustainDb = fit.sustainDb;
        // Only a report: the zone keeps the fit however far it strays.
        if (fit.worstErrorDb > 3.0)
            misfits.push_back (regionName (region) + " strays " + juce::String (fit.worstErrorDb, 1).toStdString() + " dB");
        // Released from the sustain level, or from the hold's full level when none sustains.
        const double releaseStartGain = fit.sustainDb > -60.0f ? std::pow (10.0, fit.sustainDb / 20.0) : 1.0;
        auto release = releaseFits.find (releaseStartGain);
        if (release == releaseFits.end())
            release = releaseFits.emplace (releaseStartGain, fitRelease (1.0, releaseStartGain)).first;
        // releaseMs belongs to a release of 1 s, so multiplying by the region's seconds scales it:
        // a release of 0.5 s gets half the fitted time.
        zone.release = static_cast<float> (values.within ("ampeg_release", sfzDefaultReleaseSeconds, 0.0, maximumEnvelopeSeconds)
                                           * release->second.releaseMs);
        SfzVelocityResponse velocityResponse;
        velocityResponse.tracking = std::clamp (values.number ("amp_veltrack", 100.0), -100.0, 100.0);
        // Curve points are opcodes with a number in their name, so all of the region's opcodes are
        // searched for them. An unreadable value counts as full gain.
        for (const auto& [name, text] : region.opcodes)
            if (const int point = SfzParser::velocityCurvePoint (name); point >= 0)
                velocityResponse.curvePoints[point] = values.number (name.c_str(), 1.0);
        // A zone has one choke number, and off_by takes precedence. A plain polyphony group counts
        // only if some off_by names it; 0 is never among the targets, so regions without a group
        // stay free.
        if (const int offBy = values.integer ("off_by", 0); offBy != 0)
            zone.chokeGroup = offBy;
        else if (const int polyphonyGroup = values.integer ("group", 0); chokeTargets.count (polyphonyGroup) != 0)
            zone.chokeGroup = polyphonyGroup;
        if (values.integer ("off_by", 0) != 0 && values.integer ("group", 0) != 0
            && values.integer ("group", 0) != values.integer ("off_by", 0) && chokeTargets.count (values.integer ("group", 0)) != 0)
            ++approximations["regions both silenced by off_by and targeted by another off_by keep only their off_by"];

        // Fields left alone below keep their defaults, which stand for no switch, no selection and
        // any channel. Two regions share a group only when every field matches.
        GroupKey groupKey;
        groupKey.sfzGroup = region.groupHeader;
        groupKey.label = values.text ("group_label");
        const std::string trigger = values.text ("trigger");
        groupKey.releaseTrigger = trigger == "release";
        if (! trigger.empty() && trigger != "release" && trigger != "attack")
            ++approximations["trigger=" + trigger + " plays as trigger=attack"];
        if (groupKey.releaseTrigger)
        {
            const double decayPerSecond = values.within ("rt_decay", 0.0, 0.0, 200.0);
            // Velocity falls linearly to 0 over the decay time: that covers the velocity span in dB.
            groupKey.releaseDecay = decayPerSecond > 0.0
                                      ? static_cast<float> (std::min (1000.0 * velocitySpanDb / decayPerSecond, 1000.0 * maximumEnvelopeSeconds))
                                      : 0.0f;
        }
        groupKey.switchNote = values.has ("sw_last") ? values.integer ("sw_last", -1) : -1;
        const int sequenceLength = values.integer ("seq_length", 1);
        const double randomLow = values.number ("lorand", 0.0);
        const double randomHigh = values.number ("hirand", 1.0);
        // A sequence length above 1 wins over a random range when a region has both. Selection 1
        // is round robin, 3 is random and 0 plays without choosing.
        if (sequenceLength > 1)
            groupKey.selection = 1;
        else if (randomLow > 0.0 || randomHigh < 1.0)
            groupKey.selection = 3;
        groupKey.outputBus = std::clamp (values.integer ("output", 0), 0, 15);
        const int lowChannel = std::clamp (values.integer ("lochan", 1), 1, 16);
        const int highChannel = std::clamp (values.integer ("hichan", 16), 1, 16);
        // SFZ counts channels from 1, the group from 0, so lochan=hichan=10 becomes 9. A group has
        // one switch mode, so a key switch takes precedence over the channel.
        if (lowChannel == highChannel && groupKey.switchNote < 0)
            groupKey.channel = lowChannel - 1;
        else if (lowChannel != 1 || highChannel != 16)
            ++approximations["lochan/hichan other than one channel (or one with a key switch) play on every channel"];
        // Exports often give each take of a round robin or random set its own <group>; the engine
        // chooses only among the zones of one group.
        if (groupKey.selection != 0)
        {
            // One shared number and no label let takes from different headers meet in one group.
            // The remaining fields still separate sets that differ in trigger, switch, output or
            // channel.
            groupKey.sfzGroup = -1;
            groupKey.label.clear();
        }

        auto found = groupOfKey.find (groupKey);
        if (found == groupOfKey.end())
        {
            QdxWriter::Group group;
            // The number is the group's place within this import, labelled groups included.
            group.name = ! groupKey.label.empty() ? groupKey.label
                                                  : "Group " + std::to_string (instrument.groups.size() - firstGroup + 1);
            group.record = InstrumentDefaults::groupRecord();
            group.record.releaseTrigger = groupKey.releaseTrigger ? 1 : 0;
            group.record.releaseTriggerDecay = groupKey.releaseDecay;
            group.record.selection = groupKey.selection;
            group.record.outputBus = groupKey.outputBus;
            // A group switched by channel starts inactive. One switched by a key starts active
            // only if sw_default, read from the region that opens the group, names that key.
            if (groupKey.channel >= 0)
            {
                group.record.switchMode = 1;
                group.record.switchChannel = groupKey.channel;
                group.record.active = 0;
            }
            else if (groupKey.switchNote >= 0)
            {
                group.record.switchMode = 2;
                group.record.switchNote = groupKey.switchNote;
                group.record.active = values.integer ("sw_default", -1) == groupKey.switchNote ? 1 : 0;
            }
            else
                group.record.active = 1;
            // The index must be taken before the push, while the size is still the new group's
            // position. The list of positions grows along with the groups.
            found = groupOfKey.emplace (groupKey, instrument.groups.size()).first;
            instrument.groups.push_back (std::move (group));
            roundRobinOrder.emplace_back();
        }
        const std::size_t local = found->second - firstGroup;
        QdxWriter::Zone entry;
        entry.samplePath = generator ? sampleText : storedSamplePath (samplePath, outputFile);
        // Not owned: the importer's list of sounds keeps the object alive.
        entry.sound = sample.decoded.get();
        entry.record = zone;
        const int length = std::max (1, sequenceLength);
        // Positions 1, 2, 3, 4 of a sequence of four become 1, 2, 3, 0, so the last one sorts to
        // the front. Positions outside the sequence are limited to it first.
        const int place = std::clamp (values.integer ("seq_position", 1), 1, length) % length;
        // The engine's velocity gain follows one curve for the whole instrument: a region
        // becomes a zone per band of velocities, each with its volume offset.
        std::vector<FittedVelocity::Band> bands { { zone.velocityLow, zone.velocityHigh, 0.0f } };
        // An inverted velocity range is not fitted and stays a single zone as it is.
        if (zone.velocityLow <= zone.velocityHigh)
        {
            const auto velocity = fitVelocity (velocityResponse, zone.velocityLow, zone.velocityHigh, instrument.settings);
            entry.record.ignoreVelocity = velocity.ignoreVelocity ? 1 : 0;
            bands = velocity.bands;
            // Volumes are stored as floats: their rounding is no stray.
            if (velocity.worstErrorDb > velocityToleranceDb + 1.0e-4)
                velocityMisfits.push_back (regionName (region) + " strays " + juce::String (velocity.worstErrorDb, 1).toStdString() + " dB");
        }
        for (const auto& band : bands)
        {
            auto banded = entry;
            banded.record.velocityLow = band.low;
            banded.record.velocityHigh = band.high;
            banded.record.volumeDb += band.volumeDb;
            instrument.groups[found->second].zones.push_back (std::move (banded));
            // One entry per zone pushed, including those of the extra bands: the sort below
            // indexes both lists with the same number.
            roundRobinOrder[local].push_back (place);
        }
    }

    // The engine's round robin starts at the second zone of a cell: put the last position first
    // so that position 1 sounds first.
    for (std::size_t local = 0; local < roundRobinOrder.size(); ++local)
    {
        auto& group = instrument.groups[firstGroup + local];
        if (group.record.selection != 1)
            continue;
        // Indices are sorted instead of the zones because the sort key lives in the parallel list.
        // The stable sort keeps bands and layers of one position in the order they were added.
        std::vector<std::size_t> order (group.zones.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        const auto& place = roundRobinOrder[local];
        std::stable_sort (order.begin(), order.end(), [&] (std::size_t a, std::size_t b) { return place[a] < place[b]; });
        std::vector<QdxWriter::Zone> sorted;
        for (const auto index : order)
            sorted.push_back (group.zones[index]);
        group.zones = std::move (sorted);
    }

    // An import that added no group counts as a failure too, even if each region was skipped with
    // nothing but a note.
    if (problems.empty() && instrument.groups.size() == firstGroup)
        problems.push_back ("no region with a usable sample in " + sfzFile.string());
    return problems.empty();
}

} // namespace orvello::tools
