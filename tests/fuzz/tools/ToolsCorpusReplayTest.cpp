#include "tests/fuzz/CorpusReplay.h"
#include "tests/fuzz/FuzzTargets.h"

namespace orvello::fuzz
{
namespace
{
TEST (CorpusReplay, MidiFile) { replayCorpus ("midifile", midiFile); }
} // namespace
} // namespace orvello::fuzz
