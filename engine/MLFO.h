#pragma once

#include <cstdint>

// The engine's single low-frequency oscillator: a 256-entry wave table with a
// guard entry, read with linear interpolation at a 32-bit fixed-point phase
// (top 8 bits index, low 24 bits fraction).
class MLFO
{
public:
    /** Triangle at 3 Hz for 44100 Hz. */
    MLFO();
    virtual ~MLFO() = default;

    /** 0 Triangle, 1 Sin, 2 Saw, 3 Square, 4 Exponent; other values keep the
        table. The phase is not touched. [any thread] */
    void setWaveform (int waveform);

    /** Stores the rate; 0 or below means 44100. */
    void setSampleRate (float rate);

    /** increment = truncate(hz * 256 / sampleRate * 2^24), in float arithmetic. */
    void setRate (float hz);

    /** The value at the current phase, kept in output, then one step on. [audio thread] */
    float tick()
    {
        const auto index = phase >> 24;
        const float fraction = (float) (phase & 0xFFFFFFu) * (1.0f / 16777216.0f);
        output = (1.0f - fraction) * table[index] + fraction * table[index + 1];
        phase += increment;
        return output;
    }

    float sampleRate = 44100.0f;
    std::uint32_t phase = 0;
    std::uint32_t increment = 0;
    float table[257] {};
    float output = 0.0f;
};
