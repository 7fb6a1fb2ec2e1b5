/*
 * Both convolvers are compared with a plain double-precision convolution, or with responses whose
 * result is known exactly. Seeded noise goes through runInCalls, which cuts it into calls of
 * varying length, because the output must not depend on how the host splits the stream. configure
 * comes before process, and the convolver keeps its history between calls, so one object must see
 * the input in order.
 */
#include "effects/fftconvolver/Convolver.h"
#include "effects/fftconvolver/ImprovConv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// The same length and seed give the same signal, so a failure can be repeated. Values lie in [-1,
// 1).
std::vector<float> randomSignal (size_t n, unsigned seed)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = uniform (engine);
    return x;
}

// The result is as long as x; the tail that would ring on after the input is cut off, since the
// processors return one output sample per input sample.
std::vector<float> directConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<float> y (x.size(), 0.0f);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        // The test k <= n treats input before the start as zero and keeps the unsigned n - k from
        // wrapping around.
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            sum += double (h[k]) * double (x[n - k]);
        y[n] = float (sum);
    }
    return y;
}

// Feeds x in call lengths drawn from 1..maxCall (maxCall 0: one call of everything).
template <typename Processor>
std::vector<float> runInCalls (Processor& processor, const std::vector<float>& x, size_t maxCall,
                               unsigned seed, bool inPlace = false)
{
    std::vector<float> y (x.size());
    // For in-place runs y starts as a copy of the input, and process then gets the same pointer
    // for reading and writing.
    if (inPlace)
        y = x;
    std::mt19937 engine (seed);
    size_t done = 0;
    while (done < x.size())
    {
        size_t n = maxCall == 0 ? x.size() : std::uniform_int_distribution<size_t> (1, maxCall) (engine);
        // The last call is shortened to what is left. Since n is at least 1, the loop ends.
        n = std::min (n, x.size() - done);
        processor.process (inPlace ? y.data() + done : x.data() + done, y.data() + done, n);
        done += n;
    }
    return y;
}

void expectClose (const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    // A fatal assertion in a helper leaves only the helper; the calling test goes on.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR (actual[i], expected[i], tolerance) << "sample " << i;
}

struct ConvolutionCase
{
    const char* name;
    // This length also seeds the response, so cases of equal length use the same response and
    // differ only in their calls.
    size_t irLength;
    size_t maxCall; // 0 = one call of the whole input
};

// Lengths for head 128 / tail 1024: shorter than a block, exactly the head, into the first
// tail, into the long tail.
const ConvolutionCase cases[] = {
    { "shorter than a block, one call", 100, 0 },
    { "shorter than a block, single samples", 100, 1 },
    { "exactly the head, random calls", 1024, 300 },
    { "into the first tail, single samples", 1500, 1 },
    { "into the first tail, random calls", 2000, 77 },
    { "into the long tail, one call", 3000, 0 },
    { "into the long tail, random calls", 3000, 500 },
    { "into the long tail, single samples", 2500, 1 },
};

class ConvolutionCases : public ::testing::TestWithParam<ConvolutionCase> {};

TEST_P (ConvolutionCases, ImprovConvMatchesDirectConvolution)
{
    const auto& c = GetParam();
    const auto h = randomSignal (c.irLength, unsigned (c.irLength));
    const auto x = randomSignal (6000, 99);
    fftconvolver::ImprovConv convolver;
    ASSERT_TRUE (convolver.configure (128, 1024, h.data(), h.size()));
    // With 3000 coefficients the output has a typical size of about 18 (the root of 3000 / 9), so
    // 2e-3 is a relative error near 1e-4.
    expectClose (runInCalls (convolver, x, c.maxCall, 5), directConvolution (x, h), 2e-3f);
}

TEST_P (ConvolutionCases, ConvolverMatchesDirectConvolution)
{
    const auto& c = GetParam();
    const auto h = randomSignal (c.irLength, unsigned (c.irLength) + 1);
    const auto x = randomSignal (4000, 98);
    fftconvolver::Convolver convolver;
    ASSERT_TRUE (convolver.configure (128, h.data(), h.size()));
    expectClose (runInCalls (convolver, x, c.maxCall, 6), directConvolution (x, h), 2e-3f);
}

INSTANTIATE_TEST_SUITE_P (Lengths, ConvolutionCases, ::testing::ValuesIn (cases),
                          [] (const auto& info) {
                              std::string name = info.param.name;
                              // GoogleTest names may hold only letters, digits and underscores,
                              // and must be unique. A comma and a space become two underscores, so
                              // names that differ only in punctuation would collide.
                              std::replace_if (name.begin(), name.end(), [] (char ch) { return ! std::isalnum (ch); }, '_');
                              return name;
                          });

TEST (ImprovConv, InPlaceEqualsSeparateBuffers)
{
    const auto h = randomSignal (2500, 1);
    const auto x = randomSignal (5000, 2);
    fftconvolver::ImprovConv separate, inPlace;
    separate.configure (128, 1024, h.data(), h.size());
    inPlace.configure (128, 1024, h.data(), h.size());
    // With maxCall 1 both runs get single samples, so the two seeds have no influence on the call
    // lengths.
    expectClose (runInCalls (inPlace, x, 1, 3, true), runInCalls (separate, x, 1, 3), 1e-6f);
}

TEST (ImprovConv, UnitImpulsePassesInputFromTheFirstCall)
{
    // The zeros after the impulse must add neither delay nor level. Single-sample calls show that
    // there is no latency: a sample has to come out of the call that brought it in.
    const float unit[] = { 1.0f, 0.0f, 0.0f };
    const auto x = randomSignal (1000, 4);
    fftconvolver::ImprovConv convolver;
    convolver.configure (128, 4096, unit, 3);
    expectClose (runInCalls (convolver, x, 1, 7), x, 1e-6f);
}

TEST (ImprovConv, LastOf4274SamplesDelaysBy4273ThroughTheFirstTail)
{
    // 4273 is 4096 + 177, so the only nonzero coefficient lies 177 samples into the first tail. A
    // tail result used one block early or late would move the output by whole blocks.
    std::vector<float> h (4274, 0.0f);
    h.back() = 1.0f;
    const auto x = randomSignal (12000, 8);
    fftconvolver::ImprovConv convolver;
    convolver.configure (128, 4096, h.data(), h.size());
    const auto y = runInCalls (convolver, x, 1, 9);
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR (y[i], i >= 4273 ? x[i - 4273] : 0.0f, 1e-5f) << "sample " << i;
}

TEST (ImprovConv, EmptyOrTinyResponsesGiveSilence)
{
    // The 5000 values add up to 0.0045, so an honest convolution could reach about that level. The
    // zero tolerance below therefore shows that such a response is dropped, not merely quiet.
    const std::vector<float> tiny (5000, 0.9e-6f);
    const auto x = randomSignal (3000, 10);
    for (size_t length : { size_t (0), tiny.size() })
    {
        fftconvolver::ImprovConv improv;
        fftconvolver::Convolver plain;
        EXPECT_TRUE (improv.configure (128, 4096, tiny.data(), length));
        EXPECT_TRUE (plain.configure (128, tiny.data(), length));
        expectClose (runInCalls (improv, x, 50, 11), std::vector<float> (x.size(), 0.0f), 0.0f);
        expectClose (runInCalls (plain, x, 50, 11), std::vector<float> (x.size(), 0.0f), 0.0f);
    }
}

TEST (Convolver, BlockSizeZeroIsRefusedAndSilent)
{
    const auto h = randomSignal (300, 12);
    const auto x = randomSignal (500, 13);
    fftconvolver::Convolver convolver;
    // After the refusal process must still be callable and leave silence in the output.
    EXPECT_FALSE (convolver.configure (0, h.data(), h.size()));
    expectClose (runInCalls (convolver, x, 0, 1), std::vector<float> (x.size(), 0.0f), 0.0f);
}

TEST (ImprovConv, ReconfiguringStartsFromSilence)
{
    const auto h = randomSignal (3000, 14);
    const auto x = randomSignal (4000, 15);
    fftconvolver::ImprovConv convolver;
    convolver.configure (128, 1024, h.data(), h.size());
    // This output is thrown away; the run only fills the convolver with history. The reference
    // below assumes zeros before the start, so anything left over would show in the second run.
    runInCalls (convolver, x, 33, 16);
    // The arguments are the same as before, so unchanged sizes must not be taken as a reason to
    // keep the old buffers' contents.
    convolver.configure (128, 1024, h.data(), h.size());
    expectClose (runInCalls (convolver, x, 1, 17), directConvolution (x, h), 2e-3f);
}
} // namespace
