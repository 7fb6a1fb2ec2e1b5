/*
 * Checks that the host's parameters and the engine's settings agree in both directions. A host
 * write lands in the bound field at once, while gains and effects derived from it wait for the
 * next rendered block; loads, restores and program changes move the parameters the other way.
 * Tests address parameters by host index: 0 to 22 are the instrument and effect parameters, and
 * from 23 on each group has seven in a row. Jobs run on a loader thread, so a test waits for idle
 * before it reads what a load left in the engine. The last fixture holds a load open on purpose,
 * so that writes and restores overlap it.
 */
#include "processor/CKLVParameters.h"
#include "tests/processor/ProcessorTestSupport.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace orvello::test
{
namespace
{
// One row of the published list, with the limits and the default in real units and not as 0 to 1
// positions.
struct ExpectedParameter
{
    juce::String id;
    juce::String name;
    float minimum;
    float maximum;
    float defaultValue;
    juce::String label;
    juce::String groupPath;   // group names from the top, joined with "/"
    // A switch is recognised by its parameter class; interval and skew are checked for the others
    // only.
    bool isSwitch;
};

// The position in this list is the host index, so moving a row changes what the numeric indices in
// the other tests refer to. The 23 fixed rows and 10 groups of 7 make 93.
std::vector<ExpectedParameter> expectedParameters()
{
    std::vector<ExpectedParameter> expected = {
        { "2", "Gain", -60, 6, 0, "dB", "Instrument Parameters", false },
        { "3", "Pan", -1, 1, 0, "%", "Instrument Parameters", false },
        { "1", "Glide Time", 0, 1, 0, "s", "Instrument Parameters", false },
        { "10", "Filter Cutoff Frequency", 0, 1, 1, "%", "Instrument Parameters", false },
        { "4", "LFO Rate", 0.001f, 20, 1, "hz", "Instrument Parameters", false },
        { "5", "LFO Depth", 0, 1, 1, "%", "Instrument Parameters", false },
        { "200", "Distortion Enable", 0, 1, 0, "", "Effect Parameters/Distortion Parameters", true },
        { "400", "Distortion Drive", 0, 1, 0, "%", "Effect Parameters/Distortion Parameters", false },
        { "401", "Distortion Gain", 0, 1, 0, "%", "Effect Parameters/Distortion Parameters", false },
        { "402", "Distortion Mix", 0, 1, 0, "%", "Effect Parameters/Distortion Parameters", false },
        { "201", "Delay Enable", 0, 1, 0, "", "Effect Parameters/Delay Parameters", true },
        { "405", "Delay Time", 0, 8, 0, "s", "Effect Parameters/Delay Parameters", false },
        { "406", "Delay Feedback", 0, 1, 0, "%", "Effect Parameters/Delay Parameters", false },
        { "407", "Delay Mix", 0, 1, 0, "%", "Effect Parameters/Delay Parameters", false },
        { "202", "Chorus Enable", 0, 1, 0, "", "Effect Parameters/Chorus Parameters", true },
        { "409", "Chorus Mod", 0, 1, 0, "%", "Effect Parameters/Chorus Parameters", false },
        { "408", "Chorus Frequency", 0, 1, 0, "%", "Effect Parameters/Chorus Parameters", false },
        { "410", "Chorus Mix", 0, 1, 0, "%", "Effect Parameters/Chorus Parameters", false },
        { "203", "Reverb Enable", 0, 1, 0, "", "Effect Parameters/Reverb Parameters", true },
        { "411", "Reverb Size", 0, 1, 0, "%", "Effect Parameters/Reverb Parameters", false },
        { "412", "Reverb Damping", 0, 1, 0, "%", "Effect Parameters/Reverb Parameters", false },
        { "413", "Reverb Width", 0, 1, 0, "%", "Effect Parameters/Reverb Parameters", false },
        { "414", "Reverb Mix", 0, 1, 0, "%", "Effect Parameters/Reverb Parameters", false },
    };

    struct GroupValue
    {
        const char* code;
        const char* suffix;
        float minimum, maximum, defaultValue;
        const char* label;
    };
    // The order here is the order inside each group and does not follow the codes: Tune, 107,
    // comes before Attack, 101. Its offset j gives the host index 23 + 7 * group + j, with the
    // group counted from 0.
    const GroupValue values[] = {
        { "100", "Gain", -60, 6, 0, "dB" }, { "106", "Pan", -1, 1, 0, "%" }, { "107", "Tune", -12, 12, 0, "semitone" },
        { "101", "Attack", 0, 2, 1, "x" }, { "102", "Decay", 0, 2, 1, "x" }, { "103", "Sustain", 0, 2, 1, "x" },
        { "104", "Release", 0, 2, 1, "x" },
    };
    // IDs count groups from 0 while names count from 1. For k = 1 the gain has the ID "0 100" and
    // the name "Group 1 Gain", and its group's name has two spaces before "Parameters".
    for (int k = 1; k <= 10; ++k)
        for (const auto& value : values)
            expected.push_back ({ juce::String (k - 1) + " " + value.code, "Group " + juce::String (k) + " " + value.suffix,
                                  value.minimum, value.maximum, value.defaultValue, value.label,
                                  "Group Parameters/Group " + juce::String (k) + "  Parameters", false });
    return expected;
}

// The result of the cast is dereferenced without a check, so the index must be one of the
// published parameters.
juce::RangedAudioParameter& parameterAt (CKLV& processor, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
}

// JUCE lists the enclosing groups from the outermost inwards and leaves out the tree itself, so
// the path starts at a top-level group. The lookup takes a non-const pointer, hence the cast.
juce::String groupPathOf (const juce::AudioProcessorParameterGroup& tree, const juce::AudioProcessorParameter* parameter)
{
    juce::StringArray names;
    for (const auto* group : tree.getGroupsForParameter (const_cast<juce::AudioProcessorParameter*> (parameter)))
        names.add (group->getName());
    return names.joinIntoString ("/");
}

// Gives each test a new processor. Tests either fill its engine directly with twoGroups() or load
// instrument files written to the folder.
class ParameterTest : public ProcessorTest
{
protected:
    juce::RangedAudioParameter& parameter (int index) { return parameterAt (processor, index); }

    /** Two groups, each with one zone, as a loaded instrument would have. */
    void twoGroups()
    {
        // Builds the groups straight in the engine, with no load job involved. Clearing first
        // makes the new groups numbers 0 and 1, which the index arithmetic of the tests depends
        // on.
        auto& engine = processor.engine;
        engine.clearInstrument();
        engine.settings.streaming = 0;
        engine.rebuildVoices();
        for (const char* name : { "One", "Two" })
        {
            auto* group = engine.addGroup (name);
            const auto path = folder.writeFile (juce::String (name) + ".wav", constantWave (441, 8192));
            auto* zone = new MZone (engine);
            EXPECT_TRUE (zone->openSound (path.toStdString(), nullptr, 0));
            // The assignment goes through the ZoneRecord base, so it replaces only the stored
            // record and leaves the sound opened just above in the zone. The points are validated
            // afterwards, as they come with the record.
            static_cast<ZoneRecord&> (*zone) = fullRangeZone (441);
            zone->validatePoints();
            EXPECT_TRUE (engine.addZone (group, zone));
            group->updateZones();
        }
        engine.activateGroup (engine.groups.front());
    }

    /** One block, as the host's audio thread would render it after a parameter change. */
    void renderBlock()
    {
        // The 64 samples match the block size that the callers pass to prepareToPlay beforehand.
        juce::AudioBuffer<float> buffer (32, 64);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // Members are destroyed in reverse order, so the processor goes before the folder that holds
    // the files it may have open.
    InstrumentFolder folder;
    CKLV processor;
};

TEST_F (ParameterTest, PublishesTheNinetyThreeParametersInHostOrder)
{
    const auto expected = expectedParameters();
    const auto& parameters = processor.getParameters();
    // Both sizes are asserted and not just expected, because the loop below indexes the two lists
    // up to 92.
    ASSERT_EQ (parameters.size(), 93);
    ASSERT_EQ ((int) expected.size(), 93);

    const auto& tree = processor.getParameterTree();
    for (int i = 0; i < 93; ++i)
    {
        const auto& e = expected[(size_t) i];
        SCOPED_TRACE (e.name);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), e.id);
        EXPECT_EQ (ranged->getVersionHint(), 0);
        EXPECT_EQ (ranged->getName (100), e.name);
        EXPECT_EQ (ranged->getLabel(), e.label);
        EXPECT_EQ (groupPathOf (tree, ranged), e.groupPath);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.minimum);
        EXPECT_FLOAT_EQ (range.end, e.maximum);
        // JUCE reports the default as a 0 to 1 position, so it is converted back before being
        // compared in real units.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), e.defaultValue);

        if (e.isSwitch)
            EXPECT_NE (dynamic_cast<CKLVBoolParameter*> (ranged), nullptr);
        else
        {
            EXPECT_EQ (range.interval, 0.0f);
            // Glide time and filter cutoff give most of their travel to small values: with a skew
            // of 0.2, position p maps to p to the fifth power on a 0 to 1 range.
            const bool skewed = e.id == "1" || e.id == "10";
            EXPECT_FLOAT_EQ (range.skew, skewed ? 0.2f : 1.0f);
        }
    }

    // Top-level groups and subgroups with their IDs and separator.
    const auto subgroups = tree.getSubgroups (false);
    ASSERT_EQ (subgroups.size(), 3);
    EXPECT_EQ (subgroups[0]->getID(), "instrument");
    EXPECT_EQ (subgroups[1]->getID(), "fxs");
    EXPECT_EQ (subgroups[2]->getID(), "groups");
    for (const auto* group : subgroups)
        EXPECT_EQ (group->getSeparator(), "-");
    const auto effectGroups = subgroups[1]->getSubgroups (false);
    ASSERT_EQ (effectGroups.size(), 4);
    EXPECT_EQ (effectGroups[0]->getID(), "dist");
    EXPECT_EQ (effectGroups[3]->getID(), "reverb");
    const auto groupGroups = subgroups[2]->getSubgroups (false);
    ASSERT_EQ (groupGroups.size(), 10);
    // Group IDs count from 1 and end in a space, so the tenth, at index 9, is "Group 10 ".
    EXPECT_EQ (groupGroups[9]->getID(), "Group 10 ");
}

TEST_F (ParameterTest, CreatingTheParametersWritesNothingIntoTheEngine)
{
    const MInstrument fresh;
    // Comparing the whole record catches a write to a field that no parameter is bound to as well.
    // Parameters start at their defaults, and those must not be pushed into the engine on
    // construction.
    EXPECT_EQ (std::memcmp (&processor.engine.settings, &fresh.settings, sizeof (InstrumentSettings)), 0);
}

TEST_F (ParameterTest, HostPositionsWriteTheBoundSettingsInRealUnits)
{
    auto& settings = processor.engine.settings;
    struct Case
    {
        int index;
        float position;
        // Untyped here but read back as a float, so only float fields belong in this table; the
        // integer switches have a test of their own.
        const void* field;
        float expected;
    };
    // The middle of -60 to 6 dB is -27. Glide and cutoff are skewed, so 0.5 becomes 0.5 to the
    // fifth, 0.03125. The engine keeps glide in milliseconds while the parameter counts seconds,
    // which makes that 31.25.
    const Case cases[] = {
        { 0, 0.5f, &settings.volumeDb, -27.0f },
        { 1, 1.0f, &settings.pan, 1.0f },
        { 2, 0.5f, &settings.glideTime, 31.25f },
        { 3, 0.5f, &settings.filterCutoff, 0.03125f },
        { 4, 1.0f, &settings.lfoRate, 20.0f },
        { 5, 0.25f, &settings.lfoDepth, 0.25f },
        { 7, 0.5f, &settings.distortionDrive, 0.5f },
        { 11, 1.0f, &settings.delayTime, 8.0f },
        { 11, 0.5f, &settings.delayTime, 4.0f },
        { 15, 0.3f, &settings.chorusDepth, 0.3f },
        { 16, 0.7f, &settings.chorusRate, 0.7f },
        { 22, 0.9f, &settings.reverbMix, 0.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (parameter (c.index).getName (100) + " at " + juce::String (c.position));
        parameter (c.index).setValueNotifyingHost (c.position);
        EXPECT_NEAR (*static_cast<const float*> (c.field), c.expected, 1e-4f);
    }
}

TEST_F (ParameterTest, SwitchesStoreOneOrZero)
{
    auto& settings = processor.engine.settings;
    const std::pair<int, const std::int32_t*> switches[] = {
        { 6, &settings.distortionOn }, { 10, &settings.delayOn }, { 14, &settings.chorusOn }, { 18, &settings.reverbOn }
    };
    for (const auto& [index, field] : switches)
    {
        SCOPED_TRACE (index);
        // Switching on first makes the later zero meaningful: it must have been written, and
        // cannot be the value the field held from the start.
        parameter (index).setValueNotifyingHost (1.0f);
        EXPECT_EQ (*field, 1);
        parameter (index).setValueNotifyingHost (0.0f);
        EXPECT_EQ (*field, 0);
    }
}

// The audio thread derives gains and effects from a changed parameter between blocks,
// never while a block renders.
TEST_F (ParameterTest, InstrumentParametersReapplyTheSettingsAtTheNextBlock)
{
    processor.prepareToPlay (44100.0, 64);
    // Taken after prepareToPlay, so that requests made while preparing do not count towards the
    // two expected at the end.
    const auto refreshesBefore = processor.editorLink.refreshRequestCount();

    const float targetBefore = processor.engine.expressionTarget;
    // The setting changes during the call, but the expression target derived from it holds its old
    // value until a block renders. Then -20 dB becomes 10 to the power of -20/20, which is 0.1.
    parameter (0).setValueNotifyingHost (parameter (0).convertTo0to1 (-20.0f));
    EXPECT_EQ (processor.engine.settings.volumeDb, -20.0f);
    EXPECT_EQ (processor.engine.expressionTarget, targetBefore);
    renderBlock();
    EXPECT_NEAR (processor.engine.expressionTarget, 0.1f, 1e-5f);

    parameter (18).setValueNotifyingHost (1.0f);
    renderBlock();
    EXPECT_TRUE (processor.engine.effects.reverbActive);

    EXPECT_GE (processor.editorLink.refreshRequestCount() - refreshesBefore, 2u);
}

TEST_F (ParameterTest, GroupParametersWriteTheirGroupAndRecomputeItsZonesAtTheNextBlock)
{
    processor.prepareToPlay (44100.0, 64);
    twoGroups();
    auto* second = processor.engine.groups[1];
    auto* zone = second->zones.front();
    // Remembered before any write, to show that the zone's own gain stays put through all seven
    // writes and moves only with the block.
    const float gainBefore = zone->volumeGain;

    struct Case
    {
        int index;   // 23 + 7 * group + j
        float value;
        const float* field;
    };
    // Each row addresses the second group: its tune, for example, is 23 + 7 + 2 = 32. The values
    // are converted to positions on the way in and have to come back in real units.
    const Case cases[] = {
        { 23 + 7 + 0, -12.0f, &second->volumeDb },
        { 23 + 7 + 1, 0.5f, &second->pan },
        { 23 + 7 + 2, 7.0f, &second->tune },
        { 23 + 7 + 3, 1.5f, &second->attackScale },
        { 23 + 7 + 4, 0.5f, &second->decayScale },
        { 23 + 7 + 5, 2.0f, &second->sustainScale },
        { 23 + 7 + 6, 0.25f, &second->releaseScale },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (parameter (c.index).getName (100));
        parameter (c.index).setValueNotifyingHost (parameter (c.index).convertTo0to1 (c.value));
        EXPECT_NEAR (*c.field, c.value, 1e-4f);
    }

    EXPECT_EQ (zone->volumeGain, gainBefore);
    renderBlock();
    EXPECT_NE (zone->volumeGain, gainBefore);
    // The first group's gain would have moved if the group part of the index were off by one.
    EXPECT_EQ (processor.engine.groups[0]->volumeDb, 0.0f);
}

// Automation down the whole range of a group's gain fades the group and only the floor mutes it.
TEST_F (ParameterTest, AGroupGainIsContinuousDownToItsFloorWhichAloneMutes)
{
    processor.prepareToPlay (44100.0, 64);
    twoGroups();
    auto* zone = processor.engine.groups[0]->zones.front();
    auto& gain = parameter (23);
    // Each level must give exactly its decibel conversion, about 1.995 at 6 dB and still about
    // 0.0011 at -59 dB. Neighbouring values such as -29 and -30 would reveal a cut-off partway
    // down.
    for (const float decibels : { 6.0f, -29.0f, -30.0f, -45.0f, -59.0f })
    {
        SCOPED_TRACE (decibels);
        gain.setValueNotifyingHost (gain.convertTo0to1 (decibels));
        renderBlock();
        EXPECT_NEAR (zone->volumeGain, std::pow (10.0f, decibels / 20.0f), 1e-6f);
    }
    // Position 0 is -60 dB, which the plain conversion would turn into 0.001. The floor counts as
    // silence instead, so the gain must be exactly zero.
    gain.setValueNotifyingHost (0.0f);
    renderBlock();
    EXPECT_EQ (zone->volumeGain, 0.0f);
}

TEST_F (ParameterTest, GroupParametersBeyondTheInstrumentsGroupsChangeNothingButRefreshTheEditor)
{
    twoGroups();
    const auto refreshesBefore = processor.editorLink.refreshRequestCount();

    // Copies of the records, not pointers to the groups, so that the comparison at the end is
    // against the earlier bytes.
    std::vector<GroupRecord> before;
    for (const auto* group : processor.engine.groups)
        before.push_back (group->record());
    const auto settingsBefore = processor.engine.settings;

    // Group 3 Sustain, then every parameter of groups 3 to 10.
    parameter (23 + 14 + 5).setValueNotifyingHost (0.9f);
    // A single write to an absent group asks for exactly one refresh, so it is counted before the
    // loop below adds its own.
    EXPECT_EQ (processor.editorLink.refreshRequestCount() - refreshesBefore, 1u);
    // Indices 37 to 92 are the 56 parameters of the eight groups that this instrument does not
    // have.
    for (int index = 23 + 14; index < 93; ++index)
        parameter (index).setValueNotifyingHost (0.9f);

    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (std::memcmp (&before[i], &processor.engine.groups[i]->record(), sizeof (GroupRecord)), 0) << i;
    EXPECT_EQ (std::memcmp (&settingsBefore, &processor.engine.settings, sizeof (InstrumentSettings)), 0);
}

TEST_F (ParameterTest, OtherWritersOfTheFieldsLeaveTheHostValuesAlone)
{
    parameter (0).setValueNotifyingHost (parameter (0).convertTo0to1 (-6.0f));
    // Writing the field and reapplying the settings stands for a change that does not come from
    // the host. The parameter goes on showing the host's -6 dB, unlike after a load, which does
    // move it.
    processor.engine.settings.volumeDb = -30.0f;
    processor.engine.applySettings();

    EXPECT_NEAR (parameter (0).convertFrom0to1 (parameter (0).getValue()), -6.0f, 1e-4f);
}

// What the host hears from the processor: parameter changes and display updates.
class HostListener final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { ++displayUpdates; }

    std::vector<int> changed;
    int displayUpdates = 0;
};

// Positions are hard to compare with stored settings, so tests read parameters in their own units.
// These can differ from the engine's: glide is in seconds here and in milliseconds there.
float realValue (juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getValue());
}

// The file's gain lies beyond the parameter's range: written back, the engine would be clamped.
TEST_F (ParameterTest, LoadsRestoresAndProgramChangesMoveTheParametersToWhatTheEnginePlays)
{
    const auto loud = folder.writeInstrument ("a-loud.qdx", "Loud", { "One", "Two" }, true, [] (QdxWriter& writer)
    {
        writer.settings.volumeDb = 10.0f;
        writer.settings.delayOn = 1;
        writer.settings.glideTime = 250.0f;
        writer.groups[1].record.volumeDb = -6.0f;
    });
    const auto quiet = folder.writeInstrument ("b-quiet.qdx", "Quiet", { "Only" }, true, [] (QdxWriter& writer)
    {
        writer.settings.volumeDb = -27.0f;
    });
    // The host hears of the moves as the request returns.
    HostListener host;
    processor.addListener (&host);
    // The scan also loads the first instrument of the folder, the loud one, and the quiet one
    // becomes program 1.
    processor.scanInstruments (folder.root.getFullPathName());
    ASSERT_TRUE (pumpUntilIdle (processor));
    // The gain starts at 0 dB, so a value above 5 can only come from the loaded file.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return realValue (parameter (0)) > 5.0f; }));

    const int groupTwoGain = 23 + 7;
    EXPECT_FLOAT_EQ (realValue (parameter (0)), 6.0f);
    // The parameter stops at its 6 dB limit while the engine keeps the file's 10 dB. Showing the
    // clamped value must not write it back.
    EXPECT_EQ (processor.engine.settings.volumeDb, 10.0f);
    EXPECT_NEAR (realValue (parameter (2)), 0.25f, 1e-6f);
    EXPECT_EQ (parameter (10).getValue(), 1.0f);
    EXPECT_FLOAT_EQ (realValue (parameter (groupTwoGain)), -6.0f);
    EXPECT_NE (std::find (host.changed.begin(), host.changed.end(), 0), host.changed.end());
    EXPECT_GE (host.displayUpdates, 1);

    // A program change, then a restore of the first program's state in a new instance.
    processor.engine.settings.volumeDb = -60.0f;
    juce::MemoryBlock loudState;
    processor.getStateInformation (loudState);
    processor.setCurrentProgram (1);
    ASSERT_TRUE (pumpUntilIdle (processor));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return std::abs (realValue (parameter (0)) + 27.0f) < 1e-4f; }));
    EXPECT_EQ (parameter (10).getValue(), 0.0f);
    // Group 2 is gone: its parameter keeps what it showed.
    EXPECT_FLOAT_EQ (realValue (parameter (groupTwoGain)), -6.0f);

    CKLV restored;
    // Lets the new instance settle first, so that the restore is the only request whose result is
    // read.
    ASSERT_TRUE (pumpUntilIdle (restored));
    restored.setStateInformation (loudState.getData(), (int) loudState.getSize());
    ASSERT_TRUE (pumpUntilIdle (restored));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return realValue (parameterAt (restored, 0)) < -59.0f; }));
    EXPECT_FLOAT_EQ (realValue (parameterAt (restored, groupTwoGain)), -6.0f);
    EXPECT_EQ (restored.engine.settings.volumeDb, -60.0f);

    // The listener lives on the test's stack and the processor in the fixture, which outlives it.
    processor.removeListener (&host);
}

// Hosts read every parameter as soon as a restore, a program change or a load returns,
// before the loader thread has run and without a message loop in between.
TEST_F (ParameterTest, ParametersHoldTheStoredValuesWhenTheRequestReturns)
{
    const auto first = folder.writeInstrument ("a.qdx", "A", { "One", "Two" }, true, [] (QdxWriter& writer)
    {
        writer.settings.volumeDb = -27.0f;
        writer.settings.delayOn = 1;
        writer.settings.glideTime = 250.0f;
        writer.groups[1].record.volumeDb = -6.0f;
    });
    const auto second = folder.writeInstrument ("b.qdx", "B", { "Only" }, true, [] (QdxWriter& writer)
    {
        writer.settings.volumeDb = -3.0f;
        writer.settings.pan = 0.5f;
        writer.groups[0].record.tune = 2.0f;
    });
    juce::MemoryBlock firstBytes;
    ASSERT_TRUE (juce::File (first).loadFileAsData (firstBytes));
    // The cut file goes into a separate folder, because the one scanned below must list only the
    // two complete instruments.
    InstrumentFolder elsewhere;
    // One byte short of the complete file, so the path exists and the beginning reads normally,
    // but the file ends early.
    const auto truncated = elsewhere.writeFile ("cut.qdx", Bytes (static_cast<const std::uint8_t*> (firstBytes.getData()),
                                                                  static_cast<const std::uint8_t*> (firstBytes.getData()) + firstBytes.getSize() - 1));

    juce::MemoryBlock state;
    {
        CKLV source;
        ASSERT_TRUE (loadAndWait (source, first));
        // Gain, delay switch and first tune now differ from the file, while glide and the second
        // group's gain still match it. The checks can thus tell values from the state apart from
        // values read out of the file.
        source.engine.settings.volumeDb = -40.0f;
        source.engine.settings.delayOn = 0;
        source.engine.groups[0]->tune = 5.0f;
        source.getStateInformation (state);
    }
    // A state begins with the instrument's path as UTF-8 and a terminating zero. This swaps that
    // path and keeps every byte after it, skipping the old path's length plus one.
    auto stateNaming = [&] (const juce::String& path)
    {
        juce::MemoryBlock renamed (path.toRawUTF8(), path.getNumBytesAsUTF8() + 1);
        renamed.append (static_cast<const char*> (state.getData()) + first.getNumBytesAsUTF8() + 1,
                        state.getSize() - first.getNumBytesAsUTF8() - 1);
        return renamed;
    };

    const int gain = 0, pan = 1, glide = 2, delay = 10, firstTune = 23 + 2, secondGain = 23 + 7;
    struct Case
    {
        const char* name;
        std::function<void (CKLV&)> request;
        std::vector<std::pair<int, float>> expected;   // host index, real value
    };
    const std::vector<std::pair<int, float>> firstFile = { { gain, -27.0f }, { pan, 0.0f }, { glide, 0.25f }, { delay, 1.0f },
                                                           { firstTune, 0.0f }, { secondGain, -6.0f } };
    // The second instrument has one group, so the second group's gain keeps the -6 dB that the
    // first instrument left there.
    const std::vector<std::pair<int, float>> secondFile = { { gain, -3.0f }, { pan, 0.5f }, { glide, 0.0f }, { delay, 0.0f },
                                                            { firstTune, 2.0f }, { secondGain, -6.0f } };
    // Gain, delay and the first tune come from the state's own edits, the rest from what it shares
    // with the file.
    const std::vector<std::pair<int, float>> restored = { { gain, -40.0f }, { pan, 0.0f }, { glide, 0.25f }, { delay, 0.0f },
                                                          { firstTune, 5.0f }, { secondGain, -6.0f } };
    // When the named file ends early, the parameters stay at the loaded instrument's values. That
    // holds for a restore too: the -40 dB in its state must not show up.
    const Case cases[] = {
        { "load by path", [&] (CKLV& p) { p.loadInstrument (-1, second, {}, false); }, secondFile },
        { "program change", [&] (CKLV& p) { p.setCurrentProgram (1); }, secondFile },
        { "restore into the loaded instrument", [&] (CKLV& p) { p.setStateInformation (state.getData(), (int) state.getSize()); }, restored },
        { "restore naming another instrument", [&] (CKLV& p)
          {
              ASSERT_TRUE (loadAndWait (p, second));
              p.setStateInformation (state.getData(), (int) state.getSize());
          }, restored },
        { "load of a file that ends early", [&] (CKLV& p) { p.loadInstrument (-1, truncated, {}, false); }, firstFile },
        { "restore naming a file that ends early", [&] (CKLV& p)
          {
              const auto cut = stateNaming (truncated);
              p.setStateInformation (cut.getData(), (int) cut.getSize());
          }, firstFile },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CKLV host;
        host.scanInstruments (folder.root.getFullPathName());
        ASSERT_TRUE (host.waitUntilIdle (20000));
        ASSERT_TRUE (pumpUntilIdle (host));
        // Every case starts with the first instrument loaded, since firstFile is also what the
        // failed requests must leave in place.
        ASSERT_EQ (host.getLoadedPath(), first);

        // The checks follow with no wait or message pumping in between, so the values must have
        // been set inside the request itself.
        c.request (host);
        for (const auto& [index, value] : c.expected)
            EXPECT_NEAR (realValue (parameterAt (host, index)), value, 1e-4f) << parameterAt (host, index).getName (100);

        // What the engine holds once the job has run agrees with what the host read.
        ASSERT_TRUE (pumpUntilIdle (host));
        // The condition never holds, so messages are pumped for the full 50 ms. Updates still in
        // the queue get the chance to arrive and must not move a parameter away from the expected
        // values.
        pumpMessagesUntil ([] { return false; }, 50);
        for (const auto& [index, value] : c.expected)
            EXPECT_NEAR (realValue (parameterAt (host, index)), value, 1e-4f) << "later: " << parameterAt (host, index).getName (100);
    }
}

// A host write reaches the engine unless the engine already holds exactly that value:
// repeating an earlier value counts once a controller, a request or the file changed the field.
TEST_F (ProcessorTest, AHostWriteThatRepeatsAValueReachesTheEngineWhenTheEngineHoldsAnother)
{
    InstrumentFolder folder;
    const int gain = 0, pan = 1, glide = 2, lfoDepth = 5;
    // Makes a step that sends one controller at its highest value. The number is captured by value
    // because the step is called after this function has returned; the path every step receives is
    // not needed here.
    auto controller = [] (int number)
    {
        return [number] (CKLV& processor, const juce::String&)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, number, 127), 0);
            renderBlock (processor, midi);
        };
    };
    // A load whose samples are missing waits for the user, so the write comes while it is pending.
    UnhurriedUser user;
    auto heldLoad = [&user] (CKLV& processor, const juce::String& other)
    {
        // Both events are reset before the load starts. Each case ends by signalling mayAnswer,
        // and a signal left from the previous one would let this load run through without waiting.
        user.mayAnswer.reset();
        user.asked.reset();
        processor.loadInstrument (-1, other, {}, false);
        ASSERT_TRUE (user.asked.wait (10000));
    };
    // The state is taken before the load begins, so it names the instrument still loaded. The
    // restore is requested while the load is held at the user's question.
    auto heldLoadThenRestore = [&] (CKLV& processor, const juce::String& other)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        heldLoad (processor, other);
        processor.setStateInformation (state.getData(), (int) state.getSize());
    };

    struct Case
    {
        const char* name;
        std::function<void (QdxWriter&)> stored;
        // When present, this is the value that the later write repeats. The rows without one rely
        // on the stored value, which lies outside the parameter's range, showing as the nearest
        // limit.
        std::optional<float> firstWrite;                           // real units, before what happens
        std::function<void (CKLV&, const juce::String&)> happens;  // given the other instrument's path
        int index;
        float write;
        std::function<float (const InstrumentSettings&)> engineField;
        float expected;
    };
    auto volume = [] (const InstrumentSettings& s) { return s.volumeDb; };
    // Each write equals what the parameter already shows, so a check against the parameter alone
    // would drop it. A stored -80 dB, for example, shows as -60, and writing -60 must still move
    // the engine. A stored glide of 2500 ms shows as 1 s, and writing 1 s must give 1000 ms.
    const Case cases[] = {
        { "CC7 moved the gain", {}, -6.0f, controller (7), gain, -6.0f, volume, -6.0f },
        { "CC1 moved the LFO depth", [] (QdxWriter& w) { w.settings.lfoDepthSource = 1; }, 0.25f, controller (1), lfoDepth, 0.25f,
          [] (const InstrumentSettings& s) { return s.lfoDepth; }, 0.25f },
        { "CC8 moved the pan", {}, -0.5f, controller (8), pan, -0.5f, [] (const InstrumentSettings& s) { return s.pan; }, -0.5f },
        { "CC10 moved the pan", {}, -0.5f, controller (10), pan, -0.5f, [] (const InstrumentSettings& s) { return s.pan; }, -0.5f },
        { "a load was asked for", {}, -6.0f, heldLoad, gain, -6.0f, volume, -6.0f },
        { "a restore was asked for", {}, -6.0f, heldLoadThenRestore, gain, -6.0f, volume, -6.0f },
        { "the stored gain lies below the range", [] (QdxWriter& w) { w.settings.volumeDb = -80.0f; }, {}, {}, gain, -60.0f, volume, -60.0f },
        { "the stored glide lies above the range", [] (QdxWriter& w) { w.settings.glideTime = 2500.0f; }, {}, {}, glide, 1.0f,
          [] (const InstrumentSettings& s) { return s.glideTime; }, 1000.0f },
    };
    int caseNumber = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = juce::String (++caseNumber);
        const auto path = folder.writeInstrument (name + ".qdx", name, { "One" }, true, [&] (QdxWriter& w) { if (c.stored) c.stored (w); });
        // The samples are never written, and each case has its own sample name, so the load has to
        // ask the user. Its -27 dB would appear in the result if the host's later write were lost.
        const auto other = folder.writeInstrument (name + "-other.qdx", name, { "Missing" + name }, false,
                                                   [] (QdxWriter& w) { w.settings.volumeDb = -27.0f; });
        // The processor keeps a pointer to the user, which is declared outside the loop and
        // outlives every processor made here.
        CKLV processor { &user };
        ASSERT_TRUE (loadAndWait (processor, path));
        ASSERT_TRUE (pumpUntilIdle (processor));
        auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[c.index]);

        if (c.firstWrite)
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (*c.firstWrite));
        if (c.happens)
            c.happens (processor, other);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (c.write));

        // Releases the load in the cases that hold one. The others have nothing waiting, and the
        // signal is cleared by the next reset.
        user.mayAnswer.signal();
        ASSERT_TRUE (processor.waitUntilIdle (20000));
        EXPECT_NEAR (c.engineField (processor.engine.settings), c.expected, 1e-3f);
    }
}

TEST_F (ParameterTest, ValuesShowAsUsersReadThemAndTypedTextReadsBack)
{
    struct Case
    {
        int index;
        float value;
        const char* text;
        const char* typed;   // and what it reads back as
        float typedValue;
    };
    // Each row is a value with its text, then typed text with the value it must give. Typed units
    // are optional, and percentages are divided by 100, so "-25" for the pan is -0.25. Results
    // outside the range are clamped. Some literals are split in two because a hex escape in C++
    // would otherwise swallow the digits after it.
    const Case cases[] = {
        { 0, -12.0f, "-12.0 dB", "\xe2\x88\x92" "6 dB", -6.0f },
        { 0, 0.0f, "0.0 dB", "+3", 3.0f },
        { 1, 0.5f, "50.0 %", "-25", -0.25f },
        { 1, -1.0f, "-100.0 %", "12.5 %", 0.125f },
        { 20, 0.25f, "25.0 %", "\xe2\x88\x92" "5", 0.0f },     // reverb mix, clamped to its range
        { 23 + 3, 1.5f, "\xc3\x97" "1.50", "\xc3\x97" "0.5", 0.5f },   // a group's attack scale
        { 23 + 6, 0.0f, "\xc3\x97" "0.00", "x2", 2.0f },
        { 2, 0.25f, "250 ms", "120 ms", 0.12f },
        { 11, 1.5f, "1.50 s", "2 s", 2.0f },
        { 4, 2.0f, "2.00 Hz", "0.5 Hz", 0.5f },
        { 23 + 2, 3.0f, "+3.00 st", "-7 st", -7.0f },
        { 23 + 2, -3.0f, "-3.00 st", "0", 0.0f },
        { 10, 1.0f, "On", "off", 0.0f },
    };
    for (const auto& c : cases)
    {
        auto& p = parameter (c.index);
        SCOPED_TRACE (p.getName (100) + " " + c.text);
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), 100), juce::String (juce::CharPointer_UTF8 (c.text)));
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (juce::String (juce::CharPointer_UTF8 (c.typed)))), c.typedValue, 1e-5f);
    }

    // A VST 2 host's eight characters keep the number.
    EXPECT_EQ (parameter (0).getText (parameter (0).convertTo0to1 (-12.5f), 5), "-12.5");
    // Index 26 is the first group's attack scale. With only eight characters allowed, the text is
    // the bare number, without the sign that precedes it in the long form.
    EXPECT_EQ (parameter (26).getText (parameter (26).convertTo0to1 (1.5f), 8), "1.50");
}

// A load waiting for the user to locate its samples holds the model lock; the
// host goes on writing parameters meanwhile (automation, a restored project).
class HeldModelTest : public ProcessorTest
{
protected:
    // A test that stops at a failed assertion can leave the load waiting for its answer. Answering
    // before the wait lets the loader finish while the fixture's members still exist.
    ~HeldModelTest() override
    {
        user.mayAnswer.signal();
        held.waitUntilIdle (20000);
    }

    void setInRealUnits (int index, float value)
    {
        auto& parameter = parameterAt (held, index);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    }

    /** Starts a load of path, whose samples are missing; true once it waits for the user with the model lock held. */
    bool startLoadThatWaitsForTheUser (const juce::String& path)
    {
        // Cleared before the request, or an earlier answer would let the load pass and an earlier
        // question would make the wait below return too soon.
        user.mayAnswer.reset();
        user.asked.reset();
        held.loadInstrument (-1, path, {}, false);
        return user.asked.wait (10000);
    }

    /** Lets the user answer and waits for every job. */
    bool answerAndWait()
    {
        user.mayAnswer.signal();
        return held.waitUntilIdle (20000);
    }

    InstrumentFolder folder;
    // Declared before the processor that points to it, so it is destroyed after the processor and
    // its loader are gone.
    UnhurriedUser user;
    CKLV held { &user };
    const int gain = 0;
    const int secondGroupGain = 23 + 7;
};

TEST_F (HeldModelTest, WritesMadeWhileALoadHoldsTheModelReachTheLoadedInstrument)
{
    const auto path = folder.writeInstrument ("held.qdx", "Held", { "One", "Two" }, false);
    ASSERT_TRUE (startLoadThatWaitsForTheUser (path));

    // These calls must return while the load is still held. The answer comes from this same
    // thread, so a write that waited for the model lock would never let the test reach it.
    setInRealUnits (gain, -12.0f);
    setInRealUnits (secondGroupGain, -6.0f);

    ASSERT_TRUE (answerAndWait());
    ASSERT_EQ (held.getLoadedPath(), path);
    ASSERT_EQ (held.engine.groupCount(), 2);
    EXPECT_NEAR (held.engine.settings.volumeDb, -12.0f, 1e-4f);
    EXPECT_NEAR (held.engine.groups[1]->volumeDb, -6.0f, 1e-4f);
    // The second write was meant for group index 1 alone, so the first group keeps its stored 0
    // dB.
    EXPECT_EQ (held.engine.groups[0]->volumeDb, 0.0f);
}

// Hosts restore a state and go on automating before the restore has run; the
// state's older values must not undo the newer writes.
TEST_F (HeldModelTest, AStateRestoredAfterAWriteItPrecedesLeavesTheWriteStanding)
{
    const auto path = folder.writeInstrument ("held.qdx", "Held", { "One", "Two" }, false);
    const auto other = folder.writeInstrument ("other.qdx", "Other", { "A" });
    ASSERT_TRUE (loadAndWait (held, path));
    juce::MemoryBlock state;
    held.getStateInformation (state);
    // A state with nothing behind the path and its terminator would restore no settings, and the
    // checks below would prove little.
    ASSERT_GT (state.getSize(), path.getNumBytesAsUTF8() + 1);

    // Moves the processor to another instrument, so that the next request for the first path is a
    // real change of instrument.
    ASSERT_TRUE (loadAndWait (held, other));
    ASSERT_TRUE (startLoadThatWaitsForTheUser (path));
    held.setStateInformation (state.getData(), (int) state.getSize());   // queued behind the load
    // Both writes come after the restore request and are newer than it. The state holds 0 dB for
    // each field, so -12 and -6 survive only if the restore leaves them standing.
    setInRealUnits (gain, -12.0f);
    setInRealUnits (secondGroupGain, -6.0f);

    ASSERT_TRUE (answerAndWait());
    EXPECT_NEAR (held.engine.settings.volumeDb, -12.0f, 1e-4f);
    EXPECT_NEAR (held.engine.groups[1]->volumeDb, -6.0f, 1e-4f);

    // Writes older than a restore give way to it.
    held.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (held.waitUntilIdle (20000));
    // The order is reversed here: the restore is requested after the writes, so both fields return
    // to the 0 dB it stores.
    EXPECT_EQ (held.engine.settings.volumeDb, 0.0f);
    EXPECT_EQ (held.engine.groups[1]->volumeDb, 0.0f);
}

// The restore's values reach the parameters once it has run, but a parameter the host
// wrote after asking for the restore shows the host's value, as the engine plays it.
TEST_F (HeldModelTest, ParametersShowTheRestoredStateExceptWritesMadeAfterTheRequest)
{
    const auto path = folder.writeInstrument ("held.qdx", "Held", { "One", "Two" }, false);
    const auto other = folder.writeInstrument ("other.qdx", "Other", { "A" });
    ASSERT_TRUE (loadAndWait (held, path));
    // Gain and pan are both changed in the state, but only the gain is written again later. The
    // pan then shows that the restore arrived, and the gain shows that it did not override the
    // host.
    held.engine.settings.volumeDb = -60.0f;
    held.engine.settings.pan = 0.5f;
    juce::MemoryBlock state;
    held.getStateInformation (state);

    ASSERT_TRUE (loadAndWait (held, other));
    ASSERT_TRUE (startLoadThatWaitsForTheUser (path));
    held.setStateInformation (state.getData(), (int) state.getSize());
    setInRealUnits (gain, -12.0f);
    ASSERT_TRUE (answerAndWait());

    auto& pan = parameterAt (held, 1);
    // The pan is waited for because nothing but the restore sets it to 0.5. Once it shows, the
    // state's -60 dB has had its chance to reach the gain parameter as well.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return std::abs (realValue (pan) - 0.5f) < 1e-5f; }));
    EXPECT_NEAR (realValue (parameterAt (held, gain)), -12.0f, 1e-4f);
    EXPECT_NEAR (held.engine.settings.volumeDb, -12.0f, 1e-4f);
    EXPECT_EQ (held.engine.settings.pan, 0.5f);
}

} // namespace
} // namespace orvello::test
