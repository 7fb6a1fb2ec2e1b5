/*
 * Adds to each channel a copy delayed by a slowly swinging time. For every sample two sine
 * oscillators set the read offsets, both lines are read, and each line then takes its own input
 * plus part of the other line's output. Depth and mix move by ramps, while a new rate acts at
 * once. prepareForSampleRate must not overlap with processing, as it reallocates the lines.
 */
#include "effects/StereoChorus.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double initialSampleRate = 48000.0;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float fractionTolerance = 1.1920929e-7f;

size_t lineSizeFor (double sampleRate)
{
    // 4800 samples at 48 kHz. The minimum of one keeps the modulo and the indexing in Line valid
    // at very low rates.
    return std::max (size_t (1), size_t (std::floor (0.1 * sampleRate)));
}
} // namespace

float StereoChorus::Oscillator::next()
{
    const float value = std::sin (phase);
    // The value was taken before the step, so the first call after construction returns sin(0) =
    // 0. Wrapping keeps the phase small and so keeps its float precision.
    phase += increment;
    if (phase >= twoPi)
        phase = std::fmod (phase, twoPi);
    return value;
}

void StereoChorus::Oscillator::setFrequency (float hz)
{
    frequency = hz;
    increment = twoPi * frequency / sampleRate;
}

float StereoChorus::Line::read (float delay) const
{
    const float size = float (data.size());
    // fmod is exact, so this is the plain wrap for the usual offsets and never loops on a wild
    // depth from a file.
    float position = std::fmod (float (writePosition) - delay, size);
    // With 4800 samples, write position 10 and delay 100.5, the position is -90.5 and wraps to
    // 4709.5, halfway between entries 4709 and 4710.
    if (position < 0.0f)
        position += size;
    // Written as a negated test so that NaN is caught too, as is a tiny negative position that
    // rounds up to size when size is added.
    if (! (position >= 0.0f && position < size))
        position = 0.0f;

    const size_t k = size_t (position);
    const float f = position - float (k);
    if (std::fabs (f) <= fractionTolerance)
        return data[k];

    // The neighbour of the last entry is entry 0.
    const float next = data[k + 1 < data.size() ? k + 1 : 0];
    return data[k] + f * (next - data[k]);
}

void StereoChorus::Line::write (float value)
{
    data[size_t (writePosition)] = value;
    if (size_t (++writePosition) >= data.size())
        writePosition = 0;
}

StereoChorus::StereoChorus()
{
    depthRamp.reset (rampSteps);
    depthRamp.setCurrentAndTargetValue (0.5f);
    mixRamp.reset (rampSteps);
    mixRamp.setCurrentAndTargetValue (0.5f);
    oscillatorLeft.setFrequency (440.0f);
    oscillatorRight.setFrequency (440.0f);
    lineLeft.data.assign (lineSizeFor (initialSampleRate), 0.0f);
    lineRight.data.assign (lineSizeFor (initialSampleRate), 0.0f);
}

float StereoChorus::leftDelayFor (float oscillator, float depth)
{
    // The offset is in samples and does not scale with the rate. At depth 0.5 the oscillator's
    // -1..1 swings it from about 100.5 to 200.5; the 1.01 keeps the swing term above zero for
    // positive depths.
    return (baseDelay * 200.0f + (oscillator + 1.01f) * depth * 100.0f) + 0.002f;
}

float StereoChorus::rightDelayFor (float oscillator, float depth)
{
    return (baseDelay * 220.0f + (oscillator + 1.01f) * depth * 100.0f) + 0.0015f;
}

void StereoChorus::process (float& left, float& right)
{
    const float d = depthRamp.getNextValue();
    const float o1 = oscillatorLeft.next();
    const float o2 = oscillatorRight.next();

    // Both lines are read before either is written, so the cross feedback treats the channels
    // alike. Its factor of 0.45 is below one, so the echoes die away.
    const float m1 = lineLeft.read (leftDelayFor (o1, d));
    const float m2 = lineRight.read (rightDelayFor (o2, d));
    lineLeft.write (left + crossFeedback * m2);
    lineRight.write (right + crossFeedback * m1);

    const float x = mixRamp.getNextValue();
    left = (1.0f - x) * left + x * m1;
    right = (1.0f - x) * right + x * m2;
}

void StereoChorus::setParameters (float rate, float depth, float mix)
{
    // Only the increments change and the phases run on, so the sines do not jump.
    oscillatorLeft.setFrequency (rate);
    oscillatorRight.setFrequency (1.2f * rate);
    depthRamp.setTargetValue (depth);
    mixRamp.setTargetValue (mix);
}

void StereoChorus::prepareForSampleRate (double sampleRate)
{
    lineLeft.data.assign (lineSizeFor (sampleRate), 0.0f);
    lineRight.data.assign (lineSizeFor (sampleRate), 0.0f);
    // A shorter line cannot keep the old write positions.
    lineLeft.writePosition = lineRight.writePosition = 0;
    // The rate has to be set before setFrequency, which computes the increment from it.
    oscillatorLeft.sampleRate = oscillatorRight.sampleRate = float (sampleRate);
    oscillatorLeft.setFrequency (0.7f);
    oscillatorRight.setFrequency (0.9f);
}
