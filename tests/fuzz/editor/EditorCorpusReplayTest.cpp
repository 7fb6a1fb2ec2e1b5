#include "tests/fuzz/CorpusReplay.h"
#include "tests/fuzz/FuzzTargets.h"

namespace orvello::fuzz
{
namespace
{
TEST (CorpusReplay, LayoutReader) { replayCorpus ("layout", layoutReader); }
} // namespace
} // namespace orvello::fuzz
