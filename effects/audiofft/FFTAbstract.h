#pragma once

#include <cstddef>

namespace audiofft
{

/** Real FFT of power-of-two size with split real/imaginary half-spectra (N/2 + 1 bins). */
class FFTAbstract
{
public:
    virtual ~FFTAbstract() = default;

    /** Allocates for size N (a power of two, at least 4); does nothing when already at N. */
    virtual void prepare (size_t size) = 0;

    /** X[k] = sum_j x[j] e^(-2 pi i j k / N) for k = 0..N/2; im[0] and im[N/2] are 0. */
    virtual void forward (const float* input, float* re, float* im) = 0;

    /** Inverse of forward, scaled so that inverse(forward(x)) = x; im[0] and im[N/2] are ignored. */
    virtual void inverse (float* output, const float* re, const float* im) = 0;
};

} // namespace audiofft
