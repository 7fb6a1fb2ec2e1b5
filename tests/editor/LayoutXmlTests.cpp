/*
 * Feeds small XML texts to the layout parser and checks the element tree, error positions and
 * number readers. The parsing tests go through one helper and then look at the root element or the
 * error it filled in. The texts run from accepted oddities through malformed markup and broken
 * UTF-8 to the limits on depth and size. The last test parses nothing: it calls the number readers
 * directly and fills an element by hand.
 */
#include "editor/LayoutXml.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace
{
// Passes the byte length along with the pointer, so a NUL inside the text reaches the parser
// instead of ending the text early.
bool parse (const std::string& text, LayoutElement& root, LayoutParseError& error, int keptDepth = LayoutXml::maxDepth)
{
    return LayoutXml::parse (text.data(), text.size(), root, error, keptDepth);
}

std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

TEST (LayoutXml, ReadsNumericNamesEntitiesAndTextAsTheLayoutsUseThem)
{
    const std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE player [<!ENTITY x \"y\">]>\n<!-- skin -->\n"
                             "<Player width=\"593\" 2x='1'>\n"
                             "  <images><3 2x=\"yes\">12.ab<![CDATA[c<d]]>&amp;&#x41;&#66;</3></images>\n"
                             "  <knob 16782198=\"66dfc4c4\" 8=\"a &lt;b&gt; &quot;c&quot; &apos;d&apos; &unknown;\" 2=\"1\" 2=\"7\"/>\n"
                             "  <label.x-y:z_1/>\n"
                             "</PLAYER>";
    LayoutElement root;
    LayoutParseError error;
    ASSERT_TRUE (parse (text, root, error)) << error.message << " at " << error.line << ":" << error.column;
    EXPECT_TRUE (root.hasTagName ("player"));
    EXPECT_EQ (root.getIntAttribute ("width"), 593);
    EXPECT_TRUE (root.getBoolAttribute ("2x"));
    ASSERT_EQ (root.children.size(), 3u);
    const auto& image = root.children[0].children.at (0);
    EXPECT_EQ (image.tag, "3");
    EXPECT_EQ (image.text, "12.abc<d&AB");
    EXPECT_TRUE (image.getBoolAttribute ("2x"));
    const auto& knob = root.children[1];
    EXPECT_EQ (knob.line, 6);
    EXPECT_EQ (knob.column, 3);
    // Known entities are decoded, while an unknown one stays in the value as written and doesn't
    // fail the parse.
    EXPECT_EQ (knob.getStringAttribute ("8"), "a <b> \"c\" 'd' &unknown;");
    EXPECT_EQ (knob.getIntAttribute ("2"), 1) << "the first of repeated attributes counts";
    EXPECT_FALSE (knob.hasAttribute ("16782197"));
    EXPECT_EQ (root.children[2].tag, "label.x-y:z_1");
}

TEST (LayoutXml, RefusesMalformedTextWithWhereItWentWrong)
{
    struct Case
    {
        std::string text;
        int line, column;
    };
    // Lines and columns count from 1. In the unquoted attribute the equals sign is at column 10,
    // so the 1 found in place of a quote is at 11. Text that breaks off inside a tag or value is
    // reported one past its end, but an open comment and a bad character reference where they
    // begin.
    const Case cases[] = {
        { "", 1, 1 },
        { "   ", 1, 4 },
        { "hello", 1, 1 },
        { "<player", 1, 8 },
        { "<player>", 1, 9 },
        { "<player a=1/>", 1, 11 },
        { "<player a/>", 1, 10 },
        { "<player\n  a=\"1\"b=\"2\"/>", 2, 8 },
        { "<player><knob></player>", 1, 15 },
        { "<player><!-- open", 1, 9 },
        { "<player>&#0;</player>", 1, 9 },
        { "<player>&#xD800;</player>", 1, 9 },
        { "<player>&#x110000;</player>", 1, 9 },
        { "<>", 1, 2 },
        { "<player 8=\"unterminated/>", 1, 26 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        LayoutElement root;
        LayoutParseError error;
        EXPECT_FALSE (parse (c.text, root, error));
        EXPECT_FALSE (error.message.empty());
        EXPECT_EQ (error.line, c.line);
        EXPECT_EQ (error.column, c.column);
        // A failed parse leaves no partial tree behind, even where the root's tag had already been
        // read.
        EXPECT_TRUE (root.tag.empty() && root.children.empty());
    }
}

TEST (LayoutXml, RefusesTextJuceStringsWouldAssertOn)
{
    // The last entry gives its length because a plain literal would end at the NUL.
    const std::string cases[] = {
        std::string ("<player 8=\"\xC3\"/>"),          // cut-short sequence
        std::string ("<player 8=\"\xC0\xAF\"/>"),      // overlong "/"
        std::string ("<player 8=\"\xED\xA0\x80\"/>"),  // surrogate
        std::string ("<player 8=\"\xF4\x90\x80\x80\"/>"), // above U+10FFFF
        std::string ("<player 8=\"a\0b\"/>", 15),      // NUL
    };
    for (const auto& text : cases)
    {
        LayoutElement root;
        LayoutParseError error;
        EXPECT_FALSE (parse (text, root, error));
        EXPECT_EQ (error.message, "the layout is not UTF-8 text");
    }
    LayoutElement root;
    LayoutParseError error;
    EXPECT_TRUE (parse ("<player 8=\"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xB9\"/>", root, error));
    EXPECT_EQ (root.getStringAttribute ("8"), juce::String (juce::CharPointer_UTF8 ("Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xB9")));
}

TEST (LayoutXml, BoundsNestingAndSize)
{
    LayoutElement root;
    LayoutParseError error;
    EXPECT_TRUE (parse (nested (LayoutXml::maxDepth), root, error));
    EXPECT_FALSE (parse (nested (LayoutXml::maxDepth + 1), root, error));
    EXPECT_EQ (error.message, "elements nested too deeply");
    // The framework's own parser recurses until the stack runs out on this one.
    EXPECT_FALSE (parse (nested (100000), root, error));

    std::string large = "<player 8=\"";
    // The opening piece has 11 characters and the resize pads it to maxBytes - 3, so the three
    // closing characters bring it to exactly maxBytes, which is still accepted. Inserting at index
    // 11 lengthens the attribute value by one byte, so size alone makes the next parse fail.
    large.resize (LayoutXml::maxBytes - 3, 'x');
    large += "\"/>";
    EXPECT_TRUE (parse (large, root, error));
    large.insert (11, 1, 'x');
    EXPECT_FALSE (parse (large, root, error));
    EXPECT_EQ (error.message, "the layout is larger than 50 MB");
}

TEST (LayoutXml, ElementsKnowWhereTheirTextLies)
{
    // The pieces try what could end an element in the wrong place: spaces and a line break around
    // the end tag, an end tag inside CDATA or a comment, and a child element. A span includes both
    // outer brackets, and its end is exclusive.
    const std::string pieces[] = { "<1 image='a.png'/>", "<2 x=\"1\" >\n</2 >", "<3><![CDATA[</3>]]><!-- </3> --></3>", "<4><n/>text</4>" };
    std::string text = "<player>\n  <images>";
    for (const auto& piece : pieces)
        text += piece + " ";
    text += "</images></player>";
    LayoutElement root;
    LayoutParseError error;
    ASSERT_TRUE (parse (text, root, error)) << error.message;
    EXPECT_EQ (root.begin, 0u);
    EXPECT_EQ (root.end, text.size());
    const auto& images = root.children.at (0).children;
    ASSERT_EQ (images.size(), std::size (pieces));
    for (std::size_t i = 0; i < images.size(); ++i)
        EXPECT_EQ (text.substr (images[i].begin, images[i].end - images[i].begin), pieces[i]);
}

TEST (LayoutXml, KeepsOnlyTheDepthAskedForButChecksAll)
{
    LayoutElement root;
    LayoutParseError error;
    // Counting the root as level 1, the element named 1 is at level 3 and is the last kept; its
    // child is read but dropped.
    ASSERT_TRUE (parse ("<player><images><1>text<deeper a='1'><x/></deeper></1></images></player>", root, error, 3));
    const auto& image = root.children.at (0).children.at (0);
    EXPECT_EQ (image.text, "text");
    EXPECT_TRUE (image.children.empty());
    // The unclosed x lies below the kept levels and still fails the parse.
    EXPECT_FALSE (parse ("<player><images><1><deeper><x></deeper></1></images></player>", root, error, 3));
}

TEST (LayoutXml, NumbersReadLikeTheFrameworkButNeverOverflow)
{
    struct Case
    {
        const char* text;
        int value;
    };
    // Leading spaces are skipped and reading stops at the first character that can't belong to the
    // integer, so 3.9 gives 3 and 0x10 gives 0. Values beyond the int range are clamped to its
    // nearer end.
    const Case cases[] = {
        { "42", 42 },         { "  -7px", -7 },          { "+5", 5 },          { "abc", 0 },
        { "", 0 },            { "3.9", 3 },              { "99999999999", INT_MAX },
        { "-2147483648", INT_MIN }, { "-99999999999999999999", INT_MIN }, { "0x10", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (layoutIntValue (c.text), c.value) << c.text;

    struct Real
    {
        const char* text;
        double value;
    };
    // The words nan and inf read as 0, although strtod would accept them.
    const Real reals[] = { { "2.5e1", 25.0 }, { " -0.5pt", -0.5 }, { "+.25", 0.25 }, { "abc", 0.0 }, { "nan", 0.0 },
                           { "inf", 0.0 },    { "1e444444444444", HUGE_VAL }, { "-1e99999", -HUGE_VAL }, { "1e-99999", 0.0 } };
    for (const auto& r : reals)
        EXPECT_EQ (layoutDoubleValue (r.text), r.value) << r.text;

    LayoutElement element;
    // b3 and b4 are read with a default of true and still give false: the default serves an absent
    // attribute, not an empty one or a 0.
    element.attributes = { { "b1", "t" }, { "b2", " Yes" }, { "b3", "0" }, { "b4", "" }, { "d", "2.5e1" } };
    EXPECT_TRUE (element.getBoolAttribute ("b1"));
    EXPECT_TRUE (element.getBoolAttribute ("b2"));
    EXPECT_FALSE (element.getBoolAttribute ("b3", true));
    EXPECT_FALSE (element.getBoolAttribute ("b4", true));
    EXPECT_TRUE (element.getBoolAttribute ("absent", true));
    EXPECT_DOUBLE_EQ (element.getDoubleAttribute ("d"), 25.0);
    EXPECT_EQ (element.getIntAttribute ("absent", -1), -1);
}
} // namespace
