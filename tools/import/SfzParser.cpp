/*
 * Reads SFZ text and its includes into a flat list of regions, each holding every opcode that
 * applies to it. parseFile loads the first file and parseText walks it line by line, passing
 * directives, headers and opcodes to their handlers; an #include re-enters parseText. Defines, the
 * current header level and the inherited opcodes are shared by all these calls, so an included
 * file continues where the including one stands. A region stays open until the next header or the
 * end of the whole text, when finishRegion resolves its keys and sample path. Unreadable files,
 * unclosed comments and includes nested too deeply end the parse with an error, while lesser
 * faults are counted and passed over.
 */
#include "tools/import/SfzParser.h"

#include "tools/import/NoteName.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace orvello::tools
{
namespace
{
// The first file has depth 0, so 32 nested includes are allowed. This ends the recursion when a
// file includes itself.
constexpr int maximumIncludeDepth = 32;

// Includes '\r', so files with CRLF line ends parse the same. '\n' is left out because text is
// split into lines before this is used.
bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
// The cast matters: isalnum is undefined for negative values, which a plain char can hold for
// bytes above 127. '$' counts as part of a name.
bool isNameChar (char c) { return std::isalnum (static_cast<unsigned char> (c)) || c == '_' || c == '$'; }

std::string trim (const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace (text[begin]))
        ++begin;
    while (end > begin && isSpace (text[end - 1]))
        --end;
    return text.substr (begin, end - begin);
}

// All text read for one instrument, its includes counted each time: a few files that include
// each other twice over would otherwise be read billions of times.
constexpr std::uintmax_t maximumTextBytes = 64u << 20;

// Only regular files: a device or FIFO named by #include never ends.
bool readWholeFile (const std::filesystem::path& file, std::string& text, std::uintmax_t& budget, std::string& why)
{
    std::error_code error;
    // Follows symbolic links, so a link to a regular file is accepted.
    const auto status = std::filesystem::status (file, error);
    if (error || ! std::filesystem::is_regular_file (status))
    {
        why = error || ! std::filesystem::exists (status) ? "" : " (not a regular file)";
        return false;
    }
    const auto size = std::filesystem::file_size (file, error);
    // Checked before anything is read, so a file that is too large costs no memory.
    if (error || size > budget)
    {
        why = error ? "" : " (the instrument's text, includes counted each time, would pass " + std::to_string (maximumTextBytes >> 20) + " MB)";
        return false;
    }
    // The budget is shared through all includes: a 1 MB file included ten times uses up 10 MB of
    // it.
    budget -= size;
    std::ifstream stream (file, std::ios::binary);
    if (! stream)
        return false;
    std::ostringstream contents;
    contents << stream.rdbuf();
    text = contents.str();
    // An empty file succeeds with empty text. Inserting nothing marks the output stream as failed,
    // so the input stream is the one tested.
    return ! stream.bad();
}

// Comments become spaces so that line numbers and token boundaries stay where they were.
// openLine, when a block comment never ends, is the line where it starts (else 0).
std::string withoutComments (const std::string& text, int& openLine)
{
    std::string result = text;
    bool inBlock = false;
    int line = 1;
    std::size_t counted = 0;
    openLine = 0;
    for (std::size_t i = 0; i < result.size(); ++i)
    {
        if (inBlock)
        {
            if (result[i] == '*' && i + 1 < result.size() && result[i + 1] == '/')
            {
                result[i] = result[i + 1] = ' ';
                ++i;
                inBlock = false;
            }
            else if (result[i] != '\n')
                result[i] = ' ';
        }
        else if (result[i] == '/' && i + 1 < result.size() && result[i + 1] == '*')
        {
            result[i] = result[i + 1] = ' ';
            ++i;
            inBlock = true;
            // Only the newlines since the last count are added, so finding the line numbers takes
            // one pass over the text however many comments it has.
            line += static_cast<int> (std::count (text.begin() + static_cast<std::ptrdiff_t> (counted), text.begin() + static_cast<std::ptrdiff_t> (i), '\n'));
            counted = i;
            openLine = line;
        }
        else if (result[i] == '/' && i + 1 < result.size() && result[i + 1] == '/')
        {
            while (i < result.size() && result[i] != '\n')
                result[i++] = ' ';
        }
    }
    if (! inBlock)
        openLine = 0;
    return result;
}

// Where an opcode's value ends: before the blanks that precede the next "name=" or header,
// so values such as sample paths may contain spaces.
std::size_t valueEnd (const std::string& line, std::size_t start)
{
    for (std::size_t i = start; i < line.size(); ++i)
    {
        if (line[i] == '<')
            return i;
        if (! isSpace (line[i]))
            continue;
        std::size_t next = i;
        while (next < line.size() && isSpace (line[next]))
            ++next;
        if (next < line.size() && line[next] == '<')
            return i;
        std::size_t nameEnd = next;
        while (nameEnd < line.size() && isNameChar (line[nameEnd]))
            ++nameEnd;
        if (nameEnd > next && nameEnd < line.size() && line[nameEnd] == '=')
            return i;
    }
    return line.size();
}

// Opcodes whose values are keys: finishRegion turns note names into numbers and applies the
// offsets for these.
const std::set<std::string>& keyOpcodes()
{
    static const std::set<std::string> names { "key", "lokey", "hikey", "pitch_keycenter",
                                               "sw_lokey", "sw_hikey", "sw_last", "sw_default" };
    return names;
}
} // namespace

// handleOpcode drops whatever is not listed here, so an opcode must be added to this list before a
// reader of the regions can see it.
bool SfzParser::isSupported (const std::string& opcode)
{
    static const std::set<std::string> names {
        "sample", "key", "lokey", "hikey", "lovel", "hivel", "pitch_keycenter", "pitch_keytrack",
        "tune", "transpose", "volume", "pan", "offset", "end", "loop_mode", "loopmode",
        "loop_start", "loop_end", "loopstart", "loopend", "ampeg_delay", "ampeg_attack", "ampeg_hold", "ampeg_decay",
        "ampeg_sustain", "ampeg_release", "amp_veltrack", "trigger", "rt_decay", "group", "off_by",
        "seq_length", "seq_position", "lorand", "hirand", "sw_lokey", "sw_hikey", "sw_last",
        "sw_default", "output", "group_label", "default_path", "note_offset", "octave_offset", "lochan", "hichan"
    };
    return names.count (opcode) != 0 || velocityCurvePoint (opcode) >= 0;
}

// Gives 0..127, or -1 when the name is no curve point: "amp_velcurve_064" gives 64 and
// "amp_velcurve_128" gives -1. At most three digits are accepted, so the sum cannot overflow.
int SfzParser::velocityCurvePoint (const std::string& opcode)
{
    static const std::string prefix = "amp_velcurve_";
    if (opcode.rfind (prefix, 0) != 0 || opcode.size() == prefix.size() || opcode.size() > prefix.size() + 3)
        return -1;
    int point = 0;
    for (std::size_t i = prefix.size(); i < opcode.size(); ++i)
    {
        if (opcode[i] < '0' || opcode[i] > '9')
            return -1;
        point = point * 10 + (opcode[i] - '0');
    }
    return point <= 127 ? point : -1;
}

// The object can be used again, as everything from an earlier file is dropped first. After a
// failure the regions finished so far remain in the list, so go by the result.
bool SfzParser::parseFile (const std::filesystem::path& file)
{
    *this = SfzParser();
    textBudget = maximumTextBytes;
    // Relative includes at any depth start from this folder, not from that of the including file.
    rootFolder = file.parent_path();
    std::string text, why;
    if (! readWholeFile (file, text, textBudget, why))
    {
        error = "cannot read " + file.string() + why;
        return false;
    }
    if (! parseText (text, file, 0))
        return false;
    // The last region has no header after it to close it. This belongs here and not at the end of
    // parseText, because opcodes after an #include may still belong to a region that the included
    // file opened.
    finishRegion();
    return true;
}

bool SfzParser::parseText (const std::string& text, const std::filesystem::path& file, int depth)
{
    int openComment = 0;
    // Comments go before the split into lines, since a block may span several.
    std::istringstream lines (withoutComments (text, openComment));
    if (openComment > 0)
    {
        error = file.string() + ":" + std::to_string (openComment) + ": the comment /* is never closed with */";
        return false;
    }
    std::string rawLine;
    int lineNumber = 0;
    while (std::getline (lines, rawLine))
    {
        ++lineNumber;
        // Directives are recognised before defines are expanded. Otherwise redefining a $name
        // would replace the name itself with its old value.
        const std::string trimmed = trim (rawLine);
        if (! trimmed.empty() && trimmed[0] == '#')
        {
            if (! handleDirective (trimmed, file, depth))
                return false;
            continue;
        }
        // Expanded line by line, so a define affects only the text that follows it.
        const std::string line = expandDefines (rawLine);
        std::size_t i = 0;
        while (i < line.size())
        {
            if (isSpace (line[i]))
            {
                ++i;
                continue;
            }
            if (line[i] == '<')
            {
                const auto close = line.find ('>', i);
                if (close == std::string::npos)
                {
                    // The rest of the line is given up, and parsing resumes on the next one.
                    ++valueWarnings["unterminated header in " + file.filename().string()];
                    break;
                }
                handleHeader (line.substr (i + 1, close - i - 1), lineNumber, file);
                i = close + 1;
                continue;
            }
            std::size_t nameEnd = i;
            while (nameEnd < line.size() && isNameChar (line[nameEnd]))
                ++nameEnd;
            if (nameEnd == i || nameEnd >= line.size() || line[nameEnd] != '=')
            {
                ++valueWarnings["text that is no opcode in " + file.filename().string()];
                // At least one character is consumed, since this one is neither a blank nor '<';
                // without that the loop would stay in place. Each stray word adds one warning.
                while (i < line.size() && ! isSpace (line[i]) && line[i] != '<')
                    ++i;
                continue;
            }
            // An empty value is allowed: in "sample= volume=3" the end is found at once and the
            // sample is stored as empty text.
            const std::size_t end = valueEnd (line, nameEnd + 1);
            handleOpcode (line.substr (i, nameEnd - i), trim (line.substr (nameEnd + 1, end - nameEnd - 1)));
            i = end;
        }
    }
    return true;
}

// False means a fatal error in an include. Malformed and unknown directives are counted and the
// parse goes on.
bool SfzParser::handleDirective (const std::string& line, const std::filesystem::path& file, int depth)
{
    std::istringstream words (line);
    std::string directive;
    words >> directive;
    if (directive == "#define")
    {
        std::string name;
        words >> name;
        std::string value;
        // The rest of the line is the value, so it may contain blanks.
        std::getline (words, value);
        if (name.size() > 1 && name[0] == '$')
        {
            // A new definition replaces the old one, so each name is in the list once.
            defines.erase (std::remove_if (defines.begin(), defines.end(),
                                           [&] (const auto& d) { return d.first == name; }),
                           defines.end());
            defines.emplace_back (name, trim (value));
            // Longest names first, so $KEY10 is not read as $KEY followed by 10.
            std::stable_sort (defines.begin(), defines.end(),
                              [] (const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        }
        else
            ++valueWarnings["#define without a $name"];
        return true;
    }
    if (directive == "#include")
    {
        const auto open = line.find ('"');
        const auto close = open == std::string::npos ? open : line.find ('"', open + 1);
        if (close == std::string::npos)
        {
            ++valueWarnings["#include without a quoted file name"];
            return true;
        }
        // Defines may form part of the file name, and backslashes are turned so that Windows paths
        // work on every platform.
        std::string name = expandDefines (line.substr (open + 1, close - open - 1));
        std::replace (name.begin(), name.end(), '\\', '/');
        const std::filesystem::path included = std::filesystem::path (name).is_absolute()
                                                 ? std::filesystem::path (name)
                                                 : rootFolder / name;
        // Tested before the file is read, so a circular include stops here unless the text budget
        // runs out first.
        if (depth + 1 > maximumIncludeDepth)
        {
            error = "#include nested too deeply (circular?) at " + included.string();
            return false;
        }
        std::string text, why;
        if (! readWholeFile (included, text, textBudget, why))
        {
            error = "cannot read " + included.string() + " (included from " + file.string() + ")" + why;
            return false;
        }
        // Whatever header and region are open when the included text ends stay in force for the
        // lines after the #include.
        return parseText (text, included, depth + 1);
    }
    ++unsupported[directive];
    return true;
}

// Takes the first name that matches, which is the longest because of the sorting in
// handleDirective. With $KEY=60 and $KEY10=72, "$KEY10" gives 72 and "$KEY1" gives 601. Inserted
// values are not scanned again, so a define that contains its own name cannot loop, and a '$' that
// matches nothing stays.
std::string SfzParser::expandDefines (const std::string& text) const
{
    if (defines.empty() || text.find ('$') == std::string::npos)
        return text;
    std::string result;
    for (std::size_t i = 0; i < text.size();)
    {
        bool replaced = false;
        if (text[i] == '$')
        {
            for (const auto& [name, value] : defines)
            {
                if (text.compare (i, name.size(), name) == 0)
                {
                    result += value;
                    i += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (! replaced)
            result += text[i++];
    }
    return result;
}

void SfzParser::handleHeader (const std::string& header, int line, const std::filesystem::path& file)
{
    // This has to come first: the open region still needs the sample folder that a <control>
    // header clears below.
    finishRegion();
    if (header == "control")
    {
        // Each <control> starts its own sample folder.
        level = Level::control;
        defaultPath.clear();
    }
    else if (header == "global")
    {
        // A wider header clears the narrower ones, so opcodes of an old <group> do not leak into
        // regions under a new <global> or <master>.
        level = Level::global;
        globalOpcodes.clear();
        masterOpcodes.clear();
        groupOpcodes.clear();
    }
    else if (header == "master")
    {
        level = Level::master;
        masterOpcodes.clear();
        groupOpcodes.clear();
    }
    else if (header == "group")
    {
        level = Level::group;
        groupOpcodes.clear();
        // Each <group> gets its own number, which regions carry so that the importer can keep
        // headers apart.
        ++groupHeaders;
    }
    else if (header == "region")
    {
        level = Level::region;
        pending = SfzRegion();
        // Copied from the widest level to the narrowest, so the narrower one wins: volume=-6 in
        // <global> and volume=-3 in <group> give -3. The region's own opcodes are written over
        // this copy later.
        pending.opcodes = globalOpcodes;
        for (const auto& [name, value] : masterOpcodes)
            pending.opcodes[name] = value;
        for (const auto& [name, value] : groupOpcodes)
            pending.opcodes[name] = value;
        pending.groupHeader = groupHeaders;
        pending.lineNumber = line;
        pending.fileName = file.filename().string();
        regionOpen = true;
    }
    else
    {
        // Opcodes under an unknown header are dropped without further counting; the header itself
        // is noted once each time it appears.
        level = Level::ignored;
        ++unsupported["<" + header + ">"];
    }
}

void SfzParser::handleOpcode (std::string name, std::string value)
{
    if (level == Level::ignored)
        return;
    // Tested before the level, so an unknown name is counted as unsupported wherever it stands.
    if (! isSupported (name))
    {
        ++unsupported[name];
        return;
    }
    switch (level)
    {
        case Level::none:
            ++valueWarnings["opcode " + name + " before any header"];
            return;
        case Level::control:
            if (name == "default_path")
            {
                std::replace (value.begin(), value.end(), '\\', '/');
                defaultPath = value;
            }
            else if (name == "note_offset" || name == "octave_offset")
            {
                int offset = 0;
                const auto parsed = std::from_chars (value.data(), value.data() + value.size(), offset);
                // The whole value must be a number from -127 to 127; otherwise the earlier offset
                // stays. from_chars takes no plus sign, so "+12" is refused.
                if (parsed.ec == std::errc() && parsed.ptr == value.data() + value.size() && offset > -128 && offset < 128)
                    (name == "note_offset" ? noteOffset : octaveOffset) = offset;
                else
                    ++valueWarnings["invalid " + name + " '" + value + "'"];
            }
            else
                ++valueWarnings["opcode " + name + " in <control>"];
            return;
        // A repeated opcode at one level replaces the earlier value.
        case Level::global: globalOpcodes[name] = value; return;
        case Level::master: masterOpcodes[name] = value; return;
        case Level::group: groupOpcodes[name] = value; return;
        case Level::region: pending.opcodes[name] = value; return;
        case Level::ignored: return;
    }
}

// Completes the open region and stores it. Called at every header, so it does nothing when no
// region is open. Offsets are applied to the region's own copy, never to the inherited maps, so a
// key from a <group> is shifted once in each region.
void SfzParser::finishRegion()
{
    if (! regionOpen)
        return;
    regionOpen = false;
    for (const auto& name : keyOpcodes())
    {
        auto found = pending.opcodes.find (name);
        if (found == pending.opcodes.end() || (name == "pitch_keycenter" && found->second == "sample"))
            continue;
        // -1 is SFZ for "no key": such regions sound only by other triggers.
        if (found->second == "-1" && name != "pitch_keycenter")
            continue;
        const int key = NoteName::parseKey (found->second);
        // A key of 60 with note_offset=-2 and octave_offset=1 becomes 60 - 2 + 12 = 70.
        const int shifted = key + noteOffset + 12 * octaveOffset;
        if (key < 0 || shifted < 0 || shifted > 127)
        {
            ++valueWarnings["invalid key '" + found->second + "' for " + name];
            // Dropping the opcode lets the region fall back to its default. The loop runs over the
            // names and not over this map, so erasing is harmless to it.
            pending.opcodes.erase (found);
            continue;
        }
        // From here keys are plain decimal text, which the importer reads as numbers.
        found->second = std::to_string (shifted);
    }
    if (auto sample = pending.opcodes.find ("sample"); sample != pending.opcodes.end())
    {
        std::string path = sample->second;
        std::replace (path.begin(), path.end(), '\\', '/');
        // A plain join of text, not of folders: default_path may end in part of a file name, so
        // "Piano/p_" and "C4.wav" give "Piano/p_C4.wav". Generated samples, paths from the root
        // and empty names stay as they are.
        if (! path.empty() && path[0] != '/' && path[0] != '*')
            path = defaultPath + path;
        sample->second = path;
    }
    parsedRegions.push_back (std::move (pending));
    // A moved-from region has unspecified contents, so it is replaced with a fresh one.
    pending = SfzRegion();
}

} // namespace orvello::tools
