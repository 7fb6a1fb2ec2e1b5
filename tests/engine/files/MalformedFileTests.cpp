/*
 * Feeds damaged instrument files to the reader and checks that the engine can still play
 * afterwards. The tests build a small embedded instrument with the fixture's QdxWriter, then cut
 * or overwrite its bytes, store the result under the same path and read it into one reused engine.
 * After each damaged read, expectConsistentEngine compares every zone's data with its sound and
 * plays a note. The last test counts open file descriptors across a full read, a cancelled read
 * and a clear.
 */
#include "tests/engine/files/FilesTestSupport.h"

#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"

#include <gtest/gtest.h>

using namespace orvello::test;

namespace
{

constexpr std::uint64_t frames = 64;

// A small embedded instrument: texts, image, reserved texts, two groups, a
// shared block, a mono block and a zone whose block follows a shared one.
class MalformedFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Samples are interleaved, so 64 stereo frames need 128 values and the mono sound below
        // needs 64.
        stereo = std::make_unique<MemorySound> (2, 44100, noiseSamples (frames * 2, 1));
        mono = std::make_unique<MemorySound> (1, 22050, noiseSamples (frames, 2));

        // The lengths of these texts and the fields left empty fix the byte offsets that two of
        // the tests patch. A longer name, vendor or layout would move every field behind it.
        writer.name = "N";
        writer.vendor = "V";
        writer.settings = memorySettings();
        writer.settings.storedPolyphony = 2;   // voices are rebuilt by each of the many reads
        writer.embedSamples = true;
        writer.layoutXml = "L";
        const auto zone = [] (const char* path, MSoundFile* sound) {
            return QdxWriter::Zone { path, zoneRecordFor (frames, 60, 61), sound };
        };
        // Zones carry raw pointers to sounds owned by the fixture, so stereo and mono must stay
        // alive until the writer has run.
        writer.groups = { { "G", defaultGroupRecord(), { zone ("a.wav", stereo.get()) } } };
    }

    /** The fixture with everything a reader walks through. */
    void addEveryField()
    {
        writer.extraText = "extra";
        writer.backgroundImage.assign (40, 0xAB);
        writer.reservedTexts = { "r1", "r2" };
        auto& zones = writer.groups[0].zones;
        zones.push_back ({ "m.wav", zoneRecordFor (frames, 60, 61), mono.get() });
        zones.push_back ({ "a.wav", zoneRecordFor (frames, 60, 61), stereo.get() });
        // Adding a group may move the stored groups, so the zones reference taken above must not
        // be used after this.
        writer.groups.push_back ({ "H", defaultGroupRecord(), { { "m.wav", zoneRecordFor (frames, 60, 61), mono.get() } } });
        writer.groups[1].record.active = 1;
    }

    /** Every zone in the engine holds the data its sound promised. */
    void expectConsistentEngine()
    {
        for (auto* group : engine.groups)
        {
            for (auto* zone : group->zones)
            {
                // A failed ASSERT leaves only this helper; the calling test carries on with its
                // next step.
                ASSERT_TRUE (zone->loaded);
                const auto channels = static_cast<std::size_t> (zone->sound->channelCount());
                // A streamed zone keeps just its preloaded start in memory, while any other zone
                // keeps the whole sound. The buffer is interleaved, so 64 stereo frames must show
                // up as 128 values.
                const auto heldFrames = zone->streamed ? static_cast<std::uint64_t> (zone->preloadFrames)
                                                       : zone->sound->frameCount();
                EXPECT_EQ (zone->int16Data().size(), heldFrames * channels);
            }
        }
        // A note plays through whatever was read.
        std::vector<float> left (256), right (256);
        float* channels[] = { left.data(), right.data() };
        // Key 60 lies in the 60 to 61 range given to the fixture's zones. Each render asks for 256
        // frames, more than the 64 a sample has, and the second one follows the note-off.
        engine.postEvent (0x90, 0, 60, 100, 0);
        engine.render (channels, 2, 256);
        engine.postEvent (0x80, 0, 60, 0, 0);
        engine.render (channels, 2, 256);
    }

    // Declaration order matters: path is built from folder, and the engine is destroyed before the
    // delegate it may point to and before the folder its open file lies in.
    TemporaryFolder folder;
    const std::string path = folder.file ("malformed.qdx");
    std::unique_ptr<MemorySound> stereo, mono;
    QdxWriter writer;
    RecordingDelegate delegate;
    MInstrument engine;
};

TEST_F (MalformedFileTest, EveryTruncationPointReadsSafely)
{
    addEveryField();
    ASSERT_TRUE (writer.write (path));
    const auto bytes = readFileBytes (path);
    ASSERT_GT (bytes.size(), 4000u);

    // Missing samples (cut blocks) go through the delegate, which finds nothing.
    engine.delegate = &delegate;
    // One engine takes every cut in turn, so each read also has to replace whatever the previous
    // length left behind.
    for (std::size_t length = 0; length < bytes.size(); ++length)
    {
        SCOPED_TRACE (length);
        ASSERT_TRUE (writeFileBytes (path, { bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t> (length) }));
        // Assigning in place clears the recorded requests while the engine's pointer to the
        // delegate stays valid.
        delegate = {};
        // Magic and version must be there whole; after that a cut file reads to its end.
        ASSERT_EQ (engine.readInstrumentFile (path), length >= 8);
        EXPECT_LE (delegate.locateRequests.size(), 3u);
        expectConsistentEngine();
    }

    ASSERT_TRUE (writeFileBytes (path, bytes));
    ASSERT_TRUE (engine.readInstrumentFile (path));
    ASSERT_EQ (engine.groupCount(), 2);
    EXPECT_EQ (engine.groupAt (0)->zones.size(), 3u);
    EXPECT_EQ (engine.groupAt (1)->zones.size(), 1u);
}

TEST_F (MalformedFileTest, CountsAndSizesStayWithinTheFile)
{
    // Offsets in the fixture's file: "N", "V", settings, "", image size, "L",
    // reserved count, group count, "G", group record, zone count, "a.wav", block.
    constexpr std::size_t imageSize = 606, reservedCount = 612, groupCount = 616, zoneCount = 1202;
    // The zone count takes 4 bytes from 1202 and "a.wav" with its terminator takes 6, which puts
    // the block at 1212. Channels and frames are counted from there.
    constexpr std::size_t blockChannels = 1212 + 8, blockFrames = 1212 + 16, blockFormat = 1212;

    ASSERT_TRUE (writer.write (path));
    const auto bytes = readFileBytes (path);
    // These two checks stop the test if the layout has moved, before it patches bytes that belong
    // to other fields.
    ASSERT_EQ (bytes[zoneCount], 1);
    // The block's header is 24 bytes, as the 8-byte frame count at 16 ends there, and a 16-bit
    // stereo frame takes 4. With 1002 bytes left after the header, 250 whole frames would fit and
    // the result would be 251.
    ASSERT_EQ (bytes[blockFormat], 2);
    // The first block's frames if its data ran exactly one frame past the end of the file.
    const auto pastTheEnd = (bytes.size() - blockFormat - 24) / 4 + 1;

    // The last two columns are the groups read and the zones in the first of them. A huge image or
    // reserved count uses up the rest of the file, so no group follows, while a negative one
    // counts as none and reading goes on in step. A bad block costs its zone but not the group.
    // The 2^62 frames are chosen with care: at 4 bytes each they make 2^64, which wraps to 0 in 64
    // bits.
    const struct
    {
        const char* what;
        std::size_t offset;
        std::int64_t value;
        int byteCount;
        int groups;
        int zones;
    } cases[] = {
        { "huge image", imageSize, INT32_MAX, 4, 0, 0 },
        { "negative image", imageSize, -1, 4, 1, 1 },
        { "huge reserved count", reservedCount, INT32_MAX, 4, 0, 0 },
        { "negative reserved count", reservedCount, -7, 4, 1, 1 },
        { "huge group count", groupCount, INT32_MAX, 4, 1, 1 },
        { "negative group count", groupCount, INT32_MIN, 4, 0, 0 },
        { "huge zone count", zoneCount, INT32_MAX, 4, 1, 1 },
        { "negative zone count", zoneCount, -1, 4, 1, 0 },
        { "block larger than the file", blockFrames, std::int64_t (1) << 62, 8, 1, 0 },
        { "block one frame past the end", blockFrames, std::int64_t (pastTheEnd), 8, 1, 0 },
        { "negative channels", blockChannels, -1, 4, 1, 0 },
        { "three channels", blockChannels, 3, 4, 1, 0 },
        { "sample format 3", blockFormat, 3, 4, 1, 0 },
    };


    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto patched = bytes;
        // Writes the value low byte first. A negative value becomes its two's complement bits, so
        // -1 fills 4 bytes with 0xFF.
        for (int i = 0; i < c.byteCount; ++i)
            patched[c.offset + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (static_cast<std::uint64_t> (c.value) >> (8 * i));
        ASSERT_TRUE (writeFileBytes (path, patched));

        // A bad count or size is no read failure; it only reduces what the instrument contains.
        ASSERT_TRUE (engine.readInstrumentFile (path));
        ASSERT_EQ (engine.groupCount(), c.groups);
        if (c.groups > 0)
        {
            EXPECT_EQ (engine.groupAt (0)->zones.size(), static_cast<std::size_t> (c.zones));
        }
        // A stored count must not decide how much is kept: nothing may outgrow the file that it
        // came from.
        EXPECT_LE (engine.backgroundImage.size(), bytes.size());
        EXPECT_LE (engine.reservedTexts.size(), bytes.size());
        expectConsistentEngine();
    }
}

TEST_F (MalformedFileTest, VoicesAndStreamingBuffersStayBounded)
{
    // Offsets of storedStreamBufferFrames and storedPolyphony: the settings start at 13.
    constexpr std::size_t bufferFrames = 13 + 4, polyphony = 13 + 28;
    const struct
    {
        std::int32_t storedBufferFrames;
        std::int32_t storedPolyphony;
    } cases[] = { { INT32_MAX, INT32_MAX }, { -5, -5 }, { 0, 0 }, { 1, 1 } };

    writer.settings.storedStreaming = 1;
    ASSERT_TRUE (writer.write (path));
    const auto bytes = readFileBytes (path);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.storedBufferFrames) + " frames, " + std::to_string (c.storedPolyphony) + " voices");
        auto patched = bytes;
        std::memcpy (patched.data() + bufferFrames, &c.storedBufferFrames, 4);
        std::memcpy (patched.data() + polyphony, &c.storedPolyphony, 4);
        ASSERT_TRUE (writeFileBytes (path, patched));

        ASSERT_TRUE (engine.readInstrumentFile (path));
        // Zero and negative polyphony still have to give one voice, and INT32_MAX has to stop at
        // the engine's limit.
        EXPECT_GE (engine.voices.size(), 1u);
        EXPECT_LE (engine.voices.size(), static_cast<std::size_t> (MInstrument::maxPolyphony));
        EXPECT_LE (engine.settings.streamBufferFrames, MInstrument::maxStreamBufferFrames);
        engine.renderingOffline = true;
        expectConsistentEngine();
    }
}

std::size_t openDescriptors()
{
    // Listing the directory opens a descriptor of its own, which is counted too. It adds the same
    // to each call, so only differences between two calls mean anything.
    return static_cast<std::size_t> (std::distance (std::filesystem::directory_iterator ("/proc/self/fd"),
                                                    std::filesystem::directory_iterator()));
}

TEST_F (MalformedFileTest, AnEmbeddedInstrumentHoldsOneHandleUntilCleared)
{
    addEveryField();
    ASSERT_TRUE (writer.write (path));
    const auto before = openDescriptors();

    ASSERT_TRUE (engine.readInstrumentFile (path));
    // Four zones share a single handle on the instrument file.
    EXPECT_EQ (openDescriptors(), before + 1);

    // Cancelled half-way: the zones read so far keep a readable file.
    delegate.cancelAtCall = 3;
    // Set only now, so that the first read ran without a delegate and could not be cancelled. The
    // second read replaces the first one's zones and handle, which keeps the count at one extra.
    engine.delegate = &delegate;
    ASSERT_FALSE (engine.readInstrumentFile (path));
    EXPECT_EQ (openDescriptors(), before + 1);
    ASSERT_EQ (engine.groupAt (0)->zones.size(), 2u);
    std::int16_t frame[2] {};
    // Zone 1 is the mono "m.wav". Reading its last frame, 63, through the sound needs the file
    // itself, so this fails if cancelling closed the handle.
    auto& sound = *engine.groupAt (0)->zones[1]->sound;
    sound.seek (frames - 1);
    ASSERT_EQ (sound.readInt16 (frame, 1), 1u);
    EXPECT_EQ (frame[0], mono->samples[frames - 1]);

    engine.clearInstrument();
    EXPECT_EQ (openDescriptors(), before);
}

} // namespace
