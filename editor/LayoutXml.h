#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The player layout is XML whose element and attribute names are mostly decimal numbers, which
// juce::XmlDocument asserts on. This reader accepts them, and it comes from strangers, so it
// bounds nesting and size. [any thread]

/** One element of a layout: its tag, attributes in document order and text content. */
struct LayoutElement
{
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<LayoutElement> children;
    std::string text; // every text and CDATA section directly inside, entities decoded
    int line = 0;     // where the start tag begins, 1-based
    int column = 0;
    std::size_t begin = 0; // byte offsets of its "<" and just past its end, for tools that edit the text
    std::size_t end = 0;

    /** Compares the tag without regard to (ASCII) case. */
    bool hasTagName (const char* name) const;

    /** The first attribute of that exact name; null when there is none. */
    const std::string* findAttribute (const char* name) const;
    bool hasAttribute (const char* name) const { return findAttribute (name) != nullptr; }

    juce::String getStringAttribute (const char* name, const juce::String& fallback = {}) const;
    /** Leading digits after optional whitespace and sign (text without digits reads as 0),
        saturated to the int range. */
    int getIntAttribute (const char* name, int fallback = 0) const;
    double getDoubleAttribute (const char* name, double fallback = 0.0) const;
    /** True when the first character after whitespace is 1, t, T, y or Y. */
    bool getBoolAttribute (const char* name, bool fallback = false) const;

    juce::String getText() const;
};

/** Reads a number the way layout attributes are read: leading digits, saturated. */
int layoutIntValue (const std::string& text);
/** Reads a leading decimal number (text without one reads as 0); out of range gives
    infinity or 0, never undefined behaviour. */
double layoutDoubleValue (const std::string& text);

struct LayoutParseError
{
    std::string message;
    int line = 0;
    int column = 0;
};

class LayoutXml
{
public:
    static constexpr int maxDepth = 32;
    static constexpr std::size_t maxBytes = 52428800; // the instrument file's layout limit

    /** Parses a whole document. Elements deeper than keptDepth (the root is depth 1) are
        checked but not kept. Returns false, with error set, when the text is larger than
        maxBytes, nests deeper than maxDepth, is not valid UTF-8 or is not well-formed. */
    static bool parse (const char* data, std::size_t size, LayoutElement& root, LayoutParseError& error,
                       int keptDepth = maxDepth);
};
