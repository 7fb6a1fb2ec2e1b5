/*
 * Runs one processor under load from several threads at once and checks that its audio stays
 * well-formed. The main test thread draws random steps: a load, a state restore, a state save, or
 * the creation and destruction of a second processor. Meanwhile AudioThread renders blocks, and
 * two more threads post notes and set parameters. The states to restore are captured before those
 * threads start, and the threads are joined before the counters are judged. Random choices follow
 * the test parameter but thread timing does not, so a failing seed may pass when run again.
 */
#include "tests/processor/ProcessorTestSupport.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

namespace orvello::test
{
namespace
{
int soakCycles()
{
    // Unset gives 200 cycles; text that atoi reads as 0, or a negative number, is raised to 1.
    const char* value = std::getenv ("ORVELLO_SOAK_CYCLES");
    return value != nullptr ? std::max (1, std::atoi (value)) : 200;
}

// Streaming instruments with rings much shorter than their looped samples keep the
// streaming thread busy; the memory one switches the voice kind on every load.
std::vector<juce::String> writeSoakInstruments (InstrumentFolder& folder)
{
    std::vector<juce::String> paths;
    for (int k = 0; k < 4; ++k)
    {
        const bool streamed = k < 3;
        paths.push_back (folder.writeInstrument ("soak/" + juce::String (k) + ".qdx", "Soak " + juce::String (k),
                                                 { "A" + juce::String (k), "B" + juce::String (k) }, true,
                                                 [streamed, k] (QdxWriter& writer) {
            writer.settings.storedStreaming = streamed ? 1 : 0;
            // Doubles per file: 256, 512 and 1024 frames for the three streamed ones, 2048 for the
            // last.
            writer.settings.storedStreamBufferFrames = 256 << k;
            writer.settings.storedPolyphony = 16;
            for (auto& group : writer.groups)
            {
                group.record.active = 1;
                for (auto& zone : group.zones)
                {
                    zone.record.playMode = 2;
                    zone.record.loopStart = 100;
                    zone.record.release = 15.0f;
                }
            }
        }));
    }
    return paths;
}

// The audio thread of a host: 64-sample blocks with random MIDI, under the callback
// lock and silent while processing is suspended, until told to stop.
class AudioThread
{
public:
    AudioThread (CKLV& processorToRun, unsigned seed)
        : processor (processorToRun), random (seed), thread ([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    // May be called twice, as happens when the destructor follows the test's own call: after the
    // first join the thread is no longer joinable. Destroying a thread that still is would
    // terminate the program.
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<std::int64_t> blocks { 0 };
    // Counts subnormal, infinite and NaN samples; zero and normal values pass.
    std::atomic<std::int64_t> uncleanSamples { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (32, 64);
        juce::MidiBuffer midi;
        // Room reserved up front for the at most three events a block gets.
        midi.ensureSize (1024);
        while (running)
        {
            midi.clear();
            for (int i = (int) (random() % 4); i > 0; --i)
            {
                const int channel = 1 + (int) (random() % 2);
                const int note = 36 + (int) (random() % 48);
                const int position = (int) (random() % 64);
                switch (random() % 5)
                {
                    // Velocity runs from 1 to 127, because a note-on with velocity 0 counts as a
                    // note-off.
                    case 0: case 1: midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + random() % 127)), position); break;
                    case 2: midi.addEvent (juce::MidiMessage::noteOff (channel, note), position); break;
                    case 3: midi.addEvent (juce::MidiMessage::pitchWheel (channel, (int) (random() % 16384)), position); break;
                    default: midi.addEvent (juce::MidiMessage::controllerEvent (channel, (int) (random() % 128), (int) (random() % 128)), position); break;
                }
            }

            {
                // Held across both the suspension check and the render, so processing can't be
                // suspended between them. The sample scan below runs after the lock is released.
                const juce::ScopedLock callback (processor.getCallbackLock());
                if (processor.isSuspended())
                    buffer.clear();
                else
                    processor.processBlock (buffer, midi);
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (const int kind = std::fpclassify (buffer.getSample (c, i)); kind != FP_ZERO && kind != FP_NORMAL)
                        ++uncleanSamples;
            ++blocks;
        }
    }

    CKLV& processor;
    std::mt19937 random;
    std::atomic<bool> running { true };
    // Declared last because members are built in this order: run() starts at once and uses the
    // processor, the generator and the running flag.
    std::thread thread;
};

class ThreadSoak : public ProcessorTest, public ::testing::WithParamInterface<unsigned>
{
};

// Loads and state restores on the loader while the audio thread renders, an editor posts
// notes and the host automates parameters; now and then a second processor is destroyed
// in the middle of its load.
TEST_P (ThreadSoak, SurvivesLoadsStateAndEditingWhileRendering)
{
    InstrumentFolder folder;
    const auto paths = writeSoakInstruments (folder);
    std::mt19937 random (GetParam());

    // Declared before the processor, which gets its address, so it is destroyed after it.
    ScriptedInteraction interaction;
    CKLV processor (&interaction);
    processor.setRateAndBufferSizeDetails (44100.0, 64);
    processor.prepareToPlay (44100.0, 64);
    ASSERT_TRUE (loadAndWait (processor, paths[0]));

    std::vector<juce::MemoryBlock> states;
    for (const auto& path : paths)
    {
        ASSERT_TRUE (loadAndWait (processor, path));
        // The size is read before the new entry is added, giving 0, -3, -6 and -9 dB, so the
        // states differ in volume as well as instrument.
        processor.engine.settings.volumeDb = -3.0f * (float) states.size();
        states.emplace_back();
        processor.getStateInformation (states.back());
    }

    AudioThread audio (processor, GetParam() * 7919u);

    std::atomic<bool> editing { true };
    std::thread editor ([&] {
        // The thread has a generator of its own, since std::mt19937 must not be shared without a
        // lock.
        std::mt19937 editorRandom (GetParam() + 1);
        while (editing)
        {
            // The on-screen keyboard's notes.
            const int note = 40 + (int) (editorRandom() % 30);
            processor.engine.postEvent (0x90, 0, note, 100, -1);
            processor.engine.postEvent (0x80, 0, note, 0, -1);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // A host automating every parameter from its own thread.
    std::thread automation ([&] {
        std::mt19937 automationRandom (GetParam() + 2);
        const auto& parameters = processor.getParameters();
        while (editing)
        {
            auto* parameter = parameters[(int) (automationRandom() % (unsigned) parameters.size())];
            parameter->setValueNotifyingHost ((float) (automationRandom() % 1000) / 999.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    const int cycles = soakCycles();
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        switch (random() % 4)
        {
            case 0:
                // Not waited for, so the next steps can land while this load is still under way.
                processor.loadInstrument (-1, paths[random() % paths.size()], {}, false);
                break;
            case 1:
            {
                const auto& state = states[random() % states.size()];
                // Joined at once: the restore is called off the main thread, yet the captured
                // references stay valid.
                std::thread ([&] { processor.setStateInformation (state.getData(), (int) state.getSize()); }).join();
                break;
            }
            case 2:
            {
                juce::MemoryBlock saved;
                processor.getStateInformation (saved);
                break;
            }
            default:
            {
                // Engine destruction during a load, beside a processor that keeps streaming.
                ScriptedInteraction otherInteraction;
                auto other = std::make_unique<CKLV> (&otherInteraction);
                other->prepareToPlay (44100.0, 64);
                other->loadInstrument (-1, paths[random() % paths.size()], {}, false);
                // Between 0 and 2999 microseconds, so the destruction can meet the load at
                // different points.
                std::this_thread::sleep_for (std::chrono::microseconds (random() % 3000));
                other.reset();
                break;
            }
        }
        std::this_thread::sleep_for (std::chrono::microseconds (random() % 2000));
    }

    // The helper threads are still running here, so the last load also ends under rendering and
    // edits.
    ASSERT_TRUE (processor.waitUntilIdle (30000));
    editing = false;
    editor.join();
    automation.join();
    audio.stop();

    EXPECT_GT (audio.blocks.load(), 0);
    EXPECT_EQ (audio.uncleanSamples.load(), 0);
    EXPECT_TRUE (processor.getLoadedPath().isNotEmpty());
}

INSTANTIATE_TEST_SUITE_P (Seeds, ThreadSoak, ::testing::Values (1u, 2u, 3u));
} // namespace
} // namespace orvello::test
