/*
 * Answers pitch and gain conversions from tables in steps of 0.01, and by pow outside their range.
 * fillGainPitchTables() must run first, since in-range lookups in unfilled tables return 0.
 */
#include "engine/GainPitchTables.h"

#include <cmath>
#include <mutex>

std::array<float, pitchRatioTableSize> pitchRatioTable {};
std::array<float, gainTableSize> gainTable {};

void fillGainPitchTables()
{
    static std::once_flag filled;
    std::call_once (filled, []
    {
        for (int k = 0; k < pitchRatioTableSize; ++k)
            pitchRatioTable[(size_t) k] = (float) std::pow (2.0, (k - 2400) / 1200.0);

        for (int k = 0; k < gainTableSize; ++k)
            gainTable[(size_t) k] = (float) std::pow (10.0, (k - 6000) / 2000.0);
    });
}

float semitoneRatio (float semitones) noexcept
{
    // The cast drops fractions of 0.01: 7 semitones give index 2400 + 700 = 3100, about 1.498. NaN
    // fails the test and goes to pow.
    if (semitones >= -24.0f && semitones <= 24.0f)
        return pitchRatioTable[(size_t) (2400 - (int) (-100.0f * semitones))];

    return (float) std::pow (2.0, semitones / 12.0);
}

float decibelsToGain (float decibels) noexcept
{
    // For example, -6 dB gives index 6000 - 600 = 5400, about 0.501.
    if (decibels >= -60.0f && decibels <= 0.0f)
        return gainTable[(size_t) (6000 - (int) (-100.0f * decibels))];

    return (float) std::pow (10.0, decibels / 20.0);
}
