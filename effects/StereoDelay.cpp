/*
 * Passes each input sample through a per-channel ring owned by the caller and blends the delayed
 * signal with the dry one. A channel's length is the point where its write position wraps, so the
 * slot about to be overwritten holds the sample written that many calls ago. Lengths count
 * samples, so setTimes has to run again after prepareForSampleRate gets a new rate.
 */
#include "effects/StereoDelay.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double initialSampleRate = 48000.0;
constexpr int initialMixRampSteps = 441;
constexpr double lowPassFrequency = 12000.0;
constexpr double highPassFrequency = 150.0;

int mixRampSteps (double sampleRate)
{
    return int (std::floor (0.01 * sampleRate));
}
} // namespace

StereoDelay::StereoDelay()
{
    mixRamp.reset (initialMixRampSteps);
    mixRamp.setTargetValue (1.0f);
    designFilters (initialSampleRate);
}

void StereoDelay::process (Rings& rings, float left, float right)
{
    const float dl = rings.left[size_t (writeLeft)];
    // The unfiltered sample feeds back; the filters shape only the output, so later repeats lose
    // no more bandwidth than the first.
    rings.left[size_t (writeLeft)] = dl * feedback + left;
    ++writeLeft;
    const float dr = rings.right[size_t (writeRight)];
    rings.right[size_t (writeRight)] = dr * feedback + right;
    ++writeRight;

    const float m = mixRamp.getNextValue();
    const float wetLeft = highPass[0].process (lowPass[0].process (dl));
    const float wetRight = highPass[1].process (lowPass[1].process (dr));
    outLeft = (1.0f - m) * left + m * wetLeft;
    outRight = (1.0f - m) * right + m * wetRight;

    // A shortened length can leave the position beyond the new end, hence >= and not ==; it wraps
    // after one more write.
    if (writeLeft >= lengthLeft)
        writeLeft = 0;
    if (writeRight >= lengthRight)
        writeRight = 0;
}

void StereoDelay::setChannelTime (double seconds, double sampleRate, float& time, int32_t& length)
{
    const float t = float (seconds);
    // Negated so that NaN is rejected too, keeping the previous time and length.
    if (! (t <= maximumTime))
        return;

    time = t;
    // Above 192 kHz an 8-second time would outgrow the ring. Lengths up to 0 all give the
    // one-sample delay, so negative times need not reach the integer conversion.
    const float samples = t * float (sampleRate);
    // At 48 kHz, 0.5 s gives 24000; 8 s at 384 kHz would be 3072000 and is held to 1536000.
    length = samples >= float (ringSize) ? int32_t (ringSize) : samples > 0.0f ? int32_t (samples) : 0;
}

void StereoDelay::setTimes (double leftSeconds, double rightSeconds, double sampleRate)
{
    setChannelTime (leftSeconds, sampleRate, timeLeft, lengthLeft);
    setChannelTime (rightSeconds, sampleRate, timeRight, lengthRight);
}

void StereoDelay::setFeedbackAndMix (float newFeedback, float mix)
{
    feedback = newFeedback;
    mixRamp.setTargetValue (mix);
}

void StereoDelay::prepareForSampleRate (double sampleRate, Rings* rings)
{
    if (rings != nullptr)
    {
        std::fill (rings->left.begin(), rings->left.end(), 0.0f);
        std::fill (rings->right.begin(), rings->right.end(), 0.0f);
    }
    writeLeft = writeRight = 0;
    outLeft = outRight = 0.0f;
    // Resetting also ends a ramp in progress: the mix jumps to its target.
    mixRamp.reset (mixRampSteps (sampleRate));
    designFilters (sampleRate);
}

void StereoDelay::designFilters (double sampleRate)
{
    const double q = 1.0 / std::sqrt (2.0);
    for (int channel = 0; channel < 2; ++channel)
    {
        designBiquad (lowPass[channel], biquadLowPass, lowPassFrequency, sampleRate, q, 0.0);
        designBiquad (highPass[channel], biquadHighPass, highPassFrequency, sampleRate, q, 0.0);
    }
}
