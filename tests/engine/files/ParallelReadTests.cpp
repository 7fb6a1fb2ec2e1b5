// Loads whose zones have their data read on worker threads.

#include "tests/engine/files/FilesTestSupport.h"

#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

using namespace orvello::test;

namespace
{

std::size_t openDescriptors()
{
    // The count includes the descriptor opened for the listing itself, so compare two results
    // rather than using one alone.
    return static_cast<std::size_t> (std::distance (std::filesystem::directory_iterator ("/proc/self/fd"),
                                                    std::filesystem::directory_iterator()));
}

// Values are interleaved, so the frame count is samples.size() divided by channels.
struct Sample
{
    std::string path;   // as stored, relative to the instrument
    int channels;
    std::vector<std::int16_t> samples;
};

// Zone z plays key z and uses sample z % samples.size(): long and short samples
// mixed, so workers finish zones out of order.
class ParallelReadTest : public ::testing::Test
{
protected:
    // The zones are split evenly over two groups, keys 0 to 29 and 30 to 59.
    static constexpr int zoneCount = 60;
    static constexpr int missingZone = 17;   // refers to a file that is not there

    ParallelReadTest()
    {
        // Lengths run from 300 to 150000 frames, so neighbouring zones take very different times
        // to read.
        const std::uint64_t frames[] = { 90000, 300, 48000, 150000, 1000, 70001, 64000 };
        for (std::size_t s = 0; s < std::size (frames); ++s)
        {
            // Samples 1 and 4 are mono and the other five stereo. Each gets its own noise seed, so
            // a zone filled from the wrong file cannot match.
            const int channels = s % 3 == 1 ? 1 : 2;
            Sample sample { std::string ("s").append (std::to_string (s)).append (".wav"), channels,
                            noiseSamples (frames[s] * static_cast<std::uint64_t> (channels), static_cast<std::uint32_t> (s + 1)) };
            // EXPECT is used because a constructor cannot hold the ASSERT macros, which return
            // from the function. The file has to be written before the sample is moved into the
            // list.
            EXPECT_TRUE (writeWaveFile (folder.file (sample.path), channels, 44100, sample.samples));
            samples.push_back (std::move (sample));
        }
    }

    // With seven samples, zone 17 maps to sample 3 and zone 59 to sample 3 as well, so several
    // zones read the same file.
    const Sample& sampleOf (int zone) const { return samples[static_cast<std::size_t> (zone) % samples.size()]; }

    // Stores the instrument in one of four forms, with its samples inside or beside it and with
    // 16-bit or float data asked for on loading. Every call overwrites the same path.
    bool write (bool embedded, bool sixteenBit)
    {
        QdxWriter writer;
        writer.name = "Parallel";
        writer.settings = memorySettings();
        writer.settings.storedStreamAs16Bit = sixteenBit ? 1 : 0;
        writer.embedSamples = embedded;
        writer.groups.push_back ({ "A", defaultGroupRecord(), {} });
        for (int z = 0; z < zoneCount; ++z)
        {
            if (z == zoneCount / 2)
                writer.groups.push_back ({ "B", defaultGroupRecord(), {} });
            const auto& sample = sampleOf (z);
            // Low and high key are both z, which lets the tests tell from keyLow which sample a
            // loaded zone should hold.
            auto record = zoneRecordFor (sample.samples.size() / static_cast<std::size_t> (sample.channels), z, z);
            // The crossfade reads the sound before its data is read.
            record.playMode = 2;
            record.loopStart = 12000;
            // Keys 0, 4, 8 and so on get a crossfade; the first test expects a filled crossfade
            // buffer for exactly these.
            record.loopCrossfade = z % 4 == 0 ? 1 : 0;
            // Only an instrument that refers to separate files can miss one at load time, so the
            // embedded form keeps all 60 zones.
            const bool missing = ! embedded && z == missingZone;
            writer.groups.back().zones.push_back ({ missing ? "gone.wav" : sample.path, record, nullptr });
        }
        return writer.write (path);
    }

    /** Every zone holds its sample's frames exactly, in the instrument's sample format. */
    void expectZoneData (const MZone& zone, const Sample& sample, bool sixteenBit, int key)
    {
        const auto frames = sample.samples.size() / static_cast<std::size_t> (sample.channels);
        ASSERT_EQ (zone.dataFrames(), frames) << key;
        ASSERT_EQ (zone.mono, sample.channels == 1) << key;
        if (sixteenBit)
        {
            // Just one of the two buffers may be filled, the one for the instrument's format.
            ASSERT_TRUE (zone.floatData().empty());
            // With both end iterators given, a difference in length also counts as a mismatch.
            ASSERT_TRUE (std::equal (zone.int16Data().begin(), zone.int16Data().end(), sample.samples.begin(), sample.samples.end()))
                << key;
        }
        else
        {
            ASSERT_TRUE (zone.int16Data().empty());
            ASSERT_EQ (zone.floatData().size(), sample.samples.size()) << key;
            // Dividing a 16-bit value by 32768 is exact in float, for example 16384 gives 0.5, so
            // the comparison needs no tolerance.
            for (std::size_t i = 0; i < sample.samples.size(); ++i)
                ASSERT_EQ (zone.floatData()[i], static_cast<float> (sample.samples[i]) / 32768.0f) << key << " " << i;
        }
    }

    /** The zones in file order, as a walk over both groups finds them. */
    std::vector<const MZone*> zonesInOrder() const
    {
        // The pointers belong to the engine and must not be used after the next read or clear.
        std::vector<const MZone*> zones;
        for (int g = 0; g < engine.groupCount(); ++g)
            for (auto* zone : engine.groupAt (g)->zones)
                zones.push_back (zone);
        return zones;
    }

    TemporaryFolder folder;
    const std::string path = folder.file ("parallel.qdx");
    std::vector<Sample> samples;
    RecordingDelegate delegate;
    MInstrument engine;
};

TEST_F (ParallelReadTest, EveryZoneHoldsItsSampleInFileOrder)
{
    for (const bool embedded : { false, true })
    {
        for (const bool sixteenBit : { true, false })
        {
            SCOPED_TRACE (std::string (embedded ? "embedded" : "WAVE files") + (sixteenBit ? ", 16-bit" : ", float"));
            ASSERT_TRUE (write (embedded, sixteenBit));
            // Clearing comes before the count. An embedded instrument from the previous pass still
            // holds its file open, and counting that handle in would put the expected difference
            // off by one.
            engine.clearInstrument();
            const auto before = openDescriptors();
            engine.delegate = &delegate;
            delegate = {};
            ASSERT_TRUE (engine.readInstrumentFile (path));
            EXPECT_EQ (openDescriptors(), before + (embedded ? 1u : 0u));
            // Progress is reported for the missing zone too: 60 calls, although only 59 zones are
            // kept from WAVE files.
            ASSERT_EQ (delegate.progress.size(), static_cast<std::size_t> (zoneCount));

            const auto zones = zonesInOrder();
            ASSERT_EQ (zones.size(), static_cast<std::size_t> (embedded ? zoneCount : zoneCount - 1));
            // Runs apart from key, because after the gap at 17 the zone for key 18 stands at index
            // 17.
            std::size_t next = 0;
            for (int key = 0; key < zoneCount; ++key)
            {
                if (! embedded && key == missingZone)
                    continue;
                const auto& zone = *zones[next++];
                ASSERT_EQ (zone.keyLow, key);
                ASSERT_TRUE (zone.loaded);
                expectZoneData (zone, sampleOf (key), sixteenBit, key);
                ASSERT_EQ (zone.crossfadeBuffer.empty(), key % 4 != 0) << key;
            }
        }
    }
}

TEST_F (ParallelReadTest, ACancelledLoadKeepsWholeZonesAndNoExtraFiles)
{
    for (const bool embedded : { false, true })
    {
        SCOPED_TRACE (embedded ? "embedded" : "WAVE files");
        ASSERT_TRUE (write (embedded, true));
        engine.clearInstrument();
        // Taken once for all three cancellations, so a handle left over from one cancelled read
        // would show up in the next check.
        const auto before = openDescriptors();
        for (const int cancelAt : { 2, 25, zoneCount - 1 })
        {
            delegate = {};
            delegate.cancelAtCall = cancelAt;
            engine.delegate = &delegate;
            ASSERT_FALSE (engine.readInstrumentFile (path));
            EXPECT_EQ (openDescriptors(), before + (embedded ? 1u : 0u)) << cancelAt;

            // The zones before the cancelling call, each with all of its data.
            const auto zones = zonesInOrder();
            // Cancelling at call n keeps keys 0 to n - 2, less the missing one if it is among
            // them. For 25 that is 24 zones embedded and 23 from WAVE files; for 2 it is one zone
            // either way.
            const auto expected = static_cast<std::size_t> (cancelAt - 1) - (! embedded && cancelAt - 1 > missingZone ? 1u : 0u);
            ASSERT_EQ (zones.size(), expected) << cancelAt;
            // The data is compared as soon as the read has returned, so workers must have finished
            // every zone that was kept.
            for (const auto* zone : zones)
                expectZoneData (*zone, sampleOf (zone->keyLow), true, zone->keyLow);
        }
        engine.clearInstrument();
        EXPECT_EQ (openDescriptors(), before);
    }
}

} // namespace
