// The editor opened and closed while another thread renders blocks with MIDI, as hosts
// do when a person opens and closes the plug-in's window during playback.

#include "editor/CKLVGUI.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/realtime/LifecycleSupport.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace orvello::test
{
namespace
{
int editorCycles()
{
    const char* cycles = std::getenv ("ORVELLO_EDITOR_CYCLES");
    return cycles != nullptr ? std::max (1, std::atoi (cycles)) : 100;
}

// Every block keeps the audio thread's rules while the editor comes and goes on the
// message thread, also while it is on screen and mirrors the block's MIDI.
TEST (EditorLifecycle, OpeningAndClosingConcurrentlyWithRenderingKeepsEveryBlockRealtimeSafe)
{
    InstrumentShelf shelf;
    HostedProcessor host;
    host.prepare (44100.0, 64);
    ASSERT_TRUE (host.load (shelf.instrument (0)));

    std::atomic<bool> rendering { true };
    std::atomic<int> blocksRendered { 0 };
    std::thread audio ([&]
    {
        for (int seed = 0; rendering; ++seed)
        {
            host.render (playingSequence (seed % 4), 2048, [] { return 64; });
            blocksRendered += 2048 / 64;
        }
    });

    const bool onScreen = haveDisplay();
    bool wasVisible = false;
    for (int cycle = 0; cycle < editorCycles(); ++cycle)
    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (host->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        if (onScreen)
        {
            // Away from where the host tests point and click, which may run meanwhile.
            editor->setTopLeftPosition (1200, 700);
            editor->addToDesktop (0);
            editor->setVisible (true);
        }

        auto* window = dynamic_cast<CKLVGUI*> (editor.get());
        ASSERT_NE (window, nullptr);
        const int until = blocksRendered + 8;
        for (int tick = 0; tick < 3 || blocksRendered < until; ++tick)
        {
            window->timerCallback (CKLVGUI::linkTimer);
            wasVisible = wasVisible || host->editorLink.isEditorVisible();
            while (juce::dispatchNextMessageOnSystemQueue (true)) {}
            std::this_thread::yield();
        }

        // The person plays the on-screen keyboard meanwhile.
        window->getPanel().keyboardState.noteOn (1, 60 + cycle % 12, 0.8f);
        window->getPanel().keyboardState.noteOff (1, 60 + cycle % 12, 0.0f);

        // As the plug-in wrappers close an editor.
        host->editorBeingDeleted (editor.get());
        editor.reset();
        EXPECT_FALSE (host->editorLink.isEditorOpen());
    }

    rendering = false;
    audio.join();

    EXPECT_EQ (wasVisible, onScreen);
    EXPECT_GT (host.tally.blocks, 0u);
    expectRealtimeSafe (host.tally);
    EXPECT_EQ (host.tally.total.contendedLocks, 0u);
}
} // namespace
} // namespace orvello::test
