// Loading a group of 2,000 zones into its note/velocity table.

#include "engine/MInstrument.h"

#include <benchmark/benchmark.h>

namespace
{
// zoneKeys x zoneVelocities cells per zone, laid out over the keyboard.
void loadGroup (benchmark::State& state, int zoneKeys, int zoneVelocities)
{
    // The engine and its destructor stay outside the loop, so an iteration times just the filling
    // of an emptied instrument.
    MInstrument engine;
    constexpr int zoneCount = 2000;

    for (auto _ : state)
    {
        state.PauseTiming();
        // Clearing the instrument and building the zones run with the timer paused, so neither the
        // previous iteration's teardown nor these allocations count as load time.
        engine.clearInstrument();
        auto* group = engine.addGroup ("Group");
        std::vector<MZone*> zones;
        for (int i = 0; i < zoneCount; ++i)
        {
            auto* zone = new MZone (engine);
            // The modulus keeps a zone's whole range inside 0..127. With 12 keys it is 117, so i =
            // 17 gives 119 % 117 = 2 and keys 2..13, and the highest start, 116, ends at 127. With
            // 128 keys it is 1 and the range is 0..127.
            zone->keyLow = (i * 7) % (129 - zoneKeys);
            zone->keyHigh = zone->keyLow + zoneKeys - 1;
            zone->velocityLow = (i * 13) % (129 - zoneVelocities);
            zone->velocityHigh = zone->velocityLow + zoneVelocities - 1;
            zones.push_back (zone);
        }
        state.ResumeTiming();

        for (auto* zone : zones)
            engine.addZone (group, zone);

        benchmark::DoNotOptimize (group->zoneTable.at (60, 64).size());
    }

    state.counters["zones"] = zoneCount;
}
} // namespace

static void BM_ZoneTable_Load2000_OneKeySixteenVelocities (benchmark::State& state) { loadGroup (state, 1, 16); }
static void BM_ZoneTable_Load2000_OctaveFullVelocity (benchmark::State& state) { loadGroup (state, 12, 128); }
static void BM_ZoneTable_Load2000_WholeKeyboard (benchmark::State& state) { loadGroup (state, 128, 128); }

BENCHMARK (BM_ZoneTable_Load2000_OneKeySixteenVelocities)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ZoneTable_Load2000_OctaveFullVelocity)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ZoneTable_Load2000_WholeKeyboard)->Unit (benchmark::kMillisecond);
