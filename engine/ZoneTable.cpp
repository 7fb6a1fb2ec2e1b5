/*
 * Keeps the zones of each note and velocity cell as slices of one storage vector, with cells
 * sharing slices through list indices. append therefore works per list: it counts how many of a
 * list's cells the new zone covers, then grows the list or splits a longer one off for those
 * cells. Slices left behind are counted as unused until compact squeezes them out. rebuild resets
 * everything and replays append in zone order.
 */
#include "engine/ZoneTable.h"

#include "engine/MZone.h"

#include <algorithm>

namespace
{
constexpr std::size_t cellCount = 128 * 128;

// The part of a 0..127 range a zone covers; empty when low > high.
struct Span
{
    int low, high;
};

// A range of -5 to 200 becomes 0 to 127; 130 to 140 becomes 130 to 127, which is empty.
Span clampedSpan (int low, int high)
{
    return { std::max (low, 0), std::min (high, 127) };
}

// The index must match the one in at(): note 60 and velocity 100 give 60 * 128 + 100 = 7780.
template <typename Visit>
void forEachCell (Span notes, Span velocities, Visit visit)
{
    for (int note = notes.low; note <= notes.high; ++note)
        for (int velocity = velocities.low; velocity <= velocities.high; ++velocity)
            visit (static_cast<std::size_t> ((note << 7) | velocity));
}
} // namespace

void ZoneTable::append (MZone* zone)
{
    const auto notes = clampedSpan (zone->keyLow, zone->keyHigh);
    const auto velocities = clampedSpan (zone->velocityLow, zone->velocityHigh);
    if (notes.low > notes.high || velocities.low > velocities.high)
        return;

    if (listOfCell.empty())
        listOfCell.assign (cellCount, 0);

    // The new number marks counts from earlier appends as stale, so covered is reset only in the
    // lists this zone meets.
    ++appendCount;
    touched.clear();
    forEachCell (notes, velocities, [this] (std::size_t cell) {
        auto& list = lists[listOfCell[cell]];
        if (list.append != appendCount)
        {
            list.append = appendCount;
            list.covered = 0;
            touched.push_back (listOfCell[cell]);
        }
        ++list.covered;
    });

    bool split = false;
    for (const auto index : touched)
    {
        // A list all of whose cells the zone covers grows where it is: no cell keeps
        // the old list. It stays contiguous, so it moves unless it ends the storage.
        if (index != 0 && lists[index].covered == lists[index].cells)
        {
            auto& list = lists[index];
            if (list.first + list.size != storage.size())
            {
                unusedStorage += list.size;
                list.first = copyToEnd (list);
            }
            storage.push_back (zone);
            ++list.size;
            // Pointing the list at itself leaves its cells unchanged if another list's split
            // triggers the second pass below.
            list.target = index;
            continue;
        }

        // If the zone covers 30 of a list's 100 cells, the new list gets 30 and the old keeps 70.
        // List 0 takes this path even when fully covered, so it stays empty.
        const auto source = lists[index];
        List extended;
        extended.first = copyToEnd (source);
        extended.size = source.size + 1;
        extended.cells = source.covered;
        storage.push_back (zone);
        split = true;
        lists[index].cells -= source.covered;
        lists[index].target = static_cast<std::uint16_t> (lists.size());
        lists.push_back (extended);
    }

    if (split)
        forEachCell (notes, velocities, [this] (std::size_t cell) { listOfCell[cell] = lists[listOfCell[cell]].target; });

    if (unusedStorage > storage.size() / 2)
        compact();
}

std::uint32_t ZoneTable::copyToEnd (const List& list)
{
    const auto first = storage.size();
    storage.resize (first + list.size);
    std::copy_n (storage.begin() + list.first, list.size, storage.begin() + static_cast<std::ptrdiff_t> (first));
    return static_cast<std::uint32_t> (first);
}

// Moves every slice, so spans handed out by at() are no longer valid afterwards.
void ZoneTable::compact()
{
    std::vector<MZone*> packed;
    packed.reserve (storage.size() - unusedStorage);
    for (auto& list : lists)
    {
        const auto first = static_cast<std::uint32_t> (packed.size());
        packed.insert (packed.end(), storage.begin() + list.first, storage.begin() + list.first + list.size);
        list.first = first;
    }
    storage.swap (packed);
    unusedStorage = 0;
}

void ZoneTable::rebuild (const std::vector<MZone*>& zones)
{
    listOfCell.clear();
    lists.assign (1, List { 0, 0, cellCount });
    storage.clear();
    unusedStorage = 0;
    for (auto* zone : zones)
        append (zone);
}

// Compares cell contents, since equal tables may number and store their lists differently.
bool ZoneTable::operator== (const ZoneTable& other) const
{
    for (int note = 0; note < 128; ++note)
    {
        for (int velocity = 0; velocity < 128; ++velocity)
        {
            const auto mine = at (note, velocity);
            const auto theirs = other.at (note, velocity);
            if (! std::equal (mine.begin(), mine.end(), theirs.begin(), theirs.end()))
                return false;
        }
    }
    return true;
}
