/*
 * Pairs four fuzz targets with the names of their corpora, so that stored inputs run through them
 * as ordinary GoogleTest cases.
 */
#include "tests/fuzz/CorpusReplay.h"
#include "tests/fuzz/FuzzTargets.h"

namespace orvello::fuzz
{
namespace
{
TEST (CorpusReplay, MidiFile) { replayCorpus ("midifile", midiFile); }
TEST (CorpusReplay, InstrumentJson) { replayCorpus ("json", instrumentJson); }
TEST (CorpusReplay, SfzImport) { replayCorpus ("sfz", sfzImport); }
TEST (CorpusReplay, WaveFolderImport) { replayCorpus ("wavefolder", waveFolderImport); }
} // namespace
} // namespace orvello::fuzz
