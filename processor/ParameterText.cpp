/*
 * Converts between a parameter's value and its text, with the label choosing the unit. Seconds are
 * the one unit written in two scales, so only they need converting on the way back.
 */
#include "processor/ParameterText.h"

#include <cmath>

namespace
{
// The limit is half of the last shown digit: with 2 decimals, -0.004 is under 0.005 and gives
// "0.00", while -0.006 gives "-0.01".
juce::String withDecimals (float value, int decimals)
{
    // -0.0 would show as "-0.00".
    if (std::abs (value) < 0.5f * std::pow (10.0f, (float) -decimals))
        value = 0.0f;
    return juce::String (value, decimals);
}
} // namespace

juce::String parameterText (const juce::String& label, float value, int maximumLength)
{
    juce::String text;
    // The unit is chosen before rounding: 0.25 s becomes "250 ms". Semitones get a plus sign only
    // above 0.004, so zero stays unsigned.
    if (label == "dB")
        text = withDecimals (value, 1) + " dB";
    else if (label == "s")
        text = value < 1.0f ? juce::String (juce::roundToInt (value * 1000.0f)) + " ms" : withDecimals (value, 2) + " s";
    else if (label == "hz")
        text = withDecimals (value, value < 1.0f ? 3 : 2) + " Hz";
    else if (label == "semitone")
        text = (value > 0.004f ? "+" : "") + withDecimals (value, 2) + " st";
    else
        text = withDecimals (value, 2);

    // Hosts with short fields (VST 2 has eight characters) keep the number.
    if (maximumLength > 0 && text.length() > maximumLength)
        text = text.upToFirstOccurrenceOf (" ", false, false).substring (0, maximumLength);
    return text;
}

float parameterValueFromText (const juce::String& label, const juce::String& text)
{
    // getFloatValue reads only the plain minus, so the typographic one is replaced before parsing.
    auto cleaned = text.trim().replace (juce::CharPointer_UTF8 ("\xe2\x88\x92"), "-");
    if (cleaned.startsWithChar ('+'))
        cleaned = cleaned.substring (1);

    const float number = cleaned.getFloatValue();
    // Stripping the number leaves the unit: "250 ms" leaves "ms" and gives 0.25, while a bare
    // "250" leaves nothing and counts as seconds.
    const auto unit = cleaned.trimCharactersAtStart ("-0123456789.eE ").trim().toLowerCase();
    if (label == "s" && unit == "ms")
        return number / 1000.0f;
    return number;
}
