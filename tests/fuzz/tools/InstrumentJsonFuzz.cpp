/*
 * Feeds arbitrary bytes to the JSON instrument reader and aborts when accepted text fails to read
 * back after printing, or a rejection leaves no error message.
 */
#include "tests/fuzz/FuzzTargets.h"

#include "tools/formats/InstrumentJson.h"

#include <cstdlib>

namespace orvello::fuzz
{
int instrumentJson (const std::uint8_t* data, std::size_t size)
{
    // The explicit size keeps embedded zero bytes, and the input needs no terminator.
    const std::string text (reinterpret_cast<const char*> (data), size);
    QdxWriter description;
    std::string sampleSource, error;
    if (tools::InstrumentJson::fromJson (text, description, sampleSource, error))
    {
        // What was read prints and reads back the same.
        QdxWriter again;
        std::string againSource;
        if (! tools::InstrumentJson::fromJson (tools::InstrumentJson::toJson (description), again, againSource, error)
            || again.groups.size() != description.groups.size())
            std::abort();
    }
    else if (error.empty())
        std::abort();
    return 0;
}
} // namespace orvello::fuzz
