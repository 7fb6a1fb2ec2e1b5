/*
 * Checks the table that finds a group's zones for a note and velocity. Zones go in through
 * addZone(), which updates the table step by step, and the tests read its cells back with at().
 * Small cases pin down the inclusive bounds and the order of addition; larger layouts are compared
 * with a plain search over the group's zones and with a table rebuilt in one go.
 */
#include "engine/MInstrument.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// The bounds are set before addZone(), because that call enters the zone into the cells of its
// range.
MZone* rangedZone (MInstrument& engine, MGroup* group, int keyLow, int keyHigh, int velocityLow, int velocityHigh)
{
    auto* zone = new MZone (engine);
    zone->keyLow = keyLow;
    zone->keyHigh = keyHigh;
    zone->velocityLow = velocityLow;
    zone->velocityHigh = velocityHigh;
    engine.addZone (group, zone);
    return zone;
}
} // namespace

TEST (ZoneTable, ListsAZoneExactlyInItsRange)
{
    MInstrument engine;
    auto* group = engine.groups[0];
    auto* zone = rangedZone (engine, group, 60, 64, 1, 127);

    for (int note = 0; note < 128; ++note)
    {
        for (int velocity = 0; velocity < 128; ++velocity)
        {
            // Both ends of a range belong to it. The lower velocity of 1 leaves out the row of
            // velocity 0, so 5 * 127 cells list the zone.
            const bool inside = note >= 60 && note <= 64 && velocity >= 1;
            const auto& cell = group->zoneTable.at (note, velocity);
            ASSERT_EQ (cell.size(), inside ? 1u : 0u) << note << "/" << velocity;
            if (inside)
            {
                ASSERT_EQ (cell[0], zone);
            }
        }
    }
    EXPECT_EQ (group->lastAddedZone, zone);
    EXPECT_EQ (zone->group, group);
}

// Copies the cell into a vector, so that it can be compared as a whole, order included.
std::vector<MZone*> listed (const MGroup& group, int note, int velocity)
{
    const auto cell = group.zoneTable.at (note, velocity);
    return { cell.begin(), cell.end() };
}

TEST (ZoneTable, OverlappingZonesKeepTheirOrderOfAddition)
{
    MInstrument engine;
    auto* group = engine.groups[0];
    auto* wide = rangedZone (engine, group, 0, 127, 0, 127);
    auto* narrow = rangedZone (engine, group, 50, 70, 0, 127);
    auto* soft = rangedZone (engine, group, 60, 60, 0, 40);

    // Velocity 100 lies above the soft zone's limit of 40, and note 10 is covered by the wide zone
    // alone.
    EXPECT_EQ (listed (*group, 60, 20), (std::vector<MZone*> { wide, narrow, soft }));
    EXPECT_EQ (listed (*group, 60, 100), (std::vector<MZone*> { wide, narrow }));
    EXPECT_EQ (listed (*group, 10, 20), (std::vector<MZone*> { wide }));
}

// Cells share their lists, which grow in place, move, split and get packed as
// zones arrive; every cell must still list exactly the zones covering it, in order.
TEST (ZoneTable, EveryCellListsTheZonesCoveringItInOrder)
{
    struct Layout
    {
        const char* name;
        int zones;
        int fullRangeEvery;   // every nth zone covers the whole table; 0 = none
        // A low of 60 also marks the single-cell layout in the loop below, so another layout must
        // not start there.
        int low, high;        // range of the random bounds (outside 0..127 and low > high included)
    };
    const Layout layouts[] = {
        { "random ranges", 300, 0, -20, 150 },
        { "full ranges between small zones", 400, 3, 0, 127 },
        { "only full ranges", 200, 1, 0, 127 },
        { "single cells", 3000, 0, 60, 70 },
    };

    for (const auto& layout : layouts)
    {
        MInstrument engine;
        auto* group = engine.groups[0];
        // The fixed seed restarts for each layout, so a failure can be repeated and does not
        // depend on the layouts before it.
        std::mt19937 random (7);
        std::uniform_int_distribution<int> value (layout.low, layout.high);
        for (int i = 0; i < layout.zones; ++i)
        {
            if (layout.fullRangeEvery != 0 && i % layout.fullRangeEvery == 0)
                rangedZone (engine, group, 0, 127, 0, 127);
            else if (layout.low == 60)
            {
                // Notes and velocities from 60 to 70 give 121 cells for 3000 zones, about 25 in
                // each on average, so single lists keep growing among their neighbours.
                const int note = value (random), velocity = value (random);
                rangedZone (engine, group, note, note, velocity, velocity);
            }
            else
                rangedZone (engine, group, value (random), value (random), value (random), value (random));
        }

        for (int note = 0; note < 128; ++note)
        {
            for (int velocity = 0; velocity < 128; ++velocity)
            {
                std::vector<MZone*> expected;
                // The plain search defines the right answer. A zone with low above high matches no
                // cell, and bounds outside 0 to 127 simply cover the part inside the table.
                for (auto* zone : group->zones)
                    if (zone->keyLow <= note && note <= zone->keyHigh && zone->velocityLow <= velocity
                        && velocity <= zone->velocityHigh)
                        expected.push_back (zone);
                ASSERT_EQ (listed (*group, note, velocity), expected) << layout.name << " " << note << "/" << velocity;
            }
        }

        // The table grown zone by zone must equal one built at once from the same list. The second
        // rebuild, with just the last zone, shows that the comparison can also fail.
        ZoneTable rebuilt;
        rebuilt.rebuild (group->zones);
        EXPECT_TRUE (group->zoneTable == rebuilt) << layout.name;
        rebuilt.rebuild ({ group->zones.back() });
        EXPECT_FALSE (group->zoneTable == rebuilt) << layout.name;
    }
}
