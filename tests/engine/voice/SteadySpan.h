#pragma once

#include "engine/MVoice.h"

// A span in which nothing moves: no bend, no LFO, expression and pans at one, so the span loop
// may run its steady state over the whole of it.
inline SpanModulation steadySpan()
{
    SpanModulation span;
    span.frames = SpanModulation::capacity;
    for (int k = 0; k < SpanModulation::capacity; ++k)
    {
        span.bendMoving[k] = false;
        span.bendRatio[k] = 1.0f;
        span.lfoOutput[k] = 0.0f;
        span.expression[k] = 1.0f;
        span.panLeft[k] = 1.0f;
        span.panRight[k] = 1.0f;
    }
    return span;
}
