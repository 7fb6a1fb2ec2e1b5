/*
 * Plays one note of a zone at a time, turning its samples into enveloped, panned and pitched
 * output. A start fixes the note's pitch, gains and loop bounds and picks two function pointers,
 * one rendering single samples and one rendering spans; both read either straight from memory or
 * through readCurrent. In the sample-by-sample path finishSample then steps envelope, gain slide,
 * glide and position, in that order. A steal fades the old note while the new one waits, and stop
 * starts the waiting note itself. So zone, renderer and bus can change in the middle of a span,
 * and callers compare the stops counter to notice it.
 */
#include "engine/MVoice.h"

#include "engine/GainPitchTables.h"
#include "engine/MInstrument.h"
#include "engine/VelocityCurves.h"
#include "engine/VoiceSpan.h"
#include "platform/CpuFeatures.h"
#include "records/SharedField.h"
#include "sources/MSoundFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

using namespace voicespan;

MVoice::MVoice (MInstrument& owner) : MVoice (owner, false) {}

// With readsThroughOverridesToUse true, chooseRenderer keeps the renderers that call readCurrent,
// even for samples that lie whole in memory.
MVoice::MVoice (MInstrument& owner, bool readsThroughOverridesToUse)
    : instrument (owner), readsThroughOverrides (readsThroughOverridesToUse)
{
}

MVoice::~MVoice() = default;

// Has three outcomes: a voice fading for a steal only queues the note, a playing voice continues
// legato, and an idle one starts afresh. False means that nothing started now, either because the
// zone is null or because the note was queued.
bool MVoice::start (MZone* newZone, int newNote, int velocity, int newChannel)
{
    if (newZone == nullptr)
        return false;

    // A second start during the fade overwrites the queued note, so the latest one wins. stop
    // clears pending before it calls start, which is how the queued note gets past this point.
    if (pending)
    {
        pendingZone = newZone;
        pendingNote = (std::uint8_t) newNote;
        pendingVelocity = (std::uint8_t) velocity;
        pendingChannel = (std::uint8_t) newChannel;
        return false;
    }

    const bool continuing = playing;
    if (! continuing)
    {
        // A ring's first frames interpolate with the frame before the start, as the data does.
        previousLeft = newZone->frameBeforeStart[0];
        previousRight = newZone->frameBeforeStart[1];
        // Must precede startFresh, which tunes baseIncrement from note. startNote keeps that
        // reference for later legato notes.
        note = startNote = (std::uint8_t) newNote;
        startFresh (*newZone, velocity);
    }

    const auto& settings = instrument.settings;
    glideTime = settings.voiceMode != 0 ? loadShared (settings.glideTime) : 0.0f;

    // Legato targets count from startNote, because baseIncrement stays tuned to it: a voice
    // started on 60 and continued to 67 aims at the ratio of +7 semitones, and a further note 62
    // at +2, not -5.
    if (continuing)
    {
        // A legato continuation keeps position, zone, base increment and envelope level.
        glideTarget = semitoneRatio ((float) (newNote - startNote));
        note = (std::uint8_t) newNote;
    }
    else
    {
        // A fresh note glides in from the pitch of the last one: with lastNote 60 and new note 64
        // the ratio starts 4 semitones down and ends at 1.
        glideRatio = semitoneRatio ((float) (instrument.lastNote - newNote));
        glideTarget = 1.0f;
    }

    // The glide is linear in the ratio, and glideTime is in ms: 100 ms at 44100 Hz spreads the
    // difference over 4410 samples. Without a glide time the ratio jumps to its target.
    if (glideTime > 0.0f)
        glideStep = (glideTarget - glideRatio) / (glideTime * instrument.sampleRate / 1000.0f);
    else
        glideRatio = glideTarget;

    if (settings.voiceMode == 0)
        glideRatio = glideTarget = 1.0f;

    // Needed even for a note without modulation: finishSample recomputes the increment only while
    // a glide time is set, the bend moves or the LFO has depth, so otherwise startFresh's 1.0
    // would stay.
    updatePitch();

    channel = (std::uint8_t) newChannel;
    // These flags apply to a continuation too: it attacks again from the level it has, and a voice
    // already in release is taken back out of it.
    setPlaying (true);
    releasing = false;
    attacking = true;
    sustained = false;
    return true;
}

// Sets everything that depends on the zone and the velocity. The caller must have set note first;
// glide and playing state are left to start.
void MVoice::startFresh (MZone& newZone, int velocity)
{
    const auto& settings = instrument.settings;

    zone = &newZone;
    // Describes the sound file, while zone->mono describes the samples held in memory;
    // chooseRenderer takes a direct renderer only when the two agree.
    monoSource = newZone.sound->channelCount() == 1;
    // Only ring voices wrap; an instrument that holds whole samples reads them straight.
    ringWrap = settings.streaming != 0 && instrument.usesDiskStreaming();
    ringFrames = settings.streamBufferFrames;
    ring16Bit = settings.streamAs16Bit != 0;
    interpolation = settings.interpolation;

    position = (double) newZone.startFrame;
    envelope = 0.0f;
    envelopeAnchor = {};
    fastRelease = false;
    increment = 1.0;
    releasing = false;
    attacking = true;
    glideRatio = 1.0f;

    // Frames of the file per output sample: a 48000 Hz sound in a 44100 Hz engine advances about
    // 1.088 frames. The tuning below multiplies this.
    baseIncrement = (float) newZone.sound->sampleRate() / instrument.sampleRate;

    const float curve = velocityCurveValue (settings.velocityCurve, velocity);
    // Damaged settings can hold any int32 here: the sum must not overflow, nor the gain be infinite.
    const auto span = (float) std::abs ((std::int64_t) settings.velocityHighDb + settings.velocityLowDb);
    // With velocityHighDb 0 and velocityLowDb -20, a curve value of 0.5 gives 0.5 * 20 - 20 = -10
    // dB.
    const float decibels = std::clamp (curve * span + (float) settings.velocityLowDb, -200.0f, 200.0f);
    velocityGain = decibelsToGain (decibels);

    // The gains begin at their full level, so a fresh note does not slide up from the previous
    // note's. Resetting reachedTargets makes finishSample compare them with the targets anew.
    gainLeft = newZone.panGainLeft * newZone.volumeGain * velocityGain;
    gainRight = newZone.panGainRight * newZone.volumeGain * velocityGain;
    reachedTargets = notReached;

    const float tune = newZone.group != nullptr ? loadShared (newZone.group->tune) : 0.0f;
    // tune counts semitones and fineTune hundredths of one: tune 1 and fineTune 50 give 1.5. Note
    // 64 on root key 60 then adds 4, making 5.5, unless the zone has a fixed pitch.
    float semitones = (tune * 100.0f + newZone.fineTune) / 100.0f;
    if (newZone.fixedPitch == 0)
        semitones += (float) ((std::int64_t) note - newZone.rootKey);   // a damaged root key may be any int
    baseIncrement = semitoneRatio (semitones) * baseIncrement;

    // The gains set above then slide to the velocity-free level.
    if (newZone.ignoreVelocity != 0)
        velocityGain = 1.0f;

    looping = newZone.loops();
    loopStartFrame = (double) newZone.loopStart;
    loopEndFrame = (double) newZone.loopEnd;
    // A loop that takes in the last frame wraps before the voice could reach its end.
    endFrame = (double) (looping && newZone.loopEnd == newZone.endFrame + 1 ? newZone.loopEnd : newZone.endFrame);

    // Comes last because it reads the zone, ringWrap, looping, interpolation and monoSource set
    // above.
    chooseRenderer();
}

// Falls back to the override renderers first, then describes the zone's memory in unrolled, and
// only then looks for a direct renderer. unrolled is filled even when the fallback stays, since
// readUnrolled uses it too.
void MVoice::chooseRenderer()
{
    renderer = &renderThroughOverrides;
    spanRenderer = &renderSpanThroughOverrides;
    unrolled = UnrolledFrames {};

    const auto frames = zone->dataFrames();
    // unrolled stays empty here, with a null data pointer, and readUnrolled then takes frame
    // indices as they are.
    if (ringWrap || frames == 0)
        return;

    const bool int16 = zone->sample16Bit;
    const auto& data = *zone->samples;
    auto& u = unrolled;
    u.data = int16 ? (const void*) data.int16Samples().data() : (const void*) data.floatSamples().data();
    u.lastFrame = (std::int64_t) frames - 1;
    u.looping = looping;
    // Exclusive bound of the frames that are read from data at their own index. With 1000 frames,
    // a loop end at 800 and a usable fade of 100 frames it goes from 1000 to 800 to 700.
    u.plainEnd = u.lastFrame + 1;
    if (looping)
    {
        u.loopStart = (std::int64_t) zone->loopStart;
        u.loopEnd = (std::int64_t) zone->loopEnd;
        u.plainEnd = std::min (u.plainEnd, u.loopEnd);
        const auto fade = (std::int64_t) zone->loopFadeFrames();
        const bool hasTail = int16 ? ! data.int16LoopTail.empty() : ! data.floatLoopTail.empty();
        // The prepared tail counts only if it was built for this very loop end and fade: for 800
        // and 100 its first frame must be 699. Otherwise it is left aside and the data's own
        // frames serve up to the loop end.
        if (fade > 0 && hasTail && data.loopTailFirst == u.loopEnd - fade - 1)
        {
            u.tail = int16 ? (const void*) data.int16LoopTail.data() : (const void*) data.floatLoopTail.data();
            u.fadeStart = u.loopEnd - fade;
            u.plainEnd = u.fadeStart;
            u.tailFirst = data.loopTailFirst;
            // Before the loop start the tail's first frame is the loop end's only after a pass.
            u.tailLow = u.tailFirst >= u.loopStart ? u.tailFirst : u.tailFirst + 1;
            // Lets the last positions before the loop end find their two following frames in the
            // tail as well: with a loop end of 800, frame 799 needs frames up to 801.
            u.tailEnd = u.loopEnd + 2;
        }
    }

    // interpolation indexes the tables below, so a stored value outside low..high must be turned
    // away before that.
    if (readsThroughOverrides || zone->mono != monoSource || interpolation < low || interpolation > high)
        return;

    // One instantiation per sample type, channel count and interpolation.
    static constexpr Renderer table[2][2][3] = {
        { { &renderFromMemory<FloatStereo, low>, &renderFromMemory<FloatStereo, mid>, &renderFromMemory<FloatStereo, high> },
          { &renderFromMemory<FloatMono, low>, &renderFromMemory<FloatMono, mid>, &renderFromMemory<FloatMono, high> } },
        { { &renderFromMemory<Int16Stereo, low>, &renderFromMemory<Int16Stereo, mid>, &renderFromMemory<Int16Stereo, high> },
          { &renderFromMemory<Int16Mono, low>, &renderFromMemory<Int16Mono, mid>, &renderFromMemory<Int16Mono, high> } }
    };

    // The first index separates plain from wide vectors; the other three run in the same order as
    // in table, so both pointers must be picked with the same indices.
    static constexpr SpanRenderer spanTable[2][2][2][3] = {
        { { { &renderSpanFromMemory<FloatStereo, low>, &renderSpanFromMemory<FloatStereo, mid>, &renderSpanFromMemory<FloatStereo, high> },
            { &renderSpanFromMemory<FloatMono, low>, &renderSpanFromMemory<FloatMono, mid>, &renderSpanFromMemory<FloatMono, high> } },
          { { &renderSpanFromMemory<Int16Stereo, low>, &renderSpanFromMemory<Int16Stereo, mid>, &renderSpanFromMemory<Int16Stereo, high> },
            { &renderSpanFromMemory<Int16Mono, low>, &renderSpanFromMemory<Int16Mono, mid>, &renderSpanFromMemory<Int16Mono, high> } } },
        { { { &renderSpanFromMemoryWide<FloatStereo, low>, &renderSpanFromMemoryWide<FloatStereo, mid>, &renderSpanFromMemoryWide<FloatStereo, high> },
            { &renderSpanFromMemoryWide<FloatMono, low>, &renderSpanFromMemoryWide<FloatMono, mid>, &renderSpanFromMemoryWide<FloatMono, high> } },
          { { &renderSpanFromMemoryWide<Int16Stereo, low>, &renderSpanFromMemoryWide<Int16Stereo, mid>, &renderSpanFromMemoryWide<Int16Stereo, high> },
            { &renderSpanFromMemoryWide<Int16Mono, low>, &renderSpanFromMemoryWide<Int16Mono, mid>, &renderSpanFromMemoryWide<Int16Mono, high> } } }
    };

    // A 16-bit mono zone takes table[1][1], for instance; swapping rows in a table would read the
    // samples as the wrong type.
    renderer = table[int16 ? 1 : 0][zone->mono ? 1 : 0][interpolation];
    spanRenderer = spanTable[orvello::platform::wideVectorsAvailable() ? 1 : 0][int16 ? 1 : 0][zone->mono ? 1 : 0][interpolation];
}

namespace
{
template <typename Frames, int mode>
Frame memoryEdgeFrameAt (const UnrolledFrames& frames, double position);

// The interpolated frame of a zone's memory at a position, the loop unrolled. The common
// case is inline in the span loop and the rest out of line: as one function the compiler
// kept it all out of line, a call per frame.
template <typename Frames, int mode>
[[gnu::always_inline]] inline Frame memoryFrameAt (const UnrolledFrames& frames, double position)
{
    const auto i = (std::int64_t) position;
    const double fraction = position - (double) i;
    // Interpolation needs frames i - 1 to i + 2. With plainEnd 700, i = 697 still passes, while
    // 698 would need frame 700 and goes the slow way. Whole positions go there too, as they need
    // no neighbours.
    if (fraction != 0.0 && i - 1 >= frames.lowFrame && i + 2 < frames.plainEnd) [[likely]]
        return Frames::template interpolated<mode> (static_cast<const typename Frames::SampleType*> (frames.data), i, (float) fraction);
    return memoryEdgeFrameAt<Frames, mode> (frames, position);
}

// Looks up a single frame by its unrolled index, in the data or the tail, and gives silence where
// locate finds none. The value is unscaled; callers apply Frames::scale.
template <typename Frames>
Frame unrolledFrame (const UnrolledFrames& frames, std::int64_t frame)
{
    using Sample = typename Frames::SampleType;
    bool inTail = false;
    const auto index = frames.locate (frame, inTail);
    if (index < 0)
        return Frame {};
    return Frames::at (static_cast<const Sample*> (inTail ? frames.tail : frames.data), index);
}

template <typename Frames, int mode>
[[gnu::noinline]] Frame memoryEdgeFrameAt (const UnrolledFrames& frames, double position)
{
    using Sample = typename Frames::SampleType;
    const auto i = (std::int64_t) position;
    const double fraction = position - (double) i;

    if (fraction == 0.0)
        return unrolledFrame<Frames> (frames, i) * Frames::scale;

    const auto x = (float) fraction;
    // The loop's faded end as one run.
    if (frames.tail != nullptr && i - 1 >= frames.tailLow && i + 2 < frames.tailEnd)
        return Frames::template interpolated<mode> (static_cast<const Sample*> (frames.tail), i - frames.tailFirst, x);

    // Near an edge each neighbour is located by itself, since one may lie in the data, the next in
    // the tail or beyond the loop's wrap, and one outside both reads as zero.
    const Frame ym1 = unrolledFrame<Frames> (frames, i - 1);
    const Frame y0 = unrolledFrame<Frames> (frames, i);
    const Frame y1 = unrolledFrame<Frames> (frames, i + 1);
    const Frame y2 = unrolledFrame<Frames> (frames, i + 2);

    Frame result;
    if constexpr (Frames::isMono)
    {
        // Both sides of a mono frame are equal, so one interpolation serves both.
        const float v = interpolate<mode> (x, ym1[0], y0[0], y1[0], y2[0]);
        result = Frame { v, v };
    }
    else
    {
        result = interpolate<mode> (x, ym1, y0, y1, y2);
    }
    return result * Frames::scale;
}

// The source runSpan reads from for samples held in memory. The voice itself keeps the position,
// so advance and store have nothing to do.
template <typename Frames, int mode>
struct MemorySource
{
    // A reference, not a copy: when the voice passes its loop during a span, later reads must see
    // the updated state.
    const UnrolledFrames& frames;

    Frame read (const MVoice&, double position, double) const
    {
        return memoryFrameAt<Frames, mode> (frames, position);
    }

    void advance (double) const {}

    /** Where the frames at positions at[0..3] are read, when all lie in one run of the
        data's own frames between whole positions, as read would read them; false otherwise. */
    using FramesType = Frames;
    static constexpr int interpolation = mode;

    [[gnu::always_inline]] bool four (const double (&at)[5], double, FourReads& reads) const
    {
        // Positions of the first 2^31 frames take their indices and fractions from one vector each.
        if (at[0] >= 0.0 && at[3] < 2147483647.0)
        {
            if (! splitFourPositions (at, 0.0, reads))
                return false;
        }
        else
        {
            for (int j = 0; j < 4; ++j)
            {
                reads.first[j] = (std::int64_t) at[j];
                const double fraction = at[j] - (double) reads.first[j];
                // A whole position reads as the frame itself, without interpolation, so a group of
                // four that contains one is refused.
                if (fraction == 0.0)
                    return false;
                reads.x[j] = (float) fraction;
            }
        }
        reads.data = frames.data;
        // Checking the two ends is enough only because the positions rise from at[0] to at[3]. On
        // false, reads may be partly filled and must not be used.
        return reads.first[0] - 1 >= frames.lowFrame && reads.first[3] + 2 < frames.plainEnd;
    }

    void store() const {}
};
} // namespace

template <typename Frames, int mode>
bool MVoice::renderFromMemory (MVoice& voice, float& left, float& right)
{
    voice.readMemory<Frames, mode> (left, right);
    return voice.finishSample (left, right, voice.currentPitch());
}

bool MVoice::renderThroughOverrides (MVoice& voice, float& left, float& right)
{
    // Cleared first, so that a readCurrent that writes nothing yields silence.
    left = right = 0.0f;
    voice.readCurrent (left, right);
    return voice.finishSample (left, right, voice.currentPitch());
}

template <typename Frames, int mode>
int MVoice::renderSpanFromMemory (MVoice& voice, const SpanModulation& span, const SpanOutput& output, int k)
{
    MemorySource<Frames, mode> source { voice.unrolled };
    return voice.runSpan<false> (source, span, output, k);
}

template <typename Frames, int mode>
int MVoice::renderSpanFromMemoryWide (MVoice& voice, const SpanModulation& span, const SpanOutput& output, int k)
{
    MemorySource<Frames, mode> source { voice.unrolled };
    return voice.runSpan<true> (source, span, output, k);
}

// Renders sample by sample and returns early after a stop, even if the voice still plays: a queued
// note may have started with another renderer and another bus, and renderSpan has to look both up
// again. Watching playing alone would miss that.
int MVoice::renderSpanThroughOverrides (MVoice& voice, const SpanModulation& span, const SpanOutput& output, int k)
{
    for (; k < span.frames; ++k)
    {
        float left = 0.0f, right = 0.0f;
        voice.readCurrent (left, right);
        const auto stopsBefore = voice.stops;
        voice.finishRareSample (left, right, span, output, k);
        if (voice.stops != stopsBefore)
            return k + 1;
    }
    return k;
}

void MVoice::finishRareSample (float left, float right, const SpanModulation& span, const SpanOutput& output, int k)
{
    // Must be set before finishSample: a queued note that starts inside it takes its first pitch
    // from this sample of the span, through currentPitch.
    instrument.spanSample = k;
    const bool sounds = finishSample (left, right, pitchAt (span, k));
    // A voice that ended on this sample contributes zero, not its last value.
    output.voiceLeft[k] = sounds ? left : 0.0f;
    output.voiceRight[k] = sounds ? right : 0.0f;
}

// Bus 0 also stands for having no bus of its own: addToBuses mixes into the main pair in either
// case. The voice must have a zone.
int MVoice::busOf (const SpanOutput& output) const
{
    if (output.pairs < 2)
        return 0;
    const auto* group = zone->group;
    const int bus = group != nullptr ? group->outputBus : 0;
    // Compared with the pair count: a damaged record's bus would overflow 2 * bus.
    return bus >= 1 && bus < output.pairs ? bus : 0;
}

namespace
{
// Adds a voice's samples times the span's expression and pan to a bus, four samples at a
// time; each product is formed as a sample-by-sample mix forms it.
void addToBus (float* __restrict busLeft, float* __restrict busRight, const float* __restrict left,
               const float* __restrict right, const SpanModulation& span, int first, int frames)
{
    const float* __restrict expression = span.expression + first;
    const float* __restrict panLeft = span.panLeft + first;
    const float* __restrict panRight = span.panRight + first;
    int k = 0;
    for (; k + 4 <= frames; k += 4)
    {
        // Copying with memcpy puts no alignment demand on the pointers, which may begin at any
        // sample of the block.
        FloatBlock l, r, e, pl, pr, bl, br;
        std::memcpy (&l, left + k, sizeof (l));
        std::memcpy (&r, right + k, sizeof (r));
        std::memcpy (&e, expression + k, sizeof (e));
        std::memcpy (&pl, panLeft + k, sizeof (pl));
        std::memcpy (&pr, panRight + k, sizeof (pr));
        std::memcpy (&bl, busLeft + k, sizeof (bl));
        std::memcpy (&br, busRight + k, sizeof (br));
        bl += l * e * pl;
        br += r * e * pr;
        std::memcpy (busLeft + k, &bl, sizeof (bl));
        std::memcpy (busRight + k, &br, sizeof (br));
    }
    // Takes the up to three samples left over: of 10 frames, 8 go in blocks and 2 here.
    for (; k < frames; ++k)
    {
        busLeft[k] += left[k] * expression[k] * panLeft[k];
        busRight[k] += right[k] * expression[k] * panRight[k];
    }
}
} // namespace

void MVoice::renderSpan (const SpanModulation& span, const SpanOutput& output)
{
    int from = 0, k = 0;
    int bus = busOf (output);
    while (k < span.frames && playing)
    {
        // The pointer is fetched anew on each turn, because a queued note that started in the
        // previous one has chosen its own.
        k = spanRenderer (*this, span, output, k);
        // A queued note started on the last sample may belong to a group of another bus:
        // that sample on is its.
        if (const int next = busOf (output); next != bus)
        {
            // If the renderer returned 41 because a note started on sample 40, the samples before
            // 40 go to the old bus and those from 40 on to the new one.
            addToBuses (span, output, from, k - 1, bus);
            from = k - 1;
            bus = next;
        }
    }
    addToBuses (span, output, from, k, bus);
}

void MVoice::addToBuses (const SpanModulation& span, const SpanOutput& output, int from, int to, int bus) const
{
    // The range is empty when the bus changes on the first sample of a span.
    if (to <= from)
        return;
    // Only the output channels are counted from the start of the block; the voice buffers and the
    // modulation are counted from the start of the span.
    const int at = output.offset + from;
    addToBus (output.channels[0] + at, output.channels[1] + at, output.voiceLeft + from, output.voiceRight + from,
              span, from, to - from);
    if (bus > 0)
        addToBus (output.channels[2 * bus] + at, output.channels[2 * bus + 1] + at, output.voiceLeft + from,
                  output.voiceRight + from, span, from, to - from);
}

template <typename Frames, int mode>
void MVoice::readMemory (float& left, float& right) const
{
    const Frame result = memoryFrameAt<Frames, mode> (unrolled, position);
    left = result[0];
    right = result[1];
}

// The read used when no direct renderer fits. Without a ring it goes through readUnrolled, which
// knows loops and the faded tail; with a ring it wraps indices at ringFrames and takes care at
// both ends of the ring.
void MVoice::readInterpolated (double framePosition, float& left, float& right)
{
    // A damaged end frame lets a voice run past any frame index there can be.
    if (! (framePosition >= 0.0 && framePosition < 9.0e15))
    {
        left = right = 0.0f;
        return;
    }
    auto i = (std::uint64_t) framePosition;
    const double fraction = framePosition - (double) i;
    // The test for a positive length also keeps the modulo below from dividing by zero.
    const bool wraps = ringWrap && ringFrames > 0;
    const auto frames = (std::uint64_t) ringFrames;
    // The position itself keeps growing and only the index wraps: in a ring of 1000 frames,
    // position 2500.25 reads around frame 500.
    if (wraps)
        i %= frames;

    struct Sides
    {
        float left = 0.0f, right = 0.0f;
    };

    if (! wraps)
    {
        const auto at = (std::int64_t) i;
        if (fraction == 0.0)
        {
            readUnrolled (at, left, right);
            return;
        }
        Sides ym1, y0, y1, y2;
        readUnrolled (at - 1, ym1.left, ym1.right);
        readUnrolled (at, y0.left, y0.right);
        readUnrolled (at + 1, y1.left, y1.right);
        readUnrolled (at + 2, y2.left, y2.right);
        const auto x = (float) fraction;
        left = interpolate (interpolation, x, ym1.left, y0.left, y1.left, y2.left);
        right = monoSource ? left : interpolate (interpolation, x, ym1.right, y0.right, y1.right, y2.right);
        return;
    }

    if (fraction == 0.0)
    {
        readFrame (i, left, right, false);
        return;
    }

    // Frames the ring replaces are never read from past its end.
    const bool fromPreviousPass = i == 0;
    const bool lastInRing = ! fromPreviousPass && i == frames - 1;
    const bool nextToLastInRing = ! fromPreviousPass && ! lastInRing && i == frames - 2;

    Sides ym1, y0, y1, y2;
    // The frame before index 0 belongs to the pass before, or on the first pass to the data before
    // the zone's start, so it comes from the saved pair and not from the ring's last slot.
    if (fromPreviousPass)
        ym1 = { previousLeft, previousRight };
    else
        readFrame (i - 1, ym1.left, ym1.right, false);

    readFrame (i, y0.left, y0.right, false);

    // In a ring of 1000 frames, index 999 takes its two following frames from slots 0 and 1, and
    // index 998 its second one from slot 0. The true flag marks a frame that belongs to the next
    // pass.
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

// Gives the override path the same loop unrolling as the direct one: frames of the data go through
// readFrame, and frames of the faded tail are read here.
void MVoice::readUnrolled (std::int64_t index, float& left, float& right)
{
    bool inTail = false;
    const auto at = unrolled.data != nullptr ? unrolled.locate (index, inTail) : index;
    if (at < 0)
    {
        left = right = 0.0f;
        return;
    }
    if (! inTail)
    {
        readFrame ((std::uint64_t) at, left, right, false);
        return;
    }
    const auto channels = zone->mono ? 1 : 2;
    // Frames are interleaved. For mono the offset channels - 1 is 0, so right repeats left.
    const auto first = (std::size_t) at * (std::size_t) channels;
    if (zone->sample16Bit)
    {
        const auto* tail = static_cast<const std::int16_t*> (unrolled.tail);
        left = (float) tail[first] * (1.0f / 32768.0f);
        right = (float) tail[first + (std::size_t) channels - 1] * (1.0f / 32768.0f);
    }
    else
    {
        const auto* tail = static_cast<const float*> (unrolled.tail);
        left = tail[first];
        right = tail[first + (std::size_t) channels - 1];
    }
}

// Whole samples have no passes, so the next-pass flag makes no difference here.
void MVoice::readFrame (std::uint64_t index, float& left, float& right, bool)
{
    zone->readFrame (index, left, right);
}

// Turns the raw frame into the voice's output for this sample, then moves on to the next position.
// Returns whether the voice plays afterwards, which includes a queued note that has just begun.
bool MVoice::finishSample (float& left, float& right, const PitchModulation& pitch)
{
    const auto stopsBefore = stops;
    advanceEnvelope();
    // A note that started in this step (the end of a steal's fade) plays from its start frame.
    const bool stoppedHere = stops != stopsBefore;
    Frame frame = { left, right };

    // The zone may be another one now: the end of a steal's fade starts the queued note.
    const Frame pan = { zone->panGainLeft, zone->panGainRight };
    const Frame targets = zone->volumeGain * pan * velocityGain;
    std::uint64_t targetBits;
    std::memcpy (&targetBits, &targets, sizeof (targetBits));
    Frame gains = { gainLeft, gainRight };
    // Compares both target gains at once by their bits. While they match the last ones reached,
    // the slide is skipped; a change of the zone's volume or pan, or of velocityGain, brings it
    // back.
    if (targetBits != reachedTargets)
    {
        const Frame difference = targets - gains;
        const Frame distance = difference < 0.0f ? -difference : difference;
        // Each side moves by at most gainStep per sample, so a changed volume or pan does not
        // jump. A side 2.5 steps away is 1.5, then 0.5 away, and lands exactly on its target with
        // the third step.
        gains = distance < gainStep ? targets : (difference > 0.0f ? gains + gainStep : gains - gainStep);
        gainLeft = gains[0];
        gainRight = gains[1];
        if (gains[0] == targets[0] && gains[1] == targets[1])
            reachedTargets = targetBits;
    }
    // If a queued note started in this step, envelope is already its 0, which silences the frame
    // read from the old zone.
    frame *= envelope * gains;
    left = frame[0];
    right = frame[1];

    if (glideTime > 0.0f)
    {
        // The last step lands on the target instead of overshooting it, and the ratio stays there
        // afterwards.
        if (std::abs (glideStep) > std::abs (glideTarget - glideRatio))
            glideRatio = glideTarget;
        else
            glideRatio += glideStep;
        increment = pitchIncrement (baseIncrement, glideRatio, pitch);
    }
    else if (pitch.bendMoving || pitch.lfoDepth > 0.0f)
    {
        increment = pitchIncrement (baseIncrement, glideRatio, pitch);
    }

    if (stoppedHere)
        return playing;

    const double next = position + increment;
    // The overshoot is carried over, so the pitch stays steady across the wrap: in a loop from 200
    // to 800, a next position of 800.25 becomes 200.25.
    if (looping && next >= loopEndFrame)
    {
        position = loopStartFrame + (next - loopEndFrame);
        unrolled.passLoop();
    }
    else
    {
        position = next;
    }
    advanceSource (increment);

    if (position >= endFrame)
        stop();

    // Read after stop, which may have started the queued note; the voice then still plays.
    return playing;
}

void MVoice::stepEnvelope()
{
    advanceEnvelope();
}

// Runs one step of release, attack or decay, in that order of precedence. The attack ends only
// once the level exceeds 1 and the release once it reaches 0, so attackTarget must lie above 1 and
// releaseTarget at or below 0.
inline void MVoice::advanceEnvelope()
{
    if (releasing)
    {
        const float releaseCoef = zone->releaseCoef;
        // A stolen or choked voice fades at the fast rate whatever release its zone has.
        const float coef = (pending || fastRelease) ? fastReleaseCoef : releaseCoef;
        // With no release time the current level drops out of the formula: if coef is 0 as well,
        // the envelope becomes 0 and the voice stops on this sample.
        if (releaseCoef == 0.0f)
            envelope = (releaseTarget - 0.0f) * coef;
        else
            envelope = envelopeAnchor.step (envelope, releaseTarget, coef);
        if (envelope <= 0.0f)
            stop();
    }
    else if (attacking)
    {
        envelope = envelopeAnchor.step (envelope, attackTarget, zone->attackCoef);
        if (envelope > 1.0f)
        {
            envelope = 1.0f;
            attacking = false;
        }
    }
    else
    {
        const float decayCoef = zone->decayCoef;
        // A decayCoef of 0 holds the level the attack ended on, and sustainGain is not approached.
        if (decayCoef != 0.0f)
            envelope = envelopeAnchor.step (envelope, zone->sustainGain, decayCoef);
    }
}

void MVoice::updatePitch()
{
    increment = pitchIncrement (baseIncrement, glideRatio, currentPitch());
}

// During a span the modulation has a value for each sample, so a note that starts inside it must
// use the one at spanSample; elsewhere the instrument's current bend and LFO values apply.
PitchModulation MVoice::currentPitch() const
{
    if (const auto* span = instrument.renderingSpan)
        return pitchAt (*span, instrument.spanSample);
    return { instrument.bendMoving, instrument.bendRatio, instrument.lfo.output,
             loadShared (instrument.settings.lfoDepth), instrument.settings.lfoDestination };
}

void MVoice::setSlot (int index, std::uint64_t* slots)
{
    slot = index;
    playingSlots = slots;
    // Writes the present state into the new slot's bit, so that the bit is right from the moment
    // of assignment.
    setPlaying (playing);
}

// Keeps the flag and the instrument's bit for this slot in step, so playing should change only
// through here. Slot 70 is bit 6 of word 1.
void MVoice::setPlaying (bool isPlaying)
{
    playing = isPlaying;
    if (playingSlots != nullptr)
    {
        const auto bit = std::uint64_t { 1 } << (slot % 64);
        auto& word = playingSlots[slot / 64];
        word = isPlaying ? word | bit : word & ~bit;
    }
}

// Only begins the release; the voice keeps playing until advanceEnvelope brings the level to 0 or
// the data ends.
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
    // Counted even when a queued note starts right below, because playing would then look
    // unchanged to a caller.
    ++stops;
    setPlaying (false);
    fastRelease = false;
    if (pending)
    {
        // Must be cleared before start, which would otherwise queue the note again instead of
        // playing it.
        pending = false;
        if (pendingZone != nullptr)
            start (pendingZone, pendingNote, pendingVelocity, pendingChannel);
    }
}

// Frees the voice for another note: the first call starts a fade, during which start queues the
// new note. Stealing a voice that is already waiting cuts the fade short, and stop starts the
// queued note at once.
void MVoice::steal()
{
    if (pending)
    {
        stop();
    }
    else
    {
        // Setting pending is enough to select the fast release rate in advanceEnvelope.
        pending = true;
        noteOff();
    }
}

// Forgets the queued note, but a fade that has begun goes on, at the zone's own release rate
// unless fastRelease is set.
void MVoice::cancelPending()
{
    pending = false;
    pendingZone = nullptr;
}

bool MVoice::isPendingFor (int queuedNote, int queuedChannel) const
{
    // A note queued on channel 0 matches any channel asked for.
    return pending && pendingNote == queuedNote && (pendingChannel == queuedChannel || pendingChannel == 0);
}
