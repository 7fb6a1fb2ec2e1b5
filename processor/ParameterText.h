#pragma once

#include <juce_core/juce_core.h>

// How a host shows a parameter's value and reads back what a user types. The unit
// follows the parameter's label: "dB", "s" (shown in ms below a second), "hz",
// "semitone", "%" (a 0..1 amount shown in percent), "x" (a scale); no label shows two
// decimals.

/** "-12.0 dB", "250 ms", "1.50 s", "2.00 Hz", "+3.00 st", "50.0 %", "\u00d71.50", "0.50".
    Fits maximumLength characters when it is positive. */
juce::String parameterText (const juce::String& label, float value, int maximumLength);

/** The value in the parameter's own unit: a number with an optional unit, "ms" and "s"
    for times, percentages as shown ("50" is 0.5), a typographic minus, a leading "+" or
    a scale's sign allowed. Text without a number gives 0. */
float parameterValueFromText (const juce::String& label, const juce::String& text);
