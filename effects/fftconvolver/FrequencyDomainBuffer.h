#pragma once

#include "effects/fftconvolver/Buffer.h"

namespace fftconvolver
{

/** One half-spectrum in split form: binCount real and imaginary parts. */
struct FrequencyDomainBuffer
{
    void resize (size_t bins)
    {
        binCount = bins;
        re.resize (bins);
        im.resize (bins);
    }

    void setZero()
    {
        re.setZero();
        im.setZero();
    }

    size_t binCount = 0;
    Buffer<float> re;
    Buffer<float> im;
};

/** acc += a x b, bin by bin. */
void complexMultiplyAccumulate (FrequencyDomainBuffer& acc, const FrequencyDomainBuffer& a, const FrequencyDomainBuffer& b);

} // namespace fftconvolver
