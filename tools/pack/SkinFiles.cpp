/*
 * Turns the image files a layout names into text inside the layout itself. The layout is parsed
 * for positions, but the changes are made in the original string, so the author's formatting and
 * comments stay as they were. Edits are collected first and applied after every file has been read
 * and decoded, which is what keeps the layout untouched on failure.
 */
#include "tools/pack/SkinFiles.h"

#include "editor/LayoutXml.h"
#include "editor/SkinImages.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace orvello::tools
{
namespace
{
bool readFile (const std::filesystem::path& file, std::string& bytes)
{
    std::ifstream stream (file, std::ios::binary);
    if (! stream)
        return false;
    bytes.assign (std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>());
    // Reaching the end of the file sets eof but not bad, so bad() singles out a real read error.
    // An empty file reads successfully as no bytes.
    return ! stream.bad();
}

bool isBlank (const std::string& text) { return text.find_first_not_of (" \t\r\n") == std::string::npos; }
} // namespace

bool SkinFiles::decodes (const std::string& bytes) { return SkinImages::decode (bytes.data(), bytes.size()).isValid(); }

std::string SkinFiles::decodableImages()
{
    return "PNG, JPEG or GIF up to " + std::to_string (SkinImages::maxDecodedSide) + " pixels a side";
}

bool SkinFiles::embedLayoutImages (std::string& layout, const std::filesystem::path& folder, std::string& error)
{
    LayoutElement root;
    LayoutParseError parseError;
    // Returning true here does not mean the layout is valid; LayoutCheck parses the same text and
    // reports the position.
    if (! LayoutXml::parse (layout.data(), layout.size(), root, parseError))
        return true;

    struct Edit
    {
        // Offsets into the original layout: where the text goes and how many characters it takes
        // the place of, 0 for a pure insertion.
        std::size_t at, replaced;
        std::string text;
    };
    std::vector<Edit> edits;
    for (const auto& child : root.children)
    {
        if (! child.hasTagName ("images"))
            continue;
        for (const auto& image : child.children)
        {
            const auto* name = image.findAttribute ("image");
            // Text already in the element wins over the named file, which is then not even opened.
            // Spaces and line breaks do not count as text.
            if (name == nullptr || ! isBlank (image.text))
                continue;
            const auto where = "line " + std::to_string (image.line) + ": image " + image.tag + " (\"" + *name + "\")";
            // A relative name is joined to folder; with std::filesystem an absolute one replaces
            // folder altogether.
            const auto file = folder / *name;
            std::string bytes;
            // An empty name would make the path the folder itself, so it is refused before any
            // read.
            if (name->empty() || ! readFile (file, bytes))
                return error = where + ": cannot read " + file.string(), false;
            if (! decodes (bytes))
                return error = where + ": " + file.string() + " is not an image the player can show (" + decodableImages() + ")", false;
            // This is JUCE's own base64 form, which starts with the byte count and a dot, not the
            // standard one. A self-closing <3 image="a.png"/> becomes <3 image="a.png">, this text
            // and </3>.
            const auto text = juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding().toStdString();
            // Before the closing tag; a self-closing element gets one.
            if (layout.compare (image.end - 2, 2, "/>") == 0)
                edits.push_back ({ image.end - 2, 2, ">" + text + "</" + image.tag + ">" });
            else
                edits.push_back ({ layout.rfind ("</", image.end), 0, text });
        }
    }
    // From the end, so the earlier offsets still hold.
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
        layout.replace (edit->at, edit->replaced, edit->text);
    return true;
}
} // namespace orvello::tools
