#include "engine/MInstrument.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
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

TEST (ZoneTable, OverlappingZonesKeepTheirOrderOfAddition)
{
    MInstrument engine;
    auto* group = engine.groups[0];
    auto* wide = rangedZone (engine, group, 0, 127, 0, 127);
    auto* narrow = rangedZone (engine, group, 50, 70, 0, 127);
    auto* soft = rangedZone (engine, group, 60, 60, 0, 40);

    EXPECT_EQ (group->zoneTable.at (60, 20), (ZoneTable::Cell { wide, narrow, soft }));
    EXPECT_EQ (group->zoneTable.at (60, 100), (ZoneTable::Cell { wide, narrow }));
    EXPECT_EQ (group->zoneTable.at (10, 20), (ZoneTable::Cell { wide }));
}

TEST (ZoneTable, IncrementalTableEqualsAFullRebuild)
{
    MInstrument engine;
    auto* group = engine.groups[0];
    std::mt19937 random (7);
    std::uniform_int_distribution<int> value (-20, 150);

    // Ranges reaching outside 0..127 and empty ones (low above high) included.
    for (int i = 0; i < 300; ++i)
        rangedZone (engine, group, value (random), value (random), value (random), value (random));
    rangedZone (engine, group, 0, 127, 0, 127);
    rangedZone (engine, group, 127, 127, 127, 127);

    ZoneTable rebuilt;
    rebuilt.rebuild (group->zones);
    EXPECT_TRUE (group->zoneTable == rebuilt);

    // And a table that differs in one cell is seen to differ.
    group->zones.front()->keyLow = group->zones.front()->keyHigh = 5;
    group->zones.front()->velocityLow = group->zones.front()->velocityHigh = 5;
    rebuilt.rebuild ({ group->zones.front() });
    EXPECT_FALSE (group->zoneTable == rebuilt);
}
