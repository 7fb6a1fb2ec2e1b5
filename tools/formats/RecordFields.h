#pragma once

#include "records/InstrumentSettings.h"
#include "engine/MGroup.h"
#include "engine/MZone.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvello::tools
{

/** The named fields of the stored records, for the JSON form and for the printed description. */
struct RecordField
{
    enum class Type { int32, uint32, uint64, float32 };

    const char* name;
    std::size_t offset;
    Type type;
};

/** One record type's named fields in record order (the reserved area has no name). */
struct RecordLayout
{
    std::vector<RecordField> fields;
};

const RecordLayout& settingsLayout();
const RecordLayout& groupLayout();
const RecordLayout& zoneLayout();

} // namespace orvello::tools
