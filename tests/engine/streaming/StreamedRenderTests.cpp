/*
 * Renders the same note from a streamed and from an in-memory instrument and requires identical
 * output, sample for sample. One set of cases builds its zones directly in the engine, and another
 * test goes through instrument files with embedded samples. The last test follows the streaming
 * thread, which all engines share, as engines come and go.
 */
#include "tests/engine/streaming/StreamingTestSupport.h"

#include "engine/StreamingService.h"

using namespace orvello::test;

namespace
{
struct RenderCase
{
    const char* name;
    bool sixteenBit;
    int channels;
    ZonePoints points;
    int note;            // 60 = root pitch
    int sampleRate;      // of the file; the engine runs at 44100
};

// GoogleTest finds this by argument type, so a failure names the case rather than dumping its
// bytes.
void PrintTo (const RenderCase& c, std::ostream* os) { *os << c.name; }

// Adds the zone, queues a full-velocity note at position 0 and collects the output with left at
// even and right at odd indices. It renders whole blocks of 512, so frames is rounded up to the
// next multiple.
std::vector<float> renderNote (StreamingEngine& target, const RenderCase& c, int frames)
{
    target.addZone (120000, c.channels, c.points, c.sampleRate);
    EngineEvent event;
    event.status = 0x90;
    event.data1 = (std::uint8_t) c.note;
    event.data2 = 127;
    event.position = 0;
    EXPECT_TRUE (target.engine.queueEvent (event));

    std::vector<float> interleaved;
    std::vector<float> left (512), right (512);
    float* channels[] = { left.data(), right.data() };
    for (int done = 0; done < frames; done += 512)
    {
        target.engine.render (channels, 2, 512);
        for (int i = 0; i < 512; ++i)
        {
            interleaved.push_back (left[(size_t) i]);
            interleaved.push_back (right[(size_t) i]);
        }
    }
    return interleaved;
}

class StreamedRender : public ::testing::TestWithParam<RenderCase> {};

// Many passes through 4096-frame halves and through the loop.
TEST_P (StreamedRender, MatchesTheSameInstrumentHeldInMemory)
{
    const auto& c = GetParam();
    constexpr int frames = 100 * 1024;
    StreamingEngine streamed (4096, c.sixteenBit, true);
    StreamingEngine inMemory (4096, c.sixteenBit, false);
    // Makes sure the two engines really take different paths. If both used the same kind of voice,
    // the comparison would pass without testing streaming.
    ASSERT_NE (dynamic_cast<MDSVoice*> (streamed.engine.voices[0]), nullptr);
    ASSERT_EQ (dynamic_cast<MDSVoice*> (inMemory.engine.voices[0]), nullptr);

    const auto fromDisk = renderNote (streamed, c, frames);
    const auto fromMemory = renderNote (inMemory, c, frames);
    ASSERT_EQ (fromDisk.size(), fromMemory.size());

    double loudest = 0.0;
    for (std::size_t i = 0; i < fromDisk.size(); ++i)
    {
        loudest = std::max (loudest, (double) std::abs (fromMemory[i]));
        // Exact equality is intended: streaming may change where frames come from but not one bit
        // of the sound.
        ASSERT_EQ (fromDisk[i], fromMemory[i]) << "sample " << i / 2 << (i % 2 == 0 ? " left" : " right");
    }
    // Two silent outputs would also be equal, so the note must have been heard.
    EXPECT_GT (loudest, 0.1) << "the note sounded";
}

// The 3000 to 20000 loop is about 17000 frames long, so 102400 output frames go through it nearly
// six times at root pitch. The cases without a loop stay inside the 120000 frames: note 62 reads
// about 1.122 file frames per output frame, some 114900 in all.
INSTANTIATE_TEST_SUITE_P (
    Streaming, StreamedRender,
    ::testing::Values (
        RenderCase { "Int16LoopAtRootPitch", true, 2, { 0, 2, 3000, 20000, 0 }, 60, 44100 },
        RenderCase { "FloatLoopAtRootPitch", false, 2, { 0, 2, 3000, 20000, 0 }, 60, 44100 },
        RenderCase { "Int16MonoLoopAtRootPitch", true, 1, { 0, 2, 1000, 5000, 0 }, 60, 44100 },
        RenderCase { "Int16PitchedUpNonLooping", true, 2, { 0, 0, 0, 119999, 0 }, 61, 44100 },
        RenderCase { "FloatPitchedDownNonLooping", false, 2, { 0, 0, 0, 119999, 0 }, 57, 44100 },
        RenderCase { "FloatOtherSampleRate", false, 2, { 0, 0, 0, 119999, 0 }, 60, 48000 },
        RenderCase { "Int16MonoPitchedNonLooping", true, 1, { 0, 0, 0, 119999, 0 }, 62, 44100 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (StreamedRender, EmbeddedZonesStreamThroughTheirOwnHandle)
{
    TemporaryFolder folder;
    constexpr std::uint64_t frames = 60000;

    // The two files differ only in storedStreaming. The sound is local to the lambda, which is
    // enough because the writer finishes before it returns.
    auto write = [&] (bool streaming)
    {
        MemorySound sound (2, 44100, labelledSamples (frames, 2));
        QdxWriter writer;
        writer.embedSamples = true;
        writer.name = "Embedded";
        writer.settings = memorySettings();
        writer.settings.storedStreaming = streaming ? 1 : 0;
        writer.settings.storedStreamBufferFrames = 4096;
        QdxWriter::Group group { "G", defaultGroupRecord(), {} };
        group.record.active = 1;
        QdxWriter::Zone zone { "labels.wav", zoneRecordFor (frames, 0, 127), &sound };
        zone.record.playMode = 2;
        zone.record.loopStart = 2000;
        zone.record.loopEnd = 30000;
        zone.record.attack = 0.0f;
        // The zone is copied into the group, so its record has to be complete by now.
        group.zones.push_back (zone);
        writer.groups.push_back (group);
        const auto path = folder.file (streaming ? "streamed.qdx" : "memory.qdx");
        EXPECT_TRUE (writer.write (path));
        return path;
    };

    auto render = [] (const std::string& path)
    {
        MInstrument engine;
        engine.renderingOffline = true;
        EXPECT_TRUE (engine.readInstrumentFile (path));
        EngineEvent event { 0x90, 60, 127, 0 };
        EXPECT_TRUE (engine.queueEvent (event));
        std::vector<float> left (1024), right (1024), all;
        float* channels[] = { left.data(), right.data() };
        // 100 blocks of 1024 frames outlast the 60000-frame sample, so the output depends on the
        // loop. Each block is appended as all of left, then all of right.
        for (int block = 0; block < 100; ++block)
        {
            engine.render (channels, 2, 1024);
            all.insert (all.end(), left.begin(), left.end());
            all.insert (all.end(), right.begin(), right.end());
        }
        return all;
    };

    const auto streamed = render (write (true));
    const auto inMemory = render (write (false));
    ASSERT_EQ (streamed.size(), inMemory.size());
    for (std::size_t i = 0; i < streamed.size(); ++i)
        ASSERT_EQ (streamed[i], inMemory[i]) << "sample " << i;
}

TEST (StreamingLifecycle, LastEngineEndsTheThreadAndANewEngineStartsOne)
{
    // The engine count covers the whole process. With another engine alive the thread would not
    // stop, and the checks below would fail for no fault of the service.
    if (StreamingService::engineCount() != 0)
        GTEST_SKIP() << "another test keeps an engine alive, so the thread cannot end here";
    const int startsBefore = StreamingService::threadsStarted();
    {
        MInstrument first;
        {
            MInstrument second;
            // Two engines share one thread; the start count checked after this scope rises by just
            // one.
            EXPECT_EQ (StreamingService::engineCount(), 2);
        }
        EXPECT_TRUE (StreamingService::threadRunning()) << "one engine is left";
    }
    // Checked straight after the last engine is destroyed, so its destructor has to wait until the
    // thread has ended.
    EXPECT_FALSE (StreamingService::threadRunning()) << "the thread left with the last engine";
    EXPECT_EQ (StreamingService::threadsStarted(), startsBefore + 1);

    MInstrument again;
    EXPECT_TRUE (StreamingService::threadRunning());
    EXPECT_EQ (StreamingService::threadsStarted(), startsBefore + 2);
}
} // namespace
