/*
 * Two constant tables, the impulse response and the diode curve, are pinned by spot values and by
 * properties of the whole table: range, symmetry, zero tail, energy, spectrum and the equation the
 * curve solves. A changed or shifted entry therefore fails here. The tests only read the tables
 * and share no state, so their order doesn't matter.
 */
#include "effects/BuiltInImpulse.h"
#include "effects/DiodeShaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
TEST (BuiltInImpulse, StartsWithTheListedOnsetAndPeaksAtSixteen)
{
    const float onset[17] = { -0.0042419f, -0.0064087f, -0.0096741f, -0.0154419f, -0.0236206f,
                              -0.0330200f, -0.0364380f, -0.0272217f, -0.0072021f, 0.0231323f,
                              0.0802612f,  0.1779480f,  0.3185730f,  0.4956360f,  0.6923523f,
                              0.8749084f,  0.9876709f };
    for (size_t n = 0; n < 17; ++n)
        EXPECT_NEAR (builtInImpulse[n], onset[n], 1e-7f) << "sample " << n;

    for (size_t n = 0; n < builtInImpulseLength; ++n)
    {
        // Sample 16 can't be below itself, so it is skipped. The strict comparison rules out a
        // second peak of equal size, positive or negative.
        if (n != 16)
        {
            ASSERT_LT (std::fabs (builtInImpulse[n]), builtInImpulse[16]) << "sample " << n;
        }
        // 16-bit values scaled to +-1.
        ASSERT_EQ (builtInImpulse[n] * 32768.0f, std::round (builtInImpulse[n] * 32768.0f)) << n;
    }
}

TEST (BuiltInImpulse, EndsIn78ZerosAfterSample4273AndHoldsItsEnergyEarly)
{
    ASSERT_EQ (builtInImpulseLength, 4352u);
    for (size_t n = 4274; n < builtInImpulseLength; ++n)
        ASSERT_EQ (builtInImpulse[n], 0.0f) << "sample " << n;
    // One 16-bit step is about 3.05e-5, so a nonzero sample clears this bound. With the loop
    // above, it fixes the effective length at 4274 samples.
    EXPECT_GE (std::fabs (builtInImpulse[4273]), 0.000001f);

    double total = 0.0, early = 0.0;
    for (size_t n = 0; n < builtInImpulseLength; ++n)
    {
        total += double (builtInImpulse[n]) * builtInImpulse[n];
        // Samples 0 to 448 are about 10 ms at 44100 Hz.
        if (n < 449)
            early += double (builtInImpulse[n]) * builtInImpulse[n];
    }
    EXPECT_GE (early / total, 0.99);
}

TEST (BuiltInImpulse, MagnitudeResponseAt44100MatchesTheListedPoints)
{
    const struct { double hz, db; } points[] = { { 100, 21 }, { 200, 27 }, { 1000, 20 },
                                                { 6000, -5 }, { 10000, -17 }, { 15000, -36 } };
    for (const auto& point : points)
    {
        // The sum is evaluated at the exact frequency, since the points need not fall on FFT bins.
        // A level of 20 dB means a magnitude of 10; the 2 dB tolerance admits about 7.9 to 12.6.
        std::complex<double> sum;
        for (size_t n = 0; n < builtInImpulseLength; ++n)
            sum += double (builtInImpulse[n]) * std::polar (1.0, -2.0 * M_PI * point.hz * double (n) / 44100.0);
        EXPECT_NEAR (20.0 * std::log10 (std::abs (sum)), point.db, 2.0) << point.hz << " Hz";
    }
}

TEST (DiodeShaper, SolvesTheDiodeEquationToFloatPrecision)
{
    // Entry k belongs to the input (k - 5000) / 1000, so entry 9500 answers 4.5 and entry 5000
    // answers zero.
    const auto& v = diodeShaperTable();
    const struct { size_t k; float v; } listed[] = { { 5000, 0.0f },       { 6000, 0.1165168f },
                                                     { 7000, 0.1359270f }, { 9000, 0.1547524f },
                                                     { 9500, 0.1579118f }, { 10000, 0.1607304f } };
    for (const auto& entry : listed)
        EXPECT_NEAR (v[entry.k], entry.v, 1e-7f) << "entry " << entry.k;

    const auto diode = [] (double u) { return u + 0.02 * std::sinh (u / 0.026); };
    for (size_t k = 0; k <= 10000; ++k)
    {
        ASSERT_EQ (v[10000 - k], -v[k]) << "entry " << k;
        // x lies between the equation's values at the float neighbours of v[k].
        const double x = (double (k) - 5000.0) / 1000.0;
        // The diode function rises strictly, so values on both sides of x prove that v[k] is
        // within one float step of the root.
        const double below = diode (std::nextafter (v[k], -1.0f)), above = diode (std::nextafter (v[k], 1.0f));
        ASSERT_LE (below, x) << "entry " << k;
        ASSERT_GE (above, x) << "entry " << k;
    }
}
} // namespace
