#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Two modulated delay lines with cross feedback. The lines are sized for 0.1 s at the
    current rate and reallocated only by prepareForSampleRate. */
class StereoChorus
{
public:
    StereoChorus();

    /** [audio thread] Processes in place. */
    void process (float& left, float& right);

    /** Left oscillator at rate Hz, right at 1.2 times that; depth and mix ramp in 441 steps. */
    void setParameters (float rate, float depth, float mix);

    /** Reallocates the lines (zeroed) and resets the oscillators to 0.7 and 0.9 Hz. */
    void prepareForSampleRate (double sampleRate);

    static constexpr int rampSteps = 441;
    static constexpr float baseDelay = 0.5f;
    static constexpr float crossFeedback = 0.45f;

private:
    /** Read offsets in samples behind the write positions. */
    static float leftDelayFor (float oscillator, float depth);
    static float rightDelayFor (float oscillator, float depth);

    struct Oscillator
    {
        float next();
        void setFrequency (float hz);

        float phase = 0.0f;
        float frequency = 440.0f;
        float sampleRate = 44100.0f;
        float increment = 0.0f;
    };

    struct Line
    {
        float read (float delay) const;
        void write (float value);

        std::vector<float> data;
        int writePosition = 0;
    };

    juce::SmoothedValue<float> depthRamp;
    juce::SmoothedValue<float> mixRamp;
    Oscillator oscillatorLeft;
    Oscillator oscillatorRight;
    Line lineLeft;
    Line lineRight;
};
