#pragma once

#include <filesystem>
#include <string>

namespace orvello::tools
{
// The skin files an author hands the packer: a background and the images a layout names. The
// player shows only what its own image decoding reads, so each is decoded here first.
class SkinFiles
{
public:
    /** True when the player can show the bytes as an image. */
    static bool decodes (const std::string& bytes);
    /** What the player shows, for messages. */
    static std::string decodableImages();

    /** Embeds the file named by each image element's "image" attribute (read relative to
        folder) as the element's text, where the element has no text of its own. False, with
        error naming the element's line and why, when a file cannot be read or does not decode;
        layout is unchanged then. A layout that does not parse is left as it is, for the layout
        check to report. */
    static bool embedLayoutImages (std::string& layout, const std::filesystem::path& folder, std::string& error);
};
} // namespace orvello::tools
