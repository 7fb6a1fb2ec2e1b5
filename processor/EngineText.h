#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Text the engine holds as bytes (names, paths): UTF-8 when valid, else byte
    by byte as Latin-1, so a malformed file never yields invalid text. */
juce::String textFromBytes (const std::string& bytes);
