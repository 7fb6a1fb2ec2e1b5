/*
 * Checks that the state a processor hands the host can be saved, restored and saved again without
 * loss, and that damaged or badly timed states do no harm. Most tests load an instrument written
 * to a scratch folder, take the blob with stateOf, alter something, give the blob back through
 * setStateInformation and compare the engine, the host parameters or the bytes. Loads run in the
 * background, so a test waits for the processor to be idle before it looks at what a load
 * produced. parse reads the blob independently of the processor, which ties these tests to exact
 * byte sizes and offsets.
 */
#include "tests/processor/ProcessorTestSupport.h"

#include <cstring>
#include <functional>
#include <random>
#include <thread>

namespace orvello::test
{
namespace
{
// The blob's parts, read back the way the layout defines them.
struct ParsedState
{
    std::string path;
    InstrumentSettings settings {};
    std::int32_t groupCount = 0;
    std::int32_t currentGroup = 0;
    // Holds the records that fit in the block, so it can be shorter than groupCount when the blob
    // is cut off.
    std::vector<GroupRecord> groups;
    std::vector<float> groupParameterPositions;   // the seventy group parameters, in host order
};

// Splits a blob into a zero-terminated path and a block: 592 bytes of settings, the group count at
// 592, the current group at 596, 580 bytes per group from 600, then a count of 70 and seventy
// floats. A wrong size is recorded as a test failure and whatever was read so far is returned. A
// blob that holds only a path fails here, because a block of at least 600 bytes is expected.
ParsedState parse (const juce::MemoryBlock& blob)
{
    ParsedState parsed;
    const auto* bytes = static_cast<const char*> (blob.getData());
    const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, blob.getSize()));
    // EXPECT is used with an explicit return, since the ASSERT macros can't be used in a function
    // that returns a value.
    EXPECT_NE (zero, nullptr);
    if (zero == nullptr)
        return parsed;

    parsed.path.assign (bytes, zero);
    const auto* block = zero + 1;
    // Cannot wrap below zero: the zero byte was found inside the blob, so the path and its
    // terminator fit in its size.
    const auto blockSize = blob.getSize() - parsed.path.size() - 1;
    EXPECT_GE (blockSize, 600u);
    if (blockSize < 600)
        return parsed;

    // Copied rather than cast, because the block starts after a path of arbitrary length and may
    // not be aligned for floats and integers.
    std::memcpy (&parsed.settings, block, 592);
    std::memcpy (&parsed.groupCount, block + 592, 4);
    std::memcpy (&parsed.currentGroup, block + 596, 4);
    // With three groups the positions start at 600 + 3 * 580 = 2340, and the whole block is 2340 +
    // 4 + 280 = 2624 bytes.
    const auto positionsOffset = 600u + 580u * (size_t) parsed.groupCount;
    EXPECT_EQ (blockSize, positionsOffset + 4 + 70 * 4);
    // The failed size check above does not stop the function, so the second condition keeps a too
    // large count from reading past the block.
    for (int i = 0; i < parsed.groupCount && 600 + 580 * (size_t) (i + 1) <= blockSize; ++i)
    {
        GroupRecord record;
        std::memcpy (&record, block + 600 + 580 * (size_t) i, 580);
        parsed.groups.push_back (record);
    }
    // The positions are read just when the size matches exactly; otherwise the vector stays empty.
    if (blockSize == positionsOffset + 4 + 70 * 4)
    {
        std::int32_t count = 0;
        std::memcpy (&count, block + positionsOffset, 4);
        EXPECT_EQ (count, 70);
        parsed.groupParameterPositions.resize (70);
        std::memcpy (parsed.groupParameterPositions.data(), block + positionsOffset + 4, 70 * 4);
    }
    return parsed;
}

// Asks for the state the way a host does, without waiting for a running load, so it can also be
// used while a request is pending.
juce::MemoryBlock stateOf (CKLV& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

class StateTest : public ProcessorTest
{
protected:
    /** Changes to everything a state carries, so a restore has something to undo. */
    static void tweak (CKLV& processor)
    {
        auto& engine = processor.engine;
        engine.settings.volumeDb = -11.0f;
        engine.settings.filterType = 2;
        engine.settings.delayOn = 1;
        engine.settings.lfoRate = 7.5f;
        for (auto* group : engine.groups)
        {
            group->tune = 3.0f;
            group->releaseScale = 0.5f;
        }
        // The last group becomes the active one while the second becomes the current one. Keeping
        // the two apart lets a test notice if a restore confuses them.
        engine.clearActiveGroups();
        engine.activateGroup (engine.groups.back());
        // Index 1 needs an instrument with at least two groups.
        engine.setCurrentGroup (1);
    }

    /** The state a first instance saves once it has loaded path and change has altered it;
        empty, with a failure recorded, when the load fails. */
    static juce::MemoryBlock savedState (const juce::String& path, const std::function<void (CKLV&)>& change)
    {
        // This instance is gone when the function returns, so whatever restores the blob later
        // works from the bytes and the file alone.
        CKLV first;
        if (! loadAndWait (first, path))
        {
            // Does not end the test by itself; callers assert that the returned blob is not empty
            // before they use it.
            ADD_FAILURE() << "cannot load " << path;
            return {};
        }
        change (first);
        return stateOf (first);
    }

    // The test framework builds the fixture anew for each test, so files written here are not
    // shared between tests.
    InstrumentFolder library;
};

// With no instrument the settings still hold the host's values, and a restore brings them back.
TEST_F (StateTest, WithNothingLoadedTheBlobStartsWithAZeroByteAndRestoringItBringsBackItsSettings)
{
    CKLV processor;
    const auto blob = stateOf (processor);
    const auto parsed = parse (blob);
    EXPECT_EQ (static_cast<const char*> (blob.getData())[0], 0);
    EXPECT_EQ (parsed.path, "");
    EXPECT_EQ (parsed.groupCount, processor.engine.groupCount());
    // Compares the raw 592 bytes, so every settings field is covered, not just those named in
    // these tests.
    EXPECT_EQ (std::memcmp (&parsed.settings, &processor.engine.settings, 592), 0);

    // Moves the value away from the saved one; otherwise a restore that did nothing would pass.
    processor.engine.settings.volumeDb = -5.0f;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_EQ (processor.engine.settings.volumeDb, parsed.settings.volumeDb);
    EXPECT_EQ (processor.getRequestedPath(), "");
    EXPECT_EQ (processor.getLoadedPath(), "");
}

TEST_F (StateTest, SaveRestoreSaveInOneInstanceGivesTheSameBytesWithoutReadingTheFile)
{
    const auto path = library.writeInstrument ("three.qdx", "Three", { "A", "B", "C" });
    CKLV processor;
    ASSERT_TRUE (loadAndWait (processor, path));
    tweak (processor);
    const auto saved = stateOf (processor);

    const auto parsed = parse (saved);
    EXPECT_EQ (juce::String (parsed.path), path);
    EXPECT_EQ (parsed.groupCount, 3);
    EXPECT_EQ (parsed.currentGroup, 1);
    EXPECT_EQ (parsed.settings.volumeDb, -11.0f);
    EXPECT_EQ (parsed.groups[2].active, 1);
    EXPECT_EQ (parsed.groups[0].active, 0);
    EXPECT_EQ (parsed.groups[1].tune, 3.0f);

    // Undo the changes; a marker shows that no file is read back.
    auto& engine = processor.engine;
    engine.settings.volumeDb = 0.0f;
    engine.settings.filterType = 0;
    for (auto* group : engine.groups)
        group->tune = 0.0f;
    engine.clearActiveGroups();
    engine.activateGroup (engine.groups.front());
    engine.setCurrentGroup (-1);
    engine.name = "Marker";

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (processor.waitUntilIdle (20000));

    // A load would have set the name to the file's "Three".
    EXPECT_EQ (juce::String (engine.name), "Marker");
    EXPECT_EQ (engine.settings.volumeDb, -11.0f);
    // The restore must also refresh what is derived from the settings: -11 dB gives a gain of
    // 10^(-0.55), about 0.282.
    EXPECT_NEAR (engine.expressionTarget, std::pow (10.0f, -11.0f / 20.0f), 1e-5f);
    EXPECT_EQ (engine.groups[1]->tune, 3.0f);
    ASSERT_EQ (engine.activeGroups.size(), 1u);
    EXPECT_EQ (engine.activeGroups[0], engine.groups[2]);
    EXPECT_EQ (engine.currentGroupIndex(), 1);

    // Byte equality also covers the fields that have no expectation of their own above.
    EXPECT_EQ (stateOf (processor), saved);
}

TEST_F (StateTest, RestoringInAnotherInstanceLoadsTheFileThenAppliesTheState)
{
    const auto path = library.writeInstrument ("three.qdx", "Three", { "A", "B", "C" });
    // Besides the usual changes, three settings are altered that the blob carries but a restore
    // into a freshly loaded instrument leaves alone; the last expectations of the test check them.
    const auto saved = savedState (path, [] (CKLV& first) {
        tweak (first);
        first.engine.settings.reverbSend = 0.5f;
        first.engine.settings.polyphony = 3;
        first.engine.settings.instrumentColour = 0xFF00FF00;
    });
    ASSERT_FALSE (saved.isEmpty());

    CKLV second;
    second.setStateInformation (saved.getData(), (int) saved.getSize());
    // Nothing was loaded, so the restore has to load the file first; the engine holds the restored
    // values once that is done.
    ASSERT_TRUE (second.waitUntilIdle (20000));

    auto& engine = second.engine;
    EXPECT_EQ (second.getLoadedPath(), path);
    EXPECT_EQ (engine.settings.volumeDb, -11.0f);
    EXPECT_EQ (engine.settings.filterType, 2);
    EXPECT_EQ (engine.settings.delayOn, 1);
    EXPECT_EQ (engine.settings.lfoRate, 7.5f);
    EXPECT_EQ (engine.groups[0]->releaseScale, 0.5f);
    EXPECT_EQ (engine.currentGroupIndex(), 1);

    // Fields the state does not restore keep the file's values.
    EXPECT_EQ (engine.settings.reverbSend, 0.0f);
    EXPECT_EQ (engine.settings.polyphony, 32);
    EXPECT_EQ (engine.settings.instrumentColour, 0u);
}

TEST_F (StateTest, AStateOfAnotherGroupCountRestoresOnlyTheSettingsFields)
{
    const auto path = library.writeInstrument ("grows.qdx", "Grows", { "A", "B", "C" });
    const auto saved = savedState (path, [] (CKLV& first) { tweak (first); });
    ASSERT_FALSE (saved.isEmpty());

    // Overwrites the file at the same path, so the state describes three groups while the file now
    // has four.
    library.writeInstrument ("grows.qdx", "Grows", { "A", "B", "C", "D" });
    CKLV second;
    second.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (second.waitUntilIdle (20000));

    auto& engine = second.engine;
    ASSERT_EQ (engine.groupCount(), 4);
    EXPECT_EQ (engine.settings.volumeDb, -11.0f);
    // The group records are dropped as a whole, even for the three groups present in both. Tune
    // stays at the file's 0 instead of the saved 3, and the first group is both current and
    // active.
    for (const auto* group : engine.groups)
        EXPECT_EQ (group->tune, 0.0f);
    EXPECT_EQ (engine.currentGroupIndex(), 0);
    ASSERT_EQ (engine.activeGroups.size(), 1u);
    EXPECT_EQ (engine.activeGroups[0], engine.groups[0]);
}

TEST_F (StateTest, AStateWhoseInstrumentCannotBeLoadedChangesNothing)
{
    const auto path = library.writeInstrument ("gone.qdx", "Gone", { "A" });
    const auto kept = library.writeInstrument ("kept.qdx", "Kept", { "A" });
    const auto saved = savedState (path, [] (CKLV& first) { first.engine.settings.volumeDb = -20.0f; });
    ASSERT_FALSE (saved.isEmpty());
    // Deleted after the state was saved, so the path in the blob is well formed but leads nowhere.
    juce::File (path).deleteFile();

    CKLV second;
    ASSERT_TRUE (loadAndWait (second, kept));
    second.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (second.waitUntilIdle (20000));

    EXPECT_FALSE (second.lastLoadSucceeded());
    // A failed load leaves the previous instrument in place, with its name and volume untouched by
    // the state's -20 dB.
    EXPECT_EQ (second.getLoadedPath(), kept);
    EXPECT_EQ (juce::String (second.engine.name), "Kept");
    EXPECT_EQ (second.engine.settings.volumeDb, 0.0f);
}

// The failed path is not taken for the loaded one: its state later loads it, and so does a plain request.
TEST_F (StateTest, AfterAFailedLoadTheSamePathLoadsAgainAndItsStateNeverLandsOnAnotherInstrument)
{
    const auto path = library.writeInstrument ("back.qdx", "Back", { "A" });
    const auto kept = library.writeInstrument ("kept.qdx", "Kept", { "A" });
    const auto saved = savedState (path, [] (CKLV& first) { first.engine.settings.volumeDb = -20.0f; });
    ASSERT_FALSE (saved.isEmpty());
    const auto backup = library.root.getChildFile ("back.bak");
    // Moved aside rather than deleted, so that the same file can come back later in the test.
    ASSERT_TRUE (juce::File (path).moveFileTo (backup));

    CKLV second;
    ASSERT_TRUE (loadAndWait (second, kept));
    second.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (second.waitUntilIdle (20000));
    ASSERT_FALSE (second.lastLoadSucceeded());
    // After the failure the requested path falls back to the loaded instrument. If it kept the
    // failed path, a repeated state could be mistaken for one that belongs to the loaded
    // instrument.
    EXPECT_EQ (second.getRequestedPath(), kept);

    // The file is back: the same state now loads it and applies its values there only.
    ASSERT_TRUE (backup.moveFileTo (juce::File (path)));
    second.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (second.waitUntilIdle (20000));
    EXPECT_EQ (second.getLoadedPath(), path);
    EXPECT_EQ (juce::String (second.engine.name), "Back");
    EXPECT_EQ (second.engine.settings.volumeDb, -20.0f);

    // Loading the other instrument brings its own 0 dB back, so the restored -20 dB does not carry
    // over.
    ASSERT_TRUE (loadAndWait (second, kept));
    EXPECT_EQ (second.engine.settings.volumeDb, 0.0f);
    ASSERT_TRUE (juce::File (path).moveFileTo (backup));
    // The same sequence with a plain request instead of a state: it fails while the file is away,
    // and must not keep the next request for that path from loading.
    second.loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (second.waitUntilIdle (20000));
    ASSERT_TRUE (backup.moveFileTo (juce::File (path)));
    EXPECT_TRUE (loadAndWait (second, path));
}

// A load waits for the user to find its samples; the host saves meanwhile.
class PendingStateTest : public StateTest
{
protected:
    // A test that stops early can leave the loader waiting for an answer. Signalling first lets
    // the load finish; waiting first would run into the timeout.
    ~PendingStateTest() override
    {
        user.mayAnswer.signal();
        processor.waitUntilIdle (20000);
    }

    /** Requests the state (or a plain load of path); true once its load waits for the user. */
    bool requestThatWaits (const juce::MemoryBlock& state, const juce::String& path = {})
    {
        // mayAnswer stays signalled until it is reset, so without this the load would not stop at
        // the question. A signal left in asked by an earlier load would make the wait below return
        // too soon.
        user.mayAnswer.reset();
        user.asked.reset();
        if (path.isNotEmpty())
            processor.loadInstrument (-1, path, {}, false);
        else
            processor.setStateInformation (state.getData(), (int) state.getSize());
        return user.asked.wait (10000);
    }

    // Declared before the processor, which holds a pointer to it: members are destroyed in reverse
    // order, so the user outlives the processor.
    UnhurriedUser user;
    CKLV processor { &user };
};

// Hosts restore a session more than once: a state whose instrument fails to load, delivered
// again while its load waits, never lands on the instrument that stays.
TEST_F (PendingStateTest, AStateOfAFailingInstrumentDeliveredTwiceLeavesTheLoadedOneAlone)
{
    const auto slow = library.writeInstrument ("slow.qdx", "Slow", { "Missing" }, false);
    const auto gone = library.writeInstrument ("gone.qdx", "Gone", { "A" });
    const auto saved = savedState (gone, [] (CKLV& first)
    {
        first.engine.settings.volumeDb = -20.0f;
        first.engine.settings.reverbOn = 1;
    });
    ASSERT_FALSE (saved.isEmpty());
    ASSERT_TRUE (juce::File (gone).deleteFile());

    // The samples were not written, so this load stops at the question and both deliveries of the
    // state arrive while it is still running.
    ASSERT_TRUE (requestThatWaits ({}, slow));
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    user.mayAnswer.signal();
    ASSERT_TRUE (processor.waitUntilIdle (20000));

    // The first load completes even though the user names no folder, and the failing state that
    // follows leaves its settings at the file's values.
    EXPECT_EQ (processor.getLoadedPath(), slow);
    EXPECT_EQ (processor.engine.settings.volumeDb, 0.0f);
    EXPECT_EQ (processor.engine.settings.reverbOn, 0);
}

TEST_F (PendingStateTest, WhileARequestRunsTheStateIsTheRequestedOne)
{
    const auto slow = library.writeInstrument ("slow.qdx", "Slow", { "A", "B" }, false);
    const auto kept = library.writeInstrument ("kept.qdx", "Kept", { "A" });

    // Nothing loaded yet: a plain load's state is its path, which restores that instrument.
    ASSERT_TRUE (requestThatWaits ({}, slow));
    const auto pathOnly = stateOf (processor);
    EXPECT_EQ (pathOnly.toString(), slow);
    // The path's bytes and the terminating zero, with no block at all: there are no settings to
    // save yet.
    EXPECT_EQ (pathOnly.getSize(), slow.getNumBytesAsUTF8() + 1);
    user.mayAnswer.signal();
    ASSERT_TRUE (processor.waitUntilIdle (20000));

    auto saved = stateOf (processor);
    auto settings = parse (saved).settings;
    settings.volumeDb = -33.0f;
    // The new volume is written into the blob at the start of the block, not into the engine. -33
    // dB therefore exists nowhere but in these bytes, and can't come from the engine by chance.
    saved.copyFrom (&settings, (int) slow.getNumBytesAsUTF8() + 1, sizeof (settings));

    ASSERT_TRUE (loadAndWait (processor, kept));
    ASSERT_TRUE (requestThatWaits (saved));
    // The other instrument is still the loaded one here. Saving must return the bytes of the
    // pending request, or a host that saves now would lose the session it has just restored.
    EXPECT_EQ (stateOf (processor), saved);

    user.mayAnswer.signal();
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_EQ (processor.engine.settings.volumeDb, -33.0f);
    // Now the bytes are built from the engine again, and they must not differ from those it was
    // given.
    EXPECT_EQ (stateOf (processor), saved);
}

// Every host parameter, set, saved, changed and restored, reads back what was saved.
TEST_F (StateTest, EveryParameterReadsBackAfterARestore)
{
    std::vector<juce::String> groups;
    for (int k = 1; k <= 10; ++k)
        groups.push_back ("G" + juce::String (k));
    const auto path = library.writeInstrument ("ten.qdx", "Ten", groups);

    CKLV processor;
    ASSERT_TRUE (loadAndWait (processor, path));
    ASSERT_TRUE (pumpUntilIdle (processor));
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 93);

    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937 random (17);
    std::uniform_real_distribution<float> position (0.0f, 1.0f);
    std::vector<float> saved;
    for (auto* parameter : parameters)
    {
        const float value = position (random);
        // Switches get exactly 0 or 1; a draw of 0.7 becomes 1.
        parameter->setValueNotifyingHost (parameter->isBoolean() ? std::round (value) : value);
        // Stores what the parameter reports rather than what was drawn, so any rounding of its own
        // is part of the expected value.
        saved.push_back (parameter->getValue());
    }
    const auto state = stateOf (processor);
    // Mirrors each position around the middle: 0.2 becomes 0.8, and a switch that is on goes off.
    for (auto* parameter : parameters)
        parameter->setValueNotifyingHost (1.0f - parameter->getValue());

    processor.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntilIdle (processor));
    // The result is not checked, because the loop below names each parameter that is still wrong.
    pumpMessagesUntil ([&]
    {
        for (int i = 0; i < parameters.size(); ++i)
            if (std::abs (parameters[i]->getValue() - saved[(size_t) i]) > 1e-5f)
                return false;
        return true;
    }, 2000);
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR (parameters[i]->getValue(), saved[(size_t) i], 1e-5f) << parameters[i]->getName (100);
}

// As a validator checks it: set, save, set others, restore, and read at once, without a
// message loop, with an instrument of ten groups and with none.
TEST_F (StateTest, EveryParameterReadsTheRestoredValueWhenTheRestoreReturns)
{
    std::vector<juce::String> groups;
    for (int k = 1; k <= 10; ++k)
        groups.push_back ("G" + juce::String (k));
    const auto path = library.writeInstrument ("ten.qdx", "Ten", groups);

    for (const bool loaded : { true, false })
    {
        SCOPED_TRACE (loaded ? "ten groups" : "no instrument");
        CKLV processor;
        if (loaded)
        {
            ASSERT_TRUE (loadAndWait (processor, path));
        }
        ASSERT_TRUE (pumpUntilIdle (processor));
        const auto& parameters = processor.getParameters();

        std::mt19937 random (23);
        std::uniform_real_distribution<float> position (0.0f, 1.0f);
        // Both calls draw from the same generator, so the second one sets other values than the
        // first.
        auto setAll = [&]
        {
            std::vector<float> values;
            for (auto* parameter : parameters)
            {
                const float value = position (random);
                parameter->setValueNotifyingHost (parameter->isBoolean() ? std::round (value) : value);
                values.push_back (parameter->getValue());
            }
            return values;
        };
        const auto saved = setAll();
        const auto state = stateOf (processor);
        setAll();

        // No waiting and no message delivery between this call and the comparisons: the values
        // must be right as soon as it returns.
        processor.setStateInformation (state.getData(), (int) state.getSize());
        // Without an instrument the group parameters reach no engine field: the state keeps their positions.
        for (int i = 0; i < parameters.size(); ++i)
            EXPECT_NEAR (parameters[i]->getValue(), saved[(size_t) i], 1e-5f) << parameters[i]->getName (100);
        EXPECT_EQ (stateOf (processor), state);
        ASSERT_TRUE (processor.waitUntilIdle (20000));
    }
}

TEST_F (StateTest, ShortAndGarbageBlobsNeverReadPastTheirEnd)
{
    const auto path = library.writeInstrument ("two.qdx", "Two", { "A", "B" });
    CKLV processor;
    ASSERT_TRUE (loadAndWait (processor, path));
    const auto good = stateOf (processor);
    const auto prefix = (size_t) path.getNumBytesAsUTF8() + 1;

    // Builds a good state with another volume and keeps blockBytes of its block. The settings are
    // written before the cut, while the blob still has room for all of them.
    auto withBlock = [&] (size_t blockBytes, float volumeDb)
    {
        juce::MemoryBlock blob (good);
        auto settings = parse (good).settings;
        settings.volumeDb = volumeDb;
        blob.copyFrom (&settings, (int) prefix, sizeof (settings));
        blob.setSize (prefix + blockBytes);
        return blob;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        float expectedVolume;   // what the restore leaves in volumeDb (set to 0 before each case)
        bool expectGroupsRestored;
    };
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one; the zero still ends the
    // path.
    const juce::uint8 invalidUtf8[] = { 0xC3, 0x28, 0 };
    // For two groups the records end at 600 + 2 * 580 = 1760 bytes, and the positions take the
    // block to 2044. A block without the whole settings record changes nothing, one with it but
    // without both groups restores the settings alone, and the positions at the end may be absent.
    const Case cases[] = {
        { "no bytes", {}, 0.0f, false },
        { "no zero byte", juce::MemoryBlock (path.toRawUTF8(), prefix - 1), 0.0f, false },
        { "zero byte first", juce::MemoryBlock (1, true), 0.0f, false },
        { "invalid text", juce::MemoryBlock (invalidUtf8, sizeof (invalidUtf8)), 0.0f, false },
        { "path only", withBlock (0, -3.0f), 0.0f, false },
        { "half a record", withBlock (300, -3.0f), 0.0f, false },
        { "record without count", withBlock (592, -3.0f), -3.0f, false },
        { "count without groups", withBlock (600, -3.0f), -3.0f, false },
        { "one group of two", withBlock (600 + 580, -3.0f), -3.0f, false },
        { "whole", withBlock (600 + 2 * 580, -3.0f), -3.0f, true },
        { "whole with the group parameters' positions", withBlock (600 + 2 * 580 + 284, -3.0f), -3.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.engine.settings.volumeDb = 0.0f;
        // The good state holds a tune of 0, so 5 shows whether the group records were applied.
        for (auto* group : processor.engine.groups)
            group->tune = 5.0f;

        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        ASSERT_TRUE (processor.waitUntilIdle (20000));

        EXPECT_EQ (processor.engine.settings.volumeDb, c.expectedVolume);
        // Checks the second group, the one whose record is missing in the case with one group of
        // two.
        EXPECT_EQ (processor.engine.groups[1]->tune, c.expectGroupsRestored ? 0.0f : 5.0f);
        EXPECT_EQ (processor.getLoadedPath(), path);
    }

    // Random bytes, with and without a leading path.
    std::mt19937 random (1234);
    for (int round = 0; round < 200; ++round)
    {
        // At most 1499 bytes, less than the 1760 that a complete block for two groups takes.
        juce::MemoryBlock blob ((size_t) (random() % 1500));
        for (size_t i = 0; i < blob.getSize(); ++i)
            blob[i] = (char) random();
        if (round % 2 == 0)
        {
            // prefix counts the terminating zero too, so the random bytes land in the block of the
            // loaded instrument instead of extending its path.
            juce::MemoryBlock withPath (path.toRawUTF8(), prefix);
            withPath.append (blob.getData(), blob.getSize());
            blob = withPath;
        }
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_EQ (processor.getLoadedPath(), path);
    EXPECT_EQ (juce::String (processor.engine.name), "Two");
    EXPECT_EQ (processor.engine.groupCount(), 2);
}

TEST_F (StateTest, RequestsFromSeveralHostThreadsNeitherOverlapNorLoseTheInstrument)
{
    library.writeInstrument ("a.qdx", "A", { "A" });
    library.writeInstrument ("b.qdx", "B", { "A", "B" });
    library.writeInstrument ("c.qdx", "C", { "A", "B", "C" });
    CKLV processor;
    processor.scanInstruments (library.root.getFullPathName());
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    const auto blob = stateOf (processor);

    std::vector<std::thread> hosts;
    for (int thread = 0; thread < 4; ++thread)
    {
        // The thread number is copied because the loop goes on changing it; the processor and the
        // blob are shared by all the threads on purpose.
        hosts.emplace_back ([&processor, &blob, thread]
        {
            for (int i = 0; i < 15; ++i)
            {
                // The threads start at different points of the cycle. Thread 0 restores, then asks
                // for programs 1 and 2, while thread 1 begins with program 1.
                if ((i + thread) % 3 == 0)
                    processor.setStateInformation (blob.getData(), (int) blob.getSize());
                else
                    processor.setCurrentProgram ((i + thread) % 3);

                // Saving on the same threads makes reads of the state overlap with loads that are
                // still running.
                juce::MemoryBlock ignored;
                processor.getStateInformation (ignored);
            }
        });
    }
    for (auto& host : hosts)
        host.join();

    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_TRUE (processor.lastLoadSucceeded());
    const auto loaded = processor.getLoadedPath();
    EXPECT_TRUE (processor.getInstrumentFiles().contains (loaded));
    // Which request wins is open, but path and engine must agree: a.qdx holds "A", so the file
    // name in capitals is the expected name. The group counts 1, 2 and 3 tell the files apart as
    // well.
    EXPECT_EQ (juce::String (processor.engine.name), juce::File (loaded).getFileNameWithoutExtension().toUpperCase());
    EXPECT_EQ (parse (stateOf (processor)).groupCount, processor.engine.groupCount());
}

TEST_F (StateTest, ProgramsFollowTheLibrary)
{
    library.writeInstrument ("1.qdx", "First", { "A" });
    library.writeInstrument ("2.qdx", "Second", { "A" });
    // A second folder that is never scanned, so its instrument can be loaded without being a
    // program.
    InstrumentFolder elsewhere;
    const auto outside = elsewhere.writeInstrument ("out.qdx", "Outside", { "A" });

    CKLV processor;
    EXPECT_EQ (processor.getNumPrograms(), 0);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");

    processor.scanInstruments (library.root.getFullPathName());
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_EQ (processor.getNumPrograms(), 2);
    EXPECT_EQ (processor.getProgramName (0), "First");
    EXPECT_EQ (processor.getProgramName (1), "Second");
    // Indexes on either side of the valid range 0 to 1 give an empty name.
    EXPECT_EQ (processor.getProgramName (-1), "");
    EXPECT_EQ (processor.getProgramName (2), "");

    processor.setCurrentProgram (1);
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_EQ (juce::String (processor.engine.name), "Second");

    // A rename by the host is ignored; the name stays the one the instrument file gives.
    processor.changeProgramName (1, "Renamed");
    EXPECT_EQ (processor.getProgramName (1), "Second");

    ASSERT_TRUE (loadAndWait (processor, outside));
    // An instrument outside the library has no program number, so 0 is reported instead of the
    // earlier 1.
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

} // namespace
} // namespace orvello::test
