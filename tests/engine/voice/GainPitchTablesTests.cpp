/*
 * Checks the lookups that turn semitones into a pitch ratio and decibels into a gain. Inside a
 * table's range the argument is cut toward zero to a whole cent or hundredth of a decibel and read
 * from the table; outside it the power is computed from the exact argument. The fixture fills the
 * shared tables before each test, since the lookups depend on them.
 */
#include "engine/GainPitchTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Lookup
{
    float argument;
    double expected;
};

class GainPitchTablesTest : public ::testing::Test
{
protected:
    void SetUp() override { fillGainPitchTables(); }
};
} // namespace

TEST_F (GainPitchTablesTest, SemitoneRatioReadsWholeCentsInsideTheTable)
{
    const Lookup cases[] = {
        { -24.0f, 0.25 },
        { 24.0f, 4.0 },
        { 0.0f, 1.0 },
        { 12.0f, 2.0 },
        { -7.0f, std::pow (2.0, -7.0 / 12.0) },
        { 0.0199f, std::pow (2.0, 1.0 / 1200.0) },      // 1.99 cents reads as 1 cent
        { -0.0199f, std::pow (2.0, -1.0 / 1200.0) },    // truncated toward zero on both sides
        { 23.999f, std::pow (2.0, 2399.0 / 1200.0) },
        { 24.5f, std::pow (2.0, 24.5 / 12.0) },         // outside: computed
        { -30.25f, std::pow (2.0, -30.25 / 12.0) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (semitoneRatio (c.argument), c.expected, 1.0e-6 * c.expected) << c.argument << " semitones";
}

TEST_F (GainPitchTablesTest, DecibelsToGainReadsHundredthsInsideTheTable)
{
    const Lookup cases[] = {
        { 0.0f, 1.0 },
        { -60.0f, 0.001 },
        { -6.0f, std::pow (10.0, -6.0 / 20.0) },
        { -23.811f, std::pow (10.0, -23.81 / 20.0) },   // entry 3619
        { -0.0199f, std::pow (10.0, -0.01 / 20.0) },    // truncated toward zero
        { -59.999f, std::pow (10.0, -59.99 / 20.0) },
        { -61.0f, std::pow (10.0, -61.0 / 20.0) },      // outside: computed
        { 3.5f, std::pow (10.0, 3.5 / 20.0) },
        { 0.004f, std::pow (10.0, 0.004 / 20.0) },
    };
    // The tolerance is relative: at -60 dB the gain is 0.001, where a fixed 1.0e-6 would accept an
    // error of 0.1 %, almost a whole table step.
    for (const auto& c : cases)
        EXPECT_NEAR (decibelsToGain (c.argument), c.expected, 1.0e-6 * c.expected) << c.argument << " dB";
}

TEST_F (GainPitchTablesTest, TablesSpanTheirRanges)
{
    EXPECT_FLOAT_EQ (pitchRatioTable.front(), 0.25f);
    EXPECT_FLOAT_EQ (pitchRatioTable[2400], 1.0f);
    EXPECT_FLOAT_EQ (pitchRatioTable.back(), 4.0f);
    EXPECT_FLOAT_EQ (gainTable.front(), 0.001f);
    // Entry 3619 lies 36.19 dB above the first one at -60 dB, which is -23.81 dB, or a power of
    // -2381 / 2000.
    EXPECT_FLOAT_EQ (gainTable[3619], (float) std::pow (10.0, -2381.0 / 2000.0));
    EXPECT_FLOAT_EQ (gainTable.back(), 1.0f);
}
