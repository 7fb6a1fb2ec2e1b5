#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// The skin's images: the built-in art (double resolution, flagged "2x") and the decoding of
// the images an instrument carries, which come from strangers. [message thread]
class SkinImages
{
public:
    static constexpr int maxDecodedSide = 8192;

    /** 2 for an image flagged "2x" (double-resolution art), else 1. */
    static int scaleOf (const juce::Image& image);
    static void setDoubleResolution (juce::Image& image, bool is2x);

    static juce::Image background(); // 593 x 242 logical pixels
    static juce::Image button();     // 34 x 17: normal and down state side by side
    static juce::Image faderThumb(); // 31 x 34
    static juce::Image meter();      // 2 x 14
    static juce::Image vuStrip();    // 60 frames of 100 x 100, stacked vertically

    /** Width and height declared by a PNG, JPEG or GIF file's header; false for anything else
        or a header cut short. */
    static bool readDeclaredSize (const void* data, std::size_t size, int& width, int& height);

    /** Decodes an image file, refusing one whose header declares more than maxDecodedSide
        pixels a side. Invalid when refused or not decodable. */
    static juce::Image decode (const void* data, std::size_t size);

    /** Decodes the byte-count "." text form of juce::MemoryBlock::toBase64Encoding. False,
        with out empty, when the count is not a plain decimal number or is more than the text
        can hold. */
    static bool decodeBase64 (const juce::String& text, juce::MemoryBlock& out);
};
