#pragma once

#include "engine/MVoice.h"
#include "engine/platform/CountingSemaphore.h"
#include "engine/platform/Mutex.h"

#include <atomic>
#include <cstdint>
#include <vector>

// A voice that streams its zone from disk: it plays the zone's preload, then two
// ring halves of ringFrames frames each in turn (0, 1, 0, ...). Each time
// playback leaves a half, that half is queued for the streaming thread, which
// refills it with the frames that follow, loops and crossfades already applied,
// so playback only ever reads forward.
//
// Threads: the [audio thread] starts the voice and reads the ring; the streaming
// thread refills it (serveRefill). They share the request fields under
// ringMutex, held only for a few instructions on either side: a refill reads
// from disk outside the lock and publishes under it, and is discarded when the
// voice was started or stopped meanwhile. The ring half being played is read
// without a lock; the thread only writes a half after playback has left it.
class MDSVoice : public MVoice
{
public:
    /** A voice whose two ring halves hold frames stereo frames each, 16-bit or
        float, zero-filled. [loader thread] */
    MDSVoice (MInstrument& owner, std::int32_t frames, bool sixteenBit);
    ~MDSVoice() override;

    /** Posts the refill of both halves (a fresh start), then starts as MVoice does.
        True when the voice sounds the note now. [audio thread] */
    bool start (MZone* newZone, int newNote, int velocity, int newChannel) override;

    /** Requests of a stopped voice are dropped and its zone is no longer read. [audio thread] [loader thread] */
    void stop() override;

    /** The interpolated frame at ringPosition (the argument is ignored), then the
        advance through the ring, queuing each half playback leaves. When the
        engine renders offline, reading into the next half first waits for its
        refill. [audio thread] */
    void readInterpolated (double ignoredPosition, float& left, float& right) override;

    /** Frame index of the half being played, or of the other one when otherHalf
        is set (the preload counts as the half before 0). [audio thread] */
    void readFrame (std::uint64_t index, float& left, float& right, bool otherHalf) override;

    /** Serves one pending request: reads the requested half (or both) from the
        zone and advances nextReadFrame. [streaming thread] */
    void serveRefill();

    /** Frames in each ring half. */
    std::int32_t halfFrames() const { return capacity; }

    double ringPosition = 0.0;          // ring frames played since the start, preload included
    std::uint64_t nextReadFrame = 0;    // under ringMutex
    std::int32_t currentHalf = -1;      // -1 preload, then 0 or 1
    std::vector<float> floatRings[2];   // interleaved by the zone's channel count
    std::vector<std::int16_t> int16Rings[2];
    std::atomic<std::int32_t> pendingRequests { 0 };   // changed under ringMutex
    std::int32_t requestedHalf = -1;    // under ringMutex; -1 both halves
    orvello::platform::Mutex ringMutex;

private:
    void enterHalf (std::int32_t half);
    void awaitRefills();
    static std::uint64_t firstRefillFrame (const MZone& zone, std::int32_t frames);

    const std::int32_t capacity;
    const bool sixteenBit;
    double peekPosition = 0.0;          // ringPosition from which the next half's first frames are read

    // Under ringMutex: the zone refills read (null once stopped) and a count of
    // starts and stops, so a refill that straddles one is not published.
    MZone* streamZone = nullptr;
    std::uint32_t requestEpoch = 0;

    orvello::platform::CountingSemaphore refillArrived { 0, 1 };
};
