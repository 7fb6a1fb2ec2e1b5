/*
 * Sorts program arguments into positional ones and options, using the two sets of names given to
 * the constructor. parse stops at the first error and leaves its text in error; value and values
 * then look up what was stored. The number parsers accept a text only if all of it is used.
 */
#include "tools/cli/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace orvello::tools
{

CommandLine::CommandLine (std::set<std::string> valueOptions, std::set<std::string> switches)
    : takesValue (std::move (valueOptions)), flags (std::move (switches))
{
}

bool CommandLine::parse (int argc, const char* const* argv, const std::set<std::string>& repeatable)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string argument = argv[i];
        // An empty argument or a lone "-" counts as positional.
        if (argument.size() < 2 || argument[0] != '-')
        {
            positional.push_back (argument);
            continue;
        }
        std::string inlineValue;
        bool hasInlineValue = false;
        // Only the first equals sign splits, so --a=b=c has the value b=c. Single-dash options are
        // not split.
        if (const auto equals = argument.find ('='); argument.rfind ("--", 0) == 0 && equals != std::string::npos)
        {
            inlineValue = argument.substr (equals + 1);
            argument.resize (equals);
            hasInlineValue = true;
        }
        // A switch may repeat, and each use stores an empty string. Written with =value it falls
        // through to the checks below.
        if (flags.count (argument) != 0 && ! hasInlineValue)
        {
            given[argument].push_back ({});
            continue;
        }
        if (takesValue.count (argument) == 0)
        {
            error = "unknown option " + argument;
            return false;
        }
        if (! hasInlineValue)
        {
            if (i + 1 >= argc)
            {
                error = "option " + argument + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even with a leading dash, so -5 can be a
            // value.
            inlineValue = argv[++i];
        }
        auto& list = given[argument];
        if (! list.empty() && repeatable.count (argument) == 0)
        {
            error = "option " + argument + " given more than once";
            return false;
        }
        list.push_back (inlineValue);
    }
    return true;
}

std::string CommandLine::value (const std::string& name, const std::string& fallback) const
{
    const auto found = given.find (name);
    return found == given.end() || found->second.empty() ? fallback : found->second.back();
}

std::vector<std::string> CommandLine::values (const std::string& name) const
{
    const auto found = given.find (name);
    return found == given.end() ? std::vector<std::string>() : found->second;
}

bool parseInteger (const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll (text.c_str(), &end, 10);
    // strtoll stops at the first unusable character, so 12x fails the end check; overflow shows
    // only in errno, hence the reset above.
    return errno == 0 && end == text.c_str() + text.size();
}

bool parseNumber (const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod (text.c_str(), &end);
    // strtod also reads "inf" and "nan", which isfinite turns away.
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite (value);
}

} // namespace orvello::tools
