// The host's audio thread allocates nothing while the processor handles a busy block. The guard
// counts malloc as well as new; under the sanitizers it is off and the block only has to run.

#include "tests/processor/ProcessorTestSupport.h"
#include "tests/realtime/RealtimeGuard.h"

namespace orvello::test
{
namespace
{
class TempoPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 3, 4 });
        return info;
    }

    double bpm = 120.0;
};

class ProcessBlockAllocationTest : public ProcessorTest
{
protected:
    InstrumentFolder library;
};

TEST_F (ProcessBlockAllocationTest, ABusyBlockIsProcessedWithoutAllocating)
{
    const auto path = library.writeInstrument ("busy.qdx", "Busy", { "Main", "Routed" }, true, [] (QdxWriter& writer)
    {
        writer.settings.storedPolyphony = 2;   // every further note steals
        writer.settings.delayOn = 1;
        writer.settings.delaySyncLeft = 3;
        writer.settings.chorusOn = 1;
        writer.settings.reverbOn = 1;
        writer.settings.filterType = 1;
        writer.settings.filterCutoff = 0.4f;
        writer.groups[1].record.active = 1;
        writer.groups[1].record.outputBus = 2;
    });

    CKLV processor;
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    ASSERT_TRUE (loadAndWait (processor, path));
    ASSERT_EQ (processor.engine.voiceList.size(), 2u);

    TempoPlayHead playHead;
    processor.setPlayHead (&playHead);
    // An open, visible editor mirrors the block's notes, controllers and bend.
    const OpenEditorScope editor (processor.editorLink);

    juce::AudioBuffer<float> buffer (32, 512);
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
    auto busyMidi = [&]
    {
        juce::MidiBuffer midi;
        for (int i = 0; i < 16; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1 + i % 2, 40 + i, (juce::uint8) (30 + 5 * i)), i * 20);
        for (int i = 0; i < 8; ++i)
            midi.addEvent (juce::MidiMessage::noteOff (1, 40 + 2 * i), 330 + i);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 90), 340);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 341);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 30), 342);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 343);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 350);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 3000), 400);
        midi.addEvent (juce::MidiMessage (sysex, 6), 410);
        midi.addEvent (juce::MidiMessage::noteOn (1, 90, (juce::uint8) 100), -1);
        return midi;
    };

    // A first block settles whatever the framework sets up lazily.
    auto warmUp = busyMidi();
    processor.processBlock (buffer, warmUp);

    auto countedBlock = [&] (juce::MidiBuffer& midi)
    {
        RealtimeScope scope;
        processor.processBlock (buffer, midi);
        if (realtimeGuardAvailable())
        {
            EXPECT_EQ (scope.counts().allocations, 0u);
            EXPECT_EQ (scope.counts().frees, 0u);
        }
    };

    auto first = busyMidi();
    auto second = busyMidi();
    playHead.bpm = 133.0;
    countedBlock (first);

    // Host automation between blocks: the next block derives gains, filters, effects and
    // zone coefficients from every parameter's new value.
    juce::Random random (7);
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (random.nextFloat());
    countedBlock (second);
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_GT (buffer.getMagnitude (4, 0, 512), 0.0f);

    // Learned controllers: one moving a group's gain, one being learned by the block's first controller.
    auto& learn = processor.getMidiLearn();
    learn.bind (74, processor.findHostParameter (100, 1)->getParameterIndex());
    learn.learn (processor.findHostParameter (3)->getParameterIndex());
    auto third = busyMidi();
    countedBlock (third);
    EXPECT_EQ (learn.controllerOf (processor.findHostParameter (3)->getParameterIndex()), 1);
    EXPECT_NEAR (processor.engine.groups[1]->volumeDb, -60.0f + 30.0f / 127.0f * 66.0f, 1e-3f);

    EXPECT_FALSE (drainMirroredMidi (processor.editorLink).empty());
    processor.setPlayHead (nullptr);
}

} // namespace
} // namespace orvello::test
