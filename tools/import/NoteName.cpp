/*
 * Turns note names and numbers into MIDI keys and back, and picks a key out of a sample's file
 * name. parseKey and findInFileName share one strict note parser, which takes a letter, an
 * optional accidental and an octave and refuses text with anything left over. It answers -1 for no
 * note, which lets the file name search simply try its next candidate.
 */
#include "tools/import/NoteName.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace orvello::tools
{
namespace
{
int pitchClassOf (char letter)
{
    switch (std::tolower (static_cast<unsigned char> (letter)))
    {
        case 'c': return 0;
        case 'd': return 2;
        case 'e': return 4;
        case 'f': return 5;
        case 'g': return 7;
        case 'a': return 9;
        case 'b': return 11;
        default: return -1;
    }
}

bool parseInteger (std::string_view text, int& value)
{
    if (text.empty())
        return false;
    const auto* begin = text.data();
    const auto* end = text.data() + text.size();
    // from_chars takes a minus sign but no plus, so a plus is stepped over first; a lone "+" then
    // leaves an empty range and fails.
    if (*begin == '+')
        ++begin;
    const auto result = std::from_chars (begin, end, value);
    return result.ec == std::errc() && result.ptr == end;
}

int parseNote (std::string_view text)
{
    if (text.size() < 2)
        return -1;
    const int pitchClass = pitchClassOf (text[0]);
    if (pitchClass < 0)
        return -1;
    std::size_t pos = 1;
    int accidental = 0;
    if (text[pos] == '#' || text[pos] == 's')
    {
        accidental = 1;
        ++pos;
    }
    else if (text[pos] == 'b' && pos + 1 < text.size())
    {
        // A 'b' is a flat only when text follows it: "bb3" is (3 + 1) * 12 + 11 - 1 = 58.
        accidental = -1;
        ++pos;
    }
    int octave = 0;
    // Octaves -1..9 hold the MIDI keys; far ones must not overflow the key.
    if (! parseInteger (text.substr (pos), octave) || octave < -2 || octave > 10)
        return -1;
    // The accidental can cross an octave, so the range is checked on the sum: "B#-2" gives -12 +
    // 11 + 1 = 0 and is a key, while "Cb-1" gives -1 and is not.
    const int key = (octave + 1) * 12 + pitchClass + accidental;
    return key >= 0 && key <= 127 ? key : -1;
}
} // namespace

int NoteName::parseKey (std::string_view text)
{
    int number = 0;
    if (parseInteger (text, number))
        return number >= 0 && number <= 127 ? number : -1;
    return parseNote (text);
}

std::string NoteName::nameOf (int key)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    if (key < 0 || key > 127)
        return "?";
    // The division starts at octave -1: 61 / 12 - 1 = 4 with remainder 1 gives "C#4", and key 0
    // gives "C-1".
    return std::string (names[key % 12]) + std::to_string (key / 12 - 1);
}

int NoteName::findInFileName (std::string_view stem)
{
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    // Runs one step past the last character so that the final token is closed too; the end test
    // comes first and keeps stem[i] within the text.
    for (std::size_t i = 0; i <= stem.size(); ++i)
    {
        // '#' belongs to the note and '-' may start a negative octave, so neither splits.
        const bool split = i == stem.size()
                        || ! (std::isalnum (static_cast<unsigned char> (stem[i])) || stem[i] == '#' || stem[i] == '-');
        if (split)
        {
            if (i > start)
                tokens.push_back (stem.substr (start, i - start));
            start = i + 1;
        }
    }
    for (auto token = tokens.rbegin(); token != tokens.rend(); ++token)
    {
        // The whole token goes first, so that "C-1" is read with its negative octave before the
        // dash splits it.
        if (const int key = parseNote (*token); key >= 0)
            return key;
        // "Piano-C4-soft": the pieces between dashes, last first.
        std::string_view rest = *token;
        std::vector<std::string_view> pieces;
        for (auto dash = rest.find ('-'); dash != std::string_view::npos; dash = rest.find ('-'))
        {
            pieces.push_back (rest.substr (0, dash));
            rest = rest.substr (dash + 1);
        }
        pieces.push_back (rest);
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
            if (const int key = parseNote (*piece); key >= 0)
                return key;
    }
    return -1;
}

} // namespace orvello::tools
