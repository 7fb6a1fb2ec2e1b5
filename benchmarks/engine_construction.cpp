// The cost of an engine before any instrument is loaded: what a host pays for each
// instance it creates. "resident_MB" is the resident growth (from the page tables) of
// holding one more engine. BM_PrepareEffects/<stages> is what switching on the delay (1),
// the convolution (2) or both (3) adds, off the audio thread.

#include "engine/MInstrument.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <memory>
#include <string>

namespace
{
double residentBytes()
{
    std::ifstream rollup ("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline (rollup, line))
        if (line.rfind ("Rss:", 0) == 0)
            return std::stod (line.substr (4)) * 1024.0;
    return 0.0;
}

void BM_EngineConstruction (benchmark::State& state)
{
    // Keeps the streaming thread running, so that no iteration starts or stops it.
    auto first = std::make_unique<MInstrument>();
    double resident = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        malloc_trim (0);
        const double before = residentBytes();
        state.ResumeTiming();

        auto engine = std::make_unique<MInstrument>();
        benchmark::DoNotOptimize (engine.get());

        state.PauseTiming();
        resident = residentBytes() - before;
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["resident_MB"] = resident / 1e6;
}

BENCHMARK (BM_EngineConstruction)->Unit (benchmark::kMillisecond);

void BM_PrepareEffects (benchmark::State& state)
{
    InstrumentSettings record {};
    record.delayOn = (state.range (0) & 1) != 0;
    record.convolutionOn = (state.range (0) & 2) != 0;
    double resident = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto effects = std::make_unique<MasterEffects>();
        malloc_trim (0);
        const double before = residentBytes();
        state.ResumeTiming();

        effects->prepareStages (record, false);

        state.PauseTiming();
        resident = residentBytes() - before;
        effects.reset();
        state.ResumeTiming();
    }
    state.counters["resident_MB"] = resident / 1e6;
}

BENCHMARK (BM_PrepareEffects)->ArgName ("stages")->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kMillisecond);
} // namespace
