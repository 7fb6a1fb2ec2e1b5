#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvello::tools
{
// The instrument's player panel drawn the way the plug-in's editor draws it (the instrument
// loaded by the real processor, the controls at its values), without a display.
class PanelSnapshot
{
public:
    /** Draws the panel at scale (1 to 4 pixels per logical pixel) as PNG bytes. False, with
        error set, when the instrument does not load or its layout builds no panel. */
    static bool draw (const std::filesystem::path& instrument, float scale, std::vector<unsigned char>& png, std::string& error);
};
} // namespace orvello::tools
