/*
 * Computes a real FFT of size N through a complex one of N/2 points, with even samples as real
 * parts and odd samples as imaginary parts. forward transforms the packed data and then splits the
 * result into the real spectrum; inverse rebuilds the packed form first and transforms back. Both
 * work in the scratch buffer and read the tables built by prepare, so prepare must come first and
 * one object cannot serve two threads at once.
 */
#include "effects/audiofft/R4Fft.h"

#include <cmath>
#include <utility>

namespace audiofft
{
namespace
{
int log2Of (size_t powerOfTwo)
{
    // Gives the exact exponent for powers of two, such as 3 for 8, and rounds up otherwise.
    int bits = 0;
    while ((size_t (1) << bits) < powerOfTwo)
        ++bits;
    return bits;
}

size_t integerSquareRoot (size_t n)
{
    size_t root = 0;
    while ((root + 1) * (root + 1) <= n)
        ++root;
    return root;
}
} // namespace

void R4Fft::prepare (size_t newSize)
{
    if (newSize == size)
        return;

    size = newSize;
    const size_t points = size / 2;
    const size_t quarter = size / 4;
    const double twoPi = 2.0 * 3.14159265358979323846;

    // Two leading entries, then the bit-reversal table of 2^upperBits entries. The square root is
    // always enough room: size 512 needs 16 of 22, and size 1024 needs exactly 32 of 32.
    workArea.assign (2 + integerSquareRoot (size), 0);
    // The first half holds the complex twiddles as cosine and sine pairs, the second half the
    // half-cosines used for splitting the spectrum.
    tables.assign (size / 2, 0.0);
    scratch.assign (size, 0.0);

    workArea[0] = int32_t (quarter);
    workArea[1] = int32_t (quarter);

    // Complex twiddles e^(2 pi i j / points) for j < points / 4: every radix-4 pass reads
    // w^j at a stride of this table and derives w^2j and w^3j from it.
    for (size_t j = 0; j < points / 4; ++j)
    {
        const double angle = twoPi * double (j) / double (points);
        tables[2 * j] = std::cos (angle);
        tables[2 * j + 1] = std::sin (angle);
    }

    // Sines need no table of their own: 0.5 sin(2 pi k / N) is entry quarter - k, since sin x =
    // cos(pi/2 - x).
    double* splitTable = tables.data() + quarter;
    for (size_t j = 0; j < quarter; ++j)
        splitTable[j] = 0.5 * std::cos (twoPi * double (j) / double (size));

    // Reverse the upper ceil(bits/2) index bits by table; the lower half reuses it shifted.
    const int bits = log2Of (points);
    const int upperBits = bits - bits / 2;
    for (size_t i = 0; i < (size_t (1) << upperBits); ++i)
    {
        // With three upper bits, index 1 (001) becomes 4 (100).
        size_t reversed = 0;
        for (int b = 0; b < upperBits; ++b)
            if ((i >> b) & 1)
                reversed |= size_t (1) << (upperBits - 1 - b);
        workArea[2 + i] = int32_t (reversed);
    }
}

void R4Fft::bitReverse()
{
    const size_t points = size / 2;
    const int bits = log2Of (points);
    const int lowerBits = bits / 2;
    const int upperBits = bits - lowerBits;
    const int32_t* reversedUpper = workArea.data() + 2;
    const size_t lowerMask = (size_t (1) << lowerBits) - 1;

    for (size_t i = 0; i < points; ++i)
    {
        const size_t low = i & lowerMask;
        const size_t high = i >> lowerBits;
        // The reversed low bits move to the top and the reversed high bits to the bottom. The
        // table reverses upperBits bits, so for the shorter low part the surplus zeros are shifted
        // out. With 8 points, i = 1 has low 1 and high 0: the table gives 2, shifted to 1, then
        // placed as 4.
        const size_t r = ((size_t (reversedUpper[low]) >> (upperBits - lowerBits)) << upperBits)
                         | size_t (reversedUpper[high]);
        // Reversal is its own inverse, so each pair turns up twice; swapping only when r is larger
        // keeps the second visit from undoing the first.
        if (r > i)
        {
            std::swap (scratch[2 * i], scratch[2 * r]);
            std::swap (scratch[2 * i + 1], scratch[2 * r + 1]);
        }
    }
}

// Transforms scratch in place and without scaling, in either direction.
void R4Fft::complexTransform (bool inverseDirection)
{
    const size_t points = size / 2;
    double* a = scratch.data();
    bitReverse();

    size_t quarterSpan = 1;
    // Radix-4 passes cover two index bits each, so an odd bit count needs one radix-2 pass first.
    // 8 points take that pass and one radix-4 pass; 16 points take two radix-4 passes.
    if (log2Of (points) % 2 != 0)
    {
        for (size_t i = 0; i < points; i += 2)
        {
            const double xr = a[2 * i + 2], xi = a[2 * i + 3];
            a[2 * i + 2] = a[2 * i] - xr;
            a[2 * i + 3] = a[2 * i + 1] - xi;
            a[2 * i] += xr;
            a[2 * i + 1] += xi;
        }
        quarterSpan = 2;
    }

    // Twiddles carry e^(-i...) forward and e^(+i...) inverse; the table stores the + sign.
    const double sineSign = inverseDirection ? 1.0 : -1.0;

    for (; quarterSpan * 4 <= points; quarterSpan *= 4)
    {
        const size_t h = quarterSpan;
        const size_t group = 4 * h;
        // Turns j into a table index: the angle 2 pi j / group equals entry j * stride. As j stays
        // below h, the index stays below points / 4, the number of twiddles stored.
        const size_t stride = points / group;

        for (size_t j = 0; j < h; ++j)
        {
            const double w1r = tables[2 * j * stride];
            const double w1i = sineSign * tables[2 * j * stride + 1];
            // w^2 and w^3 come from complex products of w, which is why a quarter turn of table is
            // enough.
            const double w2r = w1r * w1r - w1i * w1i;
            const double w2i = 2.0 * w1r * w1i;
            const double w3r = w2r * w1r - w2i * w1i;
            const double w3i = w2r * w1i + w2i * w1r;

            for (size_t base = j; base < points; base += group)
            {
                // Bit-reversed order puts the sub-transforms of residues 0, 2, 1, 3 at
                // offsets 0, h, 2h, 3h.
                double* p0 = a + 2 * base;
                double* p2 = a + 2 * (base + h);
                double* p1 = a + 2 * (base + 2 * h);
                double* p3 = a + 2 * (base + 3 * h);

                // All four inputs are read into locals before the results below overwrite the same
                // places.
                const double f0r = p0[0], f0i = p0[1];
                const double f1r = p1[0] * w1r - p1[1] * w1i, f1i = p1[0] * w1i + p1[1] * w1r;
                const double f2r = p2[0] * w2r - p2[1] * w2i, f2i = p2[0] * w2i + p2[1] * w2r;
                const double f3r = p3[0] * w3r - p3[1] * w3i, f3i = p3[0] * w3i + p3[1] * w3r;

                const double t0r = f0r + f2r, t0i = f0i + f2i;
                const double t1r = f0r - f2r, t1i = f0i - f2i;
                const double t2r = f1r + f3r, t2i = f1i + f3i;
                // t3 times -i (forward) or +i (inverse)
                const double t3r = sineSign * -(f1i - f3i), t3i = sineSign * (f1r - f3r);

                // Results land in natural order: p2 lies at offset h and takes bin j + h, while p1
                // lies at 2h and takes bin j + 2h.
                p0[0] = t0r + t2r;  p0[1] = t0i + t2i;
                p1[0] = t0r - t2r;  p1[1] = t0i - t2i;
                p2[0] = t1r + t3r;  p2[1] = t1i + t3i;
                p3[0] = t1r - t3r;  p3[1] = t1i - t3i;
            }
        }
    }
}

void R4Fft::forward (const float* input, float* re, float* im)
{
    const size_t points = size / 2;
    // A plain copy does the packing: input[2n] falls on the real part of point n and input[2n + 1]
    // on its imaginary part.
    for (size_t j = 0; j < size; ++j)
        scratch[j] = double (input[j]);

    complexTransform (false);

    // Split the transform of the even/odd-interleaved sequence into the real spectrum.
    const double* a = scratch.data();
    const double* halfCos = tables.data() + size / 4;
    const size_t quarter = size / 4;

    // a[0] is the sum of the even samples and a[1] that of the odd ones. Input 1, 2, 3, 4 gives 4
    // and 6, so bin 0 is 10 and bin N/2 is -2.
    re[0] = float (a[0] + a[1]);
    im[0] = 0.0f;
    re[points] = float (a[0] - a[1]);
    im[points] = 0.0f;

    // Each pass fills bins k and points - k from the same two points, and stops short of the
    // middle, where the two would coincide.
    for (size_t k = 1; k < points - k; ++k)
    {
        const size_t n = points - k;
        const double hc = halfCos[k], hs = halfCos[quarter - k];
        const double sumR = a[2 * k] + a[2 * n], diffI = a[2 * k + 1] - a[2 * n + 1];
        const double dr = a[2 * k] - a[2 * n], di = a[2 * k + 1] + a[2 * n + 1];
        const double wr = hc * di - hs * dr;
        const double wi = -(hc * dr + hs * di);
        // Half of sumR and diffI is the spectrum of the even samples; wr and wi are that of the
        // odd samples, already turned by the twiddle. Bin n is the conjugate of their difference,
        // hence the changed signs.
        re[k] = float (0.5 * sumR + wr);
        im[k] = float (0.5 * diffI + wi);
        re[n] = float (0.5 * sumR - wr);
        im[n] = float (wi - 0.5 * diffI);
    }

    const size_t middle = points / 2;
    // At a quarter of the sample rate the twiddle is exactly -i, and the split shrinks to a
    // conjugate.
    re[middle] = float (a[2 * middle]);
    im[middle] = float (-a[2 * middle + 1]);
}

void R4Fft::inverse (float* output, const float* re, const float* im)
{
    const size_t points = size / 2;
    const double* halfCos = tables.data() + size / 4;
    const size_t quarter = size / 4;
    double* a = scratch.data();

    // Undoes the sum and difference made by forward: 10 and -2 give back 4 and 6.
    a[0] = 0.5 * (double (re[0]) + double (re[points]));
    a[1] = 0.5 * (double (re[0]) - double (re[points]));

    for (size_t k = 1; k < points - k; ++k)
    {
        const size_t n = points - k;
        const double hc = halfCos[k], hs = halfCos[quarter - k];
        const double er = 0.5 * (double (re[k]) + double (re[n]));
        const double ei = 0.5 * (double (im[k]) - double (im[n]));
        const double dr = double (re[k]) - double (re[n]);
        const double di = double (im[k]) + double (im[n]);
        // The odd samples' spectrum, with the twiddle turned the opposite way to forward.
        // Multiplied by i and added to er and ei, it forms the packed point again.
        const double orr = hc * dr - hs * di;
        const double oi = hs * dr + hc * di;
        a[2 * k] = er - oi;
        a[2 * k + 1] = ei + orr;
        a[2 * n] = er + oi;
        a[2 * n + 1] = orr - ei;
    }

    const size_t middle = points / 2;
    a[2 * middle] = double (re[middle]);
    a[2 * middle + 1] = -double (im[middle]);

    complexTransform (true);

    // The unscaled round trip multiplies by the number of complex points, size / 2, so the factor
    // is 2 / size, or 0.5 for size 4.
    const double scale = 2.0 / double (size);
    for (size_t j = 0; j < size; ++j)
        output[j] = float (a[j] * scale);
}

} // namespace audiofft
