#pragma once

#include <string>
#include <string_view>

namespace orvello::tools
{

/** MIDI key numbers from text, with 60 = C4. */
class NoteName
{
public:
    /** A key given as a number ("61") or a note name ("C#4", "db5", "F-1"); -1 when it is neither
        or lies outside 0..127. */
    static int parseKey (std::string_view text);

    /** The key's name with sharps, e.g. 61 -> "C#4". */
    static std::string nameOf (int key);

    /** Finds a note name inside a file name such as "Piano_F#3_v2": the last token that is a
        complete note name, delimited by non-alphanumeric characters (or the ends). -1 when none. */
    static int findInFileName (std::string_view stem);
};

} // namespace orvello::tools
