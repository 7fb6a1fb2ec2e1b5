#pragma once

#include "engine/MVoice.h"
#include "platform/CountingSemaphore.h"

#include <algorithm>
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
// Threads: the [audio thread] starts and stops the voice and reads the ring; the
// streaming thread refills it (serveRefill). Neither ever waits for the other: the
// requests live in one atomic word (an epoch counting starts and stops, the queued
// and the written halves, the count of outstanding refills) that both change by
// compare-and-swap. A refill claims a queued half, reads from disk into it and
// publishes; one that straddles a start or stop of the voice (the epoch moved) is
// not counted. Playback never reads a half while it is written: entering a half whose
// refill has not started yet cancels it (the half plays what it holds, as when the
// thread falls behind), and a half still being written plays silence until the write
// is done. A half played with its old contents costs that half, not the note's timing:
// the next refill skips the source frames the half should have held. Offline renders
// wait for the refills instead. Playback reads the ring through the same span loop as
// memory voices.
class MDSVoice : public MVoice
{
public:
    /** A voice whose two ring halves hold frames stereo frames each, 16-bit or
        float, zero-filled. [loader thread] */
    MDSVoice (MInstrument& owner, std::int32_t frames, bool sixteenBit);
    ~MDSVoice() override;

    /** Posts the refill of both halves (a fresh start), then starts as MVoice does.
        True when the voice sounds the note now. Never waits. [audio thread] */
    bool start (MZone* newZone, int newNote, int velocity, int newChannel) override;

    /** Requests of a stopped voice are dropped and its zone is no longer read. Never
        waits. [audio thread] [loader thread] */
    void stop() override;

    /** The interpolated frame at ringPosition (the argument is ignored), then the
        advance through the ring, queuing each half playback leaves. When the
        engine renders offline, reading into the next half first waits for its
        refill. [audio thread] */
    void readInterpolated (double ignoredPosition, float& left, float& right) override;

    /** The interpolated frame at ringPosition, without the advance. [audio thread] */
    void readCurrent (float& left, float& right) override;

    /** The advance through the ring by step, queuing each half playback leaves. [audio thread] */
    void advanceSource (double step) override;

    /** Frame index of the half being played, or of the other one when otherHalf
        is set (the preload counts as the half before 0). [audio thread] */
    void readFrame (std::uint64_t index, float& left, float& right, bool otherHalf) override;

    /** Refills the queued halves (half 0 first after a start) from the zone and
        advances the frame the next refill reads from. [streaming thread] */
    void serveRefill();

    /** Refills queued or being written since the last start. [any thread] */
    int pendingRequests() const { return pendingOf (requests.load()); }

    /** The sample frame the next refill reads from. [any thread] */
    std::uint64_t nextReadFrame() const;

    double ringPosition = 0.0;          // ring frames played since the start, preload included
    std::int32_t currentHalf = -1;      // -1 preload, then 0 or 1
    std::int32_t requestedHalf = -1;    // audio thread: the half queued last, -1 both (a start)
    // Interleaved by the zone's channel count. calloc'ed: fresh pages come zeroed, so a
    // voice's rings cost no memory traffic until the streaming thread fills them.
    struct FreeDeleter
    {
        void operator() (void* memory) const noexcept { std::free (memory); }
    };
    std::unique_ptr<float[], FreeDeleter> floatRings[2];
    std::unique_ptr<std::int16_t[], FreeDeleter> int16Rings[2];

private:
    template <typename Frames, int mode>
    struct RingSource;
    template <typename Frames, int mode>
    static int renderSpanFromRing (MVoice&, const SpanModulation&, const SpanOutput&, int k);
    template <typename Frames, int mode>
    [[gnu::target ("avx2")]] static int renderSpanFromRingWide (MVoice&, const SpanModulation&, const SpanOutput&, int k);

    // The request word: bits 0-1 queued halves, 2-3 halves being written, 8-15 the
    // outstanding refills, 16-23 the halves playback entered before their refill began
    // (their frames are skipped by the next refill), 32-63 the epoch.
    static constexpr std::uint64_t queuedBit (int half) { return std::uint64_t { 1 } << half; }
    static constexpr std::uint64_t writingBit (int half) { return std::uint64_t { 4 } << half; }
    static constexpr int pendingOf (std::uint64_t word) { return (int) ((word >> 8) & 0xFF); }
    static constexpr std::uint32_t epochOf (std::uint64_t word) { return (std::uint32_t) (word >> 32); }
    static constexpr std::uint64_t skippedMask = std::uint64_t { 0xFF } << 16;
    static constexpr std::uint64_t skippedOf (std::uint64_t word) { return (word & skippedMask) >> 16; }
    static constexpr std::uint64_t withPending (std::uint64_t word, int pending)
    {
        return (word & ~(std::uint64_t { 0xFF } << 8)) | ((std::uint64_t) std::clamp (pending, 0, 255) << 8);
    }

    /** Applies change to the request word until no other thread moved it meanwhile;
        returns the word it changed from. */
    template <typename Change>
    std::uint64_t updateRequests (Change change);

    void chooseRingRenderer();
    void enterHalf (std::int32_t half);
    void awaitRefills();
    bool isReadable (std::int32_t half) const;
    const void* halfData (std::int32_t half) const;
    static std::uint64_t firstRefillFrame (const MZone& zone, std::int32_t frames);

    std::int32_t capacity;           // ring frames per half; set once at construction
    const bool sixteenBit;
    double peekPosition = 0.0;          // ringPosition from which the next half's first frames are read
    bool currentHalfWriting = false;    // audio thread: the half entered was still being written

    std::atomic<std::uint64_t> requests { 0 };
    // Written by the audio thread before the start or stop that moves the epoch.
    std::atomic<MZone*> streamZone { nullptr };
    std::atomic<std::uint64_t> startReadFrame { 0 };
    // Written by the streaming thread: where the refills of refillEpoch go on.
    std::atomic<std::uint64_t> refillFrame { 0 };
    std::atomic<std::uint32_t> refillEpoch { ~std::uint32_t { 0 } };

    orvello::platform::CountingSemaphore refillArrived { 0, 1 };
};
