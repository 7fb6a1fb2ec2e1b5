#pragma once

#include "dsp/Biquad.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

/** Stereo feedback delay of up to 8 seconds per channel with a band-limited wet path. The rings
    (8 seconds at 192 kHz) are held apart, built only while the delay is wanted. */
class StereoDelay
{
public:
    StereoDelay();

    static constexpr int ringSize = 1536000;
    static constexpr float maximumTime = 8.0f;

    /** The delay's buffers, zeroed. */
    struct Rings
    {
        std::vector<float> left = std::vector<float> (size_t (ringSize), 0.0f);
        std::vector<float> right = std::vector<float> (size_t (ringSize), 0.0f);
    };

    /** [audio thread] Results in outLeft and outRight. */
    void process (Rings& rings, float left, float right);

    /** Sets a channel's time when it is at most 8 seconds; longer times are ignored. */
    void setTimes (double leftSeconds, double rightSeconds, double sampleRate);
    void setFeedbackAndMix (float newFeedback, float mix);
    float getFeedback() const { return feedback; }

    /** Clears the rings (when there are any) and outputs and redesigns the filters for the rate. */
    void prepareForSampleRate (double sampleRate, Rings* rings);

    float outLeft = 0.0f;
    float outRight = 0.0f;
    float timeLeft = 0.0f;
    float timeRight = 0.0f;
    int32_t lengthLeft = 0;
    int32_t lengthRight = 0;

private:
    static void setChannelTime (double seconds, double sampleRate, float& time, int32_t& length);
    void designFilters (double sampleRate);

    int32_t writeLeft = 0;
    int32_t writeRight = 0;
    float feedback = 0.0f;
    juce::SmoothedValue<float> mixRamp;
    Biquad highPass[2];
    Biquad lowPass[2];
};
