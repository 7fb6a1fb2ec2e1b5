#include "tests/fuzz/CorpusReplay.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/processor/FuzzProcessor.h"

namespace orvello::fuzz
{
namespace
{
TEST (CorpusReplay, ProcessorState) { replayCorpus ("state", processorState); }
TEST (CorpusReplay, MidiIntake) { replayCorpus ("midi", midiIntake); }

// The recorded states are worth replaying only while their path still reaches the fixture,
// which lives in a folder of the run's own.
TEST (CorpusReplay, RecordedStatesLoadTheFixture)
{
    auto& fuzz = FuzzProcessor::instance();
    const auto folder = std::filesystem::path (FuzzProcessor::fixturePath()).parent_path();
    EXPECT_EQ (folder.parent_path(), std::filesystem::temp_directory_path());

    const auto files = corpusFiles ("state");
    const auto recorded = std::find_if (files.begin(), files.end(), [] (const auto& file) {
        const auto bytes = fileBytes (file);
        return std::string_view (reinterpret_cast<const char*> (bytes.data()), bytes.size()).starts_with (FuzzProcessor::recordedFolder);
    });
    ASSERT_NE (recorded, files.end());

    // A state of another instrument first, so that the fixture is loaded by the recorded one.
    const std::string elsewhere = "/nonexistent/instrument.qdx";
    fuzz.processor->setStateInformation (elsewhere.c_str(), (int) elsewhere.size() + 1);
    ASSERT_TRUE (fuzz.settle());

    const auto bytes = fileBytes (*recorded);
    const auto input = FuzzProcessor::withRunFolder (bytes.data(), bytes.size());
    fuzz.processor->setStateInformation (input.data(), (int) input.size());
    ASSERT_TRUE (fuzz.settle());
    EXPECT_EQ (fuzz.processor->getLoadedPath(), juce::String (FuzzProcessor::fixturePath()));

    juce::MemoryBlock saved;
    fuzz.processor->getStateInformation (saved);
    const auto asRecorded = FuzzProcessor::withRecordedFolder (saved);
    EXPECT_TRUE (std::string_view (reinterpret_cast<const char*> (asRecorded.data()), asRecorded.size()).starts_with ("/tmp/orvello-fuzz-processor/fixture.qdx"));

    fuzz.restoreFixture();
}
} // namespace
} // namespace orvello::fuzz
