/*
 * Drives a whole processor the way a host would and checks what the block callback, the bus setup
 * and the rate change leave behind. The fixture prepares a processor at 44100 Hz with 64-frame
 * blocks. Tests that need sound then build a one-zone instrument of constant level, send MIDI
 * through a rendered block and read the output, the peak meters, the editor's mirrored messages or
 * the engine's own fields. Tempo tests put a stub play head in front of the processor, which asks
 * it for the position during the block. Some tests bring in a second thread, as a host or a
 * running load would, and join it or wait for it before they read results.
 */
#include "platform/Denormals.h"
#include "tests/processor/ProcessorTestSupport.h"

#include <gmock/gmock.h>

#include <thread>

#if defined(__x86_64__)
 #include <xmmintrin.h>
#endif

namespace orvello::test
{
namespace
{
class ProcessorCoreTest : public ProcessorTest
{
protected:
    // The rate and block size are stored first because JUCE's prepareToPlay is only a callback:
    // the base class learns both values through setRateAndBufferSizeDetails. Tests that call
    // prepareToPlay alone later change what the processor and engine compute, not the values the
    // base class reports.
    ProcessorCoreTest()
    {
        processor.setRateAndBufferSizeDetails (44100.0, 64);
        processor.prepareToPlay (44100.0, 64);
    }

    /** One active group with a constant mono zone over every key (attack 0). */
    MGroup* constantInstrument (int value = 8192)
    {
        // Replaces whatever an earlier call built, so a group or zone pointer kept from before
        // must not be used afterwards. The checks are EXPECT rather than ASSERT since ASSERT
        // returns without a value and would not compile in a function that returns a pointer.
        auto& engine = processor.engine;
        engine.clearInstrument();
        engine.settings.streaming = 0;
        engine.rebuildVoices();
        auto* group = engine.addGroup ("Test");
        engine.activateGroup (group);

        const auto path = folder.writeFile ("constant.wav", constantWave (44100, value));
        auto* zone = new MZone (engine);
        EXPECT_TRUE (zone->openSound (path.toStdString(), nullptr, 0));
        // Assigns only the ZoneRecord part of the zone. It overwrites every record field at once,
        // so single changes such as the release have to come after it, and validatePoints after
        // those.
        static_cast<ZoneRecord&> (*zone) = fullRangeZone (44100);
        zone->release = 100.0f;
        zone->validatePoints();
        // The engine takes the raw pointer here and nothing in the test deletes it. The zones and
        // settings are updated only once the zone is in its group, so that the new zone is
        // included.
        EXPECT_TRUE (engine.addZone (group, zone));
        group->updateZones();
        engine.applySettings();
        return group;
    }

    // MidiBuffer sorts by sample position and keeps insertion order among equal positions, so
    // messages listed at the same position reach the processor in the order written.
    static juce::MidiBuffer midiOf (std::initializer_list<std::pair<juce::MidiMessage, int>> messages)
    {
        juce::MidiBuffer midi;
        for (const auto& [message, position] : messages)
            midi.addEvent (message, position);
        return midi;
    }

    // Compares with exactly zero, which works because the constant wave has no zero frames of its
    // own. Silence gives -1, so a note that never sounded cannot pass for one that started at
    // frame 0.
    static int firstNonZero (const juce::AudioBuffer<float>& buffer, int channel)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (channel, i) != 0.0f)
                return i;
        return -1;
    }

    // Members are destroyed in reverse order, so the processor goes before the folder and the
    // sample files outlive the engine that opened them. Keep this order.
    InstrumentFolder folder;
    CKLV processor;
};

TEST_F (ProcessorCoreTest, ReportsItselfToTheHostAsAnInstrumentWithSixteenStereoOutputs)
{
    EXPECT_EQ (processor.getName(), "Tevrandor");
    EXPECT_EQ (processor.vendorName, "Pellmark");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 16);
    for (int bus = 0; bus < 16; ++bus)
    {
        SCOPED_TRACE (bus);
        const auto* output = processor.getBus (false, bus);
        EXPECT_EQ (output->getName(), bus == 0 ? juce::String ("Main") : "Aux " + juce::String (bus));
        EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (output->isEnabledByDefault());
    }
    // Sixteen buses of two channels each: 16 * 2 = 32, the size of a host buffer when no bus is
    // switched off.
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 32);
}

// Only the main output decides: it must be stereo, while an aux bus may be stereo, mono or off in
// any pattern tried here.
TEST_F (ProcessorCoreTest, AcceptsExactlyTheLayoutsWithAStereoMainOutput)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto off = juce::AudioChannelSet::disabled();

    struct Case
    {
        const char* name;
        juce::AudioChannelSet main;
        // Must hold 15 entries, one for each bus after the main one. JUCE turns down a layout
        // whose bus count differs from the processor's before asking the processor, so a shorter
        // list would be refused for the wrong reason.
        std::vector<juce::AudioChannelSet> aux;
        bool accepted;
    };
    const Case cases[] = {
        { "main only", stereo, std::vector<juce::AudioChannelSet> (15, off), true },
        { "all buses", stereo, std::vector<juce::AudioChannelSet> (15, stereo), true },
        { "gaps", stereo, { off, off, stereo, off, stereo, off, off, off, off, off, off, off, off, off, stereo }, true },
        { "mono aux", stereo, { juce::AudioChannelSet::mono(), off, off, off, off, off, off, off, off, off, off, off, off, off, off }, true },
        { "mono main", juce::AudioChannelSet::mono(), std::vector<juce::AudioChannelSet> (15, stereo), false },
        { "main off", off, std::vector<juce::AudioChannelSet> (15, stereo), false },
        { "surround main", juce::AudioChannelSet::create5point1(), std::vector<juce::AudioChannelSet> (15, off), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.main);
        for (const auto& aux : c.aux)
            layout.outputBuses.add (aux);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }
}

TEST_F (ProcessorCoreTest, QueuesShortMessagesAtTheirPositionsAndDropsLongOnesAndClearsTheBuffer)
{
    constantInstrument();

    // A suspended engine keeps what was queued, so the queue shows what the processor sent.
    processor.engine.suspended = true;

    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
    auto midi = midiOf ({ { juce::MidiMessage (sysex, 6), 3 },
                          { juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 37 },
                          { juce::MidiMessage::programChange (1, 5), 40 },
                          { juce::MidiMessage::channelPressureChange (1, 9), 41 } });
    ASSERT_EQ (midi.getNumEvents(), 4);
    renderBlock (processor, midi);

    EXPECT_TRUE (midi.isEmpty());

    const auto& queued = processor.engine.carriedEvents;
    // Four events went in and three are queued: the six-byte sysex at position 3 is left out.
    // Status bytes carry the channel counted from zero, so a note-on for channel 2 arrives as 0x90
    // + 1 = 0x91. Program change has a single data byte, and its second one is expected as 0.
    ASSERT_EQ (queued.size(), 3u);
    EXPECT_EQ (queued[0].status, 0x91);
    EXPECT_EQ (queued[0].data1, 60);
    EXPECT_EQ (queued[0].data2, 100);
    EXPECT_EQ (queued[0].position, 37);
    EXPECT_EQ (queued[1].status, 0xC0);
    EXPECT_EQ (queued[1].data1, 5);
    EXPECT_EQ (queued[1].data2, 0);
    EXPECT_EQ (queued[2].status, 0xD0);
    EXPECT_EQ (queued[2].position, 41);

    processor.engine.suspended = false;
}

TEST_F (ProcessorCoreTest, ANoteStartsAtItsSamplePositionInsideTheBlock)
{
    constantInstrument();

    struct Case
    {
        const char* name;
        int position;
        int expectedStart;
    };
    // The position -1 means "at once" and has to land on frame 0, just like an explicit 0, instead
    // of being skipped or used as an index.
    const Case cases[] = { { "at 37", 37, 37 }, { "at 0", 0, 0 }, { "now", -1, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto midi = midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), c.position } });
        const auto buffer = renderBlock (processor, midi);
        EXPECT_EQ (firstNonZero (buffer, 0), c.expectedStart);
        EXPECT_EQ (firstNonZero (buffer, 1), c.expectedStart);

        // Fresh voices for the next case. A note still sounding from the case before would fill
        // the block from frame 0 and hide where the new one starts.
        processor.engine.destroyVoices();
        processor.engine.rebuildVoices();
    }
}

TEST_F (ProcessorCoreTest, MetersRaisePeaksOfTheRenderedChannelsOnly)
{
    constantInstrument();
    for (auto& peak : processor.peakLevels)
        peak = 0.1f;
    // Slot 0 starts below the coming peak and the others at 0.1, so the test can tell a raised
    // peak from an untouched one: left must exceed 0.1 to replace it, and a right channel quieter
    // than 0.1 would leave slot 1 alone.
    processor.peakLevels[0] = 0.0f;

    auto midi = midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } });
    // Two channels only, although the full layout has 32. Slots 2 to 31 have no rendered channel
    // behind them and must keep their 0.1.
    juce::AudioBuffer<float> buffer (2, 64);
    processor.processBlock (buffer, midi);

    const float left = buffer.getMagnitude (0, 0, 64);
    const float right = buffer.getMagnitude (1, 0, 64);
    ASSERT_GT (left, 0.1f);

    EXPECT_FLOAT_EQ (processor.peakLevels[0], left);
    EXPECT_FLOAT_EQ (processor.peakLevels[1], std::max (0.1f, right));
    for (int channel = 2; channel < 32; ++channel)
        EXPECT_EQ (processor.peakLevels[(size_t) channel], 0.1f) << channel;
    // Slots 32 and 33 follow the main pair a second time, after the 32 slots for the bus channels,
    // so peakLevels needs at least 34 entries.
    EXPECT_FLOAT_EQ (processor.peakLevels[32], left);
    EXPECT_FLOAT_EQ (processor.peakLevels[33], std::max (0.1f, right));

    // Peaks only rise: a quiet block leaves them.
    processor.engine.destroyVoices();
    processor.engine.rebuildVoices();
    juce::MidiBuffer none;
    processor.processBlock (buffer, none);
    EXPECT_FLOAT_EQ (processor.peakLevels[0], left);
}

TEST_F (ProcessorCoreTest, OfflineRenderingLeavesMetersAndEditorAlone)
{
    constantInstrument();
    // With the editor open and visible and a note sounding, the non-realtime flag is the one thing
    // left that can keep the meters at zero and the mirror empty.
    const OpenEditorScope editor (processor.editorLink);
    processor.setNonRealtime (true);

    auto midi = midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } });
    const auto buffer = renderBlock (processor, midi);

    ASSERT_GT (buffer.getMagnitude (0, 0, 64), 0.0f);
    for (const auto& peak : processor.peakLevels)
        EXPECT_EQ (peak, 0.0f);
    EXPECT_TRUE (drainMirroredMidi (processor.editorLink).empty());
}

// A host switching the delay on: in real time the block that finds it switched on plays it
// left out (the dry sound, as if still off) while the engine's effects thread builds its
// rings; offline that block has it already.
TEST_F (ProcessorCoreTest, ADelaySwitchedOnByTheHostComesInOnceItsRingsAreBuilt)
{
    constantInstrument();
    auto* delaySwitch = processor.findHostParameter (201);
    auto* delayMix = processor.findHostParameter (407);
    ASSERT_TRUE (delaySwitch != nullptr && delayMix != nullptr);
    delayMix->setValue (1.0f);

    auto midi = midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } });
    renderBlock (processor, midi);
    juce::MidiBuffer none;
    // Taken from the second block, after the note's start has passed. With a constant wave and no
    // attack the level no longer moves, so later blocks can be compared with this one value
    // exactly.
    const float steady = renderBlock (processor, none).getSample (0, 63);
    ASSERT_GT (steady, 0.0f);

    // The real-time pass runs first, and each pass ends by switching the delay off and having its
    // rings removed. Otherwise the offline pass would find rings already built and would not show
    // that an offline block builds them itself.
    for (const bool offline : { false, true })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        processor.setNonRealtime (offline);
        delaySwitch->setValue (1.0f);
        const auto first = renderBlock (processor, none);
        if (offline)
        {
            EXPECT_NE (first.getSample (0, 63), steady);
        }
        else
        {
            for (int k = 0; k < 64; ++k)
                ASSERT_EQ (first.getSample (0, k), steady) << "frame " << k;
            // Made sure of here rather than waited for.
            processor.engine.prepareEffects();
            EXPECT_NE (renderBlock (processor, none).getSample (0, 63), steady);
        }

        // Off, then a load's preparation: the rings go once the audio thread has let go.
        delaySwitch->setValue (0.0f);
        renderBlock (processor, none);
        processor.engine.prepareEffects (true);
        renderBlock (processor, none);
        processor.engine.prepareEffects (true);
        // Confirms that the engine has nothing left to build or remove before the next pass relies
        // on a clean start.
        EXPECT_FALSE (processor.engine.effectsNeedPreparation());
        EXPECT_EQ (renderBlock (processor, none).getSample (0, 63), steady);
    }
}

TEST_F (ProcessorCoreTest, AVisibleEditorSeesNotesControllersAndBendButNoOtherMessages)
{
    auto& link = processor.editorLink;
    link.setEditorOpen (true);
    link.setEditorVisible (true);

    auto midi = midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 },
                          { juce::MidiMessage::controllerEvent (1, 7, 99), 1 },
                          { juce::MidiMessage::pitchWheel (1, 9000), 2 },
                          { juce::MidiMessage::programChange (1, 3), 3 },
                          { juce::MidiMessage::aftertouchChange (1, 60, 50), 4 },
                          { juce::MidiMessage::noteOff (1, 61), 5 } });
    renderBlock (processor, midi);

    const auto mirrored = drainMirroredMidi (link);
    // Six messages go in and four come out: the program change and the polyphonic aftertouch are
    // filtered, while the note-off passes along with the note-on, controller and bend.
    ASSERT_EQ (mirrored.size(), 4u);
    EXPECT_TRUE (mirrored[0].isNoteOn() && mirrored[0].getNoteNumber() == 60 && mirrored[0].getVelocity() == 100);
    EXPECT_TRUE (mirrored[1].isControllerOfType (7) && mirrored[1].getControllerValue() == 99);
    EXPECT_TRUE (mirrored[2].isPitchWheel() && mirrored[2].getPitchWheelValue() == 9000);
    EXPECT_TRUE (mirrored[3].isNoteOff() && mirrored[3].getNoteNumber() == 61);

    // Hidden, or closed: nothing is mirrored, but the meters still run.
    constantInstrument();
    for (const bool open : { true, false })
    {
        SCOPED_TRACE (open);
        link.setEditorOpen (open);
        // The flags are always opposite here: open but hidden in the first pass, closed but marked
        // visible in the second. Neither flag alone may be enough to start mirroring.
        link.setEditorVisible (! open);
        auto more = midiOf ({ { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0 } });
        renderBlock (processor, more);
        EXPECT_TRUE (drainMirroredMidi (link).empty());
        EXPECT_GT (processor.peakLevels[0], 0.0f);
    }
}

TEST_F (ProcessorCoreTest, AFullMirrorDropsTheNewestMessagesAndKeepsTheOrderOfTheRest)
{
    const OpenEditorScope editor (processor.editorLink);
    juce::MidiBuffer midi;
    const int sent = CEditorLink::mirrorCapacity + 100;
    for (int i = 0; i < sent; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i % 128), 0);
    renderBlock (processor, midi);

    const auto mirrored = drainMirroredMidi (processor.editorLink);
    // The mirror holds one message fewer than its capacity. The controller values count upwards,
    // so they show which end was dropped: of capacity + 100 messages the first capacity - 1
    // remain, starting at value 0. Had the oldest been dropped instead, the first value would be
    // 101.
    ASSERT_EQ ((int) mirrored.size(), CEditorLink::mirrorCapacity - 1);
    for (size_t i = 0; i < mirrored.size(); ++i)
        ASSERT_EQ (mirrored[i].getControllerValue(), (int) i % 128) << i;

    // Drained, it takes messages again.
    auto after = midiOf ({ { juce::MidiMessage::noteOn (1, 64, (juce::uint8) 1), 0 } });
    renderBlock (processor, after);
    EXPECT_EQ (drainMirroredMidi (processor.editorLink).size(), 1u);
}

// A host's transport as a test sets it; it also notes whether the block it
// is asked from flushes denormals.
class StubPlayHead final : public juce::AudioPlayHead
{
public:
    // Called by the processor inside its block, on the thread that renders, which is why the
    // denormal mode is sampled here. It is noted before the early return, so it is recorded even
    // when no position is reported. The method is const in JUCE, hence the mutable flag.
    juce::Optional<PositionInfo> getPosition() const override
    {
        flushedDuringBlock = orvello::platform::flushesDenormals();
        if (! reportsPosition)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, denominator });
        return info;
    }

    bool reportsPosition = true;
    double bpm = 120.0;
    int denominator = 4;
    mutable bool flushedDuringBlock = false;
};

TEST_F (ProcessorCoreTest, FollowsHostTempoAndReappliesTheDelayOnlyOnRealChanges)
{
    StubPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.engine.settings.delayOn = 1;

    struct Step
    {
        const char* name;
        double bpm;
        int denominator;
        bool reportsPosition;
        float engineTempo;
        float effectsTempo;
    };
    // The steps build on each other, as each expects the tempo the one before left. A change of
    // 0.05 is ignored and 120 stays; a change of 1 is taken over. Without a position the stub's
    // 150 never reaches the engine, so 121 remains, and a new denominator alone changes nothing.
    const Step steps[] = {
        { "tiny tempo change", 120.05, 4, true, 120.0f, 120.0f },
        { "tempo change", 121.0, 4, true, 121.0f, 121.0f },
        { "no position", 150.0, 4, false, 121.0f, 121.0f },
        { "denominator change", 121.0, 8, true, 121.0f, 121.0f },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        playHead.bpm = step.bpm;
        playHead.denominator = step.denominator;
        playHead.reportsPosition = step.reportsPosition;
        juce::MidiBuffer none;
        renderBlock (processor, none);
        EXPECT_FLOAT_EQ (processor.engine.tempo, step.engineTempo);
        EXPECT_FLOAT_EQ (processor.engine.effects.tempo, step.effectsTempo);
    }

    // Without a delay the effects keep the tempo they had.
    processor.engine.settings.delayOn = 0;
    playHead.bpm = 90.0;
    juce::MidiBuffer none;
    renderBlock (processor, none);
    EXPECT_FLOAT_EQ (processor.engine.tempo, 90.0f);
    EXPECT_FLOAT_EQ (processor.engine.effects.tempo, 121.0f);

    // The play head is a local and the processor a fixture member that outlives it, so the pointer
    // is cleared before the test body ends.
    processor.setPlayHead (nullptr);
}

// Hosts give the tempo in quarter notes per minute: a synced quarter note lasts as long in
// every time signature.
TEST_F (ProcessorCoreTest, ASyncedQuarterNoteLastsABeatOfTheHostTempoInEveryTimeSignature)
{
    StubPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (48000.0, 64);
    processor.engine.settings.delayOn = 1;
    processor.engine.settings.delaySyncLeft = 3;    // a quarter note
    processor.engine.settings.delaySyncRight = 4;   // an eighth
    // Carries the sync settings written above into the delay. The first signature keeps the tempo
    // at 120, so the test does not depend on a tempo change to do this.
    processor.engine.applySettings();

    const std::pair<int, double> signatures[] = { { 4, 120.0 }, { 8, 120.0 }, { 2, 120.0 }, { 8, 90.0 } };
    for (const auto& [denominator, bpm] : signatures)
    {
        SCOPED_TRACE (testing::Message() << bpm << " over " << denominator);
        playHead.denominator = denominator;
        playHead.bpm = bpm;
        juce::MidiBuffer none;
        renderBlock (processor, none);
        // At 120 a quarter lasts 60 / 120 = 0.5 s and an eighth 30 / 120 = 0.25 s, whether the
        // signature is over 4, 8 or 2. At 90 over 8 they are about 0.667 s and 0.333 s. Scaling by
        // the denominator would halve or double these.
        EXPECT_NEAR (processor.engine.effects.delay.timeLeft, 60.0 / bpm, 1e-6);
        EXPECT_NEAR (processor.engine.effects.delay.timeRight, 30.0 / bpm, 1e-6);
    }
    processor.setPlayHead (nullptr);
}

TEST_F (ProcessorCoreTest, FlushesDenormalsForTheBlockAndRestoresTheModeAfterwards)
{
    StubPlayHead playHead;
    processor.setPlayHead (&playHead);

    // The host's audio thread may come without flushing (threads inherit the mode of their creator).
    bool flushedBefore = true;
    bool flushedAfter = true;
    // The floating-point mode belongs to a thread, so all three readings are taken on this one.
    // The join that follows makes the plain bools visible to the test thread.
    std::thread audioThread ([&]
    {
#if defined(__x86_64__)
        // Clears both bits of the SSE control register: 0x8000 flushes denormal results to zero,
        // 0x0040 treats denormal inputs as zero.
        _mm_setcsr (_mm_getcsr() & ~0x8040u);
#endif
        flushedBefore = orvello::platform::flushesDenormals();
        juce::MidiBuffer none;
        renderBlock (processor, none);
        flushedAfter = orvello::platform::flushesDenormals();
    });
    audioThread.join();
    processor.setPlayHead (nullptr);

    // If the thread flushed before the block, a restored mode and one left on look the same, so
    // there is nothing to check.
    if (flushedBefore)
        GTEST_SKIP() << "no way to turn flushing off on this machine";
    EXPECT_TRUE (playHead.flushedDuringBlock);
    EXPECT_FALSE (flushedAfter);
}

TEST_F (ProcessorCoreTest, PrepareToPlayRecomputesRateDependentValues)
{
    processor.engine.settings.lfoRate = 3.0f;
    // Stands for a tempo the host gave earlier. Preparing has to hand it to the engine again
    // rather than fall back to a default.
    processor.lastHostTempo = 133.0f;

    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.engine.sampleRate, 48000.0f);
    EXPECT_EQ (processor.engine.lfo.sampleRate, 48000.0f);
    EXPECT_EQ (processor.engine.lfo.increment, (std::uint32_t) (3.0f * 256.0f / 48000.0f * 16777216.0f));
    EXPECT_EQ (processor.engine.tempo, 133.0f);

    processor.prepareToPlay (44100.0, 256);
    // 3 * 256 / 44100 * 16777216 is about 292174.6, and the conversion to an integer cuts it to
    // 292174. At 48000 the same formula gives 268435.
    EXPECT_EQ (processor.engine.lfo.increment, 292174u);
}

TEST_F (ProcessorCoreTest, PrepareToPlayRecomputesEnvelopesOfEveryGroup)
{
    auto* group = constantInstrument();
    auto* zone = group->zones.front();
    zone->release = 100.0f;
    group->updateZones();
    const float coefficientAt44k = zone->releaseCoef;

    processor.prepareToPlay (96000.0, 64);
    EXPECT_NE (zone->releaseCoef, coefficientAt44k);

    processor.prepareToPlay (44100.0, 64);
    // Equal to the bit after going to 96000 and back, which holds when the coefficient is worked
    // out anew from the release time and not scaled from its last value.
    EXPECT_EQ (zone->releaseCoef, coefficientAt44k);
}

// Hosts prepare right after construction, while the first load runs: the load applies the
// new rate to every group it read before, and to the settings, before processing resumes.
TEST_F (ProcessorCoreTest, PrepareToPlayWhileALoadRunsReachesEveryGroupBeforeProcessingResumes)
{
    const auto path = folder.writeInstrument ("slow.qdx", "Slow", { "One", "Two" }, true, [] (QdxWriter& writer)
    {
        writer.settings.lfoRate = 3.0f;
        for (auto& group : writer.groups)
            group.zones.front().record.attack = 50.0f;
    });
    // With its sample gone, the second group makes the load stop and ask the user. By then the
    // first group has been read at the old rate, which is the moment the test needs.
    ASSERT_TRUE (folder.root.getChildFile ("samples/Two.wav").deleteFile());

    // Declared before the processor that keeps a pointer to it, so it is destroyed after it.
    UnhurriedUser user;
    CKLV held (&user);
    held.setRateAndBufferSizeDetails (44100.0, 64);
    held.prepareToPlay (44100.0, 64);
    // Has to happen before the load starts: with the event reset, the load stays at its question
    // until the test signals, and the rate change below surely falls in the middle of it.
    user.mayAnswer.reset();
    held.loadInstrument (-1, path, {}, false);
    ASSERT_TRUE (user.asked.wait (10000));

    held.prepareToPlay (96000.0, 64);
    user.mayAnswer.signal();
    ASSERT_TRUE (held.waitUntilIdle (20000));
    ASSERT_EQ (held.getLoadedPath(), path);

    EXPECT_EQ (held.engine.sampleRate, 96000.0f);
    EXPECT_EQ (held.engine.lfo.increment, (std::uint32_t) (3.0f * 256.0f / 96000.0f * 16777216.0f));
    for (auto* group : held.engine.groups)
        for (auto* zone : group->zones)
        {
            // Keeps what the load left, then recomputes at the engine's present rate. A zone still
            // holding values for 44100 would change here and fail the comparison.
            const float attack = zone->attackCoef, release = zone->releaseCoef;
            zone->updateCoefficients();
            EXPECT_EQ (zone->attackCoef, attack) << group->name;
            EXPECT_EQ (zone->releaseCoef, release) << group->name;
        }
}

// Hosts switch the delay from their own threads while the audio thread follows the tempo.
TEST_F (ProcessorCoreTest, TheDelaySwitchIsReadSafelyWhileAnotherThreadSetsIt)
{
    StubPlayHead playHead;
    processor.setPlayHead (&playHead);
    auto& delayEnable = *processor.getParameters()[10];
    // The parameter is fetched by index, so its name is checked first. This ASSERT must stay ahead
    // of the thread: returning from the test with a thread not yet joined would end the whole
    // program.
    ASSERT_EQ (delayEnable.getName (100), "Delay Enable");

    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        for (int i = 0; ! done; ++i)
            delayEnable.setValueNotifyingHost ((float) (i % 2));
    });
    for (int block = 0; block < 200; ++block)
    {
        // A new tempo in every block, each a full step from the last, keeps the processor on the
        // path that reapplies the delay while the other thread flips the switch. No output is
        // compared: the concurrent access itself is what is exercised, for a thread sanitizer to
        // judge.
        playHead.bpm = 100.0 + block;
        juce::MidiBuffer none;
        renderBlock (processor, none);
    }
    done = true;
    host.join();
    processor.setPlayHead (nullptr);
}

TEST_F (ProcessorCoreTest, ResetReleasesEveryPlayingVoice)
{
    constantInstrument();
    auto midi = midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 },
                          { juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0 } });
    renderBlock (processor, midi);

    processor.reset();

    int playing = 0;
    for (const auto& voice : processor.engine.voiceList)
        if (voice->isPlaying())
        {
            ++playing;
            // Reset lets voices go through their release instead of cutting them off, so both
            // notes still count as playing right after it.
            EXPECT_TRUE (voice->isReleasing());
        }
    EXPECT_EQ (playing, 2);
}

TEST_F (ProcessorCoreTest, GroupsRoutedToAnAuxBusLandOnThatBusWhenTheHostLeavesGaps)
{
    auto* group = constantInstrument();
    group->outputBus = 3;

    // Main and Aux 3 only: the host's buffer holds four channels.
    auto layout = processor.getBusesLayout();
    // Bus 0 keeps its stereo layout. The new layout is set before prepareToPlay, so the processor
    // prepares for the channels it will really get.
    for (int bus = 1; bus < 16; ++bus)
        layout.outputBuses.getReference (bus) = bus == 3 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (44100.0, 64);

    auto midi = midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } });
    const auto buffer = renderBlock (processor, midi, 64, 4);

    const int aux3Left = processor.getChannelIndexInProcessBlockBuffer (false, 3, 0);
    // Switched-off buses take no room in the buffer: main fills channels 0 and 1, so Aux 3 begins
    // at 2 and not at 3 * 2 = 6.
    ASSERT_EQ (aux3Left, 2);
    EXPECT_GT (buffer.getMagnitude (0, 0, 64), 0.0f);
    // The aux bus gets a copy: the same samples are also still in the main output.
    EXPECT_FLOAT_EQ (buffer.getSample (aux3Left, 10), buffer.getSample (0, 10));
    EXPECT_FLOAT_EQ (buffer.getSample (aux3Left + 1, 10), buffer.getSample (1, 10));
    // Meters are numbered by bus, not by buffer channel. Buffer channel 2 is Aux 3 left and lands
    // in slot 3 * 2 = 6, while slot 2 belongs to Aux 1, which is off, and stays at zero.
    EXPECT_FLOAT_EQ (processor.peakLevels[6], buffer.getMagnitude (2, 0, 64));
    EXPECT_EQ (processor.peakLevels[2], 0.0f);

    // Routed to Aux 1, which is off: the copy is dropped.
    group->outputBus = 1;
    processor.engine.destroyVoices();
    processor.engine.rebuildVoices();
    auto again = midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } });
    const auto dropped = renderBlock (processor, again, 64, 4);
    EXPECT_GT (dropped.getMagnitude (0, 0, 64), 0.0f);
    // Channel 2 now belongs to Aux 3, which no group feeds. Sound there would mean that the copy
    // for Aux 1 had slipped into the next open bus.
    EXPECT_EQ (dropped.getMagnitude (2, 0, 64), 0.0f);
}

} // namespace
} // namespace orvello::test
