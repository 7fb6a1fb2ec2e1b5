#pragma once

namespace orvello::platform
{

/** Whether loops chosen now may use 256-bit vector instructions (AVX2): the CPU has them
    and limitToBaselineVectors has not turned them off. [any thread] */
bool wideVectorsAvailable();

/** Keeps loops chosen from now on to the baseline instruction set of generic x86-64
    (for comparing both, and for diagnosis). [any thread] */
void limitToBaselineVectors (bool limit);

} // namespace orvello::platform
