#pragma once

#include "engine/QdxWriter.h"

namespace orvello::tools
{

/** The values a new engine, group or zone starts from, for instruments the tools build. */
struct InstrumentDefaults
{
    /** Settings, name, vendor and layout of a new engine, version 21001, no groups. */
    static QdxWriter instrument();

    /** The record of a new group. */
    static GroupRecord groupRecord();

    /** The record a zone gets from a sound without loop or root key: release 100 ms, the rest
        zero; ranges and frames are the caller's. */
    static ZoneRecord zoneRecord();
};

} // namespace orvello::tools
