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
    if (label == "dB")
        text = withDecimals (value, 1) + " dB";
    else if (label == "s")
        text = value < 1.0f ? juce::String (juce::roundToInt (value * 1000.0f)) + " ms" : withDecimals (value, 2) + " s";
    else if (label == "hz")
        text = withDecimals (value, value < 1.0f ? 3 : 2) + " Hz";
    else if (label == "semitone")
        text = (value > 0.004f ? "+" : "") + withDecimals (value, 2) + " st";
    else if (label == "%")
        text = withDecimals (value * 100.0f, 1) + " %";
    else if (label == "x")
        // A VST 2 field of eight characters keeps the number alone: the sign may not survive its character set.
        text = maximumLength > 0 && maximumLength <= 8 ? withDecimals (value, 2)
                                                       : juce::String (juce::CharPointer_UTF8 ("\xc3\x97")) + withDecimals (value, 2);
    else
        text = withDecimals (value, 2);

    // Hosts with short fields (VST 2 has eight characters) keep the number.
    if (maximumLength > 0 && text.length() > maximumLength)
        text = text.upToFirstOccurrenceOf (" ", false, false).substring (0, maximumLength);
    return text;
}

float parameterValueFromText (const juce::String& label, const juce::String& text)
{
    auto cleaned = text.trim().replace (juce::CharPointer_UTF8 ("\xe2\x88\x92"), "-");
    // A scale may be typed with its sign in front.
    cleaned = cleaned.trimCharactersAtStart (juce::String (juce::CharPointer_UTF8 ("x\xc3\x97"))).trim();
    if (cleaned.startsWithChar ('+'))
        cleaned = cleaned.substring (1);

    const float number = cleaned.getFloatValue();
    const auto unit = cleaned.trimCharactersAtStart ("-0123456789.eE ").trim().toLowerCase();
    if (label == "s" && unit == "ms")
        return number / 1000.0f;
    // Percentages are typed as shown, with or without the sign.
    if (label == "%")
        return number / 100.0f;
    return number;
}
