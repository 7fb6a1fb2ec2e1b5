#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** One channel of the distortion stage: an 8x oversampled diode clipper behind a
    drive-dependent filter. */
class DistortionUnit
{
public:
    DistortionUnit();

    /** [audio thread] sampleRate is the effect chain's current rate. */
    float processDistortion (float input, double sampleRate);

    /** New ramp targets; each ramp walks there in 441 steps. */
    void setTargets (float drive, float gain, float mix);

    /** Redesigns both filters for the rate (the pre-filter for the current drive) and clears
        their states. */
    void prepareForSampleRate (double sampleRate);

    static constexpr int oversampling = 8;
    static constexpr float outputGain = 6.2215986f;
    static constexpr int rampSteps = 441;

private:
    struct PreFilter
    {
        float a0 = 1, a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    struct OnePoleLowPass
    {
        float b0 = 0, b1 = 0, a1 = 0;
        float x1 = 0, y1 = 0;
    };

    void designPreFilter (float drive, double rate);
    void designLowPass();

    float previousInput = 0.0f;
    PreFilter preFilter;
    OnePoleLowPass lowPass;
    std::array<float, oversampling> oversampledBuffer {};
    juce::SmoothedValue<float> driveRamp;
    float lastDrive = 0.0f;
    juce::SmoothedValue<float> gainRamp;
    juce::SmoothedValue<float> mixRamp;
    float unitSampleRate = 44100.0f;
    const float* shaper;
};
