#pragma once

#include "tools/formats/RecordFields.h"

#include <string>

namespace orvello::tools
{

/** "name=value" for each field of a record, separated by blanks. */
std::string recordText (const void* record, const RecordLayout& layout);

} // namespace orvello::tools
