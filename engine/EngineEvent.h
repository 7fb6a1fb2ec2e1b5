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
