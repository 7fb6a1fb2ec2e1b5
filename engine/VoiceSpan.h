#pragma once

// The voices' per-sample arithmetic, shared by the memory and the ring readers: frames
// as pairs of lanes, the three interpolators, the frame reads of interleaved buffers and
// the loop that renders one voice over a span. Included only by the voices' sources.

#include "engine/GainPitchTables.h"
#include "engine/MGroup.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace voicespan
{
// The attack aims above 1 and the release below 0 so that a full stage takes about one
// time constant, i.e. about the set time.
constexpr float attackTarget = 1.5873016f;
constexpr float releaseTarget = -0.5873016f;
constexpr float fastReleaseCoef = 0.02242f;
constexpr double gainStep = 0.01;
// No pair of float targets has these bits (a computed NaN is the default quiet one).
constexpr std::uint64_t notReached = ~std::uint64_t { 0 };

// A frame as a pair of lanes, left then right, so both channels share each operation.
using Frame = float __attribute__ ((vector_size (8)));
using Gains = double __attribute__ ((vector_size (16)));
using Int16Block = std::int16_t __attribute__ ((vector_size (16)));
using Int32Block = std::int32_t __attribute__ ((vector_size (16)));
using FloatBlock = float __attribute__ ((vector_size (16)));

// Four 16-bit samples widened to floats: each doubled into 32 bits, then shifted back down
// with its sign (one unpack, one shift, one conversion).
template <int first>
inline FloatBlock widen (Int16Block block)
{
    const auto doubled = __builtin_shufflevector (block, block, first, first, first + 1, first + 1,
                                                  first + 2, first + 2, first + 3, first + 3);
    return __builtin_convertvector ((Int32Block) doubled >> 16, FloatBlock);
}

enum InterpolationMode
{
    low = 0,
    mid = 1,
    high = 2
};

// On a float or on both lanes of a frame at once.
template <int mode, typename T>
inline T interpolate (float x, T ym1, T y0, T y1, T y2)
{
    if constexpr (mode == low)
    {
        return y0 + (y1 - y0) * x;
    }
    else if constexpr (mode == mid)
    {
        // 4-point, 3rd-order Hermite.
        const T c1 = 0.5f * (y1 - ym1);
        const T c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const T c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
        return ((c3 * x + c2) * x + c1) * x + y0;
    }
    else
    {
        // 4-point, 3rd-order polynomial optimised for twice-oversampled input, z-form.
        const float z = x - 0.5f;
        const T even1 = y1 + y0, odd1 = y1 - y0;
        const T even2 = y2 + ym1, odd2 = y2 - ym1;
        const T c0 = 0.45868971f * even1 + 0.04131402f * even2;
        const T c1 = 0.48068026f * odd1 + 0.17577925f * odd2;
        const T c2 = -0.24618500f * even1 + 0.24614027f * even2;
        const T c3 = -0.36030924f * odd1 + 0.10174986f * odd2;
        return ((c3 * z + c2) * z + c1) * z + c0;
    }
}

inline float interpolate (int mode, float x, float ym1, float y0, float y1, float y2)
{
    switch (mode)
    {
        case low:  return interpolate<low> (x, ym1, y0, y1, y2);
        case mid:  return interpolate<mid> (x, ym1, y0, y1, y2);
        case high: return interpolate<high> (x, ym1, y0, y1, y2);
        default:   return 0.0f;
    }
}

// Interleaved frames in a buffer, by sample type and channel count. 16-bit samples are
// read unscaled: the scale, a power of two, is exact wherever it is applied.
template <typename Sample, bool mono>
struct Frames
{
    using SampleType = Sample;
    static constexpr bool isMono = mono;
    static constexpr std::int64_t channels = mono ? 1 : 2;
    static constexpr float scale = std::is_same_v<Sample, std::int16_t> ? 1.0f / 32768.0f : 1.0f;

    static Frame at (const Sample* data, std::int64_t index)
    {
        if constexpr (mono)
        {
            const auto v = (float) data[index];
            return Frame { v, v };
        }
        else
        {
            return Frame { (float) data[2 * index], (float) data[2 * index + 1] };
        }
    }

    // Frames first - 1 .. first + 2, all inside the buffer.
    static void four (const Sample* data, std::int64_t first, Frame& ym1, Frame& y0, Frame& y1, Frame& y2)
    {
        if constexpr (mono)
        {
            ym1 = at (data, first - 1);
            y0 = at (data, first);
            y1 = at (data, first + 1);
            y2 = at (data, first + 2);
        }
        else
        {
            FloatBlock a, b;
            if constexpr (std::is_same_v<Sample, std::int16_t>)
            {
                Int16Block block;
                std::memcpy (&block, data + 2 * (first - 1), sizeof (block));
                a = widen<0> (block);
                b = widen<4> (block);
            }
            else
            {
                std::memcpy (&a, data + 2 * (first - 1), sizeof (a));
                std::memcpy (&b, data + 2 * (first + 1), sizeof (b));
            }
            ym1 = __builtin_shufflevector (a, a, 0, 1);
            y0 = __builtin_shufflevector (a, a, 2, 3);
            y1 = __builtin_shufflevector (b, b, 0, 1);
            y2 = __builtin_shufflevector (b, b, 2, 3);
        }
    }

    /** The interpolated frame at fraction x from frames first - 1 .. first + 2 (inside), scaled. */
    template <int mode>
    static Frame interpolated (const Sample* data, std::int64_t first, float x)
    {
        // Many voices read as many streams, more than the hardware follows on its own.
        constexpr std::uintptr_t lookAhead = 256 * channels * sizeof (Sample);
        __builtin_prefetch ((const void*) ((std::uintptr_t) (data + channels * first) + lookAhead));
        Frame ym1, y0, y1, y2;
        four (data, first, ym1, y0, y1, y2);
        Frame result;
        if constexpr (mono)
        {
            const float v = interpolate<mode> (x, ym1[0], y0[0], y1[0], y2[0]);
            result = Frame { v, v };
        }
        else
        {
            result = interpolate<mode> (x, ym1, y0, y1, y2);
        }
        if constexpr (scale != 1.0f)
            result *= scale;
        return result;
    }
};

using Int16Stereo = Frames<std::int16_t, false>;
using Int16Mono = Frames<std::int16_t, true>;
using FloatStereo = Frames<float, false>;
using FloatMono = Frames<float, true>;

/** The increment for the pitch inputs, as updatePitch sets it. */
inline double pitchIncrement (double baseIncrement, float glideRatio, const PitchModulation& pitch)
{
    float ratio = pitch.bendRatio * glideRatio;
    if (pitch.lfoDestination == 1)
        ratio *= semitoneRatio (pitch.lfoOutput * pitch.lfoDepth);
    // Damaged tunings, sample rates or LFO values must not reach the frame position:
    // a step that is not finite holds the voice, and no real pitch steps 2^20 frames.
    const double step = (float) baseIncrement * ratio;
    return std::isfinite (step) ? std::clamp (step, 0.0, 1048576.0) : 0.0;
}

inline PitchModulation pitchAt (const SpanModulation& span, int k)
{
    return { span.bendMoving[k], span.bendRatio[k], span.lfoOutput[k], span.lfoDepth, span.lfoDestination };
}
} // namespace voicespan

// One voice over samples k.. of a span, with the state in registers. Source reads the
// frame at the position (from memory, or from the ring at its own position) and then
// advances by the sample's step, its pitch update applied. Rare turns (a release ending, the end frame, a queued note
// starting) leave the loop after their sample, which the per-sample path then finishes
// exactly as renderSample does.
template <typename Source>
int MVoice::runSpan (Source& source, const SpanModulation& span, const SpanOutput& output, int k)
{
    using namespace voicespan;

    const MZone& z = *zone;
    const float attackCoef = z.attackCoef, decayCoef = z.decayCoef, releaseCoef = z.releaseCoef;
    const float sustainGain = z.sustainGain;
    const float releaseStep = (pending || fastRelease) ? fastReleaseCoef : releaseCoef;
    const bool isReleasing = releasing;
    const Frame pan = { z.panGainLeft, z.panGainRight };
    const Frame targets = z.volumeGain * pan * velocityGain;
    std::uint64_t targetBits;
    std::memcpy (&targetBits, &targets, sizeof (targetBits));
    const Gains target = __builtin_convertvector (targets, Gains);
    const bool gliding = glideTime > 0.0f;
    const bool pitchEverySample = span.lfoDepth > 0.0f;
    // Most spans hold the pitch: one test per sample then.
    const bool pitchMoves = gliding || pitchEverySample || span.anyBendMoving;

    float* const voiceLeft = output.voiceLeft;
    float* const voiceRight = output.voiceRight;

    double pos = position, step = increment;
    float level = envelope, glide = glideRatio;
    bool rising = attacking;
    Gains gains = { gainLeft, gainRight };
    std::uint64_t reached = reachedTargets;

    auto store = [&] {
        position = pos;
        increment = step;
        envelope = level;
        glideRatio = glide;
        attacking = rising;
        gainLeft = gains[0];
        gainRight = gains[1];
        reachedTargets = reached;
        source.store();
    };

    for (; k < span.frames; ++k)
    {
        Frame frame = source.read (*this, pos, step);

        if (isReleasing)
        {
            float next = releaseCoef == 0.0f ? 0.0f : level;
            next += (releaseTarget - next) * releaseStep;
            if (next <= 0.0f)
            {
                store();
                finishRareSample (frame[0], frame[1], span, output, k);
                return k + 1;
            }
            level = next;
        }
        else if (rising)
        {
            level += (attackTarget - level) * attackCoef;
            if (level > 1.0f)
            {
                level = 1.0f;
                rising = false;
            }
        }
        else if (decayCoef != 0.0f)
        {
            level += (sustainGain - level) * decayCoef;
        }

        frame *= level;
        if (targetBits != reached)
        {
            const Gains difference = target - gains;
            const Gains distance = difference < 0.0 ? -difference : difference;
            gains = distance < gainStep ? target : (difference > 0.0 ? gains + gainStep : gains - gainStep);
            if (gains[0] == target[0] && gains[1] == target[1])
                reached = targetBits;
        }
        frame = __builtin_convertvector (__builtin_convertvector (frame, Gains) * gains, Frame);

        if (pitchMoves)
        {
            if (gliding)
            {
                if (std::abs (glideStep) > std::abs (glideTarget - glide))
                    glide = glideTarget;
                else
                    glide += glideStep;
                step = pitchIncrement (baseIncrement, glide, pitchAt (span, k));
            }
            else if (pitchEverySample || span.bendMoving[k])
            {
                step = pitchIncrement (baseIncrement, glide, pitchAt (span, k));
            }
        }

        source.advance (step);
        const double next = pos + step;
        if (looping && next >= loopEndFrame) [[unlikely]]
        {
            pos = loopStartFrame + (next - loopEndFrame);
            unrolled.passLoop();
        }
        else
        {
            pos = next;
        }

        if (pos >= endFrame)
        {
            store();
            instrument.spanSample = k;
            stop();
            // A queued note started by the stop plays this sample.
            voiceLeft[k] = playing ? frame[0] : 0.0f;
            voiceRight[k] = playing ? frame[1] : 0.0f;
            return k + 1;
        }

        voiceLeft[k] = frame[0];
        voiceRight[k] = frame[1];
    }

    store();
    return k;
}
