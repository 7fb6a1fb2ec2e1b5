#pragma once

#include <cctype>
#include <string>

namespace orvello::tools
{

/** The text with its ASCII letters lowered, for names that match whatever their letter case. */
inline std::string lowerCase (std::string text)
{
    for (auto& c : text)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    return text;
}

} // namespace orvello::tools
