#pragma once

#include "engine/QdxWriter.h"
#include "tools/import/SfzParser.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvello::tools
{

/** Turns parsed SFZ regions into groups and zones. Regions land in one group per SFZ <group>
    header, split further where they differ in what the engine keeps per group: release trigger,
    key switch, output bus. Round robin and random sets are gathered into one group each, whatever
    headers their takes sit under. */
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

private:
    struct GroupKey
    {
        int sfzGroup = 0;
        bool releaseTrigger = false;
        float releaseDecay = 0.0f;
        int switchNote = -1;
        int selection = 0;
        int outputBus = 0;
        std::string label;

        auto operator<=> (const GroupKey&) const = default;
    };

    std::map<std::string, int> approximations;
    std::vector<std::string> problems;
};

} // namespace orvello::tools
