/*
 * Packs the demo instrument again and again with different layouts and images, and checks which
 * ones the pack tool accepts, warns about or refuses, and what the info tool then draws. SetUp
 * creates the demo and exports it as JSON; each test feeds that JSON to the packer with its own
 * skin and looks at the exit code, the messages and the resulting instrument. Panels are compared
 * as PNG snapshots, byte for byte where two of them must look the same. Files keep their names
 * from one run to the next, so a check that an output is missing needs it removed, or never
 * written, before.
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

// Counts occurrences, overlapping ones too, since the search goes on one character after each hit:
// "aa" is found twice in "aaa". An empty part would match at each position and once more at the
// end.
int countOf (const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++count;
    return count;
}

// Encodes a picture of one colour as a PNG in memory. The image is created without being cleared,
// so the fill has to cover its whole area. The string is built with an explicit length because PNG
// data contains zero bytes.
std::string pngFile (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

// A PNG whose header declares 16000 x 16000 pixels: more than the player decodes.
std::string hugePngFile()
{
    auto bytes = pngFile (2, 2, juce::Colours::red);
    // 16000 as a big-endian 32-bit number: 0x3E80 = 62 * 256 + 128. In a PNG the width starts at
    // byte 16, after 8 bytes of signature and 8 of chunk length and type, and the height at byte
    // 20. The length 4 is given to replace because the bytes begin with zeros.
    const char side[] = { 0, 0, 0x3E, (char) 0x80 };
    bytes.replace (16, 4, side, 4);
    bytes.replace (20, 4, side, 4);
    return bytes;
}

// The demo instrument in its JSON form, to pack again with other layouts.
class SkinTools : public ::testing::Test
{
protected:
    // The JSON export is the starting point of the tests, so a failure of the demo or info tool
    // stops each of them here.
    void SetUp() override
    {
        ASSERT_EQ (runCommand (demo + " " + quoted (folder / "demo")).exitCode, 0);
        const auto json = runCommand (info + " " + quoted (folder / "demo/Demo.qdx") + " --json -o " + quoted (folder / "demo.json"));
        ASSERT_EQ (json.exitCode, 0) << json.err;
    }

    // Writes the layout over the previous layout.xml and packs the demo with it. An output from an
    // earlier call stays in place if this one fails, so a test that expects no file must not have
    // packed to that name before.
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
    EXPECT_EQ (clean.err, "") << "the default layout is clean and raises no assertion";

    const auto warned = packWith ("<player width='100' height='50'>\n"
                                  "<images><3>4.AAAAAA</3><4>" + juce::MemoryBlock ("xyz", 3).toBase64Encoding().toStdString() + "</4></images>\n"
                                  "<knob x='80' y='10' 1='9'/>\n"
                                  "<slider/>\n"
                                  "<combo 2='1' width='20' height='20'><x/></combo>\n"
                                  "<label x='-1' 2='1'/>\n"
                                  "</player>");
    EXPECT_EQ (warned.exitCode, 0) << warned.err;
    EXPECT_EQ (countOf (warned.err, "warning:"), 7) << warned.err;
    // Together with the count of seven, finding each of these texts shows that no other warning
    // was printed.
    for (const char* expected : { "line 2: image 3 does not decode", "line 2: image 4 does not decode",
                                  "line 3: <knob> at 80, 10 sized 50 x 50 lies outside the 100 x 50 panel",
                                  "line 3: <knob> has no binding", "line 4: unknown element <slider>",
                                  "line 5: <x> inside <combo>", "line 6: <label> at -1, 0" })
        EXPECT_NE (warned.err.find (expected), std::string::npos) << expected << "\n" << warned.err;

    // Only the number of warnings is checked here, not their wording.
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
        // Bad input has to end in the tool's own message, without tripping an assertion of the
        // framework on the way.
        EXPECT_EQ (run.err.find ("JUCE Assertion"), std::string::npos) << run.err;
    }
    // Checked once after the loop: no case may have written the file.
    EXPECT_FALSE (std::filesystem::exists (folder / "out.qdx"));
}

TEST_F (SkinTools, PackRefusesABackgroundThePlayerCannotShow)
{
    struct Case
    {
        std::string name, bytes;
    };
    // Three kinds of failure: no image at all, a header that asks for more than 8192 pixels a
    // side, and a PNG cut after 40 bytes. The last still has its complete header, which ends at
    // byte 33, so its size alone looks fine and only decoding the pixels shows the damage.
    const Case cases[] = { { "notes.png", "not an image\n" }, { "huge.png", hugePngFile() }, { "cut.png", pngFile (4, 4, juce::Colours::red).substr (0, 40) } };
    for (const auto& c : cases)
    {
        writeFile (folder / c.name, c.bytes);
        const auto run = runCommand (pack + " " + quoted (folder / "demo.json") + " -o " + quoted (folder / "out.qdx") + " --background "
                                     + quoted (folder / c.name));
        EXPECT_EQ (run.exitCode, 1) << c.name;
        EXPECT_NE (run.err.find (c.name + " is not an image the player can show (PNG, JPEG or GIF up to 8192 pixels a side)"), std::string::npos)
            << run.err;
        EXPECT_FALSE (std::filesystem::exists (folder / "out.qdx")) << c.name;
    }

    const auto art = pngFile (30, 20, juce::Colours::blue);
    writeFile (folder / "art.png", art);
    const auto packed = runCommand (pack + " " + quoted (folder / "demo.json") + " -o " + quoted (folder / "out.qdx") + " --background "
                                    + quoted (folder / "art.png"));
    ASSERT_EQ (packed.exitCode, 0) << packed.err;
    // The reported size equals that of art.png, so a picture that was not embedded, or not in
    // full, would show.
    const auto text = runCommand (info + " " + quoted (folder / "out.qdx"));
    EXPECT_NE (text.out.find ("Background image: " + std::to_string (art.size()) + " bytes"), std::string::npos) << text.out;
}

TEST_F (SkinTools, JsonLayoutIsCheckedAsALayoutFileIs)
{
    const auto json = readFile (folder / "demo.json");
    // 11 is the length of the key with its colon, space and opening quote, so start is the first
    // character of the layout's text.
    const auto start = json.find ("\"layout\": \"") + 11;
    // Searches backwards from the key "reservedTexts" for the quote and comma that end the value
    // before it. This relies on the export writing that key right after the layout.
    const auto end = json.rfind ("\",", json.find ("\"reservedTexts\""));
    ASSERT_LT (end, json.size());
    struct Case
    {
        std::string layout;
        int exitCode;
        std::string message;
    };
    // The layouts are put into the JSON text as they are, so they use single quotes and need no
    // escaping. The unclosed player is 21 characters long, which puts the error at column 22,
    // right after its end. An unknown element is only a warning, with exit code 0, as it is for a
    // layout file.
    const Case cases[] = {
        { "", 0, "the built-in layout" },
        { "<player><knob 2='1'/>", 1, "own.json layout is not an XML document (line 1, column 22" },
        { "<panel/>", 1, "own.json layout is not a player layout" },
        { "<player><slider/></player>", 0, "warning: " + (folder / "own.json").string() + " layout: line 1: unknown element <slider>" },
    };
    const auto builtIn = readFile (std::filesystem::path (ORVELLO_SOURCE_DIR) / "resources/DefaultLayout.xml");
    for (const auto& c : cases)
    {
        writeFile (folder / "own.json", json.substr (0, start) + c.layout + json.substr (end));
        // Each case has to start without the file, or the check of its existence would see the
        // result of the case before.
        std::filesystem::remove (folder / "own.qdx");
        const auto run = runCommand (pack + " " + quoted (folder / "own.json") + " -o " + quoted (folder / "own.qdx"));
        EXPECT_EQ (run.exitCode, c.exitCode) << c.layout << "\n" << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_EQ (std::filesystem::exists (folder / "own.qdx"), c.exitCode == 0);
        if (c.layout.empty())
        {
            // An empty layout is replaced while packing: the instrument then holds as many bytes
            // of layout as DefaultLayout.xml has.
            const auto text = runCommand (info + " " + quoted (folder / "own.qdx")).out;
            EXPECT_NE (text.find ("Layout: " + std::to_string (builtIn.size()) + " bytes"), std::string::npos) << text;
        }
    }

    // A background from the JSON form that does not decode is told of; the player shows its own art.
    const auto background = json.find ("\"backgroundImage\": \"\"");
    ASSERT_NE (background, std::string::npos);
    // 21 is the length of the key with its empty value, so the new pair takes its exact place.
    // Here the packer still succeeds and only reports the image, while a file given with
    // --background is refused with exit code 1.
    writeFile (folder / "own.json", json.substr (0, background) + "\"backgroundImage\": \"bm90IGFuIGltYWdl\"" + json.substr (background + 21));
    const auto run = runCommand (pack + " " + quoted (folder / "own.json") + " -o " + quoted (folder / "own.qdx"));
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("backgroundImage is not an image the player can show"), std::string::npos) << run.err;
}

TEST_F (SkinTools, LayoutImagesNamedByFileAreEmbeddedFromBesideTheLayout)
{
    // A filmstrip knob and a fader thumb, once from files beside the layout and once written
    // inline: the player draws the same panel from both.
    const auto knob = pngFile (20, 40, juce::Colours::orange), thumb = pngFile (10, 6, juce::Colours::green);
    std::filesystem::create_directories (folder / "skin");
    writeFile (folder / "skin/knob.png", knob);
    writeFile (folder / "skin/thumb.png", thumb);
    const auto layout = [] (const std::string& knobImage, const std::string& thumbImage)
    {
        return "<player width='80' height='60'>\n<images>\n" + knobImage + "\n" + thumbImage + "\n</images>\n"
               "<knob 1='1' x='5' y='5' width='20' height='20' 2='2'/>\n<fader 1='2' x='40' y='5' width='10' height='50' 2='1'/>\n</player>";
    };
    // Inline images use JUCE's Base64 form with the byte count in front, not the standard one.
    const auto inline64 = [] (const std::string& bytes) { return juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding().toStdString(); };
    // Covers both spellings of an image named by file: a closed element, and one with nothing but
    // a line break inside.
    writeFile (folder / "skin/files.xml", layout ("<1 image='knob.png' 11='2'/>", "<2 image=\"thumb.png\">\n</2>"));
    writeFile (folder / "inline.xml", layout ("<1 11='2'>" + inline64 (knob) + "</1>", "<2>\n" + inline64 (thumb) + "</2>"));

    std::string pictures[2];
    const char* names[] = { "skin/files.xml", "inline.xml" };
    for (int i = 0; i < 2; ++i)
    {
        // Run from the root folder, so that knob.png and thumb.png can only be found beside the
        // layout file and not through the working directory.
        const auto run = runCommand ("cd / && " + pack + " " + quoted (folder / "demo.json") + " -o " + quoted (folder / "out.qdx")
                                     + " --layout " + quoted (folder / names[i]));
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "") << names[i];
        // The info tool's text goes to /dev/null, as only the picture matters here.
        const auto shot = runCommand (info + " " + quoted (folder / "out.qdx") + " -o /dev/null --snapshot " + quoted (folder / "panel.png"));
        ASSERT_EQ (shot.exitCode, 0) << shot.err;
        pictures[i] = readFile (folder / "panel.png");
    }
    EXPECT_EQ (pictures[0], pictures[1]);

    struct Case
    {
        std::string image, message;
    };
    writeFile (folder / "skin/notes.png", "not an image\n");
    writeFile (folder / "skin/huge.png", hugePngFile());
    const Case cases[] = {
        { "missing.png", "files.xml: line 4: image 1 (\"missing.png\"): cannot read " + (folder / "skin/missing.png").string() },
        { "notes.png", "line 4: image 1 (\"notes.png\"): " + (folder / "skin/notes.png").string() + " is not an image the player can show" },
        { "huge.png", "huge.png is not an image the player can show (PNG, JPEG or GIF up to 8192 pixels a side)" },
        { "", "image 1 (\"\"): cannot read" },
    };
    // The first half left a packed instrument behind; without this the checks for a missing file
    // would fail.
    std::filesystem::remove (folder / "out.qdx");
    for (const auto& c : cases)
    {
        writeFile (folder / "skin/files.xml", layout ("<1 image='knob.png'/>\n<1 image='" + c.image + "'/>", ""));
        const auto run = runCommand (pack + " " + quoted (folder / "demo.json") + " -o " + quoted (folder / "out.qdx") + " --layout "
                                     + quoted (folder / "skin/files.xml"));
        EXPECT_EQ (run.exitCode, 1) << c.image;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        EXPECT_FALSE (std::filesystem::exists (folder / "out.qdx"));
    }
}

TEST_F (SkinTools, InfoSnapshotDrawsThePanelAsThePlayerDoes)
{
    struct Case
    {
        std::string options;
        int width, height;
    };
    // The panel of the demo measures 593 x 242 pixels; --scale 2 doubles both sides.
    const Case cases[] = { { "", 593, 242 }, { " --scale 2", 1186, 484 } };
    for (const auto& c : cases)
    {
        const auto run = runCommand (info + " " + quoted (folder / "demo/Demo.qdx") + " -o /dev/null --snapshot "
                                     + quoted (folder / "panel.png") + c.options);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto image = juce::ImageFileFormat::loadFrom (juce::File (juce::String ((folder / "panel.png").string())));
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // The instrument's name sits in white in the first label.
        int white = 0;
        // 1 or 2, the factor by which the label's rectangle grows with the picture. The number of
        // white pixels asked for grows with the area: 20 at scale 1 and 80 at scale 2.
        const int s = c.width / 593;
        for (int y = 62 * s; y < 83 * s; ++y)
            for (int x = 173 * s; x < 459 * s; ++x)
                white += image.getPixelAt (x, y).getBrightness() > 0.9f ? 1 : 0;
        EXPECT_GT (white, 20 * s * s) << c.options;
    }

    // A layout with its own width and height decides the size of the snapshot, so 120 x 60 cannot
    // come from a fixed panel size.
    ASSERT_EQ (packWith ("<player width='120' height='60'><knob x='10' y='5' 2='2'/></player>", "own.qdx").exitCode, 0);
    ASSERT_EQ (runCommand (info + " " + quoted (folder / "own.qdx") + " -o /dev/null --snapshot " + quoted (folder / "own.png")).exitCode, 0);
    const auto own = juce::ImageFileFormat::loadFrom (juce::File (juce::String ((folder / "own.png").string())));
    EXPECT_EQ (own.getWidth(), 120);
    EXPECT_EQ (own.getHeight(), 60);
}

TEST_F (SkinTools, InfoSnapshotShowsTheMetersAtRest)
{
    // Silent meters, bars and fading ones, draw nothing over the background.
    std::string pictures[2];
    // The first layout has a plain meter and one with extra attributes, the second none. Panel
    // size and background are the same, so a single pixel drawn by a meter would make the pictures
    // differ.
    const std::string meters[] = { "<meter x='10' y='10' width='2' height='14' 2='1'/><meter x='20' y='10' width='2' height='14' 2='2' 3='1' 4='-60,0'/>", "" };
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ (packWith ("<player width='40' height='30'>" + meters[i] + "</player>").exitCode, 0);
        const auto shot = runCommand (info + " " + quoted (folder / "out.qdx") + " -o /dev/null --snapshot " + quoted (folder / "panel.png"));
        ASSERT_EQ (shot.exitCode, 0) << shot.err;
        pictures[i] = readFile (folder / "panel.png");
    }
    EXPECT_EQ (pictures[0], pictures[1]);
}

TEST_F (SkinTools, InfoSnapshotFailuresAreReported)
{
    // A layout the player cannot read, as a damaged or foreign file may hold: the packer refuses
    // one, so its bytes are changed after packing (same length, nothing else checks them).
    ASSERT_EQ (packWith ("<player/>", "broken.qdx").exitCode, 0);
    auto bytes = readFile (folder / "broken.qdx");
    const auto at = bytes.find ("<player/>");
    ASSERT_NE (at, std::string::npos);
    // Both texts are 9 characters long, so everything after the layout keeps its place in the file
    // and only the XML is broken.
    bytes.replace (at, 9, "<player<>");
    writeFile (folder / "broken.qdx", bytes);

    struct Case
    {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // Only the first case has a valid command line and fails with 1 when the layout is read. The
    // others are refused with 2: a scale has to be a whole number above 0 and needs --snapshot,
    // and a picture cannot go to standard output.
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
    // Not even the first case, which got as far as opening the instrument, may leave a picture
    // behind.
    EXPECT_FALSE (std::filesystem::exists (folder / "x.png"));
}
} // namespace
} // namespace orvello::tools::testing
