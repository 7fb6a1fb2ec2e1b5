/*
 * Computes second-order filter coefficients from a type, a frequency, a Q and a gain. The type
 * picks a numerator and a denominator in double precision, and both are divided by a0 before they
 * are stored as floats. The filter's past samples are not touched, so a running filter can be
 * retuned without being reset. The caller must pass a sample rate and a Q other than zero.
 */
#include "dsp/Biquad.h"

#include <cmath>

void designBiquad (Biquad& filter, int type, double frequency, double sampleRate, double q, double gainDb)
{
    const double w0 = 2.0 * M_PI * frequency / sampleRate;
    const double cosW = std::cos (w0);
    const double sinW = std::sin (w0);
    const double alpha = sinW / (2.0 * q);
    // The square root of the linear gain, hence 40 and not 20. At 12 dB it is about 1.995, and the
    // peaking and shelf formulas reach its square, about 3.98, which is 12 dB.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double shelf = 2.0 * std::sqrt (a) * alpha;

    double b0, b1, b2, a0, a1, a2;

    switch (type)
    {
        case biquadLowPass:
            b0 = (1.0 - cosW) / 2.0; b1 = 1.0 - cosW; b2 = (1.0 - cosW) / 2.0;
            a0 = 1.0 + alpha; a1 = -2.0 * cosW; a2 = 1.0 - alpha;
            break;

        case biquadHighPass:
            b0 = (1.0 + cosW) / 2.0; b1 = -(1.0 + cosW); b2 = (1.0 + cosW) / 2.0;
            a0 = 1.0 + alpha; a1 = -2.0 * cosW; a2 = 1.0 - alpha;
            break;

        // sinW / 2 equals q * alpha, so the gain at the centre is q; the next type uses alpha and
        // peaks at 1.
        case biquadBandPassSkirt:
            b0 = sinW / 2.0; b1 = 0.0; b2 = -sinW / 2.0;
            a0 = 1.0 + alpha; a1 = -2.0 * cosW; a2 = 1.0 - alpha;
            break;

        case biquadBandPassPeak:
            b0 = alpha; b1 = 0.0; b2 = -alpha;
            a0 = 1.0 + alpha; a1 = -2.0 * cosW; a2 = 1.0 - alpha;
            break;

        case biquadNotch:
            b0 = 1.0; b1 = -2.0 * cosW; b2 = 1.0;
            a0 = 1.0 + alpha; a1 = -2.0 * cosW; a2 = 1.0 - alpha;
            break;

        case biquadAllPass:
            b0 = 1.0 - alpha; b1 = -2.0 * cosW; b2 = 1.0 + alpha;
            a0 = 1.0 + alpha; a1 = -2.0 * cosW; a2 = 1.0 - alpha;
            break;

        case biquadPeaking:
            b0 = 1.0 + alpha * a; b1 = -2.0 * cosW; b2 = 1.0 - alpha * a;
            a0 = 1.0 + alpha / a; a1 = -2.0 * cosW; a2 = 1.0 - alpha / a;
            break;

        case biquadLowShelf:
            b0 = a * ((a + 1.0) - (a - 1.0) * cosW + shelf);
            b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cosW);
            b2 = a * ((a + 1.0) - (a - 1.0) * cosW - shelf);
            a0 = (a + 1.0) + (a - 1.0) * cosW + shelf;
            a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cosW);
            a2 = (a + 1.0) + (a - 1.0) * cosW - shelf;
            break;

        case biquadHighShelf:
            b0 = a * ((a + 1.0) + (a - 1.0) * cosW + shelf);
            b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW);
            b2 = a * ((a + 1.0) + (a - 1.0) * cosW - shelf);
            a0 = (a + 1.0) - (a - 1.0) * cosW + shelf;
            a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cosW);
            a2 = (a + 1.0) - (a - 1.0) * cosW - shelf;
            break;

        default:
            // Returns before the stores below, which would otherwise read unset values.
            return;
    }

    filter.b0 = (float) (b0 / a0);
    filter.b1 = (float) (b1 / a0);
    filter.b2 = (float) (b2 / a0);
    filter.a1 = (float) (a1 / a0);
    filter.a2 = (float) (a2 / a0);
}
