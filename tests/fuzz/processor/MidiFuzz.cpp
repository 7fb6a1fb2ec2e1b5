#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/processor/FuzzProcessor.h"

#include <algorithm>

namespace orvello::fuzz
{
// The input is a block size (two bytes) and then events of four bytes: a control
// byte (bit 7 ends the block after the event, the rest places it in the block), the
// status and two data bytes. The framework's buffer decides how long each message is,
// as it does for a host's.
int midiIntake (const std::uint8_t* data, std::size_t size)
{
    // Short blocks: the fuzzer's speed goes into event streams, not into rendered samples.
    constexpr int maxFrames = 128;

    if (size < 2)
        return 0;

    auto& fuzz = FuzzProcessor::instance();
    const int frames = 1 + (data[0] | (data[1] << 8)) % maxFrames;

    juce::MidiBuffer midi;
    for (std::size_t i = 2; i + 4 <= size; i += 4)
    {
        const std::uint8_t control = data[i];
        const int position = (control & 0x7F) * frames / 128;
        midi.addEvent (data + i + 1, 3, position);
        if ((control & 0x80) != 0)
        {
            fuzz.render (midi, frames);
            midi.clear();
        }
    }
    fuzz.render (midi, frames);
    fuzz.quiet();
    return 0;
}
} // namespace orvello::fuzz
