/*
 * Fills the 257-entry wave table for one of five shapes and turns a rate in Hz into the step added
 * to the 32-bit phase on each tick. The last entry repeats the first, so interpolating past index
 * 255 needs no wrap.
 */
#include "engine/MLFO.h"

#include <cmath>

MLFO::MLFO()
{
    setWaveform (0);
    setRate (3.0f);
}

void MLFO::setWaveform (int waveform)
{
    switch (waveform)
    {
        case 0:
            for (int a = 0; a < 64; ++a)
            {
                // Four quarters of 64: up from 0, down from 1, down from 0, up from -1.
                table[a] = (float) a / 64.0f;
                table[64 + a] = (float) (64 - a) / 64.0f;
                table[128 + a] = (float) -a / 64.0f;
                table[192 + a] = (float) (a - 64) / 64.0f;
            }
            table[256] = 0.0f;
            break;

        case 1:
            for (int i = 0; i <= 256; ++i)
                table[i] = (float) std::sin (2.0 * M_PI * i / 256.0);
            break;

        case 2:
            for (int i = 0; i < 256; ++i)
                table[i] = 2.0f * (float) i / 255.0f - 1.0f;
            table[256] = -1.0f;
            break;

        case 3:
            for (int i = 0; i < 256; ++i)
                table[i] = i < 128 ? 1.0f : -1.0f;
            table[256] = 1.0f;
            break;

        case 4:
            for (int b = 0; b < 128; ++b)
            {
                table[b] = (float) (2.0 * (std::exp (b / 128.0) - 1.0) / (M_E - 1.0) - 1.0);
                table[128 + b] = (float) (2.0 * (std::exp ((128 - b) / 128.0) - 1.0) / (M_E - 1.0) - 1.0);
            }
            table[256] = -1.0f;
            break;

        default:
            break;
    }
}

void MLFO::setSampleRate (float rate)
{
    // The increment is not recomputed here, so setRate has to follow for the new sample rate to
    // count.
    sampleRate = rate > 0.0f ? rate : 44100.0f;
}

void MLFO::setRate (float hz)
{
    // 3 Hz at 44100 gives about 292174.6, stored as 292174.
    const float steps = hz * 256.0f / sampleRate * 16777216.0f;
    // Negative, NaN or out-of-range rates have no unsigned value: they stop the LFO.
    increment = steps >= 0.0f && steps < 4294967296.0f ? (std::uint32_t) steps : 0u;
}
