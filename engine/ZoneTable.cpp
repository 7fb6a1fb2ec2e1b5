#include "engine/ZoneTable.h"

#include "engine/MZone.h"

#include <algorithm>

namespace
{
constexpr int cellCount = 128 * 128;

// The part of a 0..127 range a zone covers; empty when low > high.
struct Span
{
    int low, high;
};

Span clampedSpan (int low, int high)
{
    return { std::max (low, 0), std::min (high, 127) };
}
} // namespace

ZoneTable::ZoneTable() : cells (new Cell[cellCount]) {}

void ZoneTable::append (MZone* zone)
{
    const auto notes = clampedSpan (zone->keyLow, zone->keyHigh);
    const auto velocities = clampedSpan (zone->velocityLow, zone->velocityHigh);

    for (int note = notes.low; note <= notes.high; ++note)
        for (int velocity = velocities.low; velocity <= velocities.high; ++velocity)
            cells[(note << 7) | velocity].push_back (zone);
}

void ZoneTable::rebuild (const std::vector<MZone*>& zones)
{
    for (int note = 0; note < 128; ++note)
    {
        for (int velocity = 0; velocity < 128; ++velocity)
        {
            auto& cell = cells[(note << 7) | velocity];
            cell.clear();

            for (auto* zone : zones)
                if (zone->keyLow <= note && note <= zone->keyHigh
                    && zone->velocityLow <= velocity && velocity <= zone->velocityHigh)
                    cell.push_back (zone);
        }
    }
}

bool ZoneTable::operator== (const ZoneTable& other) const
{
    return std::equal (cells.get(), cells.get() + cellCount, other.cells.get());
}
