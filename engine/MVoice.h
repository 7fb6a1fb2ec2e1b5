#pragma once

#include <cstdint>

class MInstrument;
class MZone;

// The frames a voice reads from a zone held whole, as the note plays them: the data's own
// (silence before frame 0, past the last frame that frame); in a loop, past its end its
// start and, once a pass has ended, before its start its end, and the loop's faded last
// frames from the loop tail. The streaming ring holds the same frames unrolled.
struct UnrolledFrames
{
    const void* data = nullptr;
    const void* tail = nullptr;        // SampleData's loop tail, or null
    std::int64_t lastFrame = 0;        // of the data
    std::int64_t lowFrame = 0;         // from here up the data's own frames: 0, the loop start after a pass
    std::int64_t plainEnd = 0;         // ... and below here (exclusive)
    std::int64_t loopStart = 0;
    std::int64_t loopEnd = 0;          // exclusive
    std::int64_t fadeStart = 0;        // the first frame the loop tail holds faded
    std::int64_t tailFirst = 0;        // the frame tail frame 0 stands for
    std::int64_t tailLow = 0;          // windows from here ...
    std::int64_t tailEnd = 0;          // ... to here (exclusive) read the tail alone
    bool looping = false;
    bool passed = false;               // a loop pass has ended

    /** The index into data (>= 0), into the tail (tail, set), or -1 for silence, of frame. */
    std::int64_t locate (std::int64_t frame, bool& inTail) const
    {
        inTail = false;
        if (looping)
        {
            const auto length = loopEnd - loopStart;
            if (frame >= loopEnd)
                frame = loopStart + (frame - loopEnd) % length;
            else if (frame < loopStart && passed)
                frame = loopEnd - 1 - (loopStart - 1 - frame) % length;
            if (tail != nullptr && frame >= fadeStart)
            {
                inTail = true;
                return frame - tailFirst;
            }
        }
        if (frame < 0)
            return -1;
        return frame < lastFrame ? frame : lastFrame;
    }

    /** A loop pass ended: frames before the loop start are now its end's. */
    void passLoop()
    {
        passed = true;
        lowFrame = loopStart;
    }
};

/** The pitch inputs of one sample: the engine's smoothed bend and its LFO. */
struct PitchModulation
{
    bool bendMoving;
    float bendRatio;
    float lfoOutput;
    float lfoDepth;
    std::int32_t lfoDestination;
};

/** The engine's master modulation over a span of samples between two events, computed
    once before the voices run over the span. */
struct SpanModulation
{
    static constexpr int capacity = 256;

    int frames = 0;
    float lfoDepth = 0.0f;
    std::int32_t lfoDestination = 0;
    bool anyBendMoving = false;
    bool bendMoving[capacity];
    float bendRatio[capacity];
    float lfoOutput[capacity];
    float expression[capacity];
    float panLeft[capacity];
    float panRight[capacity];
};

/** The envelope's way toward a stage's target, in groups of four samples from an anchor:
    sample j (0..3) after the anchor lies at target + (anchor - target) * (1 - coef)^(j + 1),
    and the group's last is the next anchor. A voice computes every sample so, alone or four
    at a time, so a render does not depend on where blocks and spans begin. */
struct EnvelopeAnchor
{
    using Powers = float __attribute__ ((vector_size (16)));

    float level = 0.0f;                // at the anchor
    float target = __builtin_nanf ("");  // the stage the anchor belongs to: none yet
    float coef = __builtin_nanf ("");
    int phase = 0;                     // samples since the anchor
    Powers powers {};                  // (1 - coef)^1..4

    /** Anchors at current for the stage; the powers are taken in double, as 1 - coef in
        float would move a slow stage's rate by up to 1e-4 of itself. */
    void begin (float current, float stageTarget, float stageCoef)
    {
        level = current;
        target = stageTarget;
        coef = stageCoef;
        phase = 0;
        const double a = 1.0 - (double) stageCoef;
        powers = Powers { (float) a, (float) (a * a), (float) (a * a * a), (float) ((a * a) * (a * a)) };
    }

    /** The level one sample on from current toward the stage's target. */
    float step (float current, float stageTarget, float stageCoef)
    {
        if (stageTarget != target || stageCoef != coef)
            begin (current, stageTarget, stageCoef);
        const float next = target + (level - target) * powers[phase];
        if (++phase == 4)
        {
            level = next;
            phase = 0;
        }
        return next;
    }
};

/** Where the voices of a span add their samples: bus k is channels 2k and 2k + 1, from
    sample offset on. A voice first writes its own samples of the span, before the span's
    expression and pan, into voiceLeft and voiceRight (SpanModulation::capacity each). */
struct SpanOutput
{
    float* const* channels;
    int pairs;
    int offset;
    float* voiceLeft;
    float* voiceRight;
};

// One playing note: reads its zone's frames at a pitch-dependent rate with
// interpolation, shapes them with an exponential envelope and click-free gains,
// glides and loops. Touched only on the [audio thread], except that the zone's
// coefficients and the group's values may be rewritten meanwhile by other threads
// (read once per span).
//
// The engine renders each voice over a span of samples (renderSpan) through a loop
// resolved at each start by sample type, channel count and interpolation, with no call
// per sample; renderSample is the same arithmetic one sample at a time. A subclass that
// reads from elsewhere than the zone's memory overrides start, readInterpolated and
// readFrame and constructs the base with readsThroughOverrides set, so every sample goes
// through its readInterpolated unless it resolves a span loop of its own.
class MVoice
{
public:
    explicit MVoice (MInstrument& owner);
    virtual ~MVoice();

    MVoice (const MVoice&) = delete;
    MVoice& operator= (const MVoice&) = delete;

    /** Begins a note on this voice, or continues the playing one in "Legato". True when the
        voice sounds the note now; false for a null zone or when the voice is being stolen,
        in which case the note is queued and starts when the fade ends. */
    virtual bool start (MZone* newZone, int newNote, int velocity, int newChannel);

    /** The next stereo sample, with the engine's current bend and LFO. False when the voice
        is not playing or stopped during this sample; left and right then carry nothing to
        mix. */
    bool renderSample (float& left, float& right)
    {
        return playing && renderer (*this, left, right);
    }

    /** Adds the voice's samples of the span, times the span's expression and pan gains, into
        the main bus and its group's bus: sample for sample what renderSample gives. The
        engine calls it voice by voice in slot order, so each sum keeps its order. [audio thread] */
    void renderSpan (const SpanModulation& span, const SpanOutput& output);

    /** Makes the voice keep its bit in the engine's set of playing slots. [loader thread] */
    void setSlot (int index, std::uint64_t* playingSlots);

    virtual MZone* getZone() const { return zone; }
    virtual bool isPlaying() const { return playing; }
    virtual bool isReleasing() const { return releasing; }
    virtual void noteOff();
    virtual void quickRelease();
    virtual void stop();
    virtual void steal();
    virtual void cancelPending();
    virtual int getNote() const { return note; }
    virtual int getChannel() const { return channel; }
    virtual double getStartTime() const { return startTime; }
    virtual void setStartTime (double milliseconds) { startTime = milliseconds; }
    virtual bool isSustained() const { return sustained; }
    virtual void setSustained (bool shouldBeSustained) { sustained = shouldBeSustained; }
    virtual bool isPendingFor (int queuedNote, int queuedChannel) const;

    /** One envelope step (one output sample). */
    void stepEnvelope();

    /** The interpolated frame at a position; indices wrap modulo ringFrames when ringWrap,
        else follow the zone's loop unrolled. */
    virtual void readInterpolated (double framePosition, float& left, float& right);

    /** One frame; the zone clamps the index to its last frame. The flag (frame of the ring's
        other half) is only meaningful to ring-reading subclasses. */
    virtual void readFrame (std::uint64_t index, float& left, float& right, bool wrapped);

    MInstrument& instrument;

    MZone* zone = nullptr;
    bool monoSource = false;
    bool ringWrap = false;
    bool ring16Bit = false;
    std::int32_t ringFrames = 0;
    std::int32_t interpolation = 0;   // 0 "Low", 1 "Mid", 2 "High"
    bool playing = false;
    bool releasing = false;
    bool attacking = false;
    bool sustained = false;           // held by the pedal after its note-off
    double startTime = 0.0;           // ms; the allocator steals the smallest
    std::uint32_t noteEvent = 0;      // the engine's serial of the note event that started it
    bool pending = false;             // being stolen, a note is queued
    bool fastRelease = false;
    MZone* pendingZone = nullptr;
    std::uint8_t pendingNote = 0;
    std::uint8_t pendingVelocity = 0;
    std::uint8_t pendingChannel = 0;
    double increment = 1.0;           // frames per output sample
    double baseIncrement = 1.0;       // before bend, glide and LFO
    double position = 0.0;            // frames
    std::uint8_t note = 0;
    std::uint8_t startNote = 0;
    std::uint8_t channel = 0;         // 0 any, 1..16 the channel whose note-offs release it
    float gainLeft = 0.0f;            // with the envelope, the voice's own gains
    float gainRight = 0.0f;
    float envelope = 0.0f;
    EnvelopeAnchor envelopeAnchor;
    float velocityGain = 1.0f;
    float glideRatio = 1.0f;
    float glideTarget = 1.0f;
    float glideStep = 0.0f;
    float glideTime = 0.0f;           // ms, 0 = no glide
    float previousLeft = 0.0f;        // last frame of the previous ring pass
    float previousRight = 0.0f;

protected:
    MVoice (MInstrument& owner, bool readsThroughOverrides);

    using SpanRenderer = int (*) (MVoice&, const SpanModulation&, const SpanOutput&, int);

    /** Pitch from bend, glide and the LFO into increment. */
    void updatePitch();

    /** The frame at the playback position, before the sample's advance. */
    virtual void readCurrent (float& left, float& right) { readInterpolated (position, left, right); }

    /** Moves a source that keeps its own position by the sample's step, the pitch of the
        sample already applied, as position moves. */
    virtual void advanceSource (double) {}

    /** The engine's pitch inputs at the sample being rendered. */
    PitchModulation currentPitch() const;

    /** Renders samples k.. of the span through source; returns the next sample to render
        (the span's end, or the one after a stop). Inlined into each caller, so a caller
        built for wider vectors (wide) builds it so too. Defined in engine/VoiceSpan.h. */
    template <bool wide, typename Source>
    [[gnu::always_inline]] inline int runSpan (Source& source, const SpanModulation& span, const SpanOutput& output, int k);

    /** Envelope, gains, pitch and advance of one sample read into left and right. */
    bool finishSample (float& left, float& right, const PitchModulation& pitch);

    /** The per-sample path for sample k of a span, whose frame was read: it may stop the
        voice or start its queued note. */
    void finishRareSample (float left, float right, const SpanModulation& span, const SpanOutput& output, int k);

    /** Adds the voice's samples from..to - 1 of the span, times the span's expression and
        pan, to the main bus and auxiliary bus (0 none), in one pass each. */
    void addToBuses (const SpanModulation& span, const SpanOutput& output, int from, int to, int bus) const;

    /** The auxiliary bus of the voice's group in the output, or 0. */
    int busOf (const SpanOutput& output) const;

    /** The span loop through readInterpolated, one call per sample. */
    static int renderSpanThroughOverrides (MVoice&, const SpanModulation&, const SpanOutput&, int k);

    SpanRenderer spanRenderer = &renderSpanThroughOverrides;

private:
    using Renderer = bool (*) (MVoice&, float&, float&);

    template <typename Frames, int mode>
    static bool renderFromMemory (MVoice&, float& left, float& right);
    static bool renderThroughOverrides (MVoice&, float& left, float& right);
    template <typename Frames, int mode>
    static int renderSpanFromMemory (MVoice&, const SpanModulation&, const SpanOutput&, int k);
    /** As renderSpanFromMemory, with 256-bit vectors (only on CPUs that have AVX2). */
    template <typename Frames, int mode>
    [[gnu::target ("avx2")]] static int renderSpanFromMemoryWide (MVoice&, const SpanModulation&, const SpanOutput&, int k);

    template <typename Frames, int mode>
    void readMemory (float& left, float& right) const;

    void advanceEnvelope();
    void setPlaying (bool isPlaying);
    void startFresh (MZone& newZone, int velocity);

    /** Resolves the frame read once per start: a direct read of the zone's memory by sample
        type, channel count and interpolation, or the overridable operations. */
    void chooseRenderer();

    /** Frame index as the zone's unrolled frames hold it. */
    void readUnrolled (std::int64_t index, float& left, float& right);

    const bool readsThroughOverrides;
    Renderer renderer = &renderThroughOverrides;
    int slot = -1;
    std::uint64_t* playingSlots = nullptr;
    std::uint32_t stops = 0;             // counts stop(), so a span loop sees one mid-sample

protected:
    // The zone's points as the loop and end tests need them, taken at each fresh start
    // (zones change only while processing is suspended).
    UnrolledFrames unrolled;
    double loopStartFrame = 0.0;
    double loopEndFrame = 0.0;
    double endFrame = 0.0;
    bool looping = false;

    // The bits of the two gain targets (float pair) the gains last arrived at: while the
    // targets stay the same the stepping has nothing to do.
    std::uint64_t reachedTargets = ~std::uint64_t { 0 };
};
