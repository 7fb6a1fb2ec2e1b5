#pragma once

#include "engine/QdxWriter.h"
#include "tools/import/DecodedSound.h"
#include "tools/import/SfzParser.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvello::tools
{

/** Turns parsed SFZ regions into groups and zones. Regions land in one group per SFZ <group>
    header, split further where they differ in what the engine keeps per group: release trigger,
    key switch, output bus. Round robin and random sets are gathered into one group each, whatever
    headers their takes sit under. A region's softest velocities may get zones of their own, with
    the volume that makes up for the engine's velocity curve there. */
class SfzImporter
{
public:
    /** Adds the groups to instrument; sample paths are stored relative to outputFile. False
        (with errors()) when a region's sample is missing or unusable, or no region remains. */
    bool import (const SfzParser& parser, const std::filesystem::path& sfzFile,
                 const std::filesystem::path& outputFile, QdxWriter& instrument);

    /** Values that were approximated, each with its count. */
    const std::map<std::string, int>& notes() const { return approximations; }
    const std::vector<std::string>& errors() const { return problems; }

    /** Regions whose envelope the engine follows only within more than 3 dB in its first second:
        "FILE:LINE strays N dB". */
    const std::vector<std::string>& envelopeMisfits() const { return misfits; }

    /** Regions whose velocity response the engine follows only within more than the velocity
        tolerance (1 dB):
        "FILE:LINE strays N dB". */
    const std::vector<std::string>& velocityResponseMisfits() const { return velocityMisfits; }

    /** The decoded and generated samples the zones embed (their sound); they must outlive the
        writing of the instrument. */
    const std::vector<std::shared_ptr<DecodedSound>>& decodedSounds() const { return sounds; }

private:
    struct GroupKey
    {
        int sfzGroup = 0;
        bool releaseTrigger = false;
        float releaseDecay = 0.0f;
        int switchNote = -1;
        int selection = 0;
        int outputBus = 0;
        int channel = -1;   // the one MIDI channel (0..15) the group answers, -1 any
        std::string label;

        auto operator<=> (const GroupKey&) const = default;
    };

    std::map<std::string, int> approximations;
    std::vector<std::string> problems;
    std::vector<std::string> misfits;
    std::vector<std::string> velocityMisfits;
    std::vector<std::shared_ptr<DecodedSound>> sounds;
};

} // namespace orvello::tools
