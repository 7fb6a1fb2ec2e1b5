#pragma once

#include "records/InstrumentSettings.h"
#include "engine/MGroup.h"
#include "engine/MZone.h"

#include <cstdint>
#include <string>
#include <vector>

class MSoundFile;

// Writes an instrument file (".qdx") in the layout the reader walks: texts,
// settings record, background image, layout, reserved texts, then the groups
// with their zones. Reserved record areas are written as zeros.
//
// Samples are either referenced by their path text (the reader resolves it
// against the instrument file's folder) or, with embedSamples, stored once per
// distinct path text right after the path of the first zone that uses it:
// 16-bit when the settings' storedStreamAs16Bit is set, float otherwise.
class QdxWriter
{
public:
    struct Zone
    {
        /** The stored sample path: relative to the instrument file's folder or absolute. */
        std::string samplePath;
        ZoneRecord record {};

        /** Data to embed for this path text (not owned); null embeds the WAVE file
            the path names. Unused when samples are referenced. */
        MSoundFile* sound = nullptr;
    };

    struct Group
    {
        std::string name;
        GroupRecord record {};
        std::vector<Zone> zones;
    };

    /** Writes the file, replacing any file at path. True when every byte was
        written. False, leaving no file, when a text is longer than its limit or
        holds a zero byte, a sample to embed cannot be opened or read whole, or
        the file cannot be written. [any thread] */
    bool write (const std::string& path) const;

    static constexpr std::size_t textLimit = 1024;
    static constexpr std::size_t layoutLimit = 52428800;

    std::int32_t version = 200;
    bool embedSamples = false;
    std::string name;
    std::string vendor;
    InstrumentSettings settings {};
    std::string extraText;
    std::vector<std::uint8_t> backgroundImage;
    std::string layoutXml;
    std::vector<std::string> reservedTexts;
    std::vector<Group> groups;
};
