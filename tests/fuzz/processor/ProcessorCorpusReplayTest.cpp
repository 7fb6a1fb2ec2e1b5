#include "tests/fuzz/CorpusReplay.h"
#include "tests/fuzz/FuzzTargets.h"

namespace orvello::fuzz
{
namespace
{
TEST (CorpusReplay, ProcessorState) { replayCorpus ("state", processorState); }
TEST (CorpusReplay, MidiIntake) { replayCorpus ("midi", midiIntake); }
} // namespace
} // namespace orvello::fuzz
