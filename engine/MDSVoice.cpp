#include "engine/MDSVoice.h"

#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "engine/StreamingService.h"

#include <algorithm>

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

std::uint64_t MDSVoice::firstRefillFrame (const MZone& zone, std::int32_t frames)
{
    const auto preloadEnd = zone.startFrame + (std::uint64_t) frames;
    if (zone.playMode >= 2 && zone.loopEnd > zone.loopStart && zone.loopEnd <= preloadEnd)
        return zone.loopStart + (preloadEnd - zone.loopEnd) % (zone.loopEnd - zone.loopStart);
    return preloadEnd;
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
        {
            orvello::platform::ScopedLock lock (ringMutex);
            ringPosition = 0.0;
            peekPosition = std::max (0.0, (double) capacity - 2.0);
            currentHalf = -1;
            currentHalfWriting = false;
            nextReadFrame = firstRefillFrame (*newZone, capacity);
            requestedHalf = -1;
            streamZone = newZone;
            ++requestEpoch;
            halfQueued[0] = halfQueued[1] = true;
            pendingRequests.store (2);
        }
        StreamingService::wake();
    }

    const bool started = MVoice::start (newZone, newNote, velocity, newChannel);
    // The rings' own size, whatever the setting says now.
    ringFrames = capacity;
    return started;
}

void MDSVoice::stop()
{
    {
        orvello::platform::ScopedLock lock (ringMutex);
        streamZone = nullptr;
        ++requestEpoch;
        halfQueued[0] = halfQueued[1] = false;
        pendingRequests.store (0);
    }
    MVoice::stop();
}

void MDSVoice::readInterpolated (double, float& left, float& right)
{
    // The last two frames of a half interpolate with the first frames of the next one.
    if (ringPosition >= peekPosition)
    {
        awaitRefills();
        while (ringPosition >= peekPosition)
            peekPosition += (double) capacity;
    }

    MVoice::readInterpolated (ringPosition, left, right);

    ringPosition += increment;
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

    {
        orvello::platform::ScopedLock lock (ringMutex);
        // Behind: a refill not started yet is dropped and the half plays what it holds.
        if (halfQueued[half])
        {
            halfQueued[half] = false;
            pendingRequests.fetch_sub (1);
        }
        currentHalfWriting = halfWriting[half];

        if (currentHalf != -1)
        {
            halfQueued[currentHalf] = true;
            pendingRequests.fetch_add (1);
            requestedHalf = currentHalf;
        }
    }
    if (currentHalf != -1)
        StreamingService::wake();

    currentHalf = half;
}

bool MDSVoice::isReadable (std::int32_t half) const
{
    return ! halfQueued[half] && ! halfWriting[half];
}

void MDSVoice::awaitRefills()
{
    // Offline, every half queued so far (among them the next one) must be refilled.
    if (! instrument.renderingOffline.load (std::memory_order_relaxed))
        return;

    while (pendingRequests.load() > 0)
        refillArrived.acquire();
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
        readable = ! (currentHalfWriting = halfWriting[half]);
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

void MDSVoice::serveRefill()
{
    // Most voices have nothing queued on a pass; a request posted after this
    // look comes with its own wake-up.
    if (pendingRequests.load() == 0)
        return;

    // At most both halves: a start queues 0 and 1, and playback may queue one more meanwhile.
    for (int refill = 0; refill < 2; ++refill)
    {
        MZone* source = nullptr;
        std::int32_t half = 0;
        std::uint64_t from = 0;
        std::uint32_t epoch = 0;
        {
            orvello::platform::ScopedLock lock (ringMutex);
            if (streamZone == nullptr || ! (halfQueued[0] || halfQueued[1]))
                return;
            half = halfQueued[0] ? 0 : 1;
            halfWriting[half] = true;
            halfQueued[half] = false;
            source = streamZone;
            from = nextReadFrame;
            epoch = requestEpoch;
        }

        // The disk read runs without the lock, so the audio thread never waits for it.
        std::uint64_t next = from;
        if (source->preloadFrames == capacity && source->sample16Bit == sixteenBit)
            next = sixteenBit ? source->streamRead (from, int16Rings[half].get())
                              : source->streamRead (from, floatRings[half].get());

        {
            orvello::platform::ScopedLock lock (ringMutex);
            halfWriting[half] = false;
            if (epoch == requestEpoch)
            {
                nextReadFrame = next;
                pendingRequests.fetch_sub (1);
            }
        }
        refillArrived.release();
    }
}
