/*
 * Divides the response at one and two tail blocks among three convolvers and adds their outputs.
 * The head answers at once; the first tail runs per head block and plays one tail block later; the
 * long tail runs once per tail block and plays two later. Those delays equal the offsets of the
 * response parts, so the sum lines up. tailFill and readyPos advance together and return to 0 at
 * the end of each tail block.
 */
#include "effects/fftconvolver/ImprovConv.h"

#include <algorithm>

namespace fftconvolver
{

bool ImprovConv::configure (size_t newHeadBlockSize, size_t newTailBlockSize, const float* ir,
                            size_t irLength)
{
    clear();

    headBlockSize = nextPowerOfTwo (newHeadBlockSize);
    // A tail block shorter than a head block would overrun tailInput.
    tailBlockSize = std::max (nextPowerOfTwo (newTailBlockSize), headBlockSize);
    const size_t t = tailBlockSize;

    irLength = trimmedLength (ir, irLength);
    if (irLength == 0)
        return true;

    headConvolver.configure (headBlockSize, ir, std::min (irLength, t));

    if (irLength > t)
    {
        firstTailConvolver.configure (headBlockSize, ir + t, std::min (irLength - t, t));
        firstTailOutput.resize (t);
        firstTailReady.resize (t);
    }

    if (irLength > 2 * t)
    {
        tailConvolver.configure (t, ir + 2 * t, irLength - 2 * t);
        tailOutput.resize (t);
        tailReady.resize (t);
        tailJobInput.resize (t);
    }

    if (! firstTailReady.isEmpty() || ! tailReady.isEmpty())
        tailInput.resize (t);

    tailFill = 0;
    readyPos = 0;
    return true;
}

void ImprovConv::process (const float* input, float* output, size_t n)
{
    // The tail stages read the input after the head has written the output: keep what they need.
    const bool tailsInUse = ! tailInput.isEmpty();
    size_t done = 0;

    // This also covers the cleared state, where headBlockSize is 0 and the modulo below would
    // divide by zero.
    if (! tailsInUse)
    {
        headConvolver.process (input, output, n);
        return;
    }

    while (done < n)
    {
        // Pieces stop at head block ends, and so at tail block ends too, the tail size being a
        // multiple of the head size. With head 64 and tailFill 100, m is at most 64 - 36 = 28.
        const size_t m = std::min (n - done, headBlockSize - (tailFill % headBlockSize));

        std::copy (input + done, input + done + m, tailInput.get() + tailFill);
        headConvolver.process (input + done, output + done, m);

        for (size_t j = 0; j < m; ++j)
        {
            if (! firstTailReady.isEmpty())
                output[done + j] += firstTailReady[readyPos + j];
            if (! tailReady.isEmpty())
                output[done + j] += tailReady[readyPos + j];
        }
        readyPos += m;
        tailFill += m;
        done += m;

        if (! firstTailReady.isEmpty() && tailFill % headBlockSize == 0)
        {
            // tailFill has already advanced, so the block just filled begins headBlockSize
            // earlier.
            firstTailConvolver.process (tailInput.get() + tailFill - headBlockSize,
                                        firstTailOutput.get() + tailFill - headBlockSize,
                                        headBlockSize);
            if (tailFill == tailBlockSize)
                firstTailReady.swap (firstTailOutput);
        }

        if (! tailReady.isEmpty() && tailFill == tailBlockSize)
        {
            // The order matters: the previous job must finish before its output is swapped in and
            // its input overwritten. The job reads its own copy because tailInput is refilled
            // during the next tail block.
            awaitTailJob();
            tailReady.swap (tailOutput);
            std::copy (tailInput.get(), tailInput.get() + tailBlockSize, tailJobInput.get());
            runTailJob();
        }

        if (tailFill == tailBlockSize)
        {
            tailFill = 0;
            readyPos = 0;
        }
    }
}

void ImprovConv::runTailJob()
{
    tailConvolver.process (tailJobInput.get(), tailOutput.get(), tailBlockSize);
}

void ImprovConv::clear()
{
    headBlockSize = 0;
    tailBlockSize = 0;
    headConvolver.clear();
    firstTailConvolver.clear();
    firstTailOutput.resize (0);
    firstTailReady.resize (0);
    tailConvolver.clear();
    tailOutput.resize (0);
    tailReady.resize (0);
    tailInput.resize (0);
    tailJobInput.resize (0);
    tailFill = 0;
    readyPos = 0;
}

} // namespace fftconvolver
