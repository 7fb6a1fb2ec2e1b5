#pragma once

#include <cstddef>
#include <cstdint>

// What a plug-in state keeps besides the instrument's records, after them: the editor's
// size and the MIDI controllers learned for host parameters (each by its parameter's type
// code and group, -1 for an instrument parameter). All fields little-endian.
struct StateExtrasRecord
{
    struct Binding
    {
        std::int16_t typeCode;   // 0 (and group 0): the controller is not bound
        std::int16_t group;
    };

    char tag[4];                        // "OXTR"
    std::uint32_t version;              // 1
    std::int32_t editorSizePercent;     // one of the editor's size steps
    Binding bindings[128];
};
static_assert (sizeof (StateExtrasRecord::Binding) == 4);
static_assert (offsetof (StateExtrasRecord, version) == 4);
static_assert (offsetof (StateExtrasRecord, editorSizePercent) == 8);
static_assert (offsetof (StateExtrasRecord, bindings) == 12);
static_assert (sizeof (StateExtrasRecord) == 524);
