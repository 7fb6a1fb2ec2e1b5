/*
 * Checks how an SFZ velocity response is turned into velocity bands with a fixed volume each. The
 * parametrised test adds each band's volume to the engine's own velocity curve and compares the
 * sum, in decibels, with the gain the response asks for at every velocity in the range. That gain
 * comes from gainAt, which the last test pins down with hand-computed values.
 */
#include "tools/import/VelocityFit.h"

#include "engine/MInstrument.h"
#include "engine/VelocityCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace orvello::tools;

namespace
{
double decibels (double gain)
{
    // The floor keeps a gain of 0 finite: inverted tracking reaches it at velocity 127, where
    // minus infinity would make any difference infinite.
    return gain > 0.0 ? std::max (-120.0, 20.0 * std::log10 (gain)) : -120.0;
}

struct ResponseCase
{
    const char* name;
    SfzVelocityResponse response;
    int low, high;
    double allowedDb;   // the worst level difference the bands may leave
};

const ResponseCase responseCases[] = {
    { "default_tracking", { 100.0, {} }, 1, 127, velocityToleranceDb },
    { "no_tracking", { 0.0, {} }, 1, 127, 0.0 },
    { "half_tracking", { 50.0, {} }, 1, 127, velocityToleranceDb },
    { "slight_tracking", { 12.5, {} }, 1, 127, velocityToleranceDb },
    { "negative_tracking", { -100.0, {} }, 1, 127, 4.0 },   // steps of many dB near 127 take widened bands
    { "negative_half_tracking", { -50.0, {} }, 1, 127, velocityToleranceDb },
    { "curve_points", { 100.0, { { 1, 0.1 }, { 63, 0.25 }, { 95, 0.5 } } }, 1, 127, velocityToleranceDb },
    { "layer_at_full_level_at_its_top", { 100.0, { { 63, 1.0 } } }, 32, 63, velocityToleranceDb },
    { "soft_layer", { 100.0, {} }, 1, 20, velocityToleranceDb },
};

class VelocityResponses : public ::testing::TestWithParam<ResponseCase> {};
} // namespace

TEST_P (VelocityResponses, BandsCoverTheRangeAndFollowTheResponse)
{
    const MInstrument engine;
    const auto& c = GetParam();
    const auto fitted = fitVelocity (c.response, c.low, c.high, engine.settings);
    // Must stop the test here, since front() and back() below are undefined on an empty list.
    ASSERT_FALSE (fitted.bands.empty());
    ASSERT_LE ((int) fitted.bands.size(), maximumVelocityBands);
    EXPECT_EQ (fitted.bands.front().high, c.high);
    EXPECT_EQ (fitted.bands.back().low, c.low);

    double worst = 0.0;
    for (std::size_t i = 0; i < fitted.bands.size(); ++i)
    {
        const auto& band = fitted.bands[i];
        ASSERT_LE (band.low, band.high);
        if (i > 0)
        {
            // Bands run from the highest velocities down. Together with the checks on both ends
            // this rules out gaps and overlaps: after a band 90 to 127 the next has to end at 89.
            ASSERT_EQ (band.high + 1, fitted.bands[i - 1].low);
        }
        for (int v = band.low; v <= band.high; ++v)
        {
            // What the voice plays: the instrument's curve over its range, unless velocity is ignored.
            const double curveDb = velocityCurveValue (engine.settings.velocityCurve, v) * 48.0 - 48.0;
            // A curve value of 1 stands for 0 dB, 0.5 for -24 dB and 0 for -48 dB.
            const double played = (fitted.ignoreVelocity ? 0.0 : curveDb) + band.volumeDb;
            const double difference = std::abs (played - decibels (c.response.gainAt (v)));
            worst = std::max (worst, difference);
            // The small margin absorbs rounding, which matters where the allowed difference is 0.
            EXPECT_LE (difference, c.allowedDb + 1e-6) << "velocity " << v;
        }
    }
    EXPECT_NEAR (fitted.worstErrorDb, worst, 1e-6);
}

// GoogleTest builds test names from these texts, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P (Cases, VelocityResponses, ::testing::ValuesIn (responseCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (VelocityResponse, GainsFollowTheTrackingTheCurveAndItsPoints)
{
    const SfzVelocityResponse standard;
    EXPECT_DOUBLE_EQ (standard.gainAt (127), 1.0);
    // 40 times the logarithm means a squared curve: (10/127)^2 is about -44.2 dB.
    EXPECT_NEAR (decibels (standard.gainAt (10)), 40.0 * std::log10 (10.0 / 127.0), 1e-9);

    const SfzVelocityResponse half { 50.0, {} };
    EXPECT_DOUBLE_EQ (half.gainAt (0), 0.5);

    const SfzVelocityResponse inverted { -100.0, {} };
    EXPECT_DOUBLE_EQ (inverted.gainAt (127), 0.0);
    EXPECT_DOUBLE_EQ (inverted.gainAt (0), 1.0);

    // Points are joined by straight lines; 127 is 1 unless given.
    const SfzVelocityResponse points { 100.0, { { 1, 0.2 }, { 3, 0.3 } } };
    EXPECT_DOUBLE_EQ (points.gainAt (2), 0.25);
    // Velocity 65 lies 62 of the 124 steps from 3 to 127, so halfway between 0.3 and 1: 0.65.
    EXPECT_NEAR (points.gainAt (65), 0.3 + 0.7 * 62.0 / 124.0, 1e-12);
    const SfzVelocityResponse top { 100.0, { { 63, 1.0 }, { 127, 0.5 } } };
    EXPECT_DOUBLE_EQ (top.gainAt (95), 0.75);
    // Below the first point the line starts at gain 0 for velocity 0, and 21 is a third of the way
    // to 63.
    EXPECT_NEAR (top.gainAt (21), 1.0 / 3.0, 1e-12);
}
