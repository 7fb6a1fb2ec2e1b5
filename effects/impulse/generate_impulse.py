#!/usr/bin/env python3
"""Designs the convolution stage's built-in impulse response and writes effects/BuiltInImpulse.cpp.

A speaker-cabinet-like response: a fixed onset (the first 17 samples, peak at sample 16), a
broad low-mid bump and a steep treble roll-off, most energy in the first ten milliseconds and
a faint decaying tail. Designed by alternating projections between the time-domain constraints
and a tolerance band around a target magnitude curve, then quantised to 16 bits.

Pure Python (no packages), deterministic. Run: python3 effects/impulse/generate_impulse.py
"""

import cmath
import math
import os
import random

RATE = 44100.0
LENGTH = 4352
SUPPORT = 4274            # samples from SUPPORT on are zero
GRID = 8192
ENERGY_SPAN = 449         # 99 % of the energy lies before this sample
ONSET = [-139, -210, -317, -506, -774, -1082, -1194, -892, -236, 758, 2630, 5831, 10439,
         16241, 22687, 28669, 32364]  # 16-bit values of samples 0..16
PEAK = 16

# (Hz, dB): the listed points plus shoulders that keep the curve smooth between and beyond them.
TARGET_POINTS = [(10, -6), (40, 8), (100, 21), (200, 27), (400, 25), (1000, 20), (2500, 12),
                 (4000, 4), (6000, -5), (10000, -17), (15000, -36), (22050, -52)]
CHECK_POINTS = [(100, 21), (200, 27), (1000, 20), (6000, -5), (10000, -17), (15000, -36)]
BAND_DB = 0.8
TAIL_LEVEL = 0.02         # bound of the tail at ENERGY_SPAN, decaying with TAIL_DECAY samples
TAIL_DECAY = 600.0
ITERATIONS = 800
PEAK_MARGIN = 0.999       # every other sample stays below the peak


def fft(values, inverse=False):
    n = len(values)
    a = list(values)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    sign = 1.0 if inverse else -1.0
    span = 2
    while span <= n:
        step = cmath.exp(complex(0.0, sign * 2.0 * math.pi / span))
        half = span // 2
        twiddles = [step ** k for k in range(half)]
        for start in range(0, n, span):
            for k in range(half):
                u = a[start + k]
                v = a[start + k + half] * twiddles[k]
                a[start + k] = u + v
                a[start + k + half] = u - v
        span *= 2
    if inverse:
        a = [x / n for x in a]
    return a


def target_db(frequency):
    frequency = max(frequency, TARGET_POINTS[0][0])
    for (f0, d0), (f1, d1) in zip(TARGET_POINTS, TARGET_POINTS[1:]):
        if frequency <= f1:
            t = (math.log(frequency) - math.log(f0)) / (math.log(f1) - math.log(f0))
            return d0 + t * (d1 - d0)
    return TARGET_POINTS[-1][1]


def bin_target_db():
    return [target_db(abs(k if k <= GRID // 2 else GRID - k) * RATE / GRID) for k in range(GRID)]


def minimum_phase(magnitudes_db):
    # Real cepstrum of the log magnitude, folded onto positive quefrencies.
    log_magnitude = [d * math.log(10.0) / 20.0 for d in magnitudes_db]
    cepstrum = [c.real for c in fft(log_magnitude, inverse=True)]
    folded = [cepstrum[0]] + [2.0 * c for c in cepstrum[1:GRID // 2]] + [cepstrum[GRID // 2]] \
        + [0.0] * (GRID // 2 - 1)
    spectrum = [cmath.exp(c) for c in fft(folded)]
    return [c.real for c in fft(spectrum, inverse=True)]


def apply_time_constraints(h, tail_envelope):
    for n in range(PEAK + 1):
        h[n] = ONSET[n] / 32768.0
    peak = h[PEAK]
    for n in range(PEAK + 1, GRID):
        if n >= SUPPORT:
            h[n] = 0.0
        else:
            h[n] = max(-PEAK_MARGIN * peak, min(PEAK_MARGIN * peak, h[n]))
            if n >= ENERGY_SPAN:
                h[n] = max(-tail_envelope[n], min(tail_envelope[n], h[n]))
    return h


def apply_magnitude_band(h, band_db):
    spectrum = fft([complex(x, 0.0) for x in h])
    for k, t in enumerate(band_db):
        magnitude = abs(spectrum[k])
        low, high = 10.0 ** ((t - BAND_DB) / 20.0), 10.0 ** ((t + BAND_DB) / 20.0)
        if magnitude < 1e-12:
            spectrum[k] = complex(low, 0.0)
        elif magnitude < low:
            spectrum[k] *= low / magnitude
        elif magnitude > high:
            spectrum[k] *= high / magnitude
    return [c.real for c in fft(spectrum, inverse=True)]


def response_db(h, frequency):
    w = -2.0 * math.pi * frequency / RATE
    total = sum(x * cmath.exp(complex(0.0, w * n)) for n, x in enumerate(h) if x != 0.0)
    return 20.0 * math.log10(abs(total))


def energy_fraction(h, count):
    total = sum(x * x for x in h)
    return sum(x * x for x in h[:count]) / total


def quantise(h):
    values = [max(-32768, min(32767, round(x * 32768.0))) for x in h[:LENGTH]]
    for n in range(SUPPORT, LENGTH):
        values[n] = 0
    if values[SUPPORT - 1] == 0:
        values[SUPPORT - 1] = 1 if h[SUPPORT - 1] >= 0.0 else -1
    return values


def design():
    random.seed(20260)
    band = bin_target_db()
    h = minimum_phase(band)
    # Place the minimum-phase body behind the fixed onset.
    h = [0.0] * (PEAK - 2) + h[:GRID - (PEAK - 2)]
    # The tail past the first ten milliseconds decays to the end of the support; a little noise
    # keeps it from being a pure echo of the body.
    tail_envelope = [TAIL_LEVEL * math.exp(-(n - ENERGY_SPAN) / TAIL_DECAY) for n in range(GRID)]
    for n in range(ENERGY_SPAN, SUPPORT):
        h[n] += 0.5 * random.uniform(-1.0, 1.0) * tail_envelope[n]

    for _ in range(ITERATIONS):
        h = apply_time_constraints(h, tail_envelope)
        h = apply_magnitude_band(h, band)
    return apply_time_constraints(h, tail_envelope)


def write_table(values, path):
    lines = ['#include "effects/BuiltInImpulse.h"', '',
             '// Generated by effects/impulse/generate_impulse.py; 16-bit values scaled to +-1.',
             'const float builtInImpulse[builtInImpulseLength] = {']
    row = []
    for v in values:
        text = '%.9g' % (v / 32768.0)
        row.append((text if '.' in text or 'e' in text else text + '.0') + 'f')
        if len(row) == 6:
            lines.append('    ' + ', '.join(row) + ',')
            row = []
    if row:
        lines.append('    ' + ', '.join(row) + ',')
    lines.append('};')
    with open(path, 'w') as out:
        out.write('\n'.join(lines) + '\n')


def main():
    values = quantise(design())
    h = [v / 32768.0 for v in values]
    print('energy', sum(x * x for x in h))
    print('peak at', max(range(LENGTH), key=lambda n: abs(h[n])))
    print('energy in first %d: %.4f' % (ENERGY_SPAN, energy_fraction(h, ENERGY_SPAN)))
    for frequency, expected in CHECK_POINTS:
        print('%6d Hz: %7.2f dB (listed %d)' % (frequency, response_db(h, frequency), expected))
    here = os.path.dirname(os.path.abspath(__file__))
    write_table(values, os.path.join(here, '..', 'BuiltInImpulse.cpp'))


if __name__ == '__main__':
    main()
