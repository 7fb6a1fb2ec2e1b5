/*
 * Reads a layout's XML text into a tree of LayoutElement and converts attribute text to numbers,
 * booleans and strings. LayoutXml::parse checks the size and the encoding first, then runs a
 * recursive parser in which element reads a start tag and content reads up to the matching end
 * tag, calling element for the children. Elements below a chosen depth are checked for syntax but
 * not stored. The first error ends the parse with its line and column. The number readers are
 * lenient instead: text without a number reads as 0.
 */
#include "editor/LayoutXml.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <string_view>
#include <cstdint>

namespace
{
// Just A to Z are folded; other bytes must match exactly. Both strings must also end at the same
// index, so "tab" does not equal "table".
bool asciiEqualIgnoringCase (const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i)
    {
        auto x = static_cast<unsigned char> (a[i]);
        auto y = static_cast<unsigned char> (b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char> (x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char> (y + 32);
        if (x != y)
            return false;
    }
    return i == a.size() && b[i] == 0;
}

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gives text.size() for empty or blank text, so callers must compare the index with the size
// before reading there.
std::size_t firstNonSpace (const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && isSpace (text[i]))
        ++i;
    return i;
}

// At most one sign is taken and spaces after it are not skipped: "- 5" leaves the index on the
// space, and both number readers then give 0.
std::size_t numberStart (const std::string& text, bool& negative)
{
    std::size_t i = firstNonSpace (text);
    negative = i < text.size() && text[i] == '-';
    if (negative || (i < text.size() && text[i] == '+'))
        ++i;
    return i;
}

// As juce::XmlDocument: letters, digits, "_", "-", ":", "." (and any non-ASCII character).
bool isNameChar (char c)
{
    // Where char is signed, a byte such as 0xC3 is negative and would fail the comparison with
    // 0x80 without this cast.
    const auto u = static_cast<unsigned char> (c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-'
           || u == ':' || u == '.' || u >= 0x80;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) and no NUL:
// juce::String asserts on anything else.
bool isValidUtf8 (const unsigned char* s, std::size_t size)
{
    for (std::size_t i = 0; i < size;)
    {
        const unsigned c = s[i];
        if (c == 0)
            return false;
        if (c < 0x80) { ++i; continue; }
        int extra = 0;
        std::uint32_t code = 0;
        // Lead bytes 0xC0 and 0xC1 could begin nothing but overlong forms, and those above 0xF4
        // would exceed U+10FFFF, so they are refused here. The masks keep the lead byte's share of
        // the code.
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; code = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; code = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; code = c & 0x07; }
        else return false;
        // The bytes left include the lead byte: a three-byte form with two bytes left (2 <= 2) is
        // cut off. Without this test the loop below would read past the end.
        if (size - i <= static_cast<std::size_t> (extra))
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned next = s[i + static_cast<std::size_t> (k)];
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms show by their small value: E0 80 80 decodes to 0, which is below 0x800
        // and should have taken fewer bytes.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += static_cast<std::size_t> (extra) + 1;
    }
    return true;
}

// Expects a code that its caller has already checked, as it tests neither for surrogates nor for
// the upper limit. U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8 (std::string& out, std::uint32_t code)
{
    if (code < 0x80)
        out += static_cast<char> (code);
    else if (code < 0x800)
    {
        out += static_cast<char> (0xC0 | (code >> 6));
        out += static_cast<char> (0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        out += static_cast<char> (0xE0 | (code >> 12));
        out += static_cast<char> (0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (code & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xF0 | (code >> 18));
        out += static_cast<char> (0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (code & 0x3F));
    }
}

// Works on the caller's buffer without copying it, so the buffer must outlive the parser. All
// methods share the cursor pos: on success it is left past what was read; on failure error is set
// and false is passed straight up. An instance reads one document, since nothing resets pos, error
// or the line counters.
class Parser
{
public:
    Parser (const char* text, std::size_t length, int kept) : data (text), size (length), keptDepth (kept) {}

    bool document (LayoutElement& root)
    {
        // The byte order mark is skipped, but offsets and first-line columns still count its three
        // bytes because they are measured from the start of the buffer.
        if (size >= 3 && static_cast<unsigned char> (data[0]) == 0xEF && static_cast<unsigned char> (data[1]) == 0xBB
            && static_cast<unsigned char> (data[2]) == 0xBF)
            pos = 3;

        if (! misc (true))
            return false;
        if (pos >= size || data[pos] != '<')
            return fail (pos >= size ? "no root element" : "text before the root element");
        // The result is settled when the root element closes; text after it is not read.
        return element (root, 1);
    }

    LayoutParseError error;

private:
    const char* data;
    std::size_t size;
    std::size_t pos = 0;
    int keptDepth;
    // State of locate: the data before counted has been scanned, lineStart is the offset after the
    // last newline found there, and lines is 1 plus the number of newlines found.
    std::size_t counted = 0;
    std::size_t lineStart = 0;
    int lines = 1;

    // Tests the bounds at each character, so it can be called at the very end of the data, where
    // it gives false.
    bool at (const char* literal) const
    {
        std::size_t i = 0;
        for (; literal[i] != 0; ++i)
            if (pos + i >= size || data[pos + i] != literal[i])
                return false;
        return true;
    }

    void skipSpace()
    {
        while (pos < size && isSpace (data[pos]))
            ++pos;
    }

    // Positions asked for mostly grow, so lines are counted about once.
    void locate (std::size_t where, int& line, int& column)
    {
        // A step back, as after skipPast fails, starts the count again from the top.
        if (where < counted)
            counted = lineStart = 0, lines = 1;
        for (; counted < where && counted < size; ++counted)
            if (data[counted] == '\n')
            {
                ++lines;
                lineStart = counted + 1;
            }
        // Both numbers start at 1, and the column counts bytes, so a two-byte character moves it
        // by two. A newline at where itself still belongs to the line it ends.
        line = lines;
        column = static_cast<int> (where - lineStart) + 1;
    }

    // Keeps the first message and places it at the current pos, so a caller that wants to point at
    // an earlier place moves pos back before the call.
    bool fail (const char* message)
    {
        if (error.message.empty())
        {
            error.message = message;
            locate (pos, error.line, error.column);
        }
        return false;
    }

    // Reports an unterminated construct where it begins, from; pos is just past its opening.
    bool skipPast (const char* terminator, const char* message, std::size_t from)
    {
        for (; pos < size; ++pos)
            if (at (terminator))
            {
                pos += std::char_traits<char>::length (terminator);
                return true;
            }
        pos = from;
        return fail (message);
    }

    // Comments, processing instructions and (before the root) a document type, with spaces.
    bool misc (bool prolog)
    {
        for (;;)
        {
            skipSpace();
            if (at ("<!--"))
            {
                // The opening is stepped over before the search, so its own dashes cannot count as
                // part of the terminator.
                pos += 4;
                if (! skipPast ("-->", "unterminated comment", pos - 4))
                    return false;
            }
            else if (at ("<?"))
            {
                pos += 2;
                if (! skipPast ("?>", "unterminated processing instruction", pos - 2))
                    return false;
            }
            else if (prolog && at ("<!DOCTYPE"))
            {
                if (! doctype())
                    return false;
            }
            else
                return true;
        }
    }

    bool doctype()
    {
        // A ">" inside square brackets belongs to a declaration there and does not end the
        // document type. The declarations are skipped, so entities they define stay unknown to
        // entity.
        int brackets = 0;
        for (pos += 9; pos < size; ++pos)
        {
            const char c = data[pos];
            if (c == '[')
                ++brackets;
            else if (c == ']')
                --brackets;
            else if (c == '>' && brackets <= 0)
            {
                ++pos;
                return true;
            }
        }
        return fail ("unterminated document type");
    }

    // The first character gets the same test as the rest, so a name may begin with a digit or "-".
    bool name (std::string& out)
    {
        const auto start = pos;
        while (pos < size && isNameChar (data[pos]))
            ++pos;
        if (pos == start)
            return fail ("expected a name");
        out.assign (data + start, pos - start);
        return true;
    }

    // After "&": one entity or character reference. An unknown entity stays literal text.
    bool entity (std::string& out)
    {
        // The semicolon is part of each entry and case matters, so a name without it, or in
        // capitals, counts as unknown.
        static constexpr std::pair<const char*, char> named[] = {
            { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' }
        };
        for (const auto& [text, character] : named)
            if (at (text))
            {
                pos += std::char_traits<char>::length (text);
                out += character;
                return true;
            }
        if (! at ("#"))
        {
            // pos stays just after the "&", so the caller reads what follows as plain characters
            // and an unknown reference comes out as it was written.
            out += '&';
            return true;
        }
        // Kept so that an error points at the start of the reference and not at one of its digits.
        const auto ampersand = pos - 1;
        ++pos;
        const bool hex = pos < size && (data[pos] == 'x' || data[pos] == 'X');
        if (hex)
            ++pos;
        std::uint32_t code = 0;
        int digits = 0;
        for (; pos < size && data[pos] != ';'; ++pos, ++digits)
        {
            const char c = data[pos];
            int value = -1;
            if (c >= '0' && c <= '9') value = c - '0';
            else if (hex && c >= 'a' && c <= 'f') value = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') value = c - 'A' + 10;
            // Eight digits fit into 32 bits in either base, at most 0xFFFFFFFF, so code cannot
            // wrap around before the range check below. Leading zeros count toward the eight.
            if (value < 0 || digits >= 8)
            {
                pos = ampersand;
                return fail ("bad character reference");
            }
            code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t> (value);
        }
        // A reference could otherwise bring in a NUL or a surrogate that isValidUtf8 has kept out
        // of the raw text.
        if (pos >= size || digits == 0 || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        {
            pos = ampersand;
            return fail ("bad character reference");
        }
        ++pos;
        // Hex 41 gives 4 * 16 + 1 = 65, the letter A. The result goes straight to the output and
        // is not scanned again, so a referenced "<" cannot open a tag.
        appendUtf8 (out, code);
        return true;
    }

    // Appends to out, so the caller passes an empty string. Line breaks, "<" and the other kind of
    // quote are taken as they stand.
    bool attributeValue (std::string& out)
    {
        if (pos >= size || (data[pos] != '"' && data[pos] != '\''))
            return fail ("expected a quoted attribute value");
        const char quote = data[pos++];
        while (pos < size && data[pos] != quote)
        {
            if (data[pos] == '&')
            {
                ++pos;
                if (! entity (out))
                    return false;
            }
            else
                out += data[pos++];
        }
        if (pos >= size)
            return fail ("unterminated attribute value");
        ++pos;
        return true;
    }

    // depth is 1 for the root. The limit bounds the recursion between element and content; without
    // it deeply nested input could exhaust the stack.
    bool element (LayoutElement& target, int depth)
    {
        if (depth > LayoutXml::maxDepth)
            return fail ("elements nested too deeply");
        const bool keep = depth <= keptDepth;
        // Done before pos moves, so begin, line and column refer to the "<". end is later set just
        // past the element's last ">", which makes its source the range from begin up to, but not
        // including, end.
        locate (pos, target.line, target.column);
        target.begin = pos;
        ++pos; // '<'
        // Needed even for an element that is not kept, because content compares the closing tag
        // with it.
        std::string tag;
        if (! name (tag))
            return false;
        if (keep)
            target.tag = tag;

        for (;;)
        {
            // Tells whether a space came before the next attribute: if skipSpace did not move pos,
            // two attributes touch and the tag is refused. The two tag endings are tested first
            // because they need no space.
            const auto before = pos;
            skipSpace();
            if (at ("/>"))
            {
                pos += 2;
                target.end = pos;
                return true;
            }
            if (at (">"))
            {
                ++pos;
                break;
            }
            if (pos == before)
                return fail (pos >= size ? "unterminated start tag" : "expected a space, \">\" or \"/>\"");
            std::string attributeName, value;
            if (pos >= size || ! isNameChar (data[pos]))
                return fail (pos >= size ? "unterminated start tag" : "expected an attribute, \">\" or \"/>\"");
            if (! name (attributeName))
                return false;
            skipSpace();
            if (! at ("="))
                return fail ("expected \"=\" after an attribute name");
            ++pos;
            skipSpace();
            if (! attributeValue (value))
                return false;
            // Repeated names are all stored, in source order.
            if (keep)
                target.attributes.emplace_back (std::move (attributeName), std::move (value));
        }
        return content (target, tag, depth, keep);
    }

    // Collects the element's own text in one string: pieces on either side of a child or a comment
    // are joined, and where they stood is not recorded.
    bool content (LayoutElement& target, const std::string& tag, int depth, bool keep)
    {
        LayoutElement dropped;
        while (pos < size)
        {
            const char c = data[pos];
            if (c == '&')
            {
                ++pos;
                std::string decoded;
                if (! entity (decoded))
                    return false;
                if (keep)
                    target.text += decoded;
            }
            else if (c != '<')
            {
                const auto start = pos;
                while (pos < size && data[pos] != '<' && data[pos] != '&')
                    ++pos;
                if (keep)
                    target.text.append (data + start, pos - start);
            }
            else if (at ("</"))
            {
                const auto start = pos;
                pos += 2;
                std::string closing;
                if (! name (closing))
                    return false;
                if (! asciiEqualIgnoringCase (closing, tag.c_str()))
                {
                    // Moved back so that the error points at the closing tag's "<" and not past
                    // its name.
                    pos = start;
                    return fail ("closing tag does not match its start tag");
                }
                skipSpace();
                if (! at (">"))
                    return fail ("expected \">\"");
                ++pos;
                target.end = pos;
                return true;
            }
            else if (at ("<!--"))
            {
                pos += 4;
                if (! skipPast ("-->", "unterminated comment", pos - 4))
                    return false;
            }
            else if (at ("<![CDATA["))
            {
                pos += 9;
                const auto start = pos;
                if (! skipPast ("]]>", "unterminated CDATA section", pos - 9))
                    return false;
                // pos is already past the terminator, so its three bytes are taken off. References
                // inside the section are copied undecoded.
                if (keep)
                    target.text.append (data + start, pos - 3 - start);
            }
            else if (at ("<?"))
            {
                pos += 2;
                if (! skipPast ("?>", "unterminated processing instruction", pos - 2))
                    return false;
            }
            else if (keep && depth < keptDepth)
            {
                target.children.emplace_back();
                // With a keptDepth of 2, the root and its children are stored and grandchildren
                // take the branch below. The reference to the new child stays valid during the
                // call because the recursion adds to that child's list, not to this one.
                if (! element (target.children.back(), depth + 1))
                    return false;
            }
            else
            {
                // Cleared before each use, so nothing from the previous skipped child remains.
                dropped = {};
                if (! element (dropped, depth + 1))
                    return false;
            }
        }
        return fail ("unterminated element");
    }
};
} // namespace

// Reads leading digits and ignores the rest: "12px" gives 12, "3.9" gives 3 and "abc" gives 0.
int layoutIntValue (const std::string& text)
{
    bool negative = false;
    std::size_t i = numberStart (text, negative);
    long long value = 0;
    // The cap at 2^32 keeps the next multiplication within a long long however many digits follow,
    // yet lies beyond the int range, so the final clamp still gives INT_MAX or INT_MIN.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long> (value * 10 + (text[i] - '0'), 1LL << 32);
    if (negative)
        value = -value;
    return static_cast<int> (std::clamp<long long> (value, INT_MIN, INT_MAX));
}

double layoutDoubleValue (const std::string& text)
{
    bool negative = false;
    // from_chars accepts neither leading spaces nor "+", so they are stepped over here and the
    // sign is applied at the end. It also ignores the locale: the decimal separator is a point.
    const std::size_t i = numberStart (text, negative);
    // Only numbers: no "inf" or "nan".
    if (i >= text.size() || ! ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
        return 0.0;
    const char* begin = text.data() + i;
    double value = 0.0;
    const auto [end, problem] = std::from_chars (begin, text.data() + text.size(), value, std::chars_format::general);
    // from_chars leaves value untouched when the number does not fit, so the exponent's sign
    // decides: "1e-999" gives 0 and "1e999" gives HUGE_VAL.
    if (problem == std::errc::result_out_of_range)
    {
        const std::string_view number (begin, (std::size_t) (end - begin));
        const auto e = number.find_first_of ("eE");
        value = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-' ? 0.0 : HUGE_VAL;
    }
    else if (problem != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

bool LayoutElement::hasTagName (const char* name) const { return asciiEqualIgnoringCase (tag, name); }

// Attribute names are compared exactly, case included, unlike tag names; of repeated names the
// first wins. The pointer refers into attributes and is valid while that list is unchanged.
const std::string* LayoutElement::findAttribute (const char* name) const
{
    for (const auto& [key, value] : attributes)
        if (key == name)
            return &value;
    return nullptr;
}

// An attribute that is present but empty gives an empty string, not the fallback.
juce::String LayoutElement::getStringAttribute (const char* name, const juce::String& fallback) const
{
    const auto* value = findAttribute (name);
    return value == nullptr ? fallback : juce::String::fromUTF8 (value->data(), static_cast<int> (value->size()));
}

// The fallback stands in for a missing attribute; one that holds no number gives 0.
int LayoutElement::getIntAttribute (const char* name, int fallback) const
{
    const auto* value = findAttribute (name);
    return value == nullptr ? fallback : layoutIntValue (*value);
}

double LayoutElement::getDoubleAttribute (const char* name, double fallback) const
{
    const auto* value = findAttribute (name);
    return value == nullptr ? fallback : layoutDoubleValue (*value);
}

bool LayoutElement::getBoolAttribute (const char* name, bool fallback) const
{
    const auto* value = findAttribute (name);
    if (value == nullptr)
        return fallback;
    // The first character after any spaces decides: "yes", "true" and "1" are true, while "on" and
    // an empty value are false whatever the fallback.
    const std::size_t i = firstNonSpace (*value);
    const char first = i < value->size() ? (*value)[i] : 0;
    return first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
}

juce::String LayoutElement::getText() const { return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())); }

// The size test comes first, so oversized input is refused without being scanned. The encoding
// test must precede the parser, which copies bytes without checking them again.
bool LayoutXml::parse (const char* data, std::size_t size, LayoutElement& root, LayoutParseError& error, int keptDepth)
{
    root = {};
    error = {};
    if (size > maxBytes)
    {
        error.message = "the layout is larger than 50 MB";
        return false;
    }
    if (data == nullptr || ! isValidUtf8 (reinterpret_cast<const unsigned char*> (data), size))
    {
        error.message = "the layout is not UTF-8 text";
        error.line = 1;
        error.column = 1;
        return false;
    }
    // The root is stored even when keptDepth is 0 or less.
    Parser parser (data, size, std::max (1, keptDepth));
    if (parser.document (root))
        return true;
    error = parser.error;
    // A parse that failed midway has filled part of the tree; clearing it leaves the caller with
    // an empty root and the error.
    root = {};
    return false;
}
