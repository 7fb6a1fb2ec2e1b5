#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvello::tools
{

/** Options and positional arguments of a tool. Options are "--name VALUE", "--name=VALUE" or a
    bare "--name" for switches; "-" alone is a positional argument (standard input). */
class CommandLine
{
public:
    /** valueOptions take a value, switches do not; both are full names such as "--tail" or "-o". */
    CommandLine (std::set<std::string> valueOptions, std::set<std::string> switches);

    /** False (with errorMessage()) for an unknown option, a missing value or a value given twice
        to an option that is not in repeatable. */
    bool parse (int argc, const char* const* argv, const std::set<std::string>& repeatable = {});

    bool has (const std::string& name) const { return given.count (name) != 0; }

    /** The last value of the option, or fallback when it was not given. */
    std::string value (const std::string& name, const std::string& fallback = {}) const;

    /** Every value of a repeatable option, in order. */
    std::vector<std::string> values (const std::string& name) const;

    const std::vector<std::string>& positionals() const { return positional; }
    const std::string& errorMessage() const { return error; }

private:
    std::set<std::string> takesValue, flags;
    std::map<std::string, std::vector<std::string>> given;
    std::vector<std::string> positional;
    std::string error;
};

/** Whole-text number parsing for option values; false unless all of text is the number. */
bool parseInteger (const std::string& text, long long& value);
bool parseNumber (const std::string& text, double& value);

} // namespace orvello::tools
