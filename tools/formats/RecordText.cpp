/*
 * Prints a raw record as one line of text by walking a RecordLayout and decoding the bytes at each
 * field's offset according to its type tag. The record must be at least as long as the layout's
 * furthest field, since no size is passed.
 */
#include "tools/formats/RecordText.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace orvello::tools
{

std::string recordText (const void* record, const RecordLayout& layout)
{
    std::string text;
    const auto* bytes = static_cast<const std::uint8_t*> (record);
    for (const auto& field : layout.fields)
    {
        if (! text.empty())
            text += ' ';
        text += field.name;
        text += '=';
        const auto* at = bytes + field.offset;
        char value[48] {};
        switch (field.type)
        {
            case RecordField::Type::int32:
            {
                std::int32_t v;
                // memcpy reads the value without demanding that the record be aligned for its
                // type.
                std::memcpy (&v, at, 4);
                std::snprintf (value, sizeof (value), "%d", v);
                break;
            }
            case RecordField::Type::uint32:
            {
                std::uint32_t v;
                std::memcpy (&v, at, 4);
                std::snprintf (value, sizeof (value), "0x%08X", v);
                break;
            }
            case RecordField::Type::uint64:
            {
                std::uint64_t v;
                std::memcpy (&v, at, 8);
                std::snprintf (value, sizeof (value), "%llu", static_cast<unsigned long long> (v));
                break;
            }
            case RecordField::Type::float32:
            {
                float v;
                std::memcpy (&v, at, 4);
                // to_chars gives the shortest text that reads back as the same float, so 0.1f
                // prints as 0.1. It writes no terminator; the zeroed buffer, with its last byte
                // held back, supplies one.
                std::to_chars (value, value + sizeof (value) - 1, v);
                break;
            }
        }
        text += value;
    }
    return text;
}

} // namespace orvello::tools
