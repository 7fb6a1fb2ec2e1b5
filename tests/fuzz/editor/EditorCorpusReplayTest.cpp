/*
 * Replays the "layout" corpus twice: once through the parser alone, once through a panel that is
 * built and painted.
 */
#include "tests/fuzz/CorpusReplay.h"
#include "tests/fuzz/FuzzTargets.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace orvello::fuzz
{
namespace
{
TEST (CorpusReplay, LayoutReader) { replayCorpus ("layout", layoutReader); }

TEST (CorpusReplay, LayoutPanel)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    replayCorpus ("layout", layoutPanel);
}
} // namespace
} // namespace orvello::fuzz
