/*
 * The real FFT is checked against a directly summed DFT, and its inverse by returning to the
 * input. prepare sets the size and has to come before forward or inverse. The spectrum is held as
 * separate real and imaginary arrays, and the inverse includes the division by n, since the round
 * trip is compared without any factor.
 */
#include "effects/audiofft/R4Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
std::vector<float> randomSignal (size_t n, unsigned seed)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = uniform (engine);
    return x;
}

class FftSizes : public ::testing::TestWithParam<size_t> {};

TEST_P (FftSizes, ForwardMatchesNaiveDft)
{
    const size_t n = GetParam();
    const auto x = randomSignal (n, unsigned (n));
    audiofft::R4Fft fft;
    fft.prepare (n);
    // A real input has a mirrored spectrum, so bins 0 to n / 2 describe it fully: 8 samples need 5
    // bins.
    std::vector<float> re (n / 2 + 1), im (n / 2 + 1);
    fft.forward (x.data(), re.data(), im.data());

    // Rounding error grows with the size: the bound is 4e-5 for 4 points and about 7.7e-3 for
    // 4096.
    const double tolerance = 1e-5 * std::sqrt (double (n)) * std::log2 (double (n));
    for (size_t k = 0; k <= n / 2; ++k)
    {
        double sumRe = 0.0, sumIm = 0.0;
        for (size_t j = 0; j < n; ++j)
        {
            // Reducing j * k first keeps the angle within one turn, where sine and cosine lose
            // less accuracy. For n = 4096, j = 4095 and k = 2048 the product 8386560 becomes 2048,
            // half a turn.
            const double angle = -2.0 * M_PI * double ((j * k) % n) / double (n);
            sumRe += x[j] * std::cos (angle);
            sumIm += x[j] * std::sin (angle);
        }
        ASSERT_NEAR (re[k], sumRe, tolerance) << "bin " << k;
        ASSERT_NEAR (im[k], sumIm, tolerance) << "bin " << k;
    }
}

TEST_P (FftSizes, InverseUndoesForward)
{
    const size_t n = GetParam();
    const auto x = randomSignal (n, unsigned (n) + 7);
    audiofft::R4Fft fft;
    fft.prepare (n);
    std::vector<float> re (n / 2 + 1), im (n / 2 + 1), y (n);
    fft.forward (x.data(), re.data(), im.data());
    // The imaginary parts of the outer bins carry nothing and must be ignored.
    im[0] = 123.0f;
    im[n / 2] = -45.0f;
    fft.inverse (y.data(), re.data(), im.data());
    for (size_t j = 0; j < n; ++j)
        ASSERT_NEAR (y[j], x[j], 1e-5) << "sample " << j;
}

INSTANTIATE_TEST_SUITE_P (PowersOfTwo, FftSizes,
                          ::testing::Values (4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096));

TEST (R4Fft, EightPointUnitImpulseIsFlat)
{
    audiofft::R4Fft fft;
    fft.prepare (8);
    const float x[8] = { 1, 0, 0, 0, 0, 0, 0, 0 };
    float re[5], im[5], y[8];
    fft.forward (x, re, im);
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_FLOAT_EQ (re[k], 1.0f);
        EXPECT_NEAR (im[k], 0.0f, 1e-7);
    }
    fft.inverse (y, re, im);
    for (int j = 0; j < 8; ++j)
        EXPECT_NEAR (y[j], x[j], 1e-7);
}

TEST (R4Fft, PreparingAnotherSizeTransformsAtThatSize)
{
    audiofft::R4Fft fft;
    fft.prepare (1024);
    // Going down in size matters here: the arrays below hold 9 bins and 16 samples, so a transform
    // still running at 1024 would write past them.
    fft.prepare (16);
    const auto x = randomSignal (16, 3);
    float re[9], im[9], y[16];
    fft.forward (x.data(), re, im);
    fft.inverse (y, re, im);
    for (int j = 0; j < 16; ++j)
        EXPECT_NEAR (y[j], x[size_t (j)], 1e-6);
}
} // namespace
