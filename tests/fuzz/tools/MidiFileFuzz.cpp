#include "tests/fuzz/FuzzTargets.h"

#include "tools/formats/MidiFileEvents.h"

#include <cstdlib>

namespace orvello::fuzz
{
int midiFile (const std::uint8_t* data, std::size_t size)
{
    tools::MidiFileEvents events;
    if (events.parse (data, size, "fuzz.mid"))
    {
        // Times never run backwards and every message fits what a host would send.
        double previous = 0.0;
        for (const auto& message : events.messages())
        {
            if (message.seconds < previous || message.size < 1 || message.size > 3 || message.bytes[0] < 0x80)
                std::abort();
            previous = message.seconds;
        }
    }
    else if (events.errorMessage().empty() || ! events.messages().empty())
        std::abort();
    return 0;
}
} // namespace orvello::fuzz
