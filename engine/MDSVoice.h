#pragma once

#include "engine/MVoice.h"
#include "platform/CountingSemaphore.h"
#include "platform/Mutex.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

// A voice that streams its zone from disk: it plays the zone's preload, then two
// ring halves of ringFrames frames each in turn (0, 1, 0, ...). Each time
// playback leaves a half, that half is queued for the streaming thread, which
// refills it with the frames that follow, loops and crossfades already applied,
// so playback only ever reads forward.
//
// Threads: the [audio thread] starts the voice and reads the ring; the streaming
// thread refills it (serveRefill). They share the request fields under
// ringMutex, held only for a few instructions on either side: a refill claims a
// queued half, reads from disk into it outside the lock and publishes under it;
// a refill that straddles a start or stop of the voice is not published.
// Playback never reads a half while it is written: entering a half whose refill
// has not started yet cancels it (the half plays what it holds, as when the
// thread falls behind), and a half still being written plays silence until the
// write is done. Offline renders wait for the refills instead.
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

    /** Refills the queued halves (half 0 first after a start) from the zone and
        advances nextReadFrame. [streaming thread] */
    void serveRefill();

    double ringPosition = 0.0;          // ring frames played since the start, preload included
    std::uint64_t nextReadFrame = 0;    // under ringMutex
    std::int32_t currentHalf = -1;      // -1 preload, then 0 or 1
    // Interleaved by the zone's channel count. calloc'ed: fresh pages come zeroed, so a
    // voice's rings cost no memory traffic until the streaming thread fills them.
    struct FreeDeleter
    {
        void operator() (void* memory) const noexcept { std::free (memory); }
    };
    std::unique_ptr<float[], FreeDeleter> floatRings[2];
    std::unique_ptr<std::int16_t[], FreeDeleter> int16Rings[2];
    std::atomic<std::int32_t> pendingRequests { 0 };   // halves queued or being refilled; changed under ringMutex
    std::int32_t requestedHalf = -1;    // under ringMutex: the half queued last, -1 both (a start)
    orvello::platform::Mutex ringMutex;

private:
    void enterHalf (std::int32_t half);
    void awaitRefills();
    bool isReadable (std::int32_t half) const;
    static std::uint64_t firstRefillFrame (const MZone& zone, std::int32_t frames);

    std::int32_t capacity;           // ring frames per half; set once at construction
    const bool sixteenBit;
    double peekPosition = 0.0;          // ringPosition from which the next half's first frames are read

    // Under ringMutex: the zone refills read (null once stopped) and a count of
    // starts and stops, so a refill that straddles one is not published.
    MZone* streamZone = nullptr;
    std::uint32_t requestEpoch = 0;

    // Changed under ringMutex, read without it by the audio thread. A claim sets
    // writing before it clears queued, so a half seen as neither is not touched
    // by the thread until playback queues it again.
    std::atomic<bool> halfQueued[2] { false, false };
    std::atomic<bool> halfWriting[2] { false, false };
    bool currentHalfWriting = false;    // audio thread: the half entered was still being written

    orvello::platform::CountingSemaphore refillArrived { 0, 1 };
};
