#include "engine/MDSVoice.h"

#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "engine/StreamingService.h"
#include "engine/VoiceSpan.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <limits>

using namespace voicespan;

MDSVoice::MDSVoice (MInstrument& owner, std::int32_t frames, bool sixteenBitRings)
    : MVoice (owner, true), capacity (std::max (frames, 0)), sixteenBit (sixteenBitRings)
{
    const auto samples = (std::size_t) capacity * 2;
    if (samples == 0)
        return;
    for (int half = 0; half < 2; ++half)
    {
        if (sixteenBit)
            int16Rings[half].reset (static_cast<std::int16_t*> (std::calloc (samples, sizeof (std::int16_t))));
        else
            floatRings[half].reset (static_cast<float*> (std::calloc (samples, sizeof (float))));
    }
    // Without memory for its rings the voice has no frames and never starts.
    const bool allocated = sixteenBit ? int16Rings[0] && int16Rings[1] : floatRings[0] && floatRings[1];
    if (! allocated)
        capacity = 0;
}

MDSVoice::~MDSVoice() = default;

template <typename Change>
std::uint64_t MDSVoice::updateRequests (Change change)
{
    auto word = requests.load();
    while (! requests.compare_exchange_weak (word, change (word)))
    {
    }
    return word;
}

std::uint64_t MDSVoice::firstRefillFrame (const MZone& zone, std::int32_t frames)
{
    return zone.framesAfter (zone.startFrame, (std::uint64_t) frames);
}

std::uint64_t MDSVoice::nextReadFrame() const
{
    const auto epoch = epochOf (requests.load());
    return refillEpoch.load() == epoch ? refillFrame.load() : startReadFrame.load();
}

bool MDSVoice::start (MZone* newZone, int newNote, int velocity, int newChannel)
{
    if (newZone == nullptr || pending)
        return MVoice::start (newZone, newNote, velocity, newChannel);

    // Without ring frames there is no position to play from.
    if (capacity == 0)
        return false;

    if (! playing)
    {
        ringPosition = 0.0;
        peekPosition = std::max (0.0, (double) capacity - 2.0);
        currentHalf = -1;
        currentHalfWriting = false;
        requestedHalf = -1;
        streamZone.store (newZone);
        startReadFrame.store (firstRefillFrame (*newZone, capacity));
        // A half still being written for the previous note stays marked until its write ends.
        updateRequests ([] (std::uint64_t word) {
            const auto writing = word & (writingBit (0) | writingBit (1));
            return ((std::uint64_t) (epochOf (word) + 1) << 32) | withPending (0, 2) | queuedBit (0) | queuedBit (1) | writing;
        });
        StreamingService::wake();
    }

    const bool started = MVoice::start (newZone, newNote, velocity, newChannel);
    // The rings' own size, whatever the setting says now.
    ringFrames = capacity;
    chooseRingRenderer();
    return started;
}

void MDSVoice::stop()
{
    streamZone.store (nullptr);
    updateRequests ([] (std::uint64_t word) {
        const auto writing = word & (writingBit (0) | writingBit (1));
        return ((std::uint64_t) (epochOf (word) + 1) << 32) | writing;
    });
    MVoice::stop();
}

void MDSVoice::readInterpolated (double, float& left, float& right)
{
    readCurrent (left, right);
    advanceSource (increment);
}

void MDSVoice::readCurrent (float& left, float& right)
{
    // The last two frames of a half interpolate with the first frames of the next one.
    if (ringPosition >= peekPosition)
    {
        awaitRefills();
        while (ringPosition >= peekPosition)
            peekPosition += (double) capacity;
    }

    MVoice::readInterpolated (ringPosition, left, right);
}

void MDSVoice::advanceSource (double step)
{
    ringPosition += step;
    const double frames = (double) capacity;
    if (ringPosition < frames)
        return;

    const auto half = (std::int32_t) ((std::uint64_t) ((ringPosition - frames) / frames) % 2);
    if (half != currentHalf)
        enterHalf (half);
}

void MDSVoice::enterHalf (std::int32_t half)
{
    readFrame ((std::uint64_t) capacity - 1, previousLeft, previousRight, false);
    awaitRefills();

    const auto leaving = currentHalf;
    const auto before = updateRequests ([half, leaving] (std::uint64_t word) {
        int pendingCount = pendingOf (word);
        // Behind: a refill not started yet is dropped and the half plays what it holds;
        // the next refill goes on where this one would have ended.
        if ((word & queuedBit (half)) != 0)
        {
            word &= ~queuedBit (half);
            --pendingCount;
            if (skippedOf (word) < 0xFF)
                word += std::uint64_t { 1 } << 16;
        }
        if (leaving != -1 && (word & queuedBit (leaving)) == 0)
        {
            word |= queuedBit (leaving);
            ++pendingCount;
        }
        return withPending (word, pendingCount);
    });
    currentHalfWriting = (before & writingBit (half)) != 0;

    if (leaving != -1)
    {
        requestedHalf = leaving;
        StreamingService::wake();
    }

    currentHalf = half;
}

bool MDSVoice::isReadable (std::int32_t half) const
{
    return (requests.load() & (queuedBit (half) | writingBit (half))) == 0;
}

void MDSVoice::awaitRefills()
{
    // Offline, every half queued so far (among them the next one) must be refilled.
    if (! instrument.renderingOffline.load (std::memory_order_relaxed))
        return;

    while (pendingRequests() > 0)
        refillArrived.acquire();
}

const void* MDSVoice::halfData (std::int32_t half) const
{
    if (half < 0)
        return sixteenBit ? (const void*) zone->int16Data().data() : (const void*) zone->floatData().data();
    return sixteenBit ? (const void*) int16Rings[half].get() : (const void*) floatRings[half].get();
}

void MDSVoice::readFrame (std::uint64_t index, float& left, float& right, bool otherHalf)
{
    auto half = currentHalf;
    if (otherHalf)
        half = half == 0 ? 1 : 0;

    if (half < 0)
    {
        zone->readFrame (index, left, right);
        return;
    }

    // A half the thread may be writing is not read: it sounds silent meanwhile.
    bool readable = true;
    if (otherHalf)
        readable = isReadable (half);
    else if (currentHalfWriting)
        readable = ! (currentHalfWriting = (requests.load() & writingBit (half)) != 0);
    if (! readable)
    {
        left = right = 0.0f;
        return;
    }

    index = std::min (index, (std::uint64_t) capacity - 1);

    if (sixteenBit)
    {
        const auto* ring = int16Rings[half].get();
        if (monoSource)
        {
            left = right = (float) ring[index] * (1.0f / 32768.0f);
        }
        else
        {
            left = (float) ring[2 * index] * (1.0f / 32768.0f);
            right = (float) ring[2 * index + 1] * (1.0f / 32768.0f);
        }
    }
    else
    {
        const auto* ring = floatRings[half].get();
        if (monoSource)
        {
            left = right = ring[index];
        }
        else
        {
            left = ring[2 * index];
            right = ring[2 * index + 1];
        }
    }
}

// The ring read of readInterpolated inside the span loop: the four frames straight from
// the half being played when they all lie in it, the per-frame reads at the half's edges,
// at whole positions and while the half is still being written.
template <typename Frames, int mode>
struct MDSVoice::RingSource
{
    explicit RingSource (MDSVoice& v) : voice (v), position (v.ringPosition), frames ((double) v.capacity)
    {
        // As the first frame's read and advance would set them, so a span can open with a run.
        if (! (position >= 0.0 && position < 9.0e15) || voice.capacity == 0)
            return;
        const auto capacity = (std::uint64_t) voice.capacity;
        const auto i = (std::uint64_t) position;
        ringBase = i - i % capacity;
        if (position >= frames)
        {
            const auto passes = (std::uint64_t) ((position - frames) / frames);
            if ((std::int32_t) (passes % 2) == voice.currentHalf)
                nextHalfCheck = frames + (double) (passes + 1) * frames - 4.0;
        }
    }

    MDSVoice& voice;
    double position;
    const double frames;
    // Below this position the half cannot change, so the division that finds it is skipped:
    // it lies a few frames before the next half's start, far beyond the division's error.
    double nextHalfCheck = 0.0;
    // A multiple of the ring length at most the frame index read last: the index within the
    // ring is the difference while it stays below the length (a division only at each wrap).
    std::uint64_t ringBase = 0;
    // The frames of the half last read and how many it holds, found again when the half changes.
    std::int32_t framesHalf = std::numeric_limits<std::int32_t>::min();
    const void* halfFrames = nullptr;
    std::int64_t available = 0;
    // Ring positions between which four frames read straight from the half being played
    // (the run's first frame from runFrom on, its last before runEnd); found again after
    // anything the per-frame reads move, so a group of four tests only these two.
    double runFrom = 1.0;
    double runEnd = 0.0;

    void endRun() { runEnd = 0.0; }

    // The half's edges and the next half's frames bound a run, as does a half still being
    // written (no run). False when no run lies ahead.
    [[gnu::noinline]] bool findRun()
    {
        if (voice.currentHalfWriting)
            return false;
        if (const auto half = voice.currentHalf; half != framesHalf)
        {
            framesHalf = half;
            halfFrames = voice.halfData (half);
            available = half < 0 ? (std::int64_t) voice.zone->dataFrames() : (std::int64_t) voice.capacity;
        }
        const auto inRing = std::min (available, (std::int64_t) voice.capacity);
        runFrom = (double) ringBase + 1.0;
        runEnd = std::min ({ voice.peekPosition, (double) ringBase + (double) inRing - 2.0, 9.0e15,
                             std::max (frames, nextHalfCheck) });
        return runFrom < runEnd;
    }

    Frame read (const MVoice&, double, double)
    {
        if (position >= voice.peekPosition)
        {
            voice.awaitRefills();
            while (position >= voice.peekPosition)
                voice.peekPosition += frames;
            endRun();
        }
        return frameAt (position);
    }

    void advance (double step)
    {
        position += step;
        if (position >= frames && position >= nextHalfCheck)
        {
            endRun();
            const auto passes = (std::uint64_t) ((position - frames) / frames);
            const auto half = (std::int32_t) (passes % 2);
            if (half != voice.currentHalf)
                voice.enterHalf (half);
            nextHalfCheck = frames + (double) (passes + 1) * frames - 4.0;
        }
    }

    /** Where the next four frames of the ring are read, as four reads would read them, when
        no refill is awaited, no half is entered and all lie inside the half being played
        between whole positions; false (nothing moved) otherwise. */
    using FramesType = Frames;
    static constexpr int interpolation = mode;

    [[gnu::always_inline]] bool four (const double (&)[5], double increment, FourReads& reads)
    {
        double at[5];
        at[0] = position;
        for (int j = 0; j < 4; ++j)
            at[j + 1] = at[j] + increment;
        if (! (at[0] >= runFrom && at[4] < runEnd) && ! (findRun() && at[0] >= runFrom && at[4] < runEnd))
            return false;

        // Inside a run the position less the ring base is exact (an integer below 2^53 taken
        // from a position on a grid of at most whole frames) and below the half's length, so
        // the four frames' indices and fractions come from one vector each.
        if (! splitFourPositions (at, (double) ringBase, reads))
            return false;
        reads.data = halfFrames;
        position = at[4];
        return true;
    }

    Frame frameAt (double at)
    {
        if (at >= 0.0 && at < 9.0e15 && ! voice.currentHalfWriting)
        {
            const auto i = (std::uint64_t) at;
            const double fraction = at - (double) i;
            const auto capacity = (std::uint64_t) voice.capacity;
            if (i - ringBase >= capacity)
            {
                ringBase = i - i % capacity;
                endRun();
            }
            const auto index = (std::int64_t) (i - ringBase);
            if (const auto half = voice.currentHalf; half != framesHalf)
            {
                framesHalf = half;
                halfFrames = voice.halfData (half);
                available = half < 0 ? (std::int64_t) voice.zone->dataFrames() : (std::int64_t) capacity;
            }
            if (fraction != 0.0 && index >= 1 && index + 2 < available)
                return Frames::template interpolated<mode> (static_cast<const typename Frames::SampleType*> (halfFrames),
                                                            index, (float) fraction);
        }
        // The per-frame read may find the half written meanwhile.
        endRun();
        float left = 0.0f, right = 0.0f;
        voice.MVoice::readInterpolated (at, left, right);
        return Frame { left, right };
    }

    void store() const { voice.ringPosition = position; }
};

template <typename Frames, int mode>
int MDSVoice::renderSpanFromRing (MVoice& base, const SpanModulation& span, const SpanOutput& output, int k)
{
    auto& voice = static_cast<MDSVoice&> (base);
    RingSource<Frames, mode> source (voice);
    return voice.runSpan<false> (source, span, output, k);
}

template <typename Frames, int mode>
int MDSVoice::renderSpanFromRingWide (MVoice& base, const SpanModulation& span, const SpanOutput& output, int k)
{
    auto& voice = static_cast<MDSVoice&> (base);
    RingSource<Frames, mode> source (voice);
    return voice.runSpan<true> (source, span, output, k);
}

void MDSVoice::chooseRingRenderer()
{
    spanRenderer = &renderSpanThroughOverrides;
    // The preload is read as the rings are: it must hold the rings' sample type and channels.
    if (zone == nullptr || zone->sample16Bit != sixteenBit || zone->mono != monoSource
        || interpolation < low || interpolation > high)
        return;

    static constexpr SpanRenderer table[2][2][2][3] = {
        { { { &renderSpanFromRing<FloatStereo, low>, &renderSpanFromRing<FloatStereo, mid>, &renderSpanFromRing<FloatStereo, high> },
            { &renderSpanFromRing<FloatMono, low>, &renderSpanFromRing<FloatMono, mid>, &renderSpanFromRing<FloatMono, high> } },
          { { &renderSpanFromRing<Int16Stereo, low>, &renderSpanFromRing<Int16Stereo, mid>, &renderSpanFromRing<Int16Stereo, high> },
            { &renderSpanFromRing<Int16Mono, low>, &renderSpanFromRing<Int16Mono, mid>, &renderSpanFromRing<Int16Mono, high> } } },
        { { { &renderSpanFromRingWide<FloatStereo, low>, &renderSpanFromRingWide<FloatStereo, mid>, &renderSpanFromRingWide<FloatStereo, high> },
            { &renderSpanFromRingWide<FloatMono, low>, &renderSpanFromRingWide<FloatMono, mid>, &renderSpanFromRingWide<FloatMono, high> } },
          { { &renderSpanFromRingWide<Int16Stereo, low>, &renderSpanFromRingWide<Int16Stereo, mid>, &renderSpanFromRingWide<Int16Stereo, high> },
            { &renderSpanFromRingWide<Int16Mono, low>, &renderSpanFromRingWide<Int16Mono, mid>, &renderSpanFromRingWide<Int16Mono, high> } } }
    };
    spanRenderer = table[orvello::platform::wideVectorsAvailable() ? 1 : 0][sixteenBit ? 1 : 0][monoSource ? 1 : 0][interpolation];
}

void MDSVoice::serveRefill()
{
    // Most voices have nothing queued on a pass; a request posted after this
    // look comes with its own wake-up.
    if (pendingRequests() == 0)
        return;

    // At most both halves: a start queues 0 and 1, and playback may queue one more meanwhile.
    for (int refill = 0; refill < 2; ++refill)
    {
        // Claim a queued half: writing is set in the same change that clears queued.
        auto word = requests.load();
        MZone* source = nullptr;
        std::int32_t half = 0;
        for (;;)
        {
            source = streamZone.load();
            if (source == nullptr || (word & (queuedBit (0) | queuedBit (1))) == 0)
                return;
            half = (word & queuedBit (0)) != 0 ? 0 : 1;
            if (requests.compare_exchange_weak (word, (word & ~(queuedBit (half) | skippedMask)) | writingBit (half)))
                break;
        }
        const auto epoch = epochOf (word);
        // The zone and start frame read with an older epoch belong to a start that is then
        // superseded: such a refill is written but never counted.
        const std::uint64_t continued = refillEpoch.load() == epoch ? refillFrame.load() : startReadFrame.load();
        const auto from = source->framesAfter (continued, skippedOf (word) * (std::uint64_t) capacity);

        std::uint64_t next = from;
        if (source->preloadFrames == capacity && source->sample16Bit == sixteenBit)
            next = sixteenBit ? source->streamRead (from, int16Rings[half].get())
                              : source->streamRead (from, floatRings[half].get());

        refillFrame.store (next);
        refillEpoch.store (epoch);
        updateRequests ([half, epoch] (std::uint64_t current) {
            current &= ~writingBit (half);
            return epochOf (current) == epoch ? withPending (current, pendingOf (current) - 1) : current;
        });
        refillArrived.release();
    }
}
