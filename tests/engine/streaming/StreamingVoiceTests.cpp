/*
 * Plays streamed zones over labelled samples, one source frame per output frame, and checks that
 * the values heard name the frames that should have been heard. Playback begins in the zone's
 * preload, then alternates between ring halves 0 and 1, and leaving a half asks for its refill.
 * The support engine renders offline, so refills arrive in time; tests about lateness turn that
 * off and stall the refill through refillLock or inside the sound's own read. They then wait for
 * pendingRequests to reach zero before relying on what a ring half holds.
 */
#include "tests/engine/streaming/StreamingTestSupport.h"

#include "platform/Thread.h"
#include "sources/MWaveFile.h"

using namespace orvello::test;

namespace
{
// One row of the parameterised test: the file to generate, the zone's points on it, the ring's
// storage and how long to play.
struct StreamCase
{
    const char* name;
    std::uint64_t fileFrames;
    int channels;
    bool sixteenBit;
    ZonePoints points;
    // Length of the preload and of each ring half, in frames, so playback changes its source at
    // every multiple of it.
    int halfFrames;
    // Chosen to go well past the preload: with halves of 44100, 180000 frames cover the preload
    // and halves 0, 1 and 0 (176400 frames), then enter half 1 a second time, which needs a refill
    // made during playback.
    std::uint64_t playFrames;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of the
// struct's raw bytes.
void PrintTo (const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamedFrames : public ::testing::TestWithParam<StreamCase> {};

TEST_P (StreamedFrames, VoicePlaysPreloadThenHalvesAsTheModelSays)
{
    const auto& c = GetParam();
    StreamingEngine streaming (c.halfFrames, c.sixteenBit);
    auto* zone = streaming.addZone (c.fileFrames, c.channels, c.points);
    auto& voice = streaming.voice();
    // Note 60 is the zone's root key, so the voice advances one frame per output sample and the
    // reads land on whole frames, which the model requires.
    ASSERT_TRUE (voice.start (zone, 60, 127, 0));

    const auto played = streaming.play (voice, c.playFrames);
    // The points hold only a small crossfade setting, not a length, so the number of frames to
    // fade over is asked of the zone.
    const auto expected = expectedStream (c.points, c.channels, zone->crossfadeLength(), c.playFrames);
    // 16-bit rings may round a crossfaded frame, so a difference of one 16-bit step is accepted,
    // with a little room for float error. Float rings have to agree almost exactly.
    const float tolerance = c.sixteenBit ? 1.01f / 32768.0f : 1.0e-6f;
    const auto mismatch = firstMismatch (played, expected, tolerance);
    EXPECT_EQ (mismatch, -1) << "frame " << mismatch << " of " << c.playFrames << " played ("
                             << played[(size_t) std::max<std::int64_t> (mismatch, 0)].left * 32768.0f << ", "
                             << played[(size_t) std::max<std::int64_t> (mismatch, 0)].right * 32768.0f << "), expected ("
                             << expected[(size_t) std::max<std::int64_t> (mismatch, 0)].left * 32768.0f << ", "
                             << expected[(size_t) std::max<std::int64_t> (mismatch, 0)].right * 32768.0f << ")";
}

// Half size 44100 as in a new engine; loops 1000..11000 and a 3000-frame loop.
INSTANTIATE_TEST_SUITE_P (
    Streaming, StreamedFrames,
    ::testing::Values (
        StreamCase { "NonLoopingPreloadThenHalvesInOrder", 200000, 2, true, { 0, 0, 0, 199999, 0 }, 44100, 180000 },
        StreamCase { "NonLoopingFromALaterStartFloat", 200000, 2, false, { 5000, 0, 5000, 199999, 0 }, 44100, 180000 },
        StreamCase { "LoopThreePassesInPreloadThenRings", 20000, 2, true, { 0, 2, 1000, 11000, 0 }, 44100, 200000 },
        StreamCase { "LoopCrossfadeIntoSilenceWhenLoopStartsEarly", 20000, 2, true, { 0, 2, 1000, 11000, 1 }, 44100, 200000 },
        StreamCase { "LoopCrossfadeIntoSilenceFloat", 20000, 2, false, { 0, 2, 1000, 11000, 1 }, 44100, 200000 },
        StreamCase { "ShortLoopCrossfadedOverItsWholeLength", 12000, 2, true, { 0, 2, 6000, 9000, 1 }, 44100, 200000 },
        StreamCase { "ShortLoopCrossfadedFloat", 12000, 2, false, { 0, 2, 6000, 9000, 1 }, 44100, 200000 },
        StreamCase { "PreloadEndingExactlyAtTheLoopEndIsCrossfaded", 50000, 2, false, { 0, 2, 10000, 44100, 1 }, 44100, 150000 },
        StreamCase { "LongCrossfadeLoop", 120000, 2, false, { 0, 2, 50000, 110000, 3 }, 44100, 250000 },
        StreamCase { "MonoNonLooping", 200000, 1, true, { 0, 0, 0, 199999, 0 }, 44100, 180000 },
        StreamCase { "MonoLoopCrossfadedFloat", 30000, 1, false, { 0, 2, 10000, 20000, 2 }, 44100, 200000 },
        StreamCase { "SmallHalvesManyRingPasses", 50000, 2, true, { 100, 2, 7000, 45000, 1 }, 4096, 300000 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The 44100 preloaded frames are the first pass, 0 to 10999, and then 33100 frames of a
// 10000-frame loop. That is three full passes and 3100 frames more, so the first refill has to
// begin at 1000 + 3100 = 4100.
TEST (StreamingVoice, LoopingStartContinuesWhereThePreloadEnded)
{
    StreamingEngine streaming (44100, true);
    auto* zone = streaming.addZone (20000, 2, { 0, 2, 1000, 11000, 0 });
    auto& voice = streaming.voice();

    // Holding the refill lock keeps the first refill from running before we look.
    streaming.engine.refillLock.lock();
    ASSERT_TRUE (voice.start (zone, 60, 127, 0));
    EXPECT_EQ (voice.nextReadFrame(), 4100u);
    EXPECT_EQ (voice.requestedHalf, -1) << "a start asks for both halves";
    EXPECT_EQ (voice.pendingRequests(), 2);
    // The refills can run from here on; the checks above had to come first because a served
    // request would change both the read position and the pending count.
    streaming.engine.refillLock.unlock();
}

// Watches currentHalf across six changes and notes which half is being asked for at each one.
TEST (StreamingVoice, EachHalfIsQueuedWhenPlaybackLeavesIt)
{
    constexpr int half = 1000;
    StreamingEngine streaming (half, true);
    auto* zone = streaming.addZone (20000, 2, { 0, 0, 0, 19999, 0 });
    auto& voice = streaming.voice();
    ASSERT_TRUE (voice.start (zone, 60, 127, 0));

    std::vector<int> halves;
    std::vector<int> requested;
    for (int k = 0; k < 6 * half; ++k)
    {
        float left, right;
        const int before = voice.currentHalf;
        voice.readInterpolated (0.0, left, right);
        if (voice.currentHalf != before)
        {
            // The change happens inside the read of a stretch's last frame, hence k + 1: the read
            // at k = 999 takes the last preloaded frame and already moves to half 0, giving 1000
            // while the list is still empty.
            EXPECT_EQ (k + 1, (int) halves.size() * half + half) << "halves change every " << half << " frames";
            halves.push_back (voice.currentHalf);
            // Taken right after the change, so it shows the request that this change made. The
            // first entry is still the start's -1, because leaving the preload frees no half.
            requested.push_back (voice.requestedHalf);
        }
    }
    EXPECT_EQ (halves, (std::vector<int> { 0, 1, 0, 1, 0, 1 }));
    EXPECT_EQ (requested, (std::vector<int> { -1, 0, 1, 0, 1, 0 })) << "leaving a half asks for that half";
}

// Covers a refill that has not begun when its half is entered: it is given up, since filling the
// half then would overwrite frames being played.
TEST (StreamingVoice, AHalfEnteredBeforeItsRefillStartedPlaysWhatItHolds)
{
    constexpr int half = 1000;
    StreamingEngine streaming (half, true);
    // Offline, the refills would arrive before they are played and no half could be late, so this
    // has to be off before the voice starts.
    streaming.engine.renderingOffline = false;
    auto* zone = streaming.addZone (20000, 2, { 0, 0, 0, 19999, 0 });
    auto& voice = streaming.voice();

    // The thread is held off until playback is well into half 0.
    streaming.engine.refillLock.lock();
    ASSERT_TRUE (voice.start (zone, 60, 127, 0));
    // Plays the 1000 preloaded frames and the first 500 of half 0, which nothing has filled yet.
    const auto behind = streaming.play (voice, half + 500);
    EXPECT_EQ (voice.pendingRequests(), 1) << "half 0's refill was dropped, half 1's still waits";
    streaming.engine.refillLock.unlock();

    for (int wait = 0; wait < 10000 && voice.pendingRequests() > 0; ++wait)
        orvello::platform::sleepMilliseconds (1);
    ASSERT_EQ (voice.pendingRequests(), 0);
    // The first 500 of these frames finish the unfilled half 0, and the other 500 come from half
    // 1, now refilled.
    const auto caughtUp = streaming.play (voice, half);

    for (int k = half; k < half + 500; ++k)
        ASSERT_EQ (behind[(size_t) k].left, 0.0f) << "half 0 still holds its silence at " << k;
    // Half 1 holds the frames after those half 0 should have held: the note keeps its timing.
    const auto expected = expectedStream ({ 0, 0, 0, 19999, 0 }, 2, 0, 3 * half);
    // Index 500 is the first frame of half 1 and output frame 2000 of the note, hence the shift of
    // 1500. Had half 1 taken over the frames meant for half 0, it would begin at 1000 instead.
    for (int k = 500; k < half; ++k)
        ASSERT_EQ (caughtUp[(size_t) k].left, expected[(size_t) (k + 1500)].left) << "frame " << k + 1500;
}

// Both voices read one zone and one sound at positions 10000 frames apart, so a read position or
// ring shared between them would show as wrong labels in one of the two.
TEST (StreamingVoice, TwoVoicesOnOneWaveZoneRefillIndependently)
{
    StreamingEngine streaming (4096, true);
    auto* zone = streaming.addZone (100000, 2, { 0, 0, 0, 99999, 0 });
    auto& first = streaming.voice (0);
    auto& second = streaming.voice (1);
    ASSERT_TRUE (first.start (zone, 60, 127, 0));

    constexpr int offset = 10000;
    constexpr int frames = 60000;
    std::vector<StereoFrame> firstPlayed, secondPlayed;
    for (int k = 0; k < frames + offset; ++k)
    {
        if (k == offset)
        {
            ASSERT_TRUE (second.start (zone, 60, 127, 0));
        }
        StereoFrame frame;
        first.readInterpolated (0.0, frame.left, frame.right);
        firstPlayed.push_back (frame);
        if (k >= offset)
        {
            second.readInterpolated (0.0, frame.left, frame.right);
            secondPlayed.push_back (frame);
        }
    }

    const ZonePoints points { 0, 0, 0, 99999, 0 };
    // No loop fades here, so the 16-bit labels come back unrounded even from 16-bit rings and the
    // tight tolerance holds.
    const float tolerance = 1.0e-6f;
    EXPECT_EQ (firstMismatch (firstPlayed, expectedStream (points, 2, 0, frames + offset), tolerance), -1);
    EXPECT_EQ (firstMismatch (secondPlayed, expectedStream (points, 2, 0, frames), tolerance), -1);

    // Both voices are stopped before the count of open files is checked.
    first.stop();
    second.stop();
    EXPECT_EQ (MWaveFile::openFileCount(), 0) << "the file is closed after each refill";
}

// Reads the zone directly, without a voice, to look at the preload alone.
TEST (StreamingVoice, PreloadReachingTheLoopEndFadesIntoTheFilledCrossfade)
{
    // A preload that reaches the loop end on loading must already see the crossfade buffer.
    StreamingEngine streaming (44100, false);
    auto* zone = streaming.addZone (20000, 2, { 0, 2, 6000, 11000, 1 });
    float left, right;
    zone->readFrame (10999, left, right);
    // With a fade of 4800 frames, frame 10999 is number 4799 of the fade and has weight 4799/4800
    // towards frame 5999, just before the loop start. The result is about 0.183; a fade into an
    // empty buffer would leave less than 0.001.
    const auto expected = expectedStream ({ 0, 2, 6000, 11000, 1 }, 2, 4800, 11000);
    EXPECT_NEAR (left, expected[10999].left, 1.0e-6f);
    EXPECT_NEAR (right, expected[10999].right, 1.0e-6f);
    EXPECT_GT (std::abs (left), 0.1f) << "the end of the first pass leads into the loop start, not to silence";
}

TEST (StreamingVoice, UnreadableFileKeepsTheHalfAndAdvancesNothing)
{
    StreamingEngine streaming (1000, true);
    auto* zone = streaming.addZone (20000, 2, { 0, 0, 0, 19999, 0 });
    // Removed only after addZone has loaded the preload, so the note can still start and just the
    // refills fail.
    std::filesystem::remove (zone->sound->path());
    auto& voice = streaming.voice();
    ASSERT_TRUE (voice.start (zone, 60, 127, 0));

    const auto played = streaming.play (voice, 3000);
    for (int k = 1000; k < 3000; ++k)
        ASSERT_EQ (played[(size_t) k].left, 0.0f) << "the rings keep their silent contents at " << k;
    // The position stays at the end of the preload, because a refill that read nothing must not
    // count its frames as delivered.
    EXPECT_EQ (voice.nextReadFrame(), 1000u);
}
} // namespace

namespace
{
// A refill the thread serves late costs the half it was for, never the note's timing: the
// half plays its old frames and the halves after it hold the frames they would have held.
TEST (StreamingVoice, ALateRefillLeavesOneHalfStaleAndTheRestOnTime)
{
    constexpr int half = 1000;
    const ZonePoints cases[] = {
        { 0, 0, 0, 19999, 0 },
        { 0, 2, 500, 2700, 0 },   // the skipped frames run through the loop end
    };
    for (const auto& points : cases)
    {
        SCOPED_TRACE (points.playMode == 2 ? "looping" : "not looping");
        StreamingEngine streaming (half, true);
        streaming.engine.renderingOffline = false;
        auto* zone = streaming.addZone (20000, 2, points);
        auto& voice = streaming.voice();
        ASSERT_TRUE (voice.start (zone, 60, 127, 0));
        auto waitForRefills = [&] {
            for (int wait = 0; wait < 10000 && voice.pendingRequests() > 0; ++wait)
                orvello::platform::sleepMilliseconds (1);
            ASSERT_EQ (voice.pendingRequests(), 0);
        };
        // Both halves must hold their first frames before the disk is held, or half 0 would have
        // silence to repeat and not output frames 1000 to 1999.
        waitForRefills();

        std::vector<StereoFrame> played;
        {
            // The disk thread is held while playback leaves half 0 and enters it again.
            orvello::platform::ScopedLock slowDisk (streaming.engine.refillLock);
            // Half 0 is asked for at frame 2000 and entered again at 3000, still waiting, so its
            // request is dropped. The 10 extra frames place playback firmly inside the stale half.
            played = streaming.play (voice, 3 * half + 10);
        }
        // From here on each refill is served before playback needs it.
        for (const int frames : { half - 10, half, half, half })
        {
            waitForRefills();
            const auto rest = streaming.play (voice, (std::uint64_t) frames);
            played.insert (played.end(), rest.begin(), rest.end());
        }

        auto expected = expectedStream (points, 2, 0, played.size());
        const auto stale = expectedStream (points, 2, 0, 2 * half);
        for (int k = 3 * half; k < 4 * half; ++k)
            expected[(size_t) k] = stale[(size_t) (k - 2 * half)];   // half 0 plays what it held
        // Zero tolerance works because nothing is faded or interpolated between frames, and it
        // catches a slip of even one frame.
        EXPECT_EQ (firstMismatch (played, expected, 0.0f), -1);
    }
}
} // namespace

namespace
{
// A 16-bit stereo source of labelled frames whose reads can be held inside the
// read, as a slow disk would hold a refill.
class GatedSound final : public MSoundFile
{
public:
    explicit GatedSound (std::uint64_t frameTotal) : frames (frameTotal), samples (labelledSamples (frameTotal, 2)) {}

    bool open (const std::string&, std::FILE*, std::int64_t) override { return true; }
    void reopen() override {}
    void close() override {}

    std::uint64_t readInt16 (std::int16_t* buffer, std::uint64_t wanted) override
    {
        // The exchange disarms the gate as it fires, so one read is held and the ones after it
        // pass straight through.
        if (armed.exchange (false))
        {
            entered.release();
            gate.acquire();
        }
        // Clamping the position first keeps the unsigned subtraction from wrapping after a seek
        // beyond the end; such a read gives 0 frames.
        const auto n = std::min (wanted, frames - std::min (position, frames));
        // Samples are interleaved stereo, so frame counts and positions are doubled to index them.
        std::copy_n (samples.data() + position * 2, n * 2, buffer);
        position += n;
        return n;
    }

    // Delivers nothing, so the engine using this source has to stream as 16-bit.
    std::uint64_t readFloat (float*, std::uint64_t) override { return 0; }
    void seek (std::uint64_t frame) override { position = frame; }
    bool isOpen() const override { return true; }
    std::int32_t sampleRate() const override { return 44100; }
    std::int32_t channelCount() const override { return 2; }
    std::uint64_t frameCount() const override { return frames; }
    std::uint64_t storedSize() const override { return frames * 4; }
    std::int32_t bytesPerSample() const override { return 2; }
    std::string path() const override { return {}; }
    bool hasSamplerInfo() const override { return false; }
    bool hasLoop() const override { return false; }
    std::uint64_t loopStart() const override { return 0; }
    std::uint64_t loopEnd() const override { return 0; }
    std::uint8_t rootKey() const override { return 0; }

    std::atomic<bool> armed { false };
    orvello::platform::CountingSemaphore entered { 0, 1 };
    orvello::platform::CountingSemaphore gate { 0, 1 };

private:
    const std::uint64_t frames;
    const std::vector<std::int16_t> samples;
    std::uint64_t position = 0;
};

// Unlike a refill still waiting for refillLock, this one has already begun when playback enters
// its half, so it is completed and not dropped.
TEST (StreamingVoice, PlaybackGoesOnWhileARefillOfTheSameVoiceIsHeldInItsRead)
{
    constexpr int half = 1000;
    StreamingEngine streaming (half, true);
    streaming.engine.renderingOffline = false;
    auto* zone = streaming.addZone (20000, 2, { 0, 0, 0, 19999, 0 });
    auto* gated = new GatedSound (20000);
    // The zone takes ownership here, and the raw pointer stays usable while the zone keeps this
    // sound. The preload was already loaded from the WAVE file, whose labels are the same.
    zone->sound.reset (gated);
    auto& voice = streaming.voice();

    ASSERT_TRUE (voice.start (zone, 60, 127, 0));
    for (int wait = 0; wait < 10000 && voice.pendingRequests() > 0; ++wait)
        orvello::platform::sleepMilliseconds (1);
    // The start's two refills must be over before arming, or one of them would be caught at the
    // gate in place of half 0's.
    ASSERT_EQ (voice.pendingRequests(), 0);

    // Leaving half 0 queues it; its refill then stops inside the read.
    gated->armed = true;
    streaming.play (voice, 2 * half);
    ASSERT_TRUE (gated->entered.tryAcquireFor (10000.0)) << "the refill of half 0 did not start";

    // Playback leaves half 1 (queuing it) and enters half 0 while it is written.
    std::vector<StereoFrame> played;
    orvello::platform::CountingSemaphore done { 0, 1 };
    orvello::platform::Thread audio;
    audio.start ([&] { played = streaming.play (voice, half + half / 2); done.release(); });
    // Kept in a variable and asserted only after the join, because an assertion failing here would
    // leave the test with the thread still running.
    const bool wentOn = done.tryAcquireFor (10000.0);
    // Must come before the join: if playback did wait for the held read, this is what lets both
    // threads finish.
    gated->gate.release();
    audio.join();
    ASSERT_TRUE (wentOn) << "the audio thread waited for the read";

    for (int k = half; k < half + half / 2; ++k)
        ASSERT_EQ (played[(size_t) k].left, 0.0f) << "half 0 is silent while written, at " << k;

    // Once written, the rest of half 0 holds the frames after half 1's.
    for (int wait = 0; wait < 10000 && voice.pendingRequests() > 0; ++wait)
        orvello::platform::sleepMilliseconds (1);
    const auto rest = streaming.play (voice, half / 2);
    // The last frame played is number 3999 of the note, so the refill held in its read still
    // delivered the frames due in half 0.
    EXPECT_EQ (rest.back().left, labelFrame (3 * half + half - 1, 2).left);
}
} // namespace
