/*
 * Writes instrument files with QdxWriter, reads them back through MInstrument and compares
 * settings, groups, zones and audio with what went in. The fixture keeps the samples in the
 * instrument's own folder, where the relative paths in the zones are looked up. A sample file has
 * to exist when the instrument is read, or already when it is written if the samples are embedded.
 * Several tests read repeatedly with one engine, each read replacing the instrument before it, so
 * pointers to groups and zones must be fetched again after a read. A recording delegate notes
 * progress, requests for missing samples and group changes, and can cancel a read.
 */
#include "tests/engine/files/FilesTestSupport.h"

#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"
#include "sources/MEmbeddedSoundFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

using namespace orvello::test;

namespace
{

// Counted in frames, not values: a stereo sample of this length holds 2000 values.
constexpr std::uint64_t sampleFrames = 1000;

class InstrumentFileTest : public ::testing::Test
{
protected:
    /** A stereo 16-bit WAVE file of sampleFrames frames below the instrument's folder. */
    std::vector<std::int16_t> writeSample (const std::string& relativePath, std::uint32_t seed, int channels = 2)
    {
        // The values are interleaved, so the count grows with the channels. Tests give their files
        // different seeds so that a zone reading the wrong file is noticed.
        auto samples = noiseSamples (sampleFrames * static_cast<std::uint64_t> (channels), seed);
        EXPECT_TRUE (writeWaveFile (folder.file ("lib/Piano/" + relativePath), channels, 44100, samples));
        return samples;
    }

    // The null last member means no sound object is supplied and the path alone names the sample.
    // Nothing here looks at the file, so a zone for an absent sample can be built the same way.
    QdxWriter::Zone zoneFor (const std::string& samplePath, int keyLow = 0, int keyHigh = 127)
    {
        return { samplePath, zoneRecordFor (sampleFrames, keyLow, keyHigh), nullptr };
    }

    // With the default 0 no group is stored as active, and the reader then activates the first
    // group.
    QdxWriter::Group groupFor (const std::string& name, std::vector<QdxWriter::Zone> zones, int storedActive = 0)
    {
        QdxWriter::Group group { name, defaultGroupRecord(), std::move (zones) };
        group.record.active = storedActive;
        return group;
    }

    // Returned by value so that a test can change single fields and write the same instrument
    // again.
    QdxWriter writerWith (std::vector<QdxWriter::Group> groups, bool embedded = false)
    {
        QdxWriter writer;
        writer.name = "Piano";
        writer.vendor = "Vendor";
        writer.settings = memorySettings();
        writer.embedSamples = embedded;
        writer.groups = std::move (groups);
        return writer;
    }

    // Each call overwrites the file at instrumentPath, so the bytes returned are the way to keep
    // an earlier state for comparison.
    std::vector<std::uint8_t> writtenBytes (const QdxWriter& writer)
    {
        EXPECT_TRUE (writer.write (instrumentPath));
        return readFileBytes (instrumentPath);
    }

    // Comes first because the initialiser of instrumentPath uses it and members are initialised in
    // order of declaration. Destruction runs the other way, so the engine is gone before the
    // folder.
    TemporaryFolder folder;
    const std::string instrumentPath = folder.file ("lib/Piano/piano.qdx");
    RecordingDelegate delegate;   // outlives the engine that points at it
    MInstrument engine;
};

// Compares the raw memory, so reserved areas count too and floats must match bit for bit, without
// any tolerance. Callers first bring the expected copy to the state the reader should produce.
template <typename Record>
bool sameBytes (const Record& a, const Record& b)
{
    return std::memcmp (&a, &b, sizeof (Record)) == 0;
}

//==============================================================================
TEST_F (InstrumentFileTest, RoundTripKeepsEveryStoredFieldByteForByte)
{
    // The fixed seed gives the same values on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random (20261220);
    const auto anyInt = [&] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };
    const auto anyFloat = [&] (float low, float high) { return std::uniform_real_distribution<float> (low, high) (random); };

    QdxWriter writer = writerWith ({});
    auto& s = writer.settings;
    // Pointers to members let one loop fill the integer fields with random values. If the writer
    // or reader swaps or drops a field, the byte comparison below can show it.
    for (auto field : { &InstrumentSettings::interpolation, &InstrumentSettings::velocityCurve,
                        &InstrumentSettings::voiceMode, &InstrumentSettings::lfoWaveform,
                        &InstrumentSettings::lfoDestination, &InstrumentSettings::lfoDepthSource,
                        &InstrumentSettings::velocityLowDb, &InstrumentSettings::velocityHighDb,
                        &InstrumentSettings::vendorReserved, &InstrumentSettings::filterType,
                        &InstrumentSettings::clipOutput, &InstrumentSettings::distortionOn,
                        &InstrumentSettings::fixedVelocity, &InstrumentSettings::convolutionOn,
                        &InstrumentSettings::delaySyncRight, &InstrumentSettings::delayOn,
                        &InstrumentSettings::delaySyncLeft, &InstrumentSettings::chorusOn,
                        &InstrumentSettings::reverbOn, &InstrumentSettings::storedStreamAs16Bit })
        s.*field = anyInt (0, 2);
    for (auto field : { &InstrumentSettings::glideTime, &InstrumentSettings::volumeDb, &InstrumentSettings::pan,
                        &InstrumentSettings::lfoRate, &InstrumentSettings::lfoDepth, &InstrumentSettings::reverbSend,
                        &InstrumentSettings::filterCutoff, &InstrumentSettings::distortionDrive,
                        &InstrumentSettings::distortionGain, &InstrumentSettings::distortionMix,
                        &InstrumentSettings::delayTime, &InstrumentSettings::delayFeedback,
                        &InstrumentSettings::delayMix, &InstrumentSettings::chorusRate,
                        &InstrumentSettings::chorusDepth, &InstrumentSettings::chorusMix,
                        &InstrumentSettings::reverbSize, &InstrumentSettings::reverbDamping,
                        &InstrumentSettings::reverbWidth, &InstrumentSettings::reverbMix })
        s.*field = anyFloat (0.0f, 1.0f);
    // The stored fields are what the file carries. The reader copies them into the live fields of
    // similar name, which the expected settings below imitate.
    s.storedStreamBufferFrames = anyInt (1000, 90000);
    s.storedPolyphony = anyInt (1, 64);
    s.storedStreaming = 0;
    // Takes all 32 bits of the generator, so the top bit may be set as well.
    s.instrumentColour = static_cast<std::uint32_t> (random());
    std::memset (s.reserved, 0x5A, sizeof (s.reserved));   // the writer stores zeros

    // The escaped bytes are one two-byte UTF-8 character; the name has to come back as the same
    // bytes, with no conversion.
    writer.name = "Grand \xC3\xA9tude";
    writer.vendor = "Somebody";
    writer.extraText = "extra";
    // Random bytes can include zeros, so the image cannot be read back like a zero-terminated
    // text.
    for (int i = 0; i < 3000; ++i)
        writer.backgroundImage.push_back (static_cast<std::uint8_t> (random()));
    // With its tags this is 5017 bytes, well over the 1024 that a name or a path may have.
    writer.layoutXml = "<player>" + std::string (5000, 'x') + "</player>";
    // The empty text in the middle has to keep its place, or the third would move up.
    writer.reservedTexts = { "one", "", "three" };

    for (int g = 0; g < 2; ++g)
    {
        // The loop index doubles as the stored active flag: group 0 is inactive, group 1 active.
        auto group = groupFor ("Group " + std::to_string (g), {}, g);
        auto& r = group.record;
        for (auto field : { &GroupRecord::switchMode, &GroupRecord::switchChannel, &GroupRecord::switchNote,
                            &GroupRecord::switchController, &GroupRecord::switchLow, &GroupRecord::switchHigh,
                            &GroupRecord::switchProgram, &GroupRecord::selection, &GroupRecord::velocityHigh,
                            &GroupRecord::velocityLow, &GroupRecord::releaseTrigger, &GroupRecord::disabled,
                            &GroupRecord::outputBus })
            r.*field = anyInt (0, 15);
        for (auto field : { &GroupRecord::attackScale, &GroupRecord::decayScale, &GroupRecord::sustainScale,
                            &GroupRecord::releaseScale, &GroupRecord::releaseTriggerDecay, &GroupRecord::volumeDb,
                            &GroupRecord::pan, &GroupRecord::tune })
            r.*field = anyFloat (-1.0f, 2.0f);
        // The two ranges do not overlap, so the low key stays below the high key whatever is
        // drawn.
        r.keyLow = anyInt (0, 60);
        r.keyHigh = anyInt (61, 127);
        std::memset (r.reserved, 0x77, sizeof (r.reserved));

        for (int z = 0; z < 3; ++z)
        {
            const auto path = "samples/g" + std::to_string (g) + "z" + std::to_string (z) + ".wav";
            // The seeds are 0, 1, 2 and 10, 11, 12, different for each of the six files.
            writeSample (path, static_cast<std::uint32_t> (10 * g + z));
            auto zone = zoneFor (path);
            auto& zr = zone.record;
            // Values up to 3 include a play mode that the reader does not keep; the comparison
            // below allows for that.
            for (auto field : { &ZoneRecord::rootKey, &ZoneRecord::keyLow, &ZoneRecord::velocityLow,
                                &ZoneRecord::playMode, &ZoneRecord::fixedPitch, &ZoneRecord::ignoreVelocity,
                                &ZoneRecord::chokeGroup, &ZoneRecord::loopCrossfade })
                zr.*field = anyInt (0, 3);
            zr.keyHigh = anyInt (60, 127);
            zr.velocityHigh = anyInt (64, 127);
            for (auto field : { &ZoneRecord::volumeDb, &ZoneRecord::pan, &ZoneRecord::attack, &ZoneRecord::decay,
                                &ZoneRecord::sustainDb, &ZoneRecord::release, &ZoneRecord::fineTune })
                zr.*field = anyFloat (-1.0f, 1.0f);
            // The points are drawn in valid order, so that correcting them changes nothing and
            // they can come back byte for byte. The start is at most 100 and the loop start at
            // most 400, while the end is at least 500, which leaves room for a loop end above the
            // loop start.
            zr.startFrame = static_cast<std::uint64_t> (anyInt (0, 100));
            zr.endFrame = static_cast<std::uint64_t> (anyInt (500, static_cast<int> (sampleFrames) - 1));
            zr.loopStart = zr.startFrame + static_cast<std::uint64_t> (anyInt (0, 300));
            zr.loopEnd = static_cast<std::uint64_t> (anyInt (static_cast<int> (zr.loopStart) + 1, static_cast<int> (zr.endFrame)));
            std::memset (zr.reserved, 0x33, sizeof (zr.reserved));
            group.zones.push_back (zone);
        }
        writer.groups.push_back (group);
    }
    ASSERT_TRUE (writer.write (instrumentPath));

    engine.delegate = &delegate;
    ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));

    // A copy of what was written, changed just where the read settings should differ: reserved
    // bytes become zero and the live streaming, format, buffer and polyphony fields take their
    // stored values.
    auto expectedSettings = writer.settings;
    std::memset (expectedSettings.reserved, 0, sizeof (expectedSettings.reserved));
    expectedSettings.streamBufferFrames = s.storedStreamBufferFrames;
    expectedSettings.streamAs16Bit = s.storedStreamAs16Bit;
    expectedSettings.streaming = s.storedStreaming;
    expectedSettings.polyphony = s.storedPolyphony;
    EXPECT_TRUE (sameBytes (engine.settings, expectedSettings));
    EXPECT_EQ (engine.voices.size(), static_cast<std::size_t> (s.storedPolyphony));

    EXPECT_EQ (engine.name, writer.name);
    EXPECT_EQ (engine.vendor, writer.vendor);
    EXPECT_EQ (engine.extraText, writer.extraText);
    EXPECT_EQ (engine.backgroundImage, writer.backgroundImage);
    EXPECT_EQ (engine.layoutXml, writer.layoutXml);
    EXPECT_EQ (engine.reservedTexts, writer.reservedTexts);
    // Each sample lies where its zone says, so the reader has no reason to ask for one.
    EXPECT_TRUE (delegate.locateRequests.empty());

    ASSERT_EQ (engine.groupCount(), 2);
    for (int g = 0; g < 2; ++g)
    {
        const auto& written = writer.groups[static_cast<std::size_t> (g)];
        const auto* group = engine.groupAt (g);
        auto expectedGroup = written.record;
        std::memset (expectedGroup.reserved, 0, sizeof (expectedGroup.reserved));
        EXPECT_EQ (group->name, written.name);
        EXPECT_TRUE (sameBytes (group->record(), expectedGroup)) << "group " << g;

        ASSERT_EQ (group->zones.size(), written.zones.size());
        for (std::size_t z = 0; z < group->zones.size(); ++z)
        {
            // Works on a copy, since the written record still holds the 0x33 filling that the file
            // does not keep.
            auto expectedZone = written.zones[z].record;
            std::memset (expectedZone.reserved, 0, sizeof (expectedZone.reserved));
            // A play mode the voices do not know is read as a normal one.
            if (expectedZone.playMode > 2)
                expectedZone.playMode = 0;
            EXPECT_TRUE (sameBytes (group->zones[z]->record(), expectedZone)) << "group " << g << " zone " << z;
            EXPECT_TRUE (group->zones[z]->loaded);
        }
    }
}

TEST_F (InstrumentFileTest, EmbeddedSamplesComeBackInTheInstrumentsSampleFormat)
{
    for (const bool sixteenBit : { true, false })
    {
        SCOPED_TRACE (sixteenBit ? "16-bit" : "float");
        // Written anew in each round, because the previous round deleted the files after embedding
        // them.
        const auto stereo = writeSample ("s.wav", 1, 2);
        const auto mono = writeSample ("m.wav", 2, 1);
        auto writer = writerWith ({ groupFor ("G", { zoneFor ("s.wav"), zoneFor ("m.wav") }) }, true);
        writer.settings.storedStreamAs16Bit = sixteenBit ? 1 : 0;
        ASSERT_TRUE (writer.write (instrumentPath));

        // The WAVE files are no longer needed.
        std::filesystem::remove_all (folder.root / "lib/Piano/s.wav");
        std::filesystem::remove_all (folder.root / "lib/Piano/m.wav");

        ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));
        ASSERT_EQ (engine.groupAt (0)->zones.size(), 2u);
        // The engine owns the zones; these pointers hold until the next round reads the instrument
        // again.
        const auto* stereoZone = engine.groupAt (0)->zones[0];
        const auto* monoZone = engine.groupAt (0)->zones[1];
        EXPECT_FALSE (stereoZone->mono);
        EXPECT_TRUE (monoZone->mono);
        // The block is stored in the format the settings ask for: two bytes for a 16-bit value,
        // four for a float.
        EXPECT_EQ (stereoZone->sound->bytesPerSample(), sixteenBit ? 2 : 4);

        for (const auto& [zone, samples] : { std::pair { stereoZone, &stereo }, std::pair { monoZone, &mono } })
        {
            if (sixteenBit)
            {
                EXPECT_THAT (zone->int16Data(), testing::ElementsAreArray (*samples));
                continue;
            }
            ASSERT_EQ (zone->floatData().size(), samples->size());
            for (std::size_t i = 0; i < samples->size(); ++i)
                ASSERT_EQ (zone->floatData()[i], static_cast<float> ((*samples)[i]) / 32768.0f) << i;
        }
        // The engine keeps the instrument file open after the load, because the sources of
        // embedded samples read from it.
        EXPECT_NE (engine.embeddedFile, nullptr);
    }
}

TEST_F (InstrumentFileTest, ZonesWithTheSamePathTextShareOneBlock)
{
    // Three contents for four zones: a.wav is named twice and shares a block, while A.wav differs
    // in its text and gets its own.
    const auto a = writeSample ("a.wav", 1);
    const auto b = writeSample ("b.wav", 2);
    const auto upperA = writeSample ("A.wav", 3);
    auto writer = writerWith ({ groupFor ("G", { zoneFor ("a.wav", 0, 10), zoneFor ("b.wav", 11, 20),
                                                 zoneFor ("a.wav", 21, 30), zoneFor ("A.wav", 31, 40) }) });
    // The size without embedded audio is the baseline. The same writer then embeds, so the growth
    // of the file is the blocks alone.
    const auto referencedSize = writtenBytes (writer).size();
    writer.embedSamples = true;
    const auto bytes = writtenBytes (writer);

    // 1000 frames of two channels and two bytes are 4000 bytes, so a block takes 4024 and three
    // take 12072. A fourth block for the repeated path would make the size differ.
    const auto blockBytes = 24 + sampleFrames * 2 * 2;
    EXPECT_EQ (bytes.size(), referencedSize + 3 * blockBytes);

    // Zone 3's path text is followed directly by its record.
    const std::string thirdPath = std::string ("a.wav") + '\0';
    // The search includes the closing zero and is case-sensitive, so A.wav does not match. The
    // first hit belongs to zone 1, and the second, looked for from one byte further on, to zone 3.
    const auto firstPath = std::search (bytes.begin(), bytes.end(), thirdPath.begin(), thirdPath.end());
    const auto secondPath = std::search (firstPath + 1, bytes.end(), thirdPath.begin(), thirdPath.end());
    ASSERT_NE (secondPath, bytes.end());
    ZoneRecord stored {};
    // Copied out because a record in the byte vector need not be aligned for direct access.
    std::memcpy (&stored, &*(secondPath + static_cast<std::ptrdiff_t> (thirdPath.size())), sizeof (stored));
    EXPECT_EQ (stored.keyLow, 21);
    EXPECT_EQ (stored.keyHigh, 30);

    // Streamed zones read their preload (here the whole sample) while the loader walks the file.
    for (const bool streaming : { false, true })
    {
        SCOPED_TRACE (streaming ? "streaming" : "in memory");
        writer.settings.storedStreaming = streaming ? 1 : 0;
        // A preload as long as the sample lets both rounds compare the complete audio.
        writer.settings.storedStreamBufferFrames = static_cast<std::int32_t> (sampleFrames);
        ASSERT_TRUE (writer.write (instrumentPath));
        ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));
        const auto& zones = engine.groupAt (0)->zones;
        ASSERT_EQ (zones.size(), 4u);
        EXPECT_THAT (zones[0]->int16Data(), testing::ElementsAreArray (a));
        EXPECT_THAT (zones[1]->int16Data(), testing::ElementsAreArray (b));
        EXPECT_THAT (zones[2]->int16Data(), testing::ElementsAreArray (a));
        EXPECT_THAT (zones[3]->int16Data(), testing::ElementsAreArray (upperA));
        EXPECT_EQ (zones[2]->keyLow, 21);
        EXPECT_EQ (zones[3]->keyLow, 31);

        // After the load the sources read through the engine's own handle, each from its own frame.
        std::int16_t first[2] {}, third[2] {};
        // Both sources are positioned before either reads. They share a block, so if they shared a
        // position too, the second seek would spoil the first read.
        zones[0]->sound->seek (10);
        zones[2]->sound->seek (20);
        ASSERT_EQ (zones[0]->sound->readInt16 (first, 1), 1u);
        ASSERT_EQ (zones[2]->sound->readInt16 (third, 1), 1u);
        // The data is stereo, so frame 10 begins at value 20 and frame 20 at value 40.
        EXPECT_EQ (first[0], a[20]);
        EXPECT_EQ (third[0], a[40]);
        ASSERT_NE (engine.embeddedFile, nullptr);
    }
}

TEST_F (InstrumentFileTest, ProgressIsReportedPerZoneAndCancelKeepsWhatWasRead)
{
    writeSample ("a.wav", 1);
    // Four zones in each of two groups make the eight progress calls expected below.
    std::vector<QdxWriter::Zone> zones (4, zoneFor ("a.wav"));
    ASSERT_TRUE (writerWith ({ groupFor ("First", zones), groupFor ("Second", zones) }).write (instrumentPath));

    engine.delegate = &delegate;
    ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));
    ASSERT_EQ (delegate.progress.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k)
    {
        // The fraction counts zones over both groups and is reported before the zone is read: it
        // runs from 0 to 0.875 and does not reach 1.
        EXPECT_FLOAT_EQ (delegate.progress[k].fraction, static_cast<float> (k) / 8.0f);
        EXPECT_EQ (delegate.progress[k].groupName, k < 4 ? "First" : "Second");
        EXPECT_EQ (delegate.progress[k].samplePath, "a.wav");
    }

    // Assigning a fresh value clears the recorded calls while the engine's pointer to the delegate
    // stays valid.
    delegate = {};
    // The seventh call announces the third zone of the second group, so six zones are in by then:
    // four in the first group and two in the second.
    delegate.cancelAtCall = 7;
    EXPECT_FALSE (engine.readInstrumentFile (instrumentPath));
    ASSERT_EQ (engine.groupCount(), 2);
    EXPECT_EQ (engine.groupAt (0)->zones.size(), 4u);
    EXPECT_EQ (engine.groupAt (1)->zones.size(), 2u);
    // Neither the final activation nor the current group of a finished read.
    EXPECT_TRUE (engine.activeGroups.empty());
    // A cancelled read leaves the group it was filling as the current one; a finished read goes
    // back to the first group.
    EXPECT_EQ (engine.currentGroup, engine.groupAt (1));
}

TEST_F (InstrumentFileTest, MissingSampleWithoutDelegateIsLeftOutAndTheNextZoneIsRead)
{
    writeSample ("a.wav", 1);
    writeSample ("b.wav", 2);
    // No file is written for gone.wav. The key numbers 1 to 4 tell afterwards which entries became
    // zones.
    ASSERT_TRUE (writerWith ({ groupFor ("G", { zoneFor ("a.wav", 1, 1), zoneFor ("gone.wav", 2, 2),
                                                zoneFor ("b.wav", 3, 3) }),
                               groupFor ("H", { zoneFor ("a.wav", 4, 4) }) })
                     .write (instrumentPath));

    ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));
    ASSERT_EQ (engine.groupCount(), 2);
    const auto& zones = engine.groupAt (0)->zones;
    ASSERT_EQ (zones.size(), 2u);
    EXPECT_EQ (zones[0]->keyLow, 1);
    EXPECT_EQ (zones[1]->keyLow, 3);
    // The stored path is relative; the reader puts the instrument's folder in front of it.
    EXPECT_EQ (zones[1]->sound->path(), folder.root.string() + "/lib/Piano/b.wav");
    // The second group shows that the skipped zone's entry was consumed in full, so reading went
    // on at the right place.
    ASSERT_EQ (engine.groupAt (1)->zones.size(), 1u);
    EXPECT_EQ (engine.groupAt (1)->zones[0]->keyLow, 4);
}

TEST_F (InstrumentFileTest, MissingSamplesAreAskedForUntilThreeRequestsFailed)
{
    writeSample ("a.wav", 1);
    const auto moved = writeSample ("elsewhere/moved.wav", 2);
    std::vector<QdxWriter::Zone> zones;
    for (int k = 0; k < 6; ++k)
        zones.push_back (zoneFor ("gone" + std::to_string (k) + ".wav", k, k));
    // A sample that is present comes last, to show that loading continues after the requests have
    // stopped.
    zones.push_back (zoneFor ("a.wav", 99, 99));
    ASSERT_TRUE (writerWith ({ groupFor ("G", zones) }).write (instrumentPath));

    const auto base = folder.root.string() + "/lib/Piano/";
    // Failed, located, located but unreadable (failed), failed: then no more requests.
    delegate.answers = { "", base + "elsewhere/moved.wav", base + "nowhere.wav", "" };
    engine.delegate = &delegate;
    ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));

    // Requests one, three and four fail, which makes three. The located file in between does not
    // reset the count, and gone4 and gone5 are left out without a request.
    ASSERT_EQ (delegate.locateRequests.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ (delegate.locateRequests[k], base + "gone" + std::to_string (k) + ".wav");

    const auto& loaded = engine.groupAt (0)->zones;
    ASSERT_EQ (loaded.size(), 2u);
    EXPECT_EQ (loaded[0]->keyLow, 1);     // the located file carries its entry's record
    EXPECT_THAT (loaded[0]->int16Data(), testing::ElementsAreArray (moved));
    EXPECT_EQ (loaded[1]->keyLow, 99);
}

// A file that is there but holds no usable audio is not missing: no folder is asked for,
// the zone is left out and the reason kept for the player to tell.
TEST_F (InstrumentFileTest, SampleFilesWithoutUsableAudioAreRefusedWithTheirReason)
{
    writeSample ("a.wav", 1);
    const auto base = folder.root.string() + "/lib/Piano/";
    // A complete WAVE file with audio but a sample rate of 0, so the refusal comes from its format
    // and not from missing data.
    ASSERT_TRUE (writeWaveFile (base + "rate0.wav", 1, 0, noiseSamples (100, 3)));
    // Just the twelve-byte RIFF header: the size 4, low byte first, covers the word WAVE and no
    // chunk follows.
    ASSERT_TRUE (writeFileBytes (base + "bare.wav", { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E' }));
    ASSERT_TRUE (writerWith ({ groupFor ("G", { zoneFor ("rate0.wav", 1, 1), zoneFor ("bare.wav", 2, 2), zoneFor ("a.wav", 3, 3) }) })
                     .write (instrumentPath));

    engine.delegate = &delegate;
    ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));
    EXPECT_TRUE (delegate.locateRequests.empty());
    ASSERT_EQ (engine.groupAt (0)->zones.size(), 1u);
    EXPECT_EQ (engine.groupAt (0)->zones[0]->keyLow, 3);
    // The reasons stand in the order of the zones, each beginning with the full path of its file.
    EXPECT_THAT (engine.refusedSamples, testing::ElementsAre (base + "rate0.wav has sample rate 0 Hz",
                                                              base + "bare.wav has no \"fmt \" chunk"));
}

TEST_F (InstrumentFileTest, EmbeddedBlocksWithoutUsableAudioAreRefusedWithTheirReason)
{
    // These sounds are handed to the writer as objects, so no WAVE files exist for them. The
    // writer gets plain pointers, so both have to live until the write is done.
    MemorySound still (1, 0, noiseSamples (100, 4));
    MemorySound fine (1, 44100, noiseSamples (100, 5));
    ASSERT_TRUE (writerWith ({ groupFor ("G", { { "still.wav", zoneRecordFor (100, 1, 1), &still },
                                                { "fine.wav", zoneRecordFor (100, 2, 2), &fine } }) },
                             true)
                     .write (instrumentPath));
    engine.delegate = &delegate;
    ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));
    EXPECT_TRUE (delegate.locateRequests.empty());
    ASSERT_EQ (engine.groupAt (0)->zones.size(), 1u);
    EXPECT_EQ (engine.groupAt (0)->zones[0]->keyLow, 2);
    ASSERT_EQ (engine.refusedSamples.size(), 1u);
    // Just the start and end of the text are compared, because the byte position between them
    // depends on the layout of the file.
    EXPECT_THAT (engine.refusedSamples[0], testing::StartsWith ("the embedded sample \"still.wav\" has its block at byte "));
    EXPECT_THAT (engine.refusedSamples[0], testing::EndsWith (" with sample rate 0 Hz"));
}

TEST_F (InstrumentFileTest, StoredActiveGroupsAreActivatedElseTheFirstGroup)
{
    writeSample ("a.wav", 1);
    // Each row gives the flags stored per group and the indices of the groups that should be
    // active after the read.
    const struct
    {
        std::vector<int> storedActive;
        std::vector<int> expectedActive;
    } cases[] = {
        { { 0, 1, 0 }, { 1 } },
        { { 0, 0, 0 }, { 0 } },
        { { 1, 0, 1 }, { 0, 2 } },
        { { 0, 2, 0 }, { 0 } },   // only 1 means active
        { {}, {} },
    };
    for (const auto& c : cases)
    {
        std::vector<QdxWriter::Group> groups;
        for (std::size_t g = 0; g < c.storedActive.size(); ++g)
            groups.push_back (groupFor (std::string ("G").append (std::to_string (g)), { zoneFor ("a.wav") }, c.storedActive[g]));
        ASSERT_TRUE (writerWith (groups).write (instrumentPath));

        // Reset for each row so that the count of group changes starts from zero.
        delegate = {};
        engine.delegate = &delegate;
        ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));
        std::vector<int> active;
        // The active groups are pointers into the engine's list, so each is turned into its index
        // there to compare with the row.
        for (auto* group : engine.activeGroups)
            active.push_back (static_cast<int> (std::find (engine.groups.begin(), engine.groups.end(), group) - engine.groups.begin()));
        EXPECT_EQ (active, c.expectedActive);
        // One notification is expected per activated group: two for the flags 1, 0, 1 and none for
        // an instrument without groups.
        EXPECT_EQ (delegate.groupsChangedCount, static_cast<int> (c.expectedActive.size()));
        // The current group is the first even where another one is active, as in the row 0, 1, 0.
        EXPECT_EQ (engine.currentGroup, engine.groupAt (0));
    }
}

TEST_F (InstrumentFileTest, HeaderPeekGivesNameOrVendorAndColour)
{
    auto writer = writerWith ({});
    // The top bit is set, so the colour comes back as a negative signed number; the expected value
    // is cast to the same type.
    writer.settings.instrumentColour = 0xFF336699u;
    ASSERT_TRUE (writer.write (instrumentPath));

    std::string text = "unchanged";
    // The flag selects the text: false gives the name, true the vendor. The colour is the return
    // value in both cases.
    EXPECT_EQ (MInstrument::readInstrumentHeader (instrumentPath, false, text), static_cast<std::int32_t> (0xFF336699u));
    EXPECT_EQ (text, "Piano");
    EXPECT_EQ (MInstrument::readInstrumentHeader (instrumentPath, true, text), static_cast<std::int32_t> (0xFF336699u));
    EXPECT_EQ (text, "Vendor");

    // The version is not checked here; the magic is.
    auto bytes = readFileBytes (instrumentPath);
    // The magic takes bytes 0 to 3, so byte 4 is the first of the version.
    bytes[4] = 1;
    ASSERT_TRUE (writeFileBytes (instrumentPath, bytes));
    EXPECT_EQ (MInstrument::readInstrumentHeader (instrumentPath, false, text), static_cast<std::int32_t> (0xFF336699u));

    bytes[3] = '_';
    ASSERT_TRUE (writeFileBytes (instrumentPath, bytes));
    text = "unchanged";
    // 0 is the result on failure, and the caller's text is then left as it was.
    EXPECT_EQ (MInstrument::readInstrumentHeader (instrumentPath, false, text), 0);
    EXPECT_EQ (text, "unchanged");
    EXPECT_EQ (MInstrument::readInstrumentHeader (folder.file ("none.qdx"), true, text), 0);
    EXPECT_EQ (text, "unchanged");
}

TEST_F (InstrumentFileTest, MagicAndVersionDecideWhetherTheFileIsRead)
{
    // A new engine already has one group, so a count of 1 shows that nothing was cleared.
    EXPECT_FALSE (engine.readInstrumentFile (folder.file ("missing.qdx")));
    EXPECT_EQ (engine.groupCount(), 1) << "a file that cannot be opened leaves the engine untouched";

    writeSample ("a.wav", 1);
    const auto bytes = writtenBytes (writerWith ({ groupFor ("G", { zoneFor ("a.wav") }) }));
    // The version is compared as a signed number of at least 200, so 199 and -200 are refused
    // while a much higher one passes. The magic must match in case, order and closing space.
    const struct
    {
        const char* magic;
        std::int32_t version;
        bool accepted;
    } cases[] = {
        { "QDX ", 200, true }, { "QDX ", 21001, true }, { "QDX ", 199, false }, { "QDX ", -200, false },
        { "QDX_", 200, false }, { "qdx ", 200, false }, { "QDXX", 200, false }, { " QDX", 200, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.magic) + " " + std::to_string (c.version));
        // Starts from the valid bytes for each row, so that just the first eight differ.
        auto patched = bytes;
        std::memcpy (patched.data(), c.magic, 4);
        std::memcpy (patched.data() + 4, &c.version, 4);
        ASSERT_TRUE (writeFileBytes (instrumentPath, patched));
        EXPECT_EQ (engine.readInstrumentFile (instrumentPath), c.accepted);
        // A refused file still clears the engine first.
        EXPECT_EQ (engine.groupCount(), c.accepted ? 1 : 0);
    }
}

TEST_F (InstrumentFileTest, TextsOfTheLimitAreReadWholeAndLongerRunsAreCut)
{
    // The long path names no existing file, so its zone is left out. That a.wav is still read
    // after it shows the path was consumed to its last byte.
    writeSample ("a.wav", 1);
    const std::string limitName (1024, 'n');
    const std::string limitPath (1024, 'p');
    auto writer = writerWith ({ groupFor ("G", { zoneFor (limitPath, 1, 1), zoneFor ("a.wav", 2, 2) }) });
    writer.name = limitName;
    writer.vendor = "V";
    auto bytes = writtenBytes (writer);

    ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));
    EXPECT_EQ (engine.name, limitName);
    EXPECT_EQ (engine.vendor, "V");
    ASSERT_EQ (engine.groupAt (0)->zones.size(), 1u);
    EXPECT_EQ (engine.groupAt (0)->zones[0]->keyLow, 2);

    // The writer refuses a longer text.
    writer.name.push_back ('n');
    EXPECT_FALSE (writer.write (folder.file ("long.qdx")));
    // The refusal must not leave an empty or half-written file behind.
    EXPECT_FALSE (std::filesystem::exists (folder.file ("long.qdx")));

    // A run of 1025 bytes: the text stops there and the next field starts right after.
    bytes[9 + 1024] = 'n';
    // The name begins at byte 9, so the byte just replaced was its closing zero. The reader takes
    // 1025 bytes, keeps 1024 of them and finds the vendor at byte 1034.
    ASSERT_TRUE (writeFileBytes (instrumentPath, bytes));
    std::string text;
    MInstrument::readInstrumentHeader (instrumentPath, true, text);
    EXPECT_EQ (text, "V");
    MInstrument::readInstrumentHeader (instrumentPath, false, text);
    EXPECT_EQ (text, limitName);
}

} // namespace

namespace orvello::test
{
// Zones naming the same sample hold one buffer: the same file or block in the same format,
// and, for a streamed zone's preload, the same points. It outlives the zone that read it.
// Held in memory, a crossfaded loop's faded end lives with the data: zones of one sample
// share it only when their loop and fade are the same.
TEST_F (InstrumentFileTest, MemoryZonesShareACrossfadedLoopOnlyWithTheSameLoop)
{
    writeSample ("a.wav", 1);
    // Builds zones of one file that differ just in loop end and crossfade, the two values that
    // decide here whether the data is shared.
    auto looped = [&] (std::uint64_t loopEnd, int crossfade) {
        auto zone = zoneFor ("a.wav");
        zone.record.playMode = 2;
        zone.record.loopStart = 100;
        zone.record.loopEnd = loopEnd;
        zone.record.loopCrossfade = crossfade;
        return zone;
    };
    ASSERT_TRUE (writerWith ({ groupFor ("G", { looped (600, 1), looped (600, 1), looped (700, 1), looped (700, 0), looped (800, 0) }) })
                     .write (instrumentPath));
    ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));
    const auto& zones = engine.groupAt (0)->zones;
    ASSERT_EQ (zones.size(), 5u);
    // Zones 0 and 1 have the same loop and fade. Zone 2 has another loop end, and zone 3 has the
    // loop of zone 2 but no fade.
    EXPECT_TRUE (zones[0]->sharesSamplesWith (*zones[1]));
    EXPECT_FALSE (zones[0]->sharesSamplesWith (*zones[2]));
    EXPECT_FALSE (zones[2]->sharesSamplesWith (*zones[3]));
    EXPECT_TRUE (zones[3]->sharesSamplesWith (*zones[4])) << "loops without a fade read the data alone";
    for (const auto* zone : { zones[0], zones[2] })
    {
        // The tail starts a frame before the fade of min(loop, 4800) frames.
        EXPECT_EQ (zone->samples->loopTailFirst, (std::int64_t) zone->loopStart - 1);
        // The loop from 100 to 600 is shorter than 4800 frames, so the fade covers all 500. Its
        // tail starts at frame 99 and holds 503 stereo frames, or 1006 values.
        EXPECT_EQ (zone->samples->int16LoopTail.size(), (zone->loopEnd - zone->loopStart + 3) * 2);
    }
}

TEST_F (InstrumentFileTest, ZonesNamingTheSameSampleShareOneBuffer)
{
    // The rows differ in where the samples come from and how much of them is held. That decides
    // whether a zone with a later start can use the same buffer.
    struct Case
    {
        const char* name;
        bool embedded;
        bool streamed;
        bool laterStartShares;   // a zone of the same file starting later
    };
    for (const auto& c : { Case { "memory, WAVE files", false, false, true }, Case { "memory, embedded", true, false, true },
                           Case { "streamed, WAVE files", false, true, false } })
    {
        SCOPED_TRACE (c.name);
        const auto a = writeSample ("a.wav", 1);
        writeSample ("b.wav", 2);
        auto later = zoneFor ("a.wav");
        later.record.startFrame = 100;
        auto writer = writerWith ({ groupFor ("G", { zoneFor ("a.wav", 0, 40), zoneFor ("a.wav", 41, 80), zoneFor ("b.wav", 81, 127), later }) },
                                  c.embedded);
        writer.settings.storedStreaming = c.streamed ? 1 : 0;
        // Shorter than the sample, so a streamed zone holds just its first 64 frames, while a zone
        // in memory holds all 1000.
        writer.settings.storedStreamBufferFrames = 64;
        ASSERT_TRUE (writer.write (instrumentPath));
        ASSERT_TRUE (engine.readInstrumentFile (instrumentPath));

        auto& zones = engine.groupAt (0)->zones;
        ASSERT_EQ (zones.size(), 4u);
        EXPECT_TRUE (zones[0]->sharesSamplesWith (*zones[1]));
        EXPECT_FALSE (zones[0]->sharesSamplesWith (*zones[2]));
        EXPECT_EQ (zones[0]->sharesSamplesWith (*zones[3]), c.laterStartShares);
        // In values, not frames: a streamed preload is 64 frames of two channels, so 128.
        const std::size_t held = c.streamed ? 64 * 2 : a.size();
        ASSERT_EQ (zones[1]->int16Data().size(), held);
        EXPECT_TRUE (std::equal (a.begin(), a.begin() + (std::ptrdiff_t) held, zones[1]->int16Data().begin()));
        if (! c.laterStartShares)
        {
            // The later zone starts at frame 100, which is value 200 in stereo data. Its preload
            // covers other frames than that of zone 0, so the two cannot share.
            EXPECT_TRUE (std::equal (a.begin() + 200, a.begin() + 200 + (std::ptrdiff_t) held, zones[3]->int16Data().begin()))
                << "the later zone's preload starts at its own start frame";
        }

        // The zone that read the data goes; the one sharing it plays on.
        std::weak_ptr<const SampleData> shared = zones[0]->samples;
        // The list holds plain pointers, so the entry has to be erased right after the delete, or
        // clearing the instrument would meet a dangling one. The weak pointer taken before watches
        // the data without keeping it alive.
        delete zones[0];
        zones.erase (zones.begin());
        ASSERT_FALSE (shared.expired());
        float left = 0.0f, right = 0.0f;
        // After the erase index 0 is the former second zone. Frame 3 in stereo is values 6 and 7.
        zones[0]->readFrame (3, left, right);
        EXPECT_EQ (left, a[6] / 32768.0f);
        EXPECT_EQ (right, a[7] / 32768.0f);
        engine.clearInstrument();
        // With the remaining zones gone nothing may hold the buffer any longer; a reference kept
        // elsewhere would show here.
        EXPECT_TRUE (shared.expired());
    }
}
} // namespace orvello::test
