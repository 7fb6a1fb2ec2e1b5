#pragma once

#include <string>
#include <vector>

namespace orvello::tools
{
// What an instrument author should hear about a player layout before it is packed: the
// things the player silently ignores or cannot show.
class LayoutCheck
{
public:
    /** Reads the layout as the player does. False, with error saying why (after the file's
        name; with the line and column when it does not parse), when it does not parse or its
        root is not "player"; otherwise warnings lists each
        unknown element, each image no control uses or that does not decode, each control
        outside the panel and each knob or combo without a binding. */
    static bool check (const std::string& text, std::vector<std::string>& warnings, std::string& error);
};
} // namespace orvello::tools
