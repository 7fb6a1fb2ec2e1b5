#pragma once

#include "engine/QdxWriter.h"

#include <filesystem>
#include <functional>
#include <string>

namespace orvello::tools
{

/** The JSON form of an instrument, the same for printing and for building: every record field by
    name, texts as strings, the image as base64. Reserved record areas are left out: instrument
    files hold zeros there. */
class InstrumentJson
{
public:
    /** instrumentFile, when given, is written as "sampleSource": the file whose folder relative
        sample paths start from and whose embedded blocks hold the sample data. */
    static std::string toJson (const QdxWriter& description, const std::filesystem::path& instrumentFile = {});

    /** The record a zone starts from before the JSON's fields are applied, given the JSON's
        "sampleSource" (empty when absent) and the zone's sample path. */
    using ZoneDefaults = std::function<ZoneRecord (const std::string& sampleSource, const std::string& samplePath)>;

    /** Parses the JSON form. Fields left out keep the defaults of a new engine, group or zone
        (zoneDefaults, when given, supplies those of each zone). False (with error naming the
        offending key) for malformed JSON, unknown keys or values of the wrong kind. */
    static bool fromJson (const std::string& text, QdxWriter& description, std::string& sampleSource,
                          std::string& error, const ZoneDefaults& zoneDefaults = {});
};

} // namespace orvello::tools
