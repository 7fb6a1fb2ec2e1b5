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
constexpr float gainStep = 0.01f;
// No pair of float targets has these bits (a computed NaN is the default quiet one).
constexpr std::uint64_t notReached = ~std::uint64_t { 0 };

// A frame as a pair of lanes, left then right, so both channels share each operation.
using Frame = float __attribute__ ((vector_size (8)));
using Int16Block = std::int16_t __attribute__ ((vector_size (16)));
using Int32Block = std::int32_t __attribute__ ((vector_size (16)));
using FloatBlock = float __attribute__ ((vector_size (16)));
// Four frames side by side, left then right of each, in one 256-bit vector.
using FourFrames = float __attribute__ ((vector_size (32)));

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

// 256-bit vectors below never cross a call (everything taking them is inlined), so how a
// CPU without such registers would pass them does not matter. The compiler reports it at
// the end of the including source, so the report stays off there (the voices' sources).
#pragma GCC diagnostic ignored "-Wpsabi"

// On a float, on both lanes of a frame at once, or on two or four frames side by side (x
// then holds each frame's fraction in both of its lanes).
template <int mode, typename T, typename X = float>
[[gnu::always_inline]] inline T interpolate (const X& x, const T& ym1, const T& y0, const T& y1, const T& y2)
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
        const X z = x - 0.5f;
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

    // Frames first - 1 .. first + 2, all inside the buffer, unscaled: the first two side by
    // side in a, the last two in b (a mono sample in both lanes of its frame).
    static void blocks (const Sample* data, std::int64_t first, FloatBlock& a, FloatBlock& b)
    {
        if constexpr (mono)
        {
            const auto ym1 = (float) data[first - 1], y0 = (float) data[first];
            const auto y1 = (float) data[first + 1], y2 = (float) data[first + 2];
            a = FloatBlock { ym1, ym1, y0, y0 };
            b = FloatBlock { y1, y1, y2, y2 };
        }
        else if constexpr (std::is_same_v<Sample, std::int16_t>)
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

/** Four interpolated frames, each from its frames first[j] - 1 .. first[j] + 2 (inside) at
    fraction x[j], scaled; two frames side by side in each result, as frame by frame. */
template <typename Frames, int mode>
[[gnu::always_inline]] inline void interpolatedFour (const typename Frames::SampleType* data, const std::int64_t (&first)[4], const float (&x)[4],
                              FloatBlock& frames01, FloatBlock& frames23)
{
    constexpr std::uintptr_t lookAhead = 256 * Frames::channels * sizeof (typename Frames::SampleType);
    __builtin_prefetch ((const void*) ((std::uintptr_t) (data + Frames::channels * first[3]) + lookAhead));
    FloatBlock a[4], b[4];
    for (int j = 0; j < 4; ++j)
        Frames::blocks (data, first[j], a[j], b[j]);

    const auto pair = [&] (int j) {
        const FloatBlock ym1 = __builtin_shufflevector (a[j], a[j + 1], 0, 1, 4, 5);
        const FloatBlock y0 = __builtin_shufflevector (a[j], a[j + 1], 2, 3, 6, 7);
        const FloatBlock y1 = __builtin_shufflevector (b[j], b[j + 1], 0, 1, 4, 5);
        const FloatBlock y2 = __builtin_shufflevector (b[j], b[j + 1], 2, 3, 6, 7);
        const FloatBlock fractions = { x[j], x[j], x[j + 1], x[j + 1] };
        FloatBlock result = interpolate<mode> (fractions, ym1, y0, y1, y2);
        if constexpr (Frames::scale != 1.0f)
            result *= Frames::scale;
        return result;
    };
    frames01 = pair (0);
    frames23 = pair (2);
}

// Where four frames of a block are read: each from its frames first[j] - 1 .. first[j] + 2
// of data (all inside) at fraction x[j].
struct FourReads
{
    const void* data;
    std::int64_t first[4];
    float x[4];
};

// The four frames' indices and fractions of positions at[0..3] less base, from one vector each:
// exact while the positions less base are whole-frame exact and below 2^31. False when one lies
// on a whole frame, which the frame-by-frame read takes.
[[gnu::always_inline]] inline bool splitFourPositions (const double (&at)[5], double base, FourReads& reads)
{
    using Positions = double __attribute__ ((vector_size (32)));
    using Indices = std::int32_t __attribute__ ((vector_size (16)));
    const Positions positions = Positions { at[0], at[1], at[2], at[3] } - base;
    const Indices whole = __builtin_convertvector (positions, Indices);
    const Positions fractions = positions - __builtin_convertvector (whole, Positions);
    const auto atWhole = fractions == 0.0;
    if ((atWhole[0] | atWhole[1] | atWhole[2] | atWhole[3]) != 0)
        return false;
    const FloatBlock x = __builtin_convertvector (fractions, FloatBlock);
    for (int j = 0; j < 4; ++j)
    {
        reads.first[j] = whole[j];
        reads.x[j] = x[j];
    }
    return true;
}

// As interpolatedFour, the four frames side by side in one 256-bit vector (left and right
// of each): inlined only into loops built for such vectors.
template <typename Frames, int mode>
[[gnu::always_inline]] inline void interpolatedFourWide (const typename Frames::SampleType* data, const std::int64_t (&first)[4],
                                                         const float (&x)[4], FourFrames& frames)
{
    constexpr std::uintptr_t lookAhead = 256 * Frames::channels * sizeof (typename Frames::SampleType);
    __builtin_prefetch ((const void*) ((std::uintptr_t) (data + Frames::channels * first[3]) + lookAhead));
    FloatBlock a[4], b[4];
    for (int j = 0; j < 4; ++j)
        Frames::blocks (data, first[j], a[j], b[j]);

    const FourFrames ym1 = __builtin_shufflevector (__builtin_shufflevector (a[0], a[1], 0, 1, 4, 5),
                                                    __builtin_shufflevector (a[2], a[3], 0, 1, 4, 5), 0, 1, 2, 3, 4, 5, 6, 7);
    const FourFrames y0 = __builtin_shufflevector (__builtin_shufflevector (a[0], a[1], 2, 3, 6, 7),
                                                   __builtin_shufflevector (a[2], a[3], 2, 3, 6, 7), 0, 1, 2, 3, 4, 5, 6, 7);
    const FourFrames y1 = __builtin_shufflevector (__builtin_shufflevector (b[0], b[1], 0, 1, 4, 5),
                                                   __builtin_shufflevector (b[2], b[3], 0, 1, 4, 5), 0, 1, 2, 3, 4, 5, 6, 7);
    const FourFrames y2 = __builtin_shufflevector (__builtin_shufflevector (b[0], b[1], 2, 3, 6, 7),
                                                   __builtin_shufflevector (b[2], b[3], 2, 3, 6, 7), 0, 1, 2, 3, 4, 5, 6, 7);
    const FourFrames fractions = { x[0], x[0], x[1], x[1], x[2], x[2], x[3], x[3] };
    frames = interpolate<mode> (fractions, ym1, y0, y1, y2);
    if constexpr (Frames::scale != 1.0f)
        frames *= Frames::scale;
}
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
template <bool wide, typename Source>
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
    const Frame target = targets;
    const bool gliding = glideTime > 0.0f;
    const bool pitchEverySample = span.lfoDepth > 0.0f;
    // Most spans hold the pitch: one test per sample then.
    const bool pitchMoves = gliding || pitchEverySample || span.anyBendMoving;

    float* const voiceLeft = output.voiceLeft;
    float* const voiceRight = output.voiceRight;

    double pos = position, step = increment;
    float level = envelope, glide = glideRatio;
    bool rising = attacking;
    Frame gains = { gainLeft, gainRight };
    std::uint64_t reached = reachedTargets;

    EnvelopeAnchor anchor = envelopeAnchor;
    const float steadyTarget = isReleasing ? releaseTarget : sustainGain;
    const float steadyCoef = isReleasing ? releaseStep : decayCoef;
    // Stages whose coefficient lies outside 0..1 (damaged times) do not move one way: their
    // end is looked for frame by frame.
    const bool inFours = ! pitchMoves && steadyCoef >= 0.0f && steadyCoef <= 1.0f && attackCoef >= 0.0f && attackCoef <= 1.0f
                      && ! (isReleasing && releaseCoef == 0.0f);

    auto store = [&] {
        position = pos;
        increment = step;
        envelope = level;
        envelopeAnchor = anchor;
        glideRatio = glide;
        attacking = rising;
        gainLeft = gains[0];
        gainRight = gains[1];
        reachedTargets = reached;
        source.store();
    };

    for (; k < span.frames; ++k)
    {
        // The steady state four frames at a time while no stage, gain ramp, pitch change,
        // loop or end turns inside the four.
        while (inFours && k + 4 <= span.frames && targetBits == reached)
        {
            double at[5];
            at[0] = pos;
            for (int j = 0; j < 4; ++j)
                at[j + 1] = at[j] + step;
            if (at[4] >= endFrame || (looping && at[4] >= loopEndFrame))
                break;

            FloatBlock levels = { level, level, level, level };
            const bool moving = rising || steadyCoef != 0.0f;
            if (moving)
            {
                const float stageTarget = rising ? attackTarget : steadyTarget;
                const float stageCoef = rising ? attackCoef : steadyCoef;
                if (stageTarget != anchor.target || stageCoef != anchor.coef)
                    anchor.begin (level, stageTarget, stageCoef);
                if (anchor.phase != 0)
                    break;
                levels = anchor.target + (anchor.level - anchor.target) * anchor.powers;
                if ((rising && levels[3] > 1.0f) || (isReleasing && ! (levels[3] > 0.0f)))
                    break;
            }

            FourReads reads;
            if (! source.four (at, step, reads))
                break;

            using Frames = typename Source::FramesType;
            const auto* data = static_cast<const typename Frames::SampleType*> (reads.data);
            FloatBlock lefts, rights;
            if constexpr (wide)
            {
                FourFrames frames;
                interpolatedFourWide<Frames, Source::interpolation> (data, reads.first, reads.x, frames);
                const FourFrames pairGains = { gains[0], gains[1], gains[0], gains[1], gains[0], gains[1], gains[0], gains[1] };
                frames *= __builtin_shufflevector (levels, levels, 0, 0, 1, 1, 2, 2, 3, 3) * pairGains;
                lefts = __builtin_shufflevector (frames, frames, 0, 2, 4, 6);
                rights = __builtin_shufflevector (frames, frames, 1, 3, 5, 7);
            }
            else
            {
                FloatBlock frames01, frames23;
                interpolatedFour<Frames, Source::interpolation> (data, reads.first, reads.x, frames01, frames23);
                const FloatBlock pairGains = { gains[0], gains[1], gains[0], gains[1] };
                frames01 *= __builtin_shufflevector (levels, levels, 0, 0, 1, 1) * pairGains;
                frames23 *= __builtin_shufflevector (levels, levels, 2, 2, 3, 3) * pairGains;
                lefts = __builtin_shufflevector (frames01, frames23, 0, 2, 4, 6);
                rights = __builtin_shufflevector (frames01, frames23, 1, 3, 5, 7);
            }
            std::memcpy (voiceLeft + k, &lefts, sizeof (lefts));
            std::memcpy (voiceRight + k, &rights, sizeof (rights));
            level = levels[3];
            if (moving)
                anchor.level = level;
            pos = at[4];
            k += 4;
        }
        if (k >= span.frames)
            break;

        Frame frame = source.read (*this, pos, step);

        if (isReleasing)
        {
            // The sample that ends the release is finished frame by frame, from the state before it.
            EnvelopeAnchor after = anchor;
            const float next = releaseCoef == 0.0f ? (releaseTarget - 0.0f) * releaseStep
                                                   : after.step (level, releaseTarget, releaseStep);
            if (next <= 0.0f)
            {
                store();
                finishRareSample (frame[0], frame[1], span, output, k);
                return k + 1;
            }
            anchor = after;
            level = next;
        }
        else if (rising)
        {
            level = anchor.step (level, attackTarget, attackCoef);
            if (level > 1.0f)
            {
                level = 1.0f;
                rising = false;
            }
        }
        else if (decayCoef != 0.0f)
        {
            level = anchor.step (level, sustainGain, decayCoef);
        }

        if (targetBits != reached)
        {
            const Frame difference = target - gains;
            const Frame distance = difference < 0.0f ? -difference : difference;
            gains = distance < gainStep ? target : (difference > 0.0f ? gains + gainStep : gains - gainStep);
            if (gains[0] == target[0] && gains[1] == target[1])
                reached = targetBits;
        }
        frame *= level * gains;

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
