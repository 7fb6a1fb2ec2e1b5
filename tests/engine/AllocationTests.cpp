// The rendering thread allocates nothing while a busy block renders. The guard counts malloc as
// well as new; under the sanitizers it is off and the block only has to render.

#include "tests/engine/EngineTestSupport.h"
#include "tests/realtime/RealtimeGuard.h"

namespace orvello::test
{
class AllocationTest : public EngineTest
{
};

TEST_F (AllocationTest, BusyBlockRendersWithoutAllocating)
{
    // Only four voices serve the 30 note-ons queued below, so the measured block has to steal
    // voices and keep notes waiting, not just start them.
    engine.settings.polyphony = 4;
    engine.rebuildVoices();
    auto* group = freshInstrument();
    group->outputBus = 1;
    group->selection = 1;
    addConstantZone (group, 8000, 44100, 0, 127, [] (MZone& z) { z.chokeGroup = 2; });
    addConstantZone (group, 9000);
    auto* stack = engine.addGroup ("Stack");
    engine.activateGroup (stack);
    addConstantZone (stack, 7000, 44100, 0, 127, [] (MZone& z) { z.playMode = 2; z.loopStart = 100; z.loopEnd = 900; });
    auto* release = engine.addGroup ("Release");
    engine.activateGroup (release);
    release->releaseTrigger = 1;
    release->releaseTriggerDecay = 500.0f;
    addConstantZone (release, 5000);

    // All effects are switched on and prepared here, ahead of the measured scope, so the memory
    // they need for their setup is not counted against rendering.
    engine.settings.filterType = 1;
    engine.settings.filterCutoff = 0.5f;
    engine.settings.lfoDestination = 3;
    engine.settings.lfoDepth = 0.5f;
    engine.settings.distortionOn = engine.settings.delayOn = engine.settings.chorusOn = 1;
    engine.settings.reverbOn = engine.settings.convolutionOn = 1;
    engine.applySettings();
    engine.prepareEffects();

    // Velocities run from 20 to 112 and positions from 0 to 230; the note-offs follow at 250 to
    // 305, inside the same 512-sample block.
    for (int i = 0; i < 24; ++i)
        noteOn (40 + i, 20 + 4 * i, i * 10);
    for (int i = 0; i < 12; ++i)
        noteOff (40 + i, 250 + i * 5);
    const int controllers[][2] = { { 1, 64 }, { 7, 100 }, { 10, 30 }, { 11, 90 }, { 64, 127 }, { 72, 40 },
                                   { 73, 70 }, { 74, 90 }, { 75, 50 }, { 76, 80 }, { 91, 20 }, { 64, 0 },
                                   { 20, 5 }, { 123, 0 }, { 121, 0 } };
    int position = 300;
    for (const auto& c : controllers)
        controller (c[0], c[1], position += 3);
    send (0xE0, 0, 100, 350);
    send (0xE0, 0, 20, 400);
    send (0xC0, 3, 0, 410);
    send (0xA0, 60, 90, 420);
    // These start at samples 430 to 435, after the last controller at 345, so voices are also
    // started once the pedal, all-notes-off and reset events have been handled.
    for (int i = 0; i < 6; ++i)
        noteOn (70 + i, 100, 430 + i);

    // Allocated before the scope opens, since the vectors' own memory would otherwise count as an
    // allocation.
    std::vector<std::vector<float>> channels (4, std::vector<float> (512));
    float* pointers[] = { channels[0].data(), channels[1].data(), channels[2].data(), channels[3].data() };

    {
        RealtimeScope scope;
        engine.render (pointers, 4, 512);
        engine.render (pointers, 4, 512);   // the posted controller resets are handled here
        if (realtimeGuardAvailable())
        {
            EXPECT_EQ (scope.counts().allocations, 0u);
            EXPECT_EQ (scope.counts().frees, 0u);
        }
    }
    // Checked with or without the guard: both blocks together must have consumed each queued
    // event.
    EXPECT_TRUE (engine.incomingEvents.empty());
}
} // namespace orvello::test
