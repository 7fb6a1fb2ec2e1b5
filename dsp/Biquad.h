#pragma once

// A second-order filter in direct form I with its own state.
struct Biquad
{
    /** One sample through the filter. [audio thread] */
    float process (float x)
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;
};

/** Cookbook filter types; the engine's master filter uses the first two. */
enum BiquadType
{
    biquadLowPass = 0,
    biquadHighPass = 1,
    biquadBandPassSkirt = 2,
    biquadBandPassPeak = 3,
    biquadNotch = 4,
    biquadAllPass = 5,
    biquadPeaking = 6,
    biquadLowShelf = 7,
    biquadHighShelf = 8
};

/** Writes the normalised coefficients of the cookbook filter of the given type
    (0..8) into filter, leaving its state alone. gainDb is used by types 6..8.
    An unknown type leaves the coefficients unchanged. [any thread] */
void designBiquad (Biquad& filter, int type, double frequency, double sampleRate, double q, double gainDb);
