#include "engine/MVoice.h"

#include "engine/GainPitchTables.h"
#include "engine/MInstrument.h"
#include "engine/VelocityCurves.h"
#include "records/SharedField.h"
#include "sources/MSoundFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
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

// Interleaved frames in a zone's memory buffer, by sample type and channel count. 16-bit
// samples are read unscaled: the scale, a power of two, is exact wherever it is applied.
template <typename Sample, bool mono>
struct MemoryFrames
{
    using SampleType = Sample;
    static constexpr bool isMono = mono;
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
};

using Int16Stereo = MemoryFrames<std::int16_t, false>;
using Int16Mono = MemoryFrames<std::int16_t, true>;
using FloatStereo = MemoryFrames<float, false>;
using FloatMono = MemoryFrames<float, true>;
} // namespace

MVoice::MVoice (MInstrument& owner) : MVoice (owner, false) {}

MVoice::MVoice (MInstrument& owner, bool readsThroughOverridesToUse)
    : instrument (owner), readsThroughOverrides (readsThroughOverridesToUse)
{
}

MVoice::~MVoice() = default;

bool MVoice::start (MZone* newZone, int newNote, int velocity, int newChannel)
{
    if (newZone == nullptr)
        return false;

    if (pending)
    {
        pendingZone = newZone;
        pendingNote = (std::uint8_t) newNote;
        pendingVelocity = (std::uint8_t) velocity;
        pendingChannel = (std::uint8_t) newChannel;
        return false;
    }

    previousLeft = previousRight = 0.0f;

    const bool continuing = playing;
    if (! continuing)
    {
        note = startNote = (std::uint8_t) newNote;
        startFresh (*newZone, velocity);
    }

    const auto& settings = instrument.settings;
    glideTime = settings.voiceMode != 0 ? loadShared (settings.glideTime) : 0.0f;

    if (continuing)
    {
        // A legato continuation keeps position, zone, base increment and envelope level.
        glideTarget = semitoneRatio ((float) (newNote - startNote));
        note = (std::uint8_t) newNote;
    }
    else
    {
        glideRatio = semitoneRatio ((float) (instrument.lastNote - newNote));
        glideTarget = 1.0f;
    }

    if (glideTime > 0.0f)
        glideStep = (glideTarget - glideRatio) / (glideTime * instrument.sampleRate / 1000.0f);
    else
        glideRatio = glideTarget;

    if (settings.voiceMode == 0)
        glideRatio = glideTarget = 1.0f;

    updatePitch();

    channel = (std::uint8_t) newChannel;
    playing = true;
    releasing = false;
    attacking = true;
    sustained = false;
    return true;
}

void MVoice::startFresh (MZone& newZone, int velocity)
{
    const auto& settings = instrument.settings;

    zone = &newZone;
    monoSource = newZone.sound->channelCount() == 1;
    // Only ring voices wrap; an instrument that holds whole samples reads them straight.
    ringWrap = settings.streaming != 0 && instrument.usesDiskStreaming();
    ringFrames = settings.streamBufferFrames;
    ring16Bit = settings.streamAs16Bit != 0;
    interpolation = settings.interpolation;

    position = (double) newZone.startFrame;
    envelope = 0.0f;
    fastRelease = false;
    increment = 1.0;
    releasing = false;
    attacking = true;
    glideRatio = 1.0f;

    baseIncrement = (float) newZone.sound->sampleRate() / instrument.sampleRate;

    const float curve = velocityCurveValue (settings.velocityCurve, velocity);
    // Damaged settings can hold any int32 here: the sum must not overflow, nor the gain be infinite.
    const auto span = (float) std::abs ((std::int64_t) settings.velocityHighDb + settings.velocityLowDb);
    const float decibels = std::clamp (curve * span + (float) settings.velocityLowDb, -200.0f, 200.0f);
    velocityGain = decibelsToGain (decibels);

    gainLeft = newZone.panGainLeft * newZone.volumeGain * velocityGain;
    gainRight = newZone.panGainRight * newZone.volumeGain * velocityGain;
    reachedTargets = notReached;

    const float tune = newZone.group != nullptr ? loadShared (newZone.group->tune) : 0.0f;
    float semitones = (tune * 100.0f + newZone.fineTune) / 100.0f;
    if (newZone.fixedPitch == 0)
        semitones += (float) ((std::int64_t) note - newZone.rootKey);   // a damaged root key may be any int
    baseIncrement = semitoneRatio (semitones) * baseIncrement;

    // The gains set above then slide to the velocity-free level.
    if (newZone.ignoreVelocity != 0)
        velocityGain = 1.0f;

    looping = newZone.playMode == 2;
    loopStartFrame = (double) newZone.loopStart;
    loopEndFrame = (double) newZone.loopEnd;
    endFrame = (double) newZone.endFrame;

    chooseRenderer();
}

void MVoice::chooseRenderer()
{
    renderer = &renderThroughOverrides;

    const auto frames = zone->dataFrames;
    if (readsThroughOverrides || ringWrap || frames == 0 || zone->mono != monoSource
        || interpolation < low || interpolation > high)
        return;

    lastFrame = (std::int64_t) frames - 1;
    const bool int16 = zone->sample16Bit;
    sampleData = int16 ? (const void*) zone->int16Data.data() : (const void*) zone->floatData.data();

    // One instantiation per sample type, channel count and interpolation.
    static constexpr Renderer table[2][2][3] = {
        { { &renderFromMemory<FloatStereo, low>, &renderFromMemory<FloatStereo, mid>, &renderFromMemory<FloatStereo, high> },
          { &renderFromMemory<FloatMono, low>, &renderFromMemory<FloatMono, mid>, &renderFromMemory<FloatMono, high> } },
        { { &renderFromMemory<Int16Stereo, low>, &renderFromMemory<Int16Stereo, mid>, &renderFromMemory<Int16Stereo, high> },
          { &renderFromMemory<Int16Mono, low>, &renderFromMemory<Int16Mono, mid>, &renderFromMemory<Int16Mono, high> } }
    };

    renderer = table[int16 ? 1 : 0][zone->mono ? 1 : 0][interpolation];
}

template <typename Frames, int mode>
bool MVoice::renderFromMemory (MVoice& voice, float& left, float& right)
{
    voice.readMemory<Frames, mode> (left, right);
    return voice.finishSample (left, right);
}

bool MVoice::renderThroughOverrides (MVoice& voice, float& left, float& right)
{
    left = right = 0.0f;
    voice.readInterpolated (voice.position, left, right);
    return voice.finishSample (left, right);
}

template <typename Frames, int mode>
void MVoice::readMemory (float& left, float& right) const
{
    const auto* data = static_cast<const typename Frames::SampleType*> (sampleData);
    const auto i = (std::int64_t) position;
    const double fraction = position - (double) i;

    Frame result;
    if (fraction == 0.0)
    {
        result = Frames::at (data, std::min (i, lastFrame));
    }
    else
    {
        Frame ym1 {}, y0, y1, y2;
        if (i >= 1 && i + 2 <= lastFrame)
        {
            // Many voices read as many streams, more than the hardware follows on its own.
            constexpr std::int64_t channels = Frames::isMono ? 1 : 2;
            constexpr std::uintptr_t lookAhead = 256 * channels * sizeof (typename Frames::SampleType);
            __builtin_prefetch ((const void*) ((std::uintptr_t) (data + channels * i) + lookAhead));
            Frames::four (data, i, ym1, y0, y1, y2);
        }
        else
        {
            // Before frame 0 reads silence; past the last frame repeats it.
            if (i >= 1)
                ym1 = Frames::at (data, std::min (i - 1, lastFrame));
            y0 = Frames::at (data, std::min (i, lastFrame));
            y1 = Frames::at (data, std::min (i + 1, lastFrame));
            y2 = Frames::at (data, std::min (i + 2, lastFrame));
        }

        const auto x = (float) fraction;
        if constexpr (Frames::isMono)
        {
            const float v = interpolate<mode> (x, ym1[0], y0[0], y1[0], y2[0]);
            result = Frame { v, v };
        }
        else
        {
            result = interpolate<mode> (x, ym1, y0, y1, y2);
        }
    }

    if constexpr (Frames::scale != 1.0f)
        result *= Frames::scale;
    left = result[0];
    right = result[1];
}

void MVoice::readInterpolated (double framePosition, float& left, float& right)
{
    // A damaged end frame lets a voice run past any frame index there can be.
    if (! (framePosition >= 0.0 && framePosition < 18446744073709549568.0))
    {
        left = right = 0.0f;
        return;
    }
    auto i = (std::uint64_t) framePosition;
    const double fraction = framePosition - (double) i;
    const bool wraps = ringWrap && ringFrames > 0;
    const auto frames = (std::uint64_t) ringFrames;
    if (wraps)
        i %= frames;

    if (fraction == 0.0)
    {
        readFrame (i, left, right, false);
        return;
    }

    // Frames the ring replaces are never read from past its end.
    const bool fromPreviousPass = wraps && i == 0;
    const bool lastInRing = wraps && ! fromPreviousPass && i == frames - 1;
    const bool nextToLastInRing = wraps && ! fromPreviousPass && ! lastInRing && i == frames - 2;

    struct Sides
    {
        float left = 0.0f, right = 0.0f;
    };
    Sides ym1, y0, y1, y2;
    if (fromPreviousPass)
        ym1 = { previousLeft, previousRight };
    else if (i >= 1)
        readFrame (i - 1, ym1.left, ym1.right, false);

    readFrame (i, y0.left, y0.right, false);

    if (lastInRing)
    {
        readFrame (0, y1.left, y1.right, true);
        readFrame (1, y2.left, y2.right, true);
    }
    else
    {
        readFrame (i + 1, y1.left, y1.right, false);
        if (nextToLastInRing)
            readFrame (0, y2.left, y2.right, true);
        else
            readFrame (i + 2, y2.left, y2.right, false);
    }

    const auto x = (float) fraction;
    left = interpolate (interpolation, x, ym1.left, y0.left, y1.left, y2.left);
    right = monoSource ? left : interpolate (interpolation, x, ym1.right, y0.right, y1.right, y2.right);
}

void MVoice::readFrame (std::uint64_t index, float& left, float& right, bool)
{
    zone->readFrame (index, left, right);
}

inline bool MVoice::finishSample (float& left, float& right)
{
    advanceEnvelope();
    Frame frame = Frame { left, right } * envelope;

    // The zone may be another one now: the end of a steal's fade starts the queued note.
    const Frame pan = { zone->panGainLeft, zone->panGainRight };
    const Frame targets = zone->volumeGain * pan * velocityGain;
    std::uint64_t targetBits;
    std::memcpy (&targetBits, &targets, sizeof (targetBits));
    Gains gains = { gainLeft, gainRight };
    if (targetBits != reachedTargets)
    {
        const Gains target = __builtin_convertvector (targets, Gains);
        const Gains difference = target - gains;
        const Gains distance = difference < 0.0 ? -difference : difference;
        gains = distance < gainStep ? target : (difference > 0.0 ? gains + gainStep : gains - gainStep);
        gainLeft = gains[0];
        gainRight = gains[1];
        if (gains[0] == target[0] && gains[1] == target[1])
            reachedTargets = targetBits;
    }
    frame = __builtin_convertvector (__builtin_convertvector (frame, Gains) * gains, Frame);
    left = frame[0];
    right = frame[1];

    if (glideTime > 0.0f)
    {
        if (std::abs (glideStep) > std::abs (glideTarget - glideRatio))
            glideRatio = glideTarget;
        else
            glideRatio += glideStep;
        updatePitch();
    }
    else if (instrument.bendMoving || loadShared (instrument.settings.lfoDepth) > 0.0f)
    {
        updatePitch();
    }

    const double next = position + increment;
    if (looping && next >= loopEndFrame)
        position = loopStartFrame + (next - loopEndFrame);
    else
        position = next;

    if (position >= endFrame)
        stop();

    return playing;
}

void MVoice::stepEnvelope()
{
    advanceEnvelope();
}

inline void MVoice::advanceEnvelope()
{
    if (releasing)
    {
        const float releaseCoef = zone->releaseCoef;
        if (releaseCoef == 0.0f)
            envelope = 0.0f;
        const float coef = (pending || fastRelease) ? fastReleaseCoef : releaseCoef;
        envelope += (releaseTarget - envelope) * coef;
        if (envelope <= 0.0f)
            stop();
    }
    else if (attacking)
    {
        envelope += (attackTarget - envelope) * zone->attackCoef;
        if (envelope > 1.0f)
        {
            envelope = 1.0f;
            attacking = false;
        }
    }
    else
    {
        const float decayCoef = zone->decayCoef;
        if (decayCoef != 0.0f)
            envelope += (zone->sustainGain - envelope) * decayCoef;
    }
}

void MVoice::updatePitch()
{
    float ratio = instrument.bendRatio * glideRatio;
    if (instrument.settings.lfoDestination == 1)
        ratio *= semitoneRatio (instrument.lfo.output * loadShared (instrument.settings.lfoDepth));
    // Damaged tunings, sample rates or LFO values must not reach the frame position:
    // a step that is not finite holds the voice, and no real pitch steps 2^20 frames.
    const double step = (float) baseIncrement * ratio;
    increment = std::isfinite (step) ? std::clamp (step, 0.0, 1048576.0) : 0.0;
}

void MVoice::noteOff()
{
    if (playing)
        releasing = true;
}

void MVoice::quickRelease()
{
    if (playing)
    {
        fastRelease = true;
        releasing = true;
    }
}

void MVoice::stop()
{
    playing = false;
    fastRelease = false;
    if (pending)
    {
        pending = false;
        if (pendingZone != nullptr)
            start (pendingZone, pendingNote, pendingVelocity, pendingChannel);
    }
}

void MVoice::steal()
{
    if (pending)
    {
        stop();
    }
    else
    {
        pending = true;
        noteOff();
    }
}

void MVoice::cancelPending()
{
    pending = false;
    pendingZone = nullptr;
}

bool MVoice::isPendingFor (int queuedNote, int queuedChannel) const
{
    return pending && pendingNote == queuedNote && (pendingChannel == queuedChannel || pendingChannel == 0);
}
