#include "tests/fuzz/CorpusReplay.h"
#include "tests/fuzz/MidiFuzzInput.h"
#include "records/SharedField.h"
#include "tests/realtime/LifecycleSupport.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace orvello::test
{
namespace
{
std::function<int()> fixedBlocks (int size)
{
    return [size] { return size; };
}

class HostLifecycle : public ::testing::Test
{
protected:
    /** Prepares host with the shelf's first three instruments as its programs. */
    void prepareWithThreePrograms (HostedProcessor& host)
    {
        for (int k = 0; k < 3; ++k)
            shelf.instrument (k);
        host.prepare (44100.0, 64);
        host->scanInstruments (shelf.root.getFullPathName());
        ASSERT_TRUE (host->waitUntilIdle (20000));
        ASSERT_EQ (host->getNumPrograms(), 3);
    }

    /** A host thread changing programs every few milliseconds until rendering ends. */
    static std::thread programChanger (HostedProcessor& host, const std::atomic<bool>& rendering)
    {
        return std::thread ([&host, &rendering] {
            for (int i = 0; i < 40 && rendering; ++i)
            {
                host->setCurrentProgram (i % 3);
                std::this_thread::sleep_for (std::chrono::milliseconds (i % 4));
            }
        });
    }

    InstrumentShelf shelf;
};

// Every rate a host may run at, with every block size it may hand over: empty, odd,
// the prepared size, larger than prepared (twice, 4096, 8192).
TEST_F (HostLifecycle, RendersCleanlyAtEveryRateAndBlockSize)
{
    const auto path = shelf.instrument (1);
    constexpr int prepared = 512;
    const auto sequence = playingSequence (1);

    for (const double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        HostedProcessor host;
        host.prepare (rate, prepared);
        ASSERT_TRUE (host.load (path));
        for (const int size : { 0, 1, 7, 64, prepared, 2 * prepared, 4096, 8192 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << size);
            const auto output = host.render (sequence, size == 0 ? 0 : std::max (size * 3, 6000), fixedBlocks (size));
            const bool sounds = std::any_of (output.begin(), output.end(), [] (float s) { return s != 0.0f; });
            EXPECT_EQ (sounds, size > 0);
            juce::AudioBuffer<float> empty (32, 0);
            juce::MidiBuffer midi;
            host.renderBlock (empty, midi);
        }
        expectRealtimeSafe (host.tally);
    }
}

// The engine renders sample by sample: how the host cuts the time into calls must
// not change a single bit.
TEST_F (HostLifecycle, RandomCallSizesRenderWhatFixedBlocksRender)
{
    const auto path = shelf.instrument (2);
    const auto sequence = playingSequence (2);
    constexpr std::int64_t frames = 30000;

    HostedProcessor fixed;
    fixed.prepare (48000.0, 512);
    ASSERT_TRUE (fixed.load (path));
    const auto expected = fixed.render (sequence, frames, fixedBlocks (64));

    HostedProcessor varied;
    varied.prepare (48000.0, 512);
    ASSERT_TRUE (varied.load (path));
    std::mt19937 random (7);
    const auto output = varied.render (sequence, frames, [&random] {
        const int kinds[] = { 0, 1, 2, 7, 63, 64, 65, 300, 512, 1024 };
        return kinds[random() % std::size (kinds)];
    });

    EXPECT_EQ (output, expected);
    expectRealtimeSafe (varied.tally);
}

// Hosts prepare again and again, at other rates, with or without a release between.
TEST_F (HostLifecycle, RendersTheSameAfterEveryPrepareAndReleaseCycle)
{
    const auto path = shelf.instrument (3);
    const auto sequence = playingSequence (3);
    constexpr std::int64_t frames = 20000;

    HostedProcessor host;
    host.prepare (44100.0, 256);
    ASSERT_TRUE (host.load (path));
    const auto first = host.render (sequence, frames, fixedBlocks (256));
    host.render ({}, 44100, fixedBlocks (256));   // the releases ring out

    struct Cycle { bool release; double rate; int blockSize; };
    for (const auto& cycle : { Cycle { true, 44100.0, 256 }, Cycle { false, 96000.0, 1024 }, Cycle { false, 44100.0, 256 },
                               Cycle { true, 22050.0, 64 }, Cycle { true, 44100.0, 256 }, Cycle { false, 44100.0, 256 } })
    {
        SCOPED_TRACE (testing::Message() << (cycle.release ? "release, " : "") << "prepare at " << cycle.rate);
        if (cycle.release)
            host->releaseResources();
        host.prepare (cycle.rate, cycle.blockSize);
        if (cycle.rate == 44100.0)
            EXPECT_EQ (host.render (sequence, frames, fixedBlocks (256)), first);
        else
            host.render (sequence, frames, fixedBlocks (cycle.blockSize));
        host.render ({}, (std::int64_t) cycle.rate, fixedBlocks (cycle.blockSize));
    }
    expectRealtimeSafe (host.tally);
}

// A host may hand fewer channels than the sixteen stereo buses declare.
TEST_F (HostLifecycle, NarrowBuffersGetTheMainBusOfTheFullRender)
{
    const auto path = shelf.instrument (4);
    const auto sequence = playingSequence (4);
    constexpr std::int64_t frames = 8000;

    HostedProcessor full;
    full.prepare (44100.0, 128);
    ASSERT_TRUE (full.load (path));
    const auto expected = full.render (sequence, frames, fixedBlocks (128));

    for (const int channels : { 2, 4, 6 })
    {
        SCOPED_TRACE (testing::Message() << channels << " channels");
        HostedProcessor narrow;
        narrow.prepare (44100.0, 128);
        ASSERT_TRUE (narrow.load (path));
        EXPECT_EQ (narrow.render (sequence, frames, fixedBlocks (128), channels), expected);
        expectRealtimeSafe (narrow.tally);
    }
}

// Hosts restore before preparing, from their own threads, and while audio runs.
TEST_F (HostLifecycle, StateRestoresBeforePrepareFromAnotherThreadAndWhileRendering)
{
    const auto path = shelf.instrument (5);
    HostedProcessor source;
    ASSERT_TRUE (source.load (path));
    source->engine.settings.volumeDb = -6.0f;
    source->engine.settings.filterType = 1;
    source->engine.settings.filterCutoff = 0.4f;
    source->engine.applySettings();
    juce::MemoryBlock quiet;
    source->getStateInformation (quiet);
    source->engine.settings.volumeDb = 0.0f;
    source->engine.settings.filterType = 0;
    source->engine.applySettings();
    juce::MemoryBlock loud;
    source->getStateInformation (loud);

    HostedProcessor restored;
    std::thread ([&] { restored->setStateInformation (quiet.getData(), (int) quiet.getSize()); }).join();
    ASSERT_TRUE (restored->waitUntilIdle (20000));
    juce::MemoryBlock read;
    restored->getStateInformation (read);
    EXPECT_EQ (read, quiet);

    restored.prepare (44100.0, 64);
    std::atomic<bool> rendering { true };
    std::thread host ([&] {
        for (int i = 0; rendering; ++i)
        {
            const auto& state = i % 2 == 0 ? loud : quiet;
            restored->setStateInformation (state.getData(), (int) state.getSize());
            juce::MemoryBlock snapshot;
            restored->getStateInformation (snapshot);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    restored.render (playingSequence (5), 60000, fixedBlocks (64));
    rendering = false;
    host.join();
    ASSERT_TRUE (restored->waitUntilIdle (20000));
    expectRealtimeSafe (restored.tally);

    restored->setStateInformation (quiet.getData(), (int) quiet.getSize());
    ASSERT_TRUE (restored->waitUntilIdle (20000));
    restored->getStateInformation (read);   // a block that holds a state already
    EXPECT_EQ (read, quiet);
}

// Program changes load on the loader while the audio thread goes on.
TEST_F (HostLifecycle, ProgramChangesWhileRendering)
{
    HostedProcessor host;
    ASSERT_NO_FATAL_FAILURE (prepareWithThreePrograms (host));

    std::atomic<bool> rendering { true };
    auto changer = programChanger (host, rendering);
    for (int pass = 0; pass < 6; ++pass)
        host.render (playingSequence (pass), 8000, fixedBlocks (64));
    rendering = false;
    changer.join();
    host->setCurrentProgram (1);
    ASSERT_TRUE (host->waitUntilIdle (20000));
    EXPECT_EQ (host->getCurrentProgram(), 1);
    host.render (playingSequence (9), 4000, fixedBlocks (64));
    expectRealtimeSafe (host.tally);
}

// Automation reaches the plug-in on the audio thread, also while a program change
// holds the engine for its load: the writes keep the rules and none is lost.
TEST_F (HostLifecycle, AutomationOnTheAudioThreadDuringProgramChanges)
{
    HostedProcessor host;
    ASSERT_NO_FATAL_FAILURE (prepareWithThreePrograms (host));

    const auto parameters = host->getParameters();
    std::minstd_rand random (7);
    host.automation = [&] {
        for (int i = 0; i < 4; ++i)
            parameters[(int) (random() % (unsigned) parameters.size())]->setValue ((float) (random() % 1000) / 999.0f);
    };

    std::atomic<bool> rendering { true };
    auto changer = programChanger (host, rendering);
    for (int pass = 0; pass < 4; ++pass)
        host.render (playingSequence (pass), 8000, fixedBlocks (64));
    rendering = false;
    changer.join();
    ASSERT_TRUE (host->waitUntilIdle (20000));

    // The last writes, made just after a program change was asked for, are what the engine ends with.
    auto& gain = *parameters[0];
    auto& firstGroupGain = *parameters[23];
    host.automation = [&] {
        gain.setValue (0.25f);
        firstGroupGain.setValue (0.75f);
    };
    host->setCurrentProgram ((host->getCurrentProgram() + 1) % 3);
    host.render (playingSequence (8), 64, fixedBlocks (64));
    host.automation = {};
    ASSERT_TRUE (host->waitUntilIdle (20000));
    EXPECT_NEAR (host->engine.settings.volumeDb, -60.0f + 0.25f * 66.0f, 1e-4f);
    ASSERT_GE (host->engine.groupCount(), 1);
    EXPECT_NEAR (host->engine.groups[0]->volumeDb, -60.0f + 0.75f * 66.0f, 1e-4f);

    host.render (playingSequence (9), 4000, fixedBlocks (64));
    expectRealtimeSafe (host.tally);
}

// The delay (a host parameter) and the convolution switched on and off on the audio thread
// while the engine's effects thread builds their buffers and another thread prepares them
// too, every other pass freeing those switched off, as loads do.
TEST_F (HostLifecycle, EffectsSwitchedWhileRenderingGetTheirBuffersFromAnotherThread)
{
    HostedProcessor host;
    ASSERT_NO_FATAL_FAILURE (prepareWithThreePrograms (host));
    auto* delaySwitch = host->findHostParameter (201);
    ASSERT_NE (delaySwitch, nullptr);
    auto& engine = host->engine;

    int block = 0;
    host.automation = [&] {
        ++block;
        if (block % 5 == 0)
            delaySwitch->setValue (delaySwitch->getValue() < 0.5f ? 1.0f : 0.0f);
        if (block % 7 == 0)
        {
            storeShared (engine.settings.convolutionOn, 1 - loadShared (engine.settings.convolutionOn));
            engine.requestApplySettings();
        }
    };

    std::atomic<bool> rendering { true };
    std::atomic<int> preparations { 0 };
    std::thread preparer ([&] {
        for (int pass = 0; rendering; ++pass)
        {
            if (engine.effectsNeedPreparation() || pass % 3 == 0)
            {
                engine.prepareEffects (pass % 2 == 0);
                ++preparations;
            }
            std::this_thread::yield();
        }
    });
    // Rendering runs far ahead of real time: each round waits for a preparation to be
    // made, so that the two threads meet in many states.
    for (int round = 0; round < 16; ++round)
    {
        const int made = preparations.load();
        host.render (playingSequence (round), 6000, fixedBlocks (64));
        while (preparations.load() == made)
            std::this_thread::yield();
    }
    rendering = false;
    preparer.join();
    expectRealtimeSafe (host.tally);
}

// Eight instances with different instruments in one process, two audio threads, created
// and destroyed again and again: each one renders exactly what it renders alone.
TEST_F (HostLifecycle, EightInstancesOnTwoAudioThreadsRenderTheirSoloOutput)
{
    constexpr int instances = 8;
    constexpr std::int64_t frames = 2048;
    const int cycles = [] {
        const char* value = std::getenv ("ORVELLO_LIFECYCLE_CYCLES");
        return value != nullptr ? std::max (1, std::atoi (value)) : 100;
    }();

    std::vector<juce::String> paths;
    std::vector<std::vector<float>> solo;
    for (int k = 0; k < instances; ++k)
    {
        paths.push_back (shelf.instrument (k));
        HostedProcessor alone;
        alone.prepare (44100.0, 64);
        ASSERT_TRUE (alone.load (paths.back()));
        solo.push_back (alone.render (playingSequence (k), frames, fixedBlocks (64)));
    }

    BlockTally all;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        std::vector<std::unique_ptr<HostedProcessor>> hosts;
        for (int k = 0; k < instances; ++k)
        {
            hosts.push_back (std::make_unique<HostedProcessor>());
            hosts.back()->prepare (44100.0, 64);
            hosts.back()->processor->loadInstrument (-1, paths[(size_t) k], {}, false);
        }
        for (auto& host : hosts)
            ASSERT_TRUE ((*host)->waitUntilIdle (20000));

        std::vector<std::vector<float>> outputs ((size_t) instances);
        auto audioThread = [&] (int first) {
            for (int k = first; k < instances; k += 2)
                outputs[(size_t) k] = hosts[(size_t) k]->render (playingSequence (k), frames, fixedBlocks (64));
        };
        std::thread a (audioThread, 0), b (audioThread, 1);
        a.join();
        b.join();

        for (int k = 0; k < instances; ++k)
        {
            ASSERT_EQ (outputs[(size_t) k], solo[(size_t) k]) << "instance " << k << ", cycle " << cycle;
            all.merge (hosts[(size_t) k]->tally);
        }
    }
    expectRealtimeSafe (all);
}

// The host closes the plug-in while its loader reads a large instrument.
TEST_F (HostLifecycle, DestroyedWhileALoadRuns)
{
    const auto path = shelf.largeInstrument (300);
    for (const int delayMs : { 0, 1, 3, 10, 30 })
    {
        SCOPED_TRACE (testing::Message() << "destroyed after " << delayMs << " ms");
        HostedProcessor host;
        host.prepare (44100.0, 64);
        host->loadInstrument (-1, path, {}, false);
        host.render (playingSequence (delayMs), 64 * 4, fixedBlocks (64));
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        host.processor.reset();
    }
}

// The MIDI intake fuzzer's inputs (block size, then control, status and two data bytes per
// event), replayed under the guard: whatever a host sends, a block keeps the rules.
TEST_F (HostLifecycle, FuzzedMidiStreamsKeepTheAudioThreadRules)
{
    HostedProcessor host;
    host.prepare (44100.0, 512);
    ASSERT_TRUE (host.load (shelf.instrument (7)));
    juce::AudioBuffer<float> buffer (32, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (16384);

    int streams = 0;
    for (const auto& file : fuzz::corpusFiles ("midi"))
    {
        const auto bytes = fuzz::fileBytes (file);
        SCOPED_TRACE (file.filename().string());
        fuzz::playMidiFuzzInput (bytes.data(), bytes.size(), 512, midi, [&] (juce::MidiBuffer& block, int frames) {
            buffer.setSize (32, frames, false, false, true);
            host.renderBlock (buffer, block);
        });
        ++streams;
    }
    EXPECT_GT (streams, 0);
    expectRealtimeSafe (host.tally);
}

// Another thread holds the event lock (an editor posting a note, preempted) while the host
// hands over a block that cannot render its events there: they wait for the next block that
// renders, and the audio thread never waits for the lock.
TEST_F (HostLifecycle, BlocksThatCarryTheirEventsOverNeverWaitForTheEventLock)
{
    const auto path = shelf.instrument (5);
    struct Case
    {
        const char* name;
        int channels, frames;
        std::vector<juce::MidiMessage> messages;
        std::function<bool (CKLV&)> tookEffect;   // after the next full block
    };
    const auto sounding = [] (CKLV& processor)
    {
        for (const auto& voice : processor.engine.voiceList)
            if (voice->isPlaying())
                return true;
        return false;
    };
    const Case cases[] = {
        { "controller 121", 32, 64, { juce::MidiMessage::controllerEvent (1, 121, 0) },
          [] (CKLV& processor) { return ! processor.engine.sustainPedal; } },
        { "empty block", 32, 0, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, sounding },
        { "mono buffer", 1, 64, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, sounding },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedProcessor host;
        host.prepare (44100.0, 64);
        ASSERT_TRUE (host.load (path));

        juce::AudioBuffer<float> full (32, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
        host.renderBlock (full, midi);
        ASSERT_TRUE (host->engine.sustainPedal);
        host.tally = {};

        std::atomic<bool> held { false }, blockDone { false };
        std::thread poster ([&] {
            host->engine.eventMutex.lock();
            held = true;
            // Long enough to be seen as a wait, short enough that a waiting block does not hang the test.
            for (int i = 0; i < 200 && ! blockDone; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            host->engine.eventMutex.unlock();
        });
        while (! held)
            std::this_thread::yield();

        juce::AudioBuffer<float> buffer (c.channels, std::max (c.frames, 1));
        buffer.setSize (c.channels, c.frames, false, false, true);
        midi.clear();
        for (const auto& message : c.messages)
            midi.addEvent (message, 0);
        host.renderBlock (buffer, midi);
        blockDone = true;
        poster.join();

        if (realtimeGuardAvailable())
        {
            EXPECT_EQ (host.tally.total.mutexLocks, 0u);
            EXPECT_EQ (host.tally.total.contendedLocks, 0u);
        }
        expectRealtimeSafe (host.tally);

        for (int block = 0; block < 2; ++block)
        {
            midi.clear();
            host.renderBlock (full, midi);
        }
        EXPECT_TRUE (c.tookEffect (*host));
    }
}

// An editor and a loader post events as fast as they can: the audio thread's only
// waits are on the event queue, and the longest of them is reported.
TEST_F (HostLifecycle, EventQueueWaitsWhileALoaderAndAnEditorPostEvents)
{
    const auto path = shelf.instrument (6);
    HostedProcessor host;
    host.prepare (44100.0, 64);
    ASSERT_TRUE (host.load (path));

    std::atomic<bool> rendering { true };
    auto poster = [&] (int channel) {
        for (int i = 0; rendering; ++i)
        {
            const int note = 40 + i % 40;
            host->engine.postEvent (0x90, channel, note, 90, -1);
            host->engine.postEvent (0x80, channel, note, 0, -1);
        }
    };
    std::thread editor (poster, 0), loader (poster, 1);
    host.render ({}, 64 * 4000, fixedBlocks (64));
    rendering = false;
    editor.join();
    loader.join();

    expectRealtimeSafe (host.tally);
    if (realtimeGuardAvailable())
    {
        // The audio thread only tries the queue's lock: it never waits for the posters.
        EXPECT_EQ (host.tally.total.tryLocks, host.tally.blocks);
        EXPECT_EQ (host.tally.total.contendedLocks, 0u);
        std::printf ("[ figures  ] %llu blocks, %llu event-queue try-locks, %llu found it held (queue left for the next block), "
                     "%llu blocking locks, longest wait %.1f us\n",
                     (unsigned long long) host.tally.blocks, (unsigned long long) host.tally.total.tryLocks,
                     (unsigned long long) host.tally.total.failedTryLocks, (unsigned long long) host.tally.total.mutexLocks,
                     (double) host.tally.total.longestWaitNs / 1000.0);
        RecordProperty ("longestEventQueueWaitNs", std::to_string (host.tally.total.longestWaitNs));
    }
}
} // namespace
} // namespace orvello::test
