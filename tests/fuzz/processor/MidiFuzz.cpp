#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/MidiFuzzInput.h"
#include "tests/fuzz/processor/FuzzProcessor.h"


namespace orvello::fuzz
{
int midiIntake (const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;

    // Short blocks: the fuzzer's speed goes into event streams, not into rendered samples.
    constexpr int maxFrames = 128;
    auto& fuzz = FuzzProcessor::instance();
    juce::MidiBuffer midi;
    playMidiFuzzInput (data, size, maxFrames, midi, [&fuzz] (juce::MidiBuffer& block, int frames) { fuzz.render (block, frames); });
    fuzz.quiet();
    return 0;
}
} // namespace orvello::fuzz
