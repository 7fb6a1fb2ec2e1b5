#include "engine/MDSVoice.h"

#include "engine/MInstrument.h"
#include "engine/MZone.h"
#include "engine/StreamingService.h"

#include <algorithm>

MDSVoice::MDSVoice (MInstrument& owner, std::int32_t frames, bool sixteenBitRings)
    : MVoice (owner, true), capacity (std::max (frames, 0)), sixteenBit (sixteenBitRings)
{
    const auto samples = (std::size_t) capacity * 2;
    for (int half = 0; half < 2; ++half)
    {
        if (sixteenBit)
            int16Rings[half].assign (samples, 0);
        else
            floatRings[half].assign (samples, 0.0f);
    }
}

MDSVoice::~MDSVoice() = default;

std::uint64_t MDSVoice::firstRefillFrame (const MZone& zone, std::int32_t frames)
{
    const auto preloadEnd = zone.startFrame + (std::uint64_t) frames;
    if (zone.playMode >= 2 && zone.loopEnd > zone.loopStart && zone.loopEnd < preloadEnd)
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
            nextReadFrame = firstRefillFrame (*newZone, capacity);
            requestedHalf = -1;
            streamZone = newZone;
            ++requestEpoch;
            pendingRequests.store (1);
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

    if (currentHalf != -1)
    {
        {
            orvello::platform::ScopedLock lock (ringMutex);
            pendingRequests.fetch_add (1);
            requestedHalf = currentHalf;
        }
        StreamingService::wake();
    }

    currentHalf = half;
}

void MDSVoice::awaitRefills()
{
    // The acquiring load orders this thread's reads of the next half after the
    // refill that wrote it. Offline, every request posted so far (among them the
    // one for the next half) must have been served.
    if (! instrument.renderingOffline.load (std::memory_order_relaxed))
    {
        (void) pendingRequests.load (std::memory_order_acquire);
        return;
    }

    while (pendingRequests.load (std::memory_order_acquire) > 0)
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

    index = std::min (index, (std::uint64_t) capacity - 1);

    if (sixteenBit)
    {
        const auto* ring = int16Rings[half].data();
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
        const auto* ring = floatRings[half].data();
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
    MZone* source = nullptr;
    std::int32_t half = -1;
    std::uint64_t from = 0;
    std::uint32_t epoch = 0;
    {
        orvello::platform::ScopedLock lock (ringMutex);
        if (pendingRequests.load() <= 0 || streamZone == nullptr)
            return;
        source = streamZone;
        half = requestedHalf;
        from = nextReadFrame;
        epoch = requestEpoch;
    }

    // The disk read runs without the lock, so the audio thread never waits for it.
    std::uint64_t next = from;
    if (source->preloadFrames == capacity && source->sample16Bit == sixteenBit)
    {
        for (int target = 0; target < 2; ++target)
        {
            if (half >= 0 && target != half)
                continue;
            next = sixteenBit ? source->streamRead (next, int16Rings[target].data())
                              : source->streamRead (next, floatRings[target].data());
        }
    }

    {
        orvello::platform::ScopedLock lock (ringMutex);
        if (epoch == requestEpoch)
        {
            nextReadFrame = next;
            pendingRequests.fetch_sub (1);
        }
    }
    refillArrived.release();
}
