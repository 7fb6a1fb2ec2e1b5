/*
 * Distorts one channel sample by sample: a drive-dependent filter boosts the input, a table lookup
 * bends it and a low-pass smooths it before it is mixed with the dry input. Filtering and shaping
 * run at eight times the sample rate, which leaves room for harmonics the curve adds. Both filters
 * keep state between calls, so each channel needs its own unit.
 */
#include "effects/DistortionUnit.h"

#include "effects/DiodeShaper.h"

#include <cmath>

namespace
{
constexpr float preGain = 1.5f;
constexpr float wetLevel = 0.38f;
constexpr float shaperClamp = 4.5f;

// setTargetValue comes last because setCurrentAndTargetValue ends any ramp in progress.
void startRamp (juce::SmoothedValue<float>& ramp, float from, float to)
{
    ramp.reset (DistortionUnit::rampSteps);
    ramp.setCurrentAndTargetValue (from);
    ramp.setTargetValue (to);
}

// Optimal 4-point, 3rd-order interpolation for 2x oversampled data (Niemitalo).
float interpolate (const float* v, int k, float f)
{
    // Reads v[k - 1] to v[k + 2], so k must stay within 1..9998 in the 10001-entry table.
    const float z = f - 0.5f;
    const float even1 = v[k + 1] + v[k], odd1 = v[k + 1] - v[k];
    const float even2 = v[k + 2] + v[k - 1], odd2 = v[k + 2] - v[k - 1];
    const float c0 = 0.45868972f * even1 + 0.04131402f * even2;
    const float c1 = 0.48068026f * odd1 + 0.17577925f * odd2;
    const float c2 = -0.246185f * even1 + 0.24614027f * even2;
    const float c3 = -0.36030924f * odd1 + 0.10174986f * odd2;
    return ((c3 * z + c2) * z + c1) * z + c0;
}
} // namespace

DistortionUnit::DistortionUnit()
    : shaper (diodeShaperTable().data())
{
    startRamp (driveRamp, 0.0f, 0.9f);
    lastDrive = driveRamp.getNextValue();
    designPreFilter (lastDrive, 44100.0);
    startRamp (gainRamp, 0.0f, 1.0f);
    startRamp (mixRamp, 0.0f, 1.0f);
    designLowPass();
}

// Drive and mix step once per sample but gain eight times, so gain arrives in about 56 samples
// instead of 441.
void DistortionUnit::setTargets (float drive, float gain, float mix)
{
    driveRamp.setTargetValue (drive);
    gainRamp.setTargetValue (gain);
    mixRamp.setTargetValue (mix);
}

void DistortionUnit::prepareForSampleRate (double sampleRate)
{
    // The drive ramp may already sit on its target, so no later step would redesign it.
    designPreFilter (lastDrive, sampleRate);
    // Must follow designPreFilter, which stores the rate this reads.
    designLowPass();
    lowPass.x1 = lowPass.y1 = 0.0f;
    preFilter.x1 = preFilter.x2 = preFilter.y1 = preFilter.y2 = 0.0f;
}

void DistortionUnit::designPreFilter (float drive, double rate)
{
    // Bilinear transform of H(s) = (1 + B s + C s^2) / (1 + A s + C s^2) of the drive network.
    const double r = (1.0 - double (drive)) * 1000000.0 + 4700.0;
    const double c1 = 47.0e-9, c2 = 10.0e-12, rp = 1000000.0;
    const double a = c1 * r + c2 * rp;
    // The peak gain b / a grows from about 2 at drive 0 (r = 1004700) to about 205 at drive 1 (r =
    // 4700).
    const double b = c1 * rp + a;
    const double c = c1 * c2 * r * rp;
    const double k = 2.0 * oversampling * rate;
    const double ck2 = c * k * k;

    preFilter.b0 = float (1.0 + b * k + ck2);
    preFilter.b1 = float (2.0 - 2.0 * ck2);
    preFilter.b2 = float (1.0 - b * k + ck2);
    preFilter.a0 = float (1.0 + a * k + ck2);
    preFilter.a1 = float (2.0 - 2.0 * ck2);
    preFilter.a2 = float (1.0 - a * k + ck2);
    unitSampleRate = float (rate);
}

void DistortionUnit::designLowPass()
{
    const double cutoff = unitSampleRate / 2.0;
    const double rate = oversampling * double (unitSampleRate);
    // The angle is pi / 16 at any rate, so b0 is about 0.166 and a1 about -0.668.
    const double g = 1.0 / std::tan (juce::MathConstants<double>::pi * cutoff / rate);
    lowPass.b0 = lowPass.b1 = float (1.0 / (1.0 + g));
    lowPass.a1 = float ((1.0 - g) / (1.0 + g));
}

float DistortionUnit::processDistortion (float input, double sampleRate)
{
    const float drive = driveRamp.getNextValue();
    if (drive != lastDrive)
    {
        designPreFilter (drive, sampleRate);
        lastDrive = drive;
    }

    // The oversampled input is a straight line from the previous sample, ending on the current one
    // at i = 8.
    const float step = (input - previousInput) / float (oversampling);
    for (int i = 1; i <= oversampling; ++i)
    {
        const float g = gainRamp.getNextValue();
        const float x = g * preGain * (previousInput + float (i) * step);

        PreFilter& p = preFilter;
        float y = (p.b0 * x + p.b1 * p.x1 + p.b2 * p.x2 - p.a1 * p.y1 - p.a2 * p.y2) / p.a0;
        p.x2 = p.x1;
        p.x1 = x;
        p.y2 = p.y1;
        p.y1 = y;

        // Clamped after p.y1 is stored, so the filter's feedback stays linear. For y = 1.2345 the
        // position is about 6234.5, giving k = 6234 and f = 0.5.
        y = juce::jlimit (-shaperClamp, shaperClamp, y);
        const float position = y * 1000.0f + 5000.0f;
        // The clamp above keeps k in 500..9500; fmax/fmin also keep a NaN inside the table.
        const int k = int (std::floor (std::fmin (std::fmax (position, 1.0f), 9998.0f)));
        const float f = position - float (k);
        const float s = f == 0.0f ? shaper[k] : interpolate (shaper, k, f);

        const float o = lowPass.b0 * s + lowPass.b1 * lowPass.x1 - lowPass.a1 * lowPass.y1;
        lowPass.x1 = s;
        lowPass.y1 = o;
        oversampledBuffer[size_t (i - 1)] = o;
    }

    previousInput = input;
    // Only the last of the eight outputs is kept, which brings the rate back down.
    const float wet = oversampledBuffer[oversampling - 1] * outputGain;
    const float m = mixRamp.getNextValue();
    return (1.0f - m) * input + m * wet * wetLevel;
}
