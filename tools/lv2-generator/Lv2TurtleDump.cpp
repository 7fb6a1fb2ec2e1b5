// The build's LV2 TTL generator: the framework's, run with HOME, the XDG folders and no DISPLAY of
// its own, so that the files it writes depend on the plug-in alone and not on the instruments,
// settings or X server of whoever builds it. The framework's program is compiled into this one
// with its main renamed. Then two things the framework writes its own way are put right in
// dsp.ttl: audio outputs are named after their bus and side ("Main L", "Aux 3 R") instead of
// "Audio Out N", and maintainer triples with an empty IRI (no e-mail address) are left out.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

int frameworkTurtleDump (int argc, const char** argv);

namespace
{
    bool readLines (const std::filesystem::path& file, std::vector<std::string>& lines)
    {
        std::ifstream in (file);
        for (std::string line; std::getline (in, line);)
            lines.push_back (line);
        return in.eof();
    }

    bool writeLines (const std::filesystem::path& file, const std::vector<std::string>& lines)
    {
        const auto temporary = std::filesystem::path (file).concat (".new");
        {
            std::ofstream out (temporary);
            for (const auto& line : lines)
                out << line << '\n';
            if (! out.flush())
                return false;
        }
        std::error_code error;
        std::filesystem::rename (temporary, file, error);
        return ! error;
    }

    /** False when dsp.ttl cannot be read or written; names it cannot work out stay as they are. */
    bool describeOutputsAndMaintainer (const std::filesystem::path& dspTtl)
    {
        std::vector<std::string> lines;
        if (! readLines (dspTtl, lines))
            return false;

        static const std::regex groupHeader (R"(^plug:(output_group_[0-9]+)$)");
        static const std::regex name (R"(^(\s*lv2:name ")([^"]*)(" [;.])$)");
        static const std::regex portName (R"(^(\s*lv2:name ")Audio Out [0-9]+(" ;)$)");
        static const std::regex portGroup (R"(^\s*pg:group plug:(output_group_[0-9]+) ;$)");
        static const std::regex emptyMaintainerIri (R"(^\s*foaf:(mbox|homepage) <> ;$)");

        std::map<std::string, std::string> groupNames;
        for (size_t i = 0; i + 2 < lines.size(); ++i)
        {
            std::smatch header, groupName;
            if (std::regex_match (lines[i], header, groupHeader) && std::regex_match (lines[i + 2], groupName, name))
                groupNames[header[1]] = groupName[2];
        }

        std::vector<std::string> result;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            if (std::regex_match (lines[i], emptyMaintainerIri))
                continue;

            std::smatch port;
            if (std::regex_match (lines[i], port, portName))
            {
                // A port's group and designation follow its name within the same block.
                std::string group, side;
                for (size_t j = i + 1; j < lines.size() && j < i + 5 && lines[j].find (']') == std::string::npos; ++j)
                {
                    std::smatch match;
                    if (std::regex_match (lines[j], match, portGroup))
                        group = match[1];
                    else if (lines[j].find ("port-groups#left>") != std::string::npos)
                        side = "L";
                    else if (lines[j].find ("port-groups#right>") != std::string::npos)
                        side = "R";
                }
                const auto found = groupNames.find (group);
                if (found != groupNames.end() && ! side.empty())
                {
                    result.push_back (port[1].str() + found->second + " " + side + port[2].str());
                    continue;
                }
            }
            result.push_back (lines[i]);
        }
        return writeLines (dspTtl, result);
    }
} // namespace

int main (int argc, const char** argv)
{
    if (argc != 2)
        return 1;

    const std::filesystem::path folder (ORVELLO_LV2_GENERATOR_FOLDER);
    std::error_code error;
    std::filesystem::remove_all (folder, error);

    static const char* const variables[][2] = { { "HOME", "home" },
                                                { "XDG_CONFIG_HOME", "config" },
                                                { "XDG_DATA_HOME", "data" },
                                                { "XDG_CACHE_HOME", "cache" } };
    for (const auto& variable : variables)
    {
        const auto path = folder / variable[1];
        if (! std::filesystem::create_directories (path, error) || setenv (variable[0], path.c_str(), 1) != 0)
            return 1;
    }
    unsetenv ("DISPLAY");

    int result = frameworkTurtleDump (argc, argv);
    std::filesystem::remove_all (folder, error);
    if (result == 0 && ! describeOutputsAndMaintainer (std::filesystem::path (argv[1]).parent_path() / "dsp.ttl"))
        result = 1;
    return result;
}
