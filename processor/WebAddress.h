#pragma once

#include <juce_core/juce_core.h>

/** The address a browser is given for text: an absolute http or https address (the
    scheme in any case, then "://" and a host), with every byte outside letters,
    digits and -._~:/?#@&=+,;% percent-encoded, and a "%" that starts no escape
    encoded too, so nothing in it means anything to a shell. Empty for any other
    text. [any thread] */
juce::String browserAddress (const juce::String& text);
