#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvello::tools
{

/** One <region> with every opcode that applies to it: those of its <global>, <master> and
    <group> headers, overridden by its own. Key opcodes hold plain numbers (note names and the
    control offsets resolved); "sample" holds the path with default_path applied and "/" as the
    only separator, relative to the SFZ file's folder unless absolute. */
struct SfzRegion
{
    std::map<std::string, std::string> opcodes;
    int groupHeader = 0;   // 0 before the first <group>, then 1, 2, ...
    int lineNumber = 0;    // of the <region> header, in the file that holds it
    std::string fileName;  // that file
};

/** Reads the text format of SFZ instruments into flat regions; it interprets no sound. */
class SfzParser
{
public:
    /** Parses the file and everything it includes. False when a file cannot be read or the
        nesting of #include is circular; errorMessage() then says why. */
    bool parseFile (const std::filesystem::path& file);

    const std::vector<SfzRegion>& regions() const { return parsedRegions; }
    const std::string& errorMessage() const { return error; }

    /** Texts of the opcodes that no part of the importer uses, with how often each occurred. */
    const std::map<std::string, int>& unsupportedOpcodes() const { return unsupported; }

    /** Problems with single values (a key that is no note, ...), each with its count. */
    const std::map<std::string, int>& warnings() const { return valueWarnings; }

    /** Whether the importer maps this opcode. */
    static bool isSupported (const std::string& opcode);

    /** N of amp_velcurve_N (0..127), or -1 for any other opcode. */
    static int velocityCurvePoint (const std::string& opcode);

private:
    enum class Level { none, control, global, master, group, region, ignored };

    bool parseText (const std::string& text, const std::filesystem::path& file, int depth);
    bool handleDirective (const std::string& line, const std::filesystem::path& file, int depth);
    void handleHeader (const std::string& header, int line, const std::filesystem::path& file);
    void handleOpcode (std::string name, std::string value);
    void finishRegion();
    std::string expandDefines (const std::string& text) const;

    std::filesystem::path rootFolder;
    std::vector<SfzRegion> parsedRegions;
    std::map<std::string, int> unsupported;
    std::map<std::string, int> valueWarnings;
    std::vector<std::pair<std::string, std::string>> defines;
    std::string error;
    std::uintmax_t textBudget = 0;

    Level level = Level::none;
    std::map<std::string, std::string> globalOpcodes, masterOpcodes, groupOpcodes;
    SfzRegion pending;
    bool regionOpen = false;
    int groupHeaders = 0;
    std::string defaultPath;
    int noteOffset = 0;
    int octaveOffset = 0;
};

} // namespace orvello::tools
