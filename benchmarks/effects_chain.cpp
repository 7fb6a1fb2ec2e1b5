/*
 * Times a master effects chain on noise, one stage at a time and then with all five on. The
 * benchmark argument is a bit mask that picks the stages switched on in the settings record.
 * Applying the record, preparing the stages and beginning the block happen once before timing, so
 * the measured loop is essentially the processSample calls.
 */
#include "effects/MasterEffects.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double benchmarkRate = 48000.0;
constexpr int blockSize = 480;

// One bit per stage, so a mask can combine them: allStages is 1 + 2 + 4 + 8 + 16 = 31.
enum Stage
{
    distortion = 1,
    convolution = 2,
    delay = 4,
    chorus = 8,
    reverb = 16,
    allStages = 31
};

// Per-sample cost of the switched-on stages at 48 kHz stereo. "core" is the share of one
// core needed to keep up in real time.
void effectsChain (benchmark::State& state)
{
    const int stages = int (state.range (0));
    auto effects = std::make_unique<MasterEffects>();
    effects->setSampleRate (benchmarkRate);

    InstrumentSettings record {};
    record.distortionOn = (stages & distortion) != 0;
    record.distortionDrive = 0.8f;
    record.distortionGain = 0.7f;
    record.distortionMix = 0.5f;
    record.convolutionOn = (stages & convolution) != 0;
    record.delayOn = (stages & delay) != 0;
    record.delayTime = 0.25f;
    record.delayFeedback = 0.3f;
    record.delayMix = 0.5f;
    record.chorusOn = (stages & chorus) != 0;
    record.chorusRate = 0.5f;
    record.chorusDepth = 0.5f;
    record.chorusMix = 0.5f;
    record.reverbOn = (stages & reverb) != 0;
    record.reverbSize = 0.6f;
    record.reverbDamping = 0.5f;
    record.reverbWidth = 0.7f;
    record.reverbMix = 0.3f;
    effects->applyEffectSettings (record);
    effects->prepareStages (record, false);
    effects->beginBlock();

    // The fixed seed gives repeated runs the same input.
    std::mt19937 engine (1);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> left (blockSize), right (blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        left[size_t (i)] = uniform (engine);
        right[size_t (i)] = uniform (engine);
    }

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            // Copies, so that whatever processSample writes to l and r is not fed back in on the
            // next iteration.
            float l = left[size_t (i)], r = right[size_t (i)];
            effects->processSample (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    }

    state.SetItemsProcessed (int64_t (state.iterations()) * blockSize);
    // One iteration is 480 / 48000 = 10 ms of audio. The inverted rate is CPU time over audio
    // time, so 100 us per iteration reads 0.01.
    state.counters["core"] = benchmark::Counter (double (state.iterations()) * blockSize / benchmarkRate,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK (effectsChain)
    ->ArgName ("stages")
    ->Arg (distortion)
    ->Arg (convolution)
    ->Arg (delay)
    ->Arg (chorus)
    ->Arg (reverb)
    ->Arg (allStages)
    ->Unit (benchmark::kMicrosecond);
} // namespace
