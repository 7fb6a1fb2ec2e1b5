/*
 * Takes the starting values from freshly constructed engine objects, so the tools follow the
 * engine's own defaults instead of repeating them; the zone record is the exception and is filled
 * by hand.
 */
#include "tools/formats/InstrumentDefaults.h"

#include "engine/MInstrument.h"

namespace orvello::tools
{

QdxWriter InstrumentDefaults::instrument()
{
    const MInstrument engine;
    QdxWriter instrument;
    instrument.version = 21001;
    instrument.name = engine.name;
    instrument.vendor = engine.vendor;
    instrument.settings = engine.settings;
    instrument.layoutXml = engine.layoutXml;
    return instrument;
}

GroupRecord InstrumentDefaults::groupRecord()
{
    const MGroup group ("");
    return group.record();
}

ZoneRecord InstrumentDefaults::zoneRecord()
{
    ZoneRecord record {};
    record.release = 100.0f;
    return record;
}

} // namespace orvello::tools
