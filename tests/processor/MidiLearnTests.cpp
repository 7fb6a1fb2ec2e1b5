// Controllers learned for host parameters, through the real processor's blocks and state.

#include "tests/processor/ProcessorTestSupport.h"

#include "processor/MidiLearn.h"
#include "processor/StateExtras.h"
#include "records/SharedField.h"

#include <cstring>

namespace orvello::test
{
namespace
{
// Each test drives its processor as a host would, with controller events inside rendered blocks
// and saved states compared as raw bytes. The instruments it loads are files that the test writes
// into its own folder.
class MidiLearnTest : public ProcessorTest
{
protected:
    // The event sits on channel 1 at sample 0 of one block. Learning and binding happen inside
    // that block, so the tests can check the result as soon as this returns.
    static void sendController (CKLV& processor, int controller, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, controller, value), 0);
        renderBlock (processor, midi);
    }

    static juce::MemoryBlock stateOf (CKLV& processor)
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return blob;
    }

    // Translates a type code and a zero-based group into the host index that MidiLearn works with.
    // A group of -1 asks for an instrument-wide parameter, and the result is -1 when the processor
    // has no such parameter.
    static int indexOf (CKLV& processor, int typeCode, int group = -1)
    {
        auto* parameter = processor.findHostParameter (typeCode, group);
        return parameter != nullptr ? parameter->getParameterIndex() : -1;
    }

    InstrumentFolder library;
};

TEST_F (MidiLearnTest, TheNextControllerBindsAndThenMovesItsParameterInsteadOfTheEngine)
{
    CKLV processor;
    ASSERT_TRUE (loadAndWait (processor, library.writeInstrument ("two.qdx", "Two", { "A", "B" })));
    auto& learn = processor.getMidiLearn();
    auto* gain = processor.findHostParameter (2);
    const int gainIndex = gain->getParameterIndex();

    // Learning only arms the parameter. The next controller to arrive binds to it and is applied
    // at once, so value 0 already puts the gain at the bottom of its range, -60 dB, and 127 puts
    // it at the top, 6 dB.
    learn.learn (gainIndex);
    sendController (processor, 7, 0);
    EXPECT_EQ (learn.learningParameter(), MidiLearn::none);
    EXPECT_EQ (learn.controllerOf (gainIndex), 7);
    EXPECT_EQ (loadShared (processor.engine.settings.volumeDb), -60.0f) << "the learning controller's value already counts";
    sendController (processor, 7, 127);
    EXPECT_EQ (loadShared (processor.engine.settings.volumeDb), 6.0f);
    EXPECT_EQ (gain->convertFrom0to1 (gain->getValue()), 6.0f);
    EXPECT_EQ (processor.engine.controllerValues[7], 0) << "a learned controller does not reach the engine";

    // Controllers nobody learned still do.
    sendController (processor, 20, 64);
    EXPECT_EQ (processor.engine.controllerValues[20], 64);

    // Learning the parameter again moves it to the new controller; a group's parameter
    // and a switch learn as well (a switch turns on from the middle up).
    learn.learn (gainIndex);
    // A parameter answers to one controller at a time: binding 11 to the gain also frees 7, which
    // then names no parameter.
    sendController (processor, 11, 0);
    EXPECT_EQ (learn.controllerOf (gainIndex), 11);
    EXPECT_EQ (learn.parameterOf (7), MidiLearn::none);
    // Group 1 is the second group, matching groups[1] below. Its attack scale runs from 0 to 2, so
    // 127 gives 2.0.
    learn.learn (indexOf (processor, 101, 1));
    sendController (processor, 21, 127);
    EXPECT_EQ (loadShared (processor.engine.groups[1]->attackScale), 2.0f);
    learn.learn (indexOf (processor, 201));
    // 64 of 127 is about 0.504, just past the middle, so the switch turns on; 63 would be about
    // 0.496.
    sendController (processor, 22, 64);
    EXPECT_EQ (loadShared (processor.engine.settings.delayOn), 1);

    learn.forget (gainIndex);
    sendController (processor, 11, 127);
    EXPECT_EQ (processor.engine.controllerValues[11], 127);
    EXPECT_EQ (learn.controllerOf (gainIndex), MidiLearn::none);
}

TEST_F (MidiLearnTest, TheHostHearsOfALearnedControllersMoveOnTheMessageThread)
{
    CKLV processor;
    ASSERT_TRUE (loadAndWait (processor, library.writeInstrument ("one.qdx", "One", { "A" })));
    struct Recorder final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            // Calls made on another thread are left out, so an entry in heard proves that the host
            // was told on the message thread.
            if (juce::MessageManager::existsAndIsCurrentThread())
                heard.emplace_back (index, value);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<std::pair<int, float>> heard;
    } recorder;
    processor.addListener (&recorder);

    const int pan = indexOf (processor, 3);
    // Controller value 127 is the full position, exactly 1.0, so the pair can be searched for by
    // plain equality.
    const auto panFull = std::make_pair (pan, 1.0f);
    auto heardPan = [&] { return std::find (recorder.heard.begin(), recorder.heard.end(), panFull) != recorder.heard.end(); };
    processor.getMidiLearn().bind (5, pan);
    sendController (processor, 5, 127);
    EXPECT_FALSE (heardPan()) << "not from the audio thread";
    EXPECT_TRUE (pumpMessagesUntil (heardPan, 2000));
    // The recorder is declared after the processor and is destroyed first, so it has to be
    // unregistered before the scope ends.
    processor.removeListener (&recorder);
}

TEST_F (MidiLearnTest, BindingsRoundTripThroughTheStateAndStatesWithoutThemLeaveNone)
{
    const auto path = library.writeInstrument ("three.qdx", "Three", { "A", "B", "C" });
    CKLV first;
    ASSERT_TRUE (loadAndWait (first, path));
    const auto plain = stateOf (first);
    // The bindings cover an instrument parameter, a parameter of the third group and a switch, and
    // 127 is the last controller number. The third group exists because the instrument was written
    // with three.
    first.getMidiLearn().bind (1, indexOf (first, 10));
    first.getMidiLearn().bind (74, indexOf (first, 107, 2));
    first.getMidiLearn().bind (127, indexOf (first, 203));
    const auto learned = stateOf (first);
    EXPECT_EQ (learned.getSize(), plain.getSize() + sizeof (StateExtrasRecord)) << "appended after the groups";

    CKLV second;
    second.setStateInformation (learned.getData(), (int) learned.getSize());
    // Saved again while its restore is still pending, the bindings stay too.
    EXPECT_EQ (stateOf (second), learned);
    ASSERT_TRUE (second.waitUntilIdle (20000));
    auto& learn = second.getMidiLearn();
    EXPECT_EQ (learn.parameterOf (1), indexOf (second, 10));
    EXPECT_EQ (learn.parameterOf (74), indexOf (second, 107, 2));
    EXPECT_EQ (learn.parameterOf (127), indexOf (second, 203));
    EXPECT_EQ (stateOf (second), learned);
    EXPECT_EQ (second.engine.groupCount(), 3) << "the instrument's records restore as before";

    // A state of before (or of an instance that learned nothing) leaves nothing learned.
    second.setStateInformation (plain.getData(), (int) plain.getSize());
    ASSERT_TRUE (second.waitUntilIdle (20000));
    EXPECT_TRUE (learn.isEmpty());
    EXPECT_EQ (stateOf (second), plain);
}

TEST_F (MidiLearnTest, AStrangersRecordBindsOnlyOurParameters)
{
    const auto path = library.writeInstrument ("two.qdx", "Two", { "A", "B" });
    CKLV first;
    ASSERT_TRUE (loadAndWait (first, path));
    first.getMidiLearn().bind (3, indexOf (first, 2));
    const auto learned = stateOf (first);
    // The record is the last thing in the state, so its start is found by counting back from the
    // end, whatever the length of the path and groups before it.
    const auto recordAt = learned.getSize() - sizeof (StateExtrasRecord);

    struct Case
    {
        const char* what;
        std::function<void (char* record)> damage;
        // Whether controller 3, bound to the gain before saving, is still bound after the damaged
        // state is restored.
        bool bound3;
    };
    // Each controller has a four-byte slot from byte 12 on, the type code first and the group
    // second. Controller 9 therefore has its type code at byte 48 and its group at byte 50.
    auto setBinding = [] (char* record, int controller, std::int16_t typeCode, std::int16_t group)
    {
        std::memcpy (record + 12 + 4 * controller, &typeCode, 2);
        std::memcpy (record + 14 + 4 * controller, &group, 2);
    };
    // A changed tag or version discards the whole record, so even the good binding of controller 3
    // is lost. Entries that match no parameter are dropped one by one, and controller 3 survives
    // beside them.
    const Case cases[] = {
        { "intact", [] (char*) {}, true },
        { "another tag", [] (char* r) { r[0] = 'X'; }, false },
        { "a later version", [] (char* r) { r[4] = 2; }, false },
        { "unknown type codes and groups", [&] (char* r) { setBinding (r, 9, 999, -1); setBinding (r, 10, 101, 55); setBinding (r, 11, -7, 3); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto state = learned;
        c.damage (static_cast<char*> (state.getData()) + recordAt);
        CKLV second;
        second.setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (second.waitUntilIdle (20000));
        auto& learn = second.getMidiLearn();
        EXPECT_EQ (learn.parameterOf (3) != MidiLearn::none, c.bound3);
        for (const int controller : { 9, 10, 11 })
            EXPECT_EQ (learn.parameterOf (controller), MidiLearn::none);
    }

    // Cut short, the record is no record and the groups restore as ever.
    auto cut = learned;
    // Shrinking keeps the leading bytes, so only the record's final byte is lost. The path in
    // front of it is intact and the instrument still loads.
    cut.setSize (learned.getSize() - 1);
    CKLV third;
    third.setStateInformation (cut.getData(), (int) cut.getSize());
    ASSERT_TRUE (third.waitUntilIdle (20000));
    EXPECT_TRUE (third.getMidiLearn().isEmpty());
    EXPECT_EQ (third.getLoadedPath(), path);
}
} // namespace
} // namespace orvello::test
