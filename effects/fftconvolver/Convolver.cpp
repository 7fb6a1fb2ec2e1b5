/*
 * Cuts the impulse response into blockSize pieces, keeps their spectra, and convolves incoming
 * audio with them by overlap-add. Until configure() has loaded a response, process() gives
 * silence. inputSpectra is a ring: current marks the block being filled and current + i the one i
 * blocks earlier. At each block start process() sums the older partitions into accumulator, which
 * both output routes share; the transform route also closes the block, leaving the next overlap in
 * fftBuffer.
 */
#include "effects/fftconvolver/Convolver.h"

#include <algorithm>
#include <cmath>

namespace fftconvolver
{

size_t trimmedLength (const float* ir, size_t irLength)
{
    // Only the end is trimmed; quiet samples before a louder one stay. A NaN fails the comparison
    // and stops the loop.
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
    // For example, 1000 samples in blocks of 256 give 4 partitions, the last holding 1000 - 768 =
    // 232 samples and then zeros.
    partitionCount = size_t (std::ceil (float (irLength) / float (blockSize)));
    binCount = segmentSize / 2 + 1;
    transformCost = 4 * segmentSize * size_t (std::log2 (double (segmentSize)));

    fft.prepare (segmentSize);
    fftBuffer.resize (segmentSize);

    for (size_t p = 0; p < partitionCount; ++p)
    {
        inputSpectra.push_back (std::make_unique<FrequencyDomainBuffer>());
        inputSpectra.back()->resize (binCount);
    }

    for (size_t p = 0; p < partitionCount; ++p)
    {
        const size_t offset = p * blockSize;
        const size_t count = std::min (blockSize, irLength - offset);
        // The upper half stays zero so that a block convolved with a partition, 2 * blockSize - 1
        // samples, fits the segment without wrapping round.
        fftBuffer.setZero();
        std::copy (ir + offset, ir + offset + count, fftBuffer.get());

        irSpectra.push_back (std::make_unique<FrequencyDomainBuffer>());
        irSpectra.back()->resize (binCount);
        fft.forward (fftBuffer.get(), irSpectra.back()->re.get(), irSpectra.back()->im.get());
    }

    accumulator.resize (binCount);
    work.resize (binCount);
    overlap.resize (blockSize);
    inputBuffer.resize (blockSize);
    blockBase.resize (blockSize);
    reversedHead.resize (blockSize);
    for (size_t i = 0; i < std::min (blockSize, irLength); ++i)
        reversedHead[blockSize - 1 - i] = ir[i];
    blockBaseReady = false;
    fill = 0;
    current = 0;
    return true;
}

void Convolver::process (const float* input, float* output, size_t n)
{
    // With blockSize 0 the loop below would get m = 0 and never advance.
    if (partitionCount == 0)
    {
        std::fill (output, output + n, 0.0f);
        return;
    }

    size_t done = 0;
    while (done < n)
    {
        // No piece crosses a block end: with blockSize 64, fill 50 and n 100 the pieces are 14, 64
        // and 22.
        const size_t m = std::min (n - done, blockSize - fill);
        const size_t pos = fill;
        std::copy (input + done, input + done + m, inputBuffer.get() + pos);

        if (pos == 0)
        {
            accumulator.setZero();
            for (size_t i = 1; i < partitionCount; ++i)
                complexMultiplyAccumulate (accumulator, *irSpectra[i],
                                           *inputSpectra[(current + i) % partitionCount]);
            blockBaseReady = false;
        }

        // The direct sum over the partial block costs about m (pos + m) multiply-adds; both
        // ways give the same output up to rounding.
        const bool completesBlock = pos + m == blockSize;
        // A completing piece must take the transform, which leaves the whole block's spectrum in
        // the ring and the next overlap in fftBuffer. Otherwise cost decides: blockSize 64 gives 4
        // * 128 * 7 = 3584, so 60 samples from pos 0 (3600) are transformed and 32 (1024) are not.
        if (completesBlock || m * (pos + m) > transformCost)
            processByTransform (output + done, pos, m);
        else
            processDirectly (output + done, pos, m);

        fill += m;
        done += m;

        if (completesBlock)
        {
            inputBuffer.setZero();
            fill = 0;
            std::copy (fftBuffer.get() + blockSize, fftBuffer.get() + segmentSize, overlap.get());
            // Stepping back turns the finished block into current + 1 and reuses the slot of the
            // oldest spectrum.
            current = current > 0 ? current - 1 : partitionCount - 1;
        }
    }
}

void Convolver::processByTransform (float* output, size_t pos, size_t m)
{
    std::copy (inputBuffer.get(), inputBuffer.get() + blockSize, fftBuffer.get());
    std::fill (fftBuffer.get() + blockSize, fftBuffer.get() + segmentSize, 0.0f);
    FrequencyDomainBuffer& newest = *inputSpectra[current];
    fft.forward (fftBuffer.get(), newest.re.get(), newest.im.get());

    // The newest product is added to a copy because later pieces of this block need accumulator
    // unchanged.
    std::copy (accumulator.re.get(), accumulator.re.get() + binCount, work.re.get());
    std::copy (accumulator.im.get(), accumulator.im.get() + binCount, work.im.get());
    complexMultiplyAccumulate (work, newest, *irSpectra[0]);
    fft.inverse (fftBuffer.get(), work.re.get(), work.im.get());

    for (size_t j = 0; j < m; ++j)
        output[j] = fftBuffer[pos + j] + overlap[pos + j];
}

void Convolver::processDirectly (float* output, size_t pos, size_t m)
{
    // Neither accumulator nor overlap changes within a block, so one inverse transform serves all
    // its short pieces.
    if (! blockBaseReady)
    {
        fft.inverse (fftBuffer.get(), accumulator.re.get(), accumulator.im.get());
        for (size_t i = 0; i < blockSize; ++i)
            blockBase[i] = fftBuffer[i] + overlap[i];
        blockBaseReady = true;
    }

    const float* x = inputBuffer.get();
    for (size_t j = 0; j < m; ++j)
    {
        // sum over i <= t of x[i] h[t - i], with h read backwards so both run forwards.
        const size_t t = pos + j;
        // With blockSize 4 and t = 1, h starts at reversedHead[2], pairing x[0] with ir[1] and
        // x[1] with ir[0].
        const float* h = reversedHead.get() + (blockSize - 1 - t);
        // Eight separate sums allow vector instructions without reordering float additions.
        float lanes[8] = {};
        size_t i = 0;
        for (; i + 8 <= t + 1; i += 8)
            for (size_t lane = 0; lane < 8; ++lane)
                lanes[lane] += x[i + lane] * h[i + lane];
        float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
        for (; i <= t; ++i)
            sum += x[i] * h[i];
        output[j] = blockBase[t] + sum;
    }
}

void Convolver::clear()
{
    blockSize = 0;
    segmentSize = 0;
    partitionCount = 0;
    binCount = 0;
    transformCost = 0;
    inputSpectra.clear();
    irSpectra.clear();
    fftBuffer.resize (0);
    accumulator.resize (0);
    work.resize (0);
    overlap.resize (0);
    inputBuffer.resize (0);
    blockBase.resize (0);
    reversedHead.resize (0);
    blockBaseReady = false;
    current = 0;
    fill = 0;
}

} // namespace fftconvolver
