/*
 * Turns bytes of unknown encoding into a string, judging the text as a whole: one invalid sequence
 * sends all of it down the byte-by-byte path.
 */
#include "processor/EngineText.h"

juce::String textFromBytes (const std::string& bytes)
{
    if (bytes.empty())
        return {};

    if (juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    juce::String text;
    text.preallocateBytes (bytes.size() * 2);
    // Going through unsigned char keeps bytes from 0x80 up at 128 to 255, where char is signed.
    for (const auto byte : bytes)
        text += (juce::juce_wchar) (unsigned char) byte;
    return text;
}
