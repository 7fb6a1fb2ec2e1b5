#pragma once

#include <cstdint>

// A MIDI message queued for the engine, due at a sample offset in a block.
struct EngineEvent
{
    std::uint8_t status = 0;    // type in the high nibble, channel 0..15 in the low
    std::uint8_t data1 = 0;     // note, controller, program, pitch-bend LSB
    std::uint8_t data2 = 0;     // velocity, value, pitch-bend MSB; 0 for one-byte messages
    std::int32_t position = 0;  // sample offset inside the block
};

// Changes of the active group set asked for by other threads. They travel in the event
// queue, so the audio thread applies them between events and the active list never changes
// under its dispatch. Their statuses lie below 0x80, where no MIDI status does; the group
// index is data1 + 128 * data2.
enum class GroupCommand : std::uint8_t
{
    activateOnly = 0x01,   // the group becomes the only active one
    activate = 0x02,
    deactivate = 0x03,
};
