/*
 * Runs the pack and info command-line tools and checks their exit codes, error text and the files
 * they leave. The fixture has the demo program write an instrument and info turn it into JSON;
 * packWith then packs that JSON again with a layout given as text. One half of the tests feeds
 * pack layouts that draw warnings or are refused, the other half has info draw panels to PNG files
 * or fail to. Each test works in the fixture's own temporary folder, and packWith needs the
 * demo.json that SetUp leaves there.
 */
#include "tests/tools/ToolTestSupport.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <string>

namespace orvello::tools::testing
{
namespace
{
const std::string demo = quoted (std::string (ORVELLO_DEMO_EXE));
const std::string pack = quoted (std::string (ORVELLO_PACK_EXE));
const std::string info = quoted (std::string (ORVELLO_INFO_EXE));

// Overlapping matches count too, as the search resumes one character after each hit: "aa" is found
// twice in "aaa".
int countOf (const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++count;
    return count;
}

// The demo instrument in its JSON form, to pack again with other layouts.
class SkinTools : public ::testing::Test
{
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so no test goes on without
    // demo.json.
    void SetUp() override
    {
        ASSERT_EQ (runCommand (demo + " " + quoted (folder / "demo")).exitCode, 0);
        const auto json = runCommand (info + " " + quoted (folder / "demo/Demo.qdx") + " --json -o " + quoted (folder / "demo.json"));
        ASSERT_EQ (json.exitCode, 0) << json.err;
    }

    // Returns the run unchecked, because some callers expect a failure. Each call overwrites
    // layout.xml, and also out.qdx unless another output name is given.
    ToolRun packWith (const std::string& layout, const std::string& output = "out.qdx")
    {
        writeFile (folder / "layout.xml", layout);
        return runCommand (pack + " " + quoted (folder / "demo.json") + " -o " + quoted (folder / output) + " --layout "
                           + quoted (folder / "layout.xml"));
    }

    TemporaryFolder folder;
};

TEST_F (SkinTools, PackWarnsAboutWhatThePlayerWouldIgnore)
{
    const auto clean = packWith (readFile (std::filesystem::path (ORVELLO_SOURCE_DIR) / "resources/DefaultLayout.xml"));
    EXPECT_EQ (clean.exitCode, 0) << clean.err;
    // Compares the whole error output, so any text at all fails here, not just a warning.
    EXPECT_EQ (clean.err, "") << "the default layout is clean and raises no assertion";

    // The line breaks matter, since the expected messages name lines. The knob breaks both edges:
    // 80 + 50 = 130 exceeds the width of 100, and 10 + 50 = 60 the height of 50. Image 4 is
    // well-formed Base64 of three bytes that are no picture. The label has no y, which is reported
    // as 0.
    const auto warned = packWith ("<player width='100' height='50'>\n"
                                  "<images><3>4.AAAAAA</3><4>" + juce::MemoryBlock ("xyz", 3).toBase64Encoding().toStdString() + "</4></images>\n"
                                  "<knob x='80' y='10' 1='9'/>\n"
                                  "<slider/>\n"
                                  "<combo 2='1' width='20' height='20'><x/></combo>\n"
                                  "<label x='-1' 2='1'/>\n"
                                  "</player>");
    EXPECT_EQ (warned.exitCode, 0) << warned.err;
    // The exact count rules out extra warnings; the loop below then looks for each of the seven by
    // its text.
    EXPECT_EQ (countOf (warned.err, "warning:"), 7) << warned.err;
    for (const char* expected : { "line 2: image 3 does not decode", "line 2: image 4 does not decode",
                                  "line 3: <knob> at 80, 10 sized 50 x 50 lies outside the 100 x 50 panel",
                                  "line 3: <knob> has no binding", "line 4: unknown element <slider>",
                                  "line 5: <x> inside <combo>", "line 6: <label> at -1, 0" })
        EXPECT_NE (warned.err.find (expected), std::string::npos) << expected << "\n" << warned.err;

    const auto unused = packWith ("<player><images><1>" + std::string ("1.AA") + "</1></images><label 1='1' 2='1'/></player>");
    EXPECT_EQ (countOf (unused.err, "warning:"), 1) << unused.err;
}

TEST_F (SkinTools, PackRefusesALayoutThePlayerCannotRead)
{
    struct Case
    {
        std::string layout;
        std::string message;
    };
    const Case cases[] = {
        { "<player>\n  <knob x=\"1\"\n</player>", "is not an XML document (line 3, column 1: expected an attribute" },
        { "<player><knob></player>", "(line 1, column 15: closing tag does not match" },
        { "<panel/>", "is not a player layout: its root element is <panel>" },
        { std::string (40, '<'), "is not an XML document (line 1, column 2" },
    };
    for (const auto& c : cases)
    {
        const auto run = packWith (c.layout);
        EXPECT_EQ (run.exitCode, 1) << c.layout;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_EQ (run.err.find ("JUCE Assertion"), std::string::npos) << run.err;
    }
    // One check serves all cases, since each of them packs to the same default output name.
    EXPECT_FALSE (std::filesystem::exists (folder / "out.qdx"));
}

TEST_F (SkinTools, InfoSnapshotDrawsThePanelAsThePlayerDoes)
{
    struct Case
    {
        std::string options;
        int width, height;
    };
    const Case cases[] = { { "", 593, 242 }, { " --scale 2", 1186, 484 } };
    for (const auto& c : cases)
    {
        // The description goes to /dev/null, as only the picture matters here. Each case
        // overwrites panel.png.
        const auto run = runCommand (info + " " + quoted (folder / "demo/Demo.qdx") + " -o /dev/null --snapshot "
                                     + quoted (folder / "panel.png") + c.options);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto image = juce::ImageFileFormat::loadFrom (juce::File (juce::String ((folder / "panel.png").string())));
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // The instrument's name sits in white in the first label.
        int white = 0;
        // Gives 1 for a width of 593 and 2 for 1186, and scales the searched area with the
        // picture.
        const int s = c.width / 593;
        for (int y = 62 * s; y < 83 * s; ++y)
            for (int x = 173 * s; x < 459 * s; ++x)
                white += image.getPixelAt (x, y).getBrightness() > 0.9f ? 1 : 0;
        // The threshold grows with the pixel area: 20 at scale 1, 80 at scale 2.
        EXPECT_GT (white, 20 * s * s) << c.options;
    }

    // A layout of another size shows that the snapshot takes its dimensions from the packed
    // instrument.
    ASSERT_EQ (packWith ("<player width='120' height='60'><knob x='10' y='5' 2='2'/></player>", "own.qdx").exitCode, 0);
    ASSERT_EQ (runCommand (info + " " + quoted (folder / "own.qdx") + " -o /dev/null --snapshot " + quoted (folder / "own.png")).exitCode, 0);
    const auto own = juce::ImageFileFormat::loadFrom (juce::File (juce::String ((folder / "own.png").string())));
    EXPECT_EQ (own.getWidth(), 120);
    EXPECT_EQ (own.getHeight(), 60);
}

TEST_F (SkinTools, InfoSnapshotFailuresAreReported)
{
    // A layout the player cannot read reaches a file through the JSON form, which packs it unchecked.
    auto json = readFile (folder / "demo.json");
    const auto at = json.find ("\"layout\": \"");
    // Without this stop, npos + 11 would wrap round to 10 and the text would land in the wrong
    // place.
    ASSERT_NE (at, std::string::npos);
    // The search text is 11 characters long, so the insertion falls just inside the opening quote
    // of the value. It holds no quote or backslash, so the JSON stays valid.
    json.insert (at + 11, "<broken");
    writeFile (folder / "broken.json", json);
    ASSERT_EQ (runCommand (pack + " " + quoted (folder / "broken.json") + " -o " + quoted (folder / "broken.qdx")).exitCode, 0);

    struct Case
    {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // Exit code 1 stands for an instrument whose layout cannot be drawn, 2 for arguments that are
    // refused.
    const Case cases[] = {
        { quoted (folder / "broken.qdx") + " -o /dev/null --snapshot " + quoted (folder / "x.png"), 1, "Layout XML Format Error" },
        { quoted (folder / "demo/Demo.qdx") + " --snapshot " + quoted (folder / "x.png") + " --scale 0", 2, "--scale" },
        { quoted (folder / "demo/Demo.qdx") + " --snapshot " + quoted (folder / "x.png") + " --scale 1.5", 2, "--scale" },
        { quoted (folder / "demo/Demo.qdx") + " --scale 2", 2, "goes with --snapshot" },
        { quoted (folder / "demo/Demo.qdx") + " --snapshot -", 2, "standard output" },
    };
    for (const auto& c : cases)
    {
        const auto run = runCommand (info + " " + c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
    }
    // The cases that name a picture file all name x.png, so one check shows that none of them left
    // one behind.
    EXPECT_FALSE (std::filesystem::exists (folder / "x.png"));
}
} // namespace
} // namespace orvello::tools::testing
