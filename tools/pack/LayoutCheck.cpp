/*
 * Checks a layout in two passes over the root's children: the first gathers the image numbers that
 * controls refer to, the second judges every child in document order and appends warnings. A parse
 * failure or a wrong root element ends the check with an error; whatever is found after that is a
 * warning and leaves the result true. The warnings are worded as what the player does with the
 * element, and each starts with the element's line.
 */
#include "tools/pack/LayoutCheck.h"

#include "editor/CPlayerGUI.h"
#include "editor/LayoutXml.h"
#include "editor/SkinImages.h"

#include <algorithm>
#include <set>

namespace orvello::tools
{
namespace
{
// Tags outside this list are reported as unknown, apart from "images", which is handled before the
// list is consulted. The second list holds the controls whose attribute "1" counts as a use of an
// image, so a new control that shows an image belongs in both.
const char* const controlTags[] = { "label", "value", "keyboard", "knob", "combo", "button", "fader", "meter", "vu" };
const char* const imageControlTags[] = { "knob", "button", "fader", "meter", "vu" };

// The arrays arrive by reference to a deduced type, which keeps their length, so std::begin and
// std::end work for either list.
bool isOneOf (const LayoutElement& element, const auto& tags)
{
    return std::any_of (std::begin (tags), std::end (tags), [&element] (const char* tag) { return element.hasTagName (tag); });
}

std::string linePrefix (const LayoutElement& element) { return "line " + std::to_string (element.line) + ": "; }
} // namespace

bool LayoutCheck::check (const std::string& text, std::vector<std::string>& warnings, std::string& error)
{
    LayoutElement root;
    LayoutParseError parseError;
    if (! LayoutXml::parse (text.data(), text.size(), root, parseError))
    {
        // The text has no subject because the caller puts the file's name in front of it.
        error = "is not an XML document (line " + std::to_string (parseError.line) + ", column " + std::to_string (parseError.column)
                + ": " + parseError.message + ")";
        return false;
    }
    if (! root.hasTagName ("player"))
    {
        error = "is not a player layout: its root element is <" + root.tag + ">, not <player>";
        return false;
    }

    // A missing size takes the player's default, and one out of range is clamped rather than
    // reported: width="0" is checked as a panel 1 pixel wide.
    const int width = std::clamp (root.getIntAttribute ("width", CPlayerGUI::defaultWidth), 1, CPlayerGUI::maxSide);
    const int height = std::clamp (root.getIntAttribute ("height", CPlayerGUI::defaultHeight), 1, CPlayerGUI::maxSide);
    const std::string panel = std::to_string (width) + " x " + std::to_string (height);

    // Gathered before the main loop because an images element may stand ahead of the controls that
    // use it. A control whose attribute "1" is -1 counts as using no image.
    std::set<int> used;
    for (const auto& child : root.children)
        if (isOneOf (child, imageControlTags) && child.hasAttribute ("1") && child.getIntAttribute ("1") != -1)
            used.insert (child.getIntAttribute ("1"));

    std::set<int> seen;
    for (const auto& child : root.children)
    {
        if (child.hasTagName ("images"))
        {
            for (const auto& image : child.children)
            {
                // An image's number is its tag name, the same number that a control gives in its
                // attribute "1".
                const int number = layoutIntValue (image.tag);
                juce::MemoryBlock bytes;
                // The order of the tests matters: a number enters seen only when its image decodes
                // and is used. If the first of two images numbered 5 does not decode, it gets that
                // warning and the second is not called a repeat.
                if (! SkinImages::decodeBase64 (image.getText(), bytes)
                    || ! SkinImages::decode (bytes.getData(), bytes.getSize()).isValid())
                    warnings.push_back (linePrefix (image) + "image " + image.tag + " does not decode (PNG, JPEG or GIF up to "
                                        + std::to_string (SkinImages::maxDecodedSide) + " pixels a side): the player skips it");
                else if (used.count (number) == 0)
                    warnings.push_back (linePrefix (image) + "image " + image.tag + " is used by no knob, button, fader or meter: the player drops it");
                else if (! seen.insert (number).second)
                    warnings.push_back (linePrefix (image) + "image " + image.tag + " repeats an earlier image's number: the player uses the first");
            }
            continue;
        }
        if (! isOneOf (child, controlTags))
        {
            // An unknown element gets this one warning; its children, position and binding are not
            // looked at.
            warnings.push_back (linePrefix (child) + "unknown element <" + child.tag + ">: the player ignores it");
            continue;
        }
        for (const auto& nested : child.children)
            warnings.push_back (linePrefix (nested) + "<" + nested.tag + "> inside <" + child.tag + ">: the player ignores it");

        const int x = child.getIntAttribute ("x", 0), y = child.getIntAttribute ("y", 0);
        const int w = child.getIntAttribute ("width", 50), h = child.getIntAttribute ("height", 50);
        // The sums are made in long long so that large attribute values cannot overflow int.
        // Touching the edge is allowed: on a panel 640 wide, x 590 with width 50 gives 640 and
        // passes, while x 600 gives 650 and is reported.
        if (x < 0 || y < 0 || (long long) x + w > width || (long long) y + h > height)
            warnings.push_back (linePrefix (child) + "<" + child.tag + "> at " + std::to_string (x) + ", " + std::to_string (y) + " sized "
                                + std::to_string (w) + " x " + std::to_string (h) + " lies outside the " + panel + " panel");
        if ((child.hasTagName ("knob") || child.hasTagName ("combo") || child.hasTagName ("value")) && ! child.hasAttribute ("2"))
            warnings.push_back (linePrefix (child) + "<" + child.tag + "> has no binding (attribute \"2\"): it controls nothing");
    }
    return true;
}
} // namespace orvello::tools
