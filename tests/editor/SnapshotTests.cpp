/*
 * Renders the player panel, or one control of it, and compares the picture with a named golden.
 * The skins are drawn in code, and imageText or pngFile turns them into what a layout or the
 * engine can carry. The fixture puts the layout on the engine and has the panel build itself, then
 * the tests set controls to fixed values before the snapshot. A change to the drawing helpers
 * therefore changes what the goldens must show.
 */
#include "tests/editor/EditorTestSupport.h"

#include "editor/CKnob.h"
#include "editor/CPlayerGUI.h"
#include "editor/RLevelMeter.h"
#include "editor/SkinImages.h"
#include "engine/MInstrument.h"

#include <memory>
#include <string>
#include <vector>

namespace orvello::test
{
namespace
{
// The art of our own test skins, drawn at scale (2 for double-resolution sets).
juce::Image knobStrip (int frames, int side, float scale)
{
    // Frames are stacked from top to bottom: 32 frames of side 48 at scale 1 give an image 48 wide
    // and 1536 high. The pointer turns from -135 degrees in the first frame to +135 in the last,
    // clockwise from the top. frames must be at least 2, as the angle divides by frames - 1.
    const int px = (int) (side * scale);
    juce::Image image (juce::Image::ARGB, px, px * frames, true);
    juce::Graphics g (image);
    for (int f = 0; f < frames; ++f)
    {
        const auto area = juce::Rectangle<float> (0, (float) (f * px), (float) px, (float) px).reduced (2.0f * scale);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF5A6070), area.getX(), area.getY(), juce::Colour (0xFF20232A),
                                                 area.getRight(), area.getBottom(), false));
        g.fillEllipse (area);
        const float angle = juce::MathConstants<float>::pi * (-0.75f + 1.5f * (float) f / (float) (frames - 1));
        const auto centre = area.getCentre();
        g.setColour (juce::Colour (0xFFFFB030));
        g.drawLine ({ centre, centre.getPointOnCircumference (area.getWidth() * 0.42f, angle) }, 2.5f * scale);
    }
    return image;
}

juce::Image thumb (int width, int height, float scale)
{
    juce::Image image (juce::Image::ARGB, (int) (width * scale), (int) (height * scale), true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xFFD8DCE2));
    g.fillRoundedRectangle (image.getBounds().toFloat().reduced (scale), 3.0f * scale);
    g.setColour (juce::Colour (0xFFE0403A));
    g.fillRect (juce::Rectangle<float> (0, (float) image.getHeight() / 2 - scale, (float) image.getWidth(), 2 * scale));
    return image;
}

juce::Image twoStates (int side, float scale)
{
    // The two pictures lie side by side, unlike the frames of the knob strip: grey on the left,
    // green on the right.
    const int px = (int) (side * scale);
    juce::Image image (juce::Image::ARGB, 2 * px, px, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xFF3A4050));
    g.fillEllipse (juce::Rectangle<float> (0, 0, (float) px, (float) px).reduced (scale));
    g.setColour (juce::Colour (0xFF40D080));
    g.fillEllipse (juce::Rectangle<float> ((float) px, 0, (float) px, (float) px).reduced (scale));
    return image;
}

juce::Image backdrop (int width, int height, float scale)
{
    juce::Image image (juce::Image::ARGB, (int) (width * scale), (int) (height * scale), false);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF30343C), 0, 0, juce::Colour (0xFF101216), 0, (float) image.getHeight(), false));
    g.fillAll();
    g.setColour (juce::Colour (0x40FFFFFF));
    // The lines are half a layout unit wide. That is half a pixel at scale 1, which comes out
    // fainter, and one full pixel at scale 2.
    for (int x = 0; x < width; x += 20)
        g.fillRect (juce::Rectangle<float> ((float) x * scale, 0, scale * 0.5f, (float) image.getHeight()));
    return image;
}

juce::Image meterBar (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFFF4030), 0, 0, juce::Colour (0xFF30D060), 0, (float) height, false));
    g.fillAll();
    return image;
}

std::vector<std::uint8_t> pngFile (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    // getData points into the stream's own buffer, so the bytes are copied into the returned
    // vector before out is destroyed.
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

/** Images side by side, for one golden of several states. */
juce::Image row (const std::vector<juce::Image>& images)
{
    // The first pass finds the total width and the greatest height; shorter images leave
    // transparent space below them.
    int width = 0, height = 0;
    for (const auto& image : images)
    {
        width += image.getWidth();
        height = std::max (height, image.getHeight());
    }
    juce::Image joined (juce::Image::ARGB, width, height, true);
    juce::Graphics g (joined);
    int x = 0;
    for (const auto& image : images)
    {
        g.drawImageAt (image, x, 0);
        x += image.getWidth();
    }
    return joined;
}

class SnapshotTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        engine = std::make_unique<MInstrument>();
        panel = std::make_unique<CPlayerGUI> (engine.get());
    }
    void TearDown() override
    {
        // The panel was given the engine's raw pointer, so it has to go first. The base class is
        // torn down after both, the reverse of SetUp.
        panel.reset();
        engine.reset();
        EditorTest::TearDown();
    }

    // Without a valid background the engine's image bytes are emptied. Both settings must be in
    // place before buildFromLayout, which takes no arguments and works from the engine.
    bool build (const std::string& layout, const juce::Image& background = {})
    {
        engine->layoutXml = layout;
        engine->backgroundImage = background.isValid() ? pngFile (background) : std::vector<std::uint8_t>();
        return panel->buildFromLayout();
    }

    std::unique_ptr<MInstrument> engine;
    std::unique_ptr<CPlayerGUI> panel;
};

TEST_F (SnapshotTest, DefaultPanelWithTheBuiltInArt)
{
    // No layout is set, so this shows what the panel builds for a new engine. The second picture
    // renders the same panel at twice the scale without rebuilding it.
    ASSERT_TRUE (panel->buildFromLayout());
    expectMatchesGolden (snapshot (*panel), "default-panel");
    expectMatchesGolden (snapshot (*panel, 2.0f), "default-panel-2x");
}
TEST_F (SnapshotTest, FilmstripKnobAtThreeValues)
{
    ASSERT_TRUE (build ("<player width='48' height='48'><images><1>" + imageText (knobStrip (32, 48, 1.0f))
                        + "</1></images><knob 1='1' width='48' height='48'/></player>"));
    auto& knob = *panel->getKnobs().at (0);
    std::vector<juce::Image> states;
    // The same knob is moved between snapshots, so each state has to be captured as its own image
    // before the next value is set.
    for (const double value : { 0.0, 0.5, 1.0 })
    {
        knob.setValue (value, juce::dontSendNotification);
        states.push_back (snapshot (knob));
    }
    expectMatchesGolden (row (states), "knob-three-values");
}

TEST_F (SnapshotTest, MetersAtTwoLevels)
{
    ASSERT_TRUE (build ("<player width='260' height='120'><images><1>" + imageText (meterBar (10, 100))
                        + "</1></images>"
                          "<meter 1='1' x='10' y='10' width='10' height='100' 4='-60,0'/>"
                          "<meter 1='1' x='30' y='10' width='10' height='100' 4='-60,0'/>"
                          "<vu x='50' y='10' width='100' height='100' 4='-40,0'/>"
                          "<vu x='155' y='10' width='100' height='100' 4='-20,6'/></player>",
                        backdrop (260, 120, 1.0f)));
    // getMeters holds meters and vus together in layout order, so index 2 is the first vu and
    // index 3 the second. Index 1 is left alone and shows a meter at rest beside the decayed one.
    // A level of -10 dB on -40 to 0 gives (-10 + 40) / 40, three quarters of the scale.
    const auto& meters = panel->getMeters();
    for (int tick = 0; tick < 30; ++tick)
        meters[0]->decayStep(); // -30 dB: half of -60..0
    for (int tick = 0; tick < 10; ++tick)
        meters[2]->decayStep(); // -10 dB on -40..0
    meters[3]->setLevel (3.0f); // above 0 dB on -20..6
    expectMatchesGolden (snapshot (*panel), "meters-two-levels");
}

TEST_F (SnapshotTest, KeyboardMarksTheMappedKeysTheKeySwitchesTheActiveOneAndThePlayingKeys)
{
    ASSERT_TRUE (build ("<player width='300' height='60'><keyboard x='0' y='0' width='300' height='60' 4='24,60' 3='1'/></player>"));
    auto& keyboard = *panel->getKeyboards().at (0);
    CPlayerKeyboard::KeyMarks marks;
    // Mapped keys run from 36 to 55 and the switches lie below them. 27 is left out, so an
    // unmarked key stands between marked ones.
    for (int note = 36; note <= 55; ++note)
        marks.mapped.set ((size_t) note);
    for (const int note : { 24, 25, 26, 28 })
        marks.switches.set ((size_t) note);
    marks.activeSwitches.set (26);
    keyboard.setKeyMarks (marks);
    // Both notes lie in the mapped range, so these two keys are mapped and playing at once.
    panel->keyboardState.noteOn (1, 40, 1.0f);
    panel->keyboardState.noteOn (1, 44, 1.0f);
    expectMatchesGolden (snapshot (*panel), "keyboard-marks");
}

TEST_F (SnapshotTest, LayoutWithFilmstripKnobsAndFaders)
{
    ASSERT_TRUE (build ("<player width='300' height='140'><images><1>" + imageText (knobStrip (64, 40, 1.0f)) + "</1><2>"
                        + imageText (thumb (24, 14, 1.0f)) + "</2></images>"
                          "<knob 1='1' x='20' y='20' width='40' height='40' 2='101'/>"
                          "<knob 1='1' x='80' y='20' width='40' height='40' 2='102'/>"
                          "<knob 1='1' x='140' y='20' width='40' height='40' 2='2'/>"
                          "<fader 1='2' x='210' y='10' width='24' height='120' 2='1'/>"
                          "<fader 1='2' x='20' y='90' width='180' height='14' 3='1' 2='2'/>"
                          "<label x='20' y='110' width='180' height='20' 8='Filmstrips' 16777957='ffe0e0e0' 5='36'/></player>",
                        backdrop (300, 140, 1.0f)));
    // Controls come back in the order the layout lists them, so the third knob gets 0.8 and the
    // second fader is the wide one. Each gets a different value, so swapped controls would show in
    // the picture.
    const double values[] = { 0.0, 0.3, 0.8 };
    for (int i = 0; i < 3; ++i)
        panel->getKnobs()[(std::size_t) i]->setValue (values[i], juce::dontSendNotification);
    panel->getFaders()[0]->setValue (0.25f, false, false);
    panel->getFaders()[1]->setValue (0.6f, false, false);
    expectMatchesGolden (snapshot (*panel), "layout-filmstrips-and-faders");
}

TEST_F (SnapshotTest, DoubleResolutionImageSetStaysSharpAt200Percent)
{
    // Pictures are drawn at twice the size their controls have in the layout: the strip's frames
    // are 80 pixels wide for a knob of 40. The 2x mark, written here both as 1 and as true, makes
    // them count at half their pixel size.
    const std::string layout = "<player width='200' height='100' 2x='1'><images>"
                               "<1 2x='1'>" + imageText (knobStrip (32, 40, 2.0f)) + "</1>"
                               "<2 2x='1'>" + imageText (thumb (20, 12, 2.0f)) + "</2>"
                               "<3 2x='true'>" + imageText (twoStates (24, 2.0f)) + "</3></images>"
                               "<knob 1='1' x='20' y='30' width='40' height='40'/>"
                               "<fader 1='2' x='80' y='10' width='20' height='80'/>"
                               "<button 1='3' x='130' y='38' width='24' height='24' 3='1'/></player>";
    ASSERT_TRUE (build (layout, backdrop (200, 100, 2.0f)));
    EXPECT_EQ (SkinImages::scaleOf (panel->getBackground()), 2);
    // The frame width is asked of CKnob itself, hence the cast. It is in layout units, 40 and not
    // the strip's 80 pixels.
    auto* knob = dynamic_cast<CKnob*> (panel->getKnobs().at (0).get());
    ASSERT_NE (knob, nullptr);
    EXPECT_EQ (knob->getFrameWidth(), 40);
    knob->setValue (0.7, juce::dontSendNotification);
    panel->getFaders()[0]->setValue (0.5f, false, false);
    EXPECT_EQ (panel->getFaders()[0]->getThumbHeight(), 12);
    panel->getButtons()[0]->setToggleState (true, juce::dontSendNotification);
    expectMatchesGolden (snapshot (*panel), "layout-2x-at-100");
    // At 200 percent one picture pixel covers one output pixel, so no scaling softens the art.
    expectMatchesGolden (snapshot (*panel, 2.0f), "layout-2x-at-200");
}
} // namespace
} // namespace orvello::test
