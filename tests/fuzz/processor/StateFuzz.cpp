/*
 * Feeds bytes to the shared processor as a saved state, and writes the seed states such runs can
 * start from. A run restores the input, waits for it to settle, saves, plays notes and restores
 * that save; failing to settle traps, which a fuzzer reports as a crash. Paths are swapped between
 * the run's own folder and a fixed recorded one, so a seed written by one process still finds the
 * fixture in another. The processor outlives each call, so a completed call ends by putting the
 * fixture back.
 */
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/processor/FuzzProcessor.h"

#include <fstream>

namespace orvello::fuzz
{
namespace
{
// A note held across the restore, so damaged settings meet a sounding voice.
void playThrough (FuzzProcessor& fuzz)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // Frame 17 lies inside the 64-frame block, so this note starts partway through it.
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 30), 17);
    fuzz.render (midi, 64);
    fuzz.quiet();
}
} // namespace

int processorState (const std::uint8_t* data, std::size_t size)
{
    auto& fuzz = FuzzProcessor::instance();
    auto& processor = *fuzz.processor;

    const auto input = FuzzProcessor::withRunFolder (data, size);
    processor.setStateInformation (input.data(), (int) input.size());
    if (! fuzz.settle())
        __builtin_trap();

    // What was restored must save again, and the saved state must restore.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    playThrough (fuzz);
    // No folder swap here: this state was saved in this run, so a fixture path in it already names
    // the run's folder.
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    if (! fuzz.settle())
        __builtin_trap();

    fuzz.restoreFixture();
    return 0;
}

bool writeProcessorStateSeeds (const std::string& folder)
{
    auto& fuzz = FuzzProcessor::instance();
    auto& processor = *fuzz.processor;
    auto& engine = processor.engine;

    std::vector<juce::MemoryBlock> states;
    auto save = [&] {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        const auto recorded = FuzzProcessor::withRecordedFolder (state);
        states.emplace_back (recorded.data(), recorded.size());
    };

    save();

    engine.settings.filterType = 1;
    engine.settings.filterCutoff = 0.3f;
    engine.settings.delayOn = 1;
    engine.settings.delaySyncLeft = 3;
    engine.settings.chorusOn = engine.settings.reverbOn = engine.settings.distortionOn = 1;
    engine.settings.convolutionOn = 1;
    engine.settings.lfoDestination = 3;
    engine.settings.lfoDepth = 0.5f;
    engine.groupAt (1)->active = 1;
    engine.groupAt (1)->outputBus = 2;
    engine.setCurrentGroup (1);
    save();

    // The settings part alone, and the path alone.
    const auto groupParameterPositionBytes = 4 + 4 * (std::size_t) CKLV::groupParameterCount;
    // Cut from the end of the second state, which must still be the last one here: the group
    // positions, two group records and 8 further bytes go.
    juce::MemoryBlock settingsOnly (states.back().getData(),
                                    states.back().getSize() - groupParameterPositionBytes - 2 * sizeof (GroupRecord) - 8);
    states.push_back (settingsOnly);
    const std::string recordedPath = std::string (FuzzProcessor::recordedFolder) + "fixture.qdx";
    states.emplace_back (recordedPath.c_str(), recordedPath.size() + 1);
    // 27 characters and the terminating null.
    states.emplace_back ("/nonexistent/instrument.qdx", 28);

    // With the extras after the groups: a learned controller and the editor's size.
    processor.getMidiLearn().bind (74, processor.findHostParameter (100, 1)->getParameterIndex());
    processor.setEditorSizePercent (150);
    save();
    processor.getMidiLearn().clear();
    processor.setEditorSizePercent (100);

    // Six files result: seed-0 the fixture, seed-1 the changed settings, seed-2 and seed-3 the two
    // parts, seed-4 the nonexistent path, seed-5 the extras.
    for (size_t i = 0; i < states.size(); ++i)
    {
        std::ofstream out (folder + "/seed-" + std::to_string (i) + ".state", std::ios::binary);
        out.write (static_cast<const char*> (states[i].getData()), (std::streamsize) states[i].getSize());
        if (! out)
            return false;
    }
    fuzz.restoreFixture();
    return true;
}
} // namespace orvello::fuzz
