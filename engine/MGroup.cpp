/*
 * Sets up a group's default record, frees its zones, and picks one zone per note by turn or by
 * chance, with lastSelected shared across the whole group rather than kept per cell.
 */
#include "engine/MGroup.h"

#include "engine/MInstrument.h"
#include "engine/MZone.h"

#include <cstring>
#include <utility>

MGroup::MGroup (std::string groupName) : name (std::move (groupName))
{
    // Clears only the 580-byte base, so the members already constructed, such as name, stay
    // intact.
    std::memset (&record(), 0, sizeof (GroupRecord));
    switchController = 1;
    attackScale = decayScale = sustainScale = releaseScale = 1.0f;
    keyHigh = 127;
    velocityHigh = 127;
}

MGroup::~MGroup()
{
    for (auto* zone : zones)
        delete zone;
}

MZone* MGroup::selectZone (int note, int velocity)
{
    if (note < keyLow || note > keyHigh || velocity < velocityLow || velocity > velocityHigh
        || (unsigned) note > 127 || (unsigned) velocity > 127)
        return nullptr;

    const auto& cell = zoneTable.at (note, velocity);
    const int count = (int) cell.size();
    if (count == 0)
        return nullptr;

    int candidate = 0;
    // The modulo also brings an index left by a larger cell into range: with 3 zones, 2 is
    // followed by 0.
    if (selection == 1)
        candidate = (lastSelected + 1) % count;
    else
        candidate = MInstrument::nextRandom() % count;

    // A one-zone cell always plays its zone; larger cells never repeat the last one.
    if (selection == 2 && count > 1)
    {
        int steps = 0;
        while (candidate == lastSelected)
        {
            candidate = (candidate + 1) % count;
            if (++steps >= 2 * count)
                return nullptr;
        }
    }

    lastSelected = candidate;
    return cell[(size_t) candidate];
}
