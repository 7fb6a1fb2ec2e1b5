#include "effects/fftconvolver/Convolver.h"

#include <algorithm>
#include <cmath>

namespace fftconvolver
{

size_t trimmedLength (const float* ir, size_t irLength)
{
    while (irLength > 0 && std::fabs (ir[irLength - 1]) < 0.000001f)
        --irLength;
    return irLength;
}

size_t nextPowerOfTwo (size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

bool Convolver::configure (size_t newBlockSize, const float* ir, size_t irLength)
{
    clear();

    if (newBlockSize == 0)
        return false;

    irLength = trimmedLength (ir, irLength);
    if (irLength == 0)
        return true;

    blockSize = nextPowerOfTwo (newBlockSize);
    segmentSize = 2 * blockSize;
    partitionCount = size_t (std::ceil (float (irLength) / float (blockSize)));
    binCount = segmentSize / 2 + 1;

    fft.prepare (segmentSize);
    fftBuffer.resize (segmentSize);

    for (size_t p = 0; p < partitionCount; ++p)
    {
        inputSpectra.push_back (std::make_unique<SpectrumBuffer>());
        inputSpectra.back()->resize (binCount);
    }

    for (size_t p = 0; p < partitionCount; ++p)
    {
        const size_t offset = p * blockSize;
        const size_t count = std::min (blockSize, irLength - offset);
        fftBuffer.setZero();
        std::copy (ir + offset, ir + offset + count, fftBuffer.get());

        irSpectra.push_back (std::make_unique<SpectrumBuffer>());
        irSpectra.back()->resize (binCount);
        fft.forward (fftBuffer.get(), irSpectra.back()->re.get(), irSpectra.back()->im.get());
    }

    accumulator.resize (binCount);
    work.resize (binCount);
    overlap.resize (blockSize);
    inputBuffer.resize (blockSize);
    fill = 0;
    current = 0;
    return true;
}

void Convolver::process (const float* input, float* output, size_t n)
{
    if (partitionCount == 0)
    {
        std::fill (output, output + n, 0.0f);
        return;
    }

    size_t done = 0;
    while (done < n)
    {
        const bool wasEmpty = fill == 0;
        const size_t m = std::min (n - done, blockSize - fill);
        const size_t pos = fill;
        std::copy (input + done, input + done + m, inputBuffer.get() + pos);

        std::copy (inputBuffer.get(), inputBuffer.get() + blockSize, fftBuffer.get());
        std::fill (fftBuffer.get() + blockSize, fftBuffer.get() + segmentSize, 0.0f);
        SpectrumBuffer& newest = *inputSpectra[current];
        fft.forward (fftBuffer.get(), newest.re.get(), newest.im.get());

        if (wasEmpty)
        {
            accumulator.setZero();
            for (size_t i = 1; i < partitionCount; ++i)
                complexMultiplyAccumulate (accumulator, *irSpectra[i],
                                           *inputSpectra[(current + i) % partitionCount]);
        }

        std::copy (accumulator.re.get(), accumulator.re.get() + binCount, work.re.get());
        std::copy (accumulator.im.get(), accumulator.im.get() + binCount, work.im.get());
        complexMultiplyAccumulate (work, newest, *irSpectra[0]);

        fft.inverse (fftBuffer.get(), work.re.get(), work.im.get());

        for (size_t j = 0; j < m; ++j)
            output[done + j] = fftBuffer[pos + j] + overlap[pos + j];

        fill += m;
        done += m;

        if (fill == blockSize)
        {
            inputBuffer.setZero();
            fill = 0;
            std::copy (fftBuffer.get() + blockSize, fftBuffer.get() + segmentSize, overlap.get());
            current = current > 0 ? current - 1 : partitionCount - 1;
        }
    }
}

void Convolver::clear()
{
    blockSize = 0;
    segmentSize = 0;
    partitionCount = 0;
    binCount = 0;
    inputSpectra.clear();
    irSpectra.clear();
    fftBuffer.resize (0);
    accumulator.resize (0);
    work.resize (0);
    overlap.resize (0);
    inputBuffer.resize (0);
    current = 0;
    fill = 0;
}

} // namespace fftconvolver
