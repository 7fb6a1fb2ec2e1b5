/*
 * Replays the stored "wav" and "instrument" corpora through their fuzz entry points as ordinary
 * tests.
 */
#include "tests/fuzz/CorpusReplay.h"
#include "tests/fuzz/FuzzTargets.h"

namespace orvello::fuzz
{
namespace
{
TEST (CorpusReplay, WavReader) { replayCorpus ("wav", wavReader); }
TEST (CorpusReplay, InstrumentReader) { replayCorpus ("instrument", instrumentReader); }
} // namespace
} // namespace orvello::fuzz
