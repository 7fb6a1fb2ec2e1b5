/*
 * Multiplies two half-spectra and adds the products to a third, the step by which Convolver
 * combines an input block with a response partition.
 */
#include "effects/fftconvolver/FrequencyDomainBuffer.h"

namespace fftconvolver
{

void complexMultiplyAccumulate (FrequencyDomainBuffer& acc, const FrequencyDomainBuffer& a, const FrequencyDomainBuffer& b)
{
    // acc must not share storage with a or b, as __restrict promises the compiler.
    float* __restrict accRe = acc.re.get();
    float* __restrict accIm = acc.im.get();
    const float* __restrict aRe = a.re.get();
    const float* __restrict aIm = a.im.get();
    const float* __restrict bRe = b.re.get();
    const float* __restrict bIm = b.im.get();
    // a and b need at least as many bins as acc.
    const size_t bins = acc.binCount;

    size_t k = 0;
    for (; k + 4 <= bins; k += 4)
    {
        for (size_t j = k; j < k + 4; ++j)
        {
            accRe[j] += aRe[j] * bRe[j] - aIm[j] * bIm[j];
            accIm[j] += aRe[j] * bIm[j] + aIm[j] * bRe[j];
        }
    }

    for (; k < bins; ++k)
    {
        accRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
        accIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
    }
}

} // namespace fftconvolver
