#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>

namespace orvello::fuzz
{
/** Plays one input of the MIDI intake fuzzer: a block size (two bytes, 1..maxFrames) and then
    events of four bytes: a control byte (bit 7 ends the block after the event, the rest places
    it in the block), the status and two data bytes. The framework's buffer decides how long each
    message is, as it does for a host's. renderBlock (midi, frames) is called for every block,
    the last one included; midi is cleared after each. Inputs under two bytes play nothing. */
template <typename RenderBlock>
void playMidiFuzzInput (const std::uint8_t* data, std::size_t size, int maxFrames, juce::MidiBuffer& midi, RenderBlock&& renderBlock)
{
    if (size < 2)
        return;

    const int frames = 1 + (data[0] | (data[1] << 8)) % maxFrames;
    for (std::size_t i = 2; i + 4 <= size; i += 4)
    {
        const std::uint8_t control = data[i];
        midi.addEvent (data + i + 1, 3, (control & 0x7F) * frames / 128);
        if ((control & 0x80) != 0)
        {
            renderBlock (midi, frames);
            midi.clear();
        }
    }
    renderBlock (midi, frames);
    midi.clear();
}
} // namespace orvello::fuzz
