/*
 * Checks how a player panel is built from an instrument's layout XML: which controls appear, what
 * their numbered attributes do, which images are kept, and what is shown when the layout or the
 * background art cannot be used. The fixture owns an engine and a panel that points at it. A test
 * puts layout text, art or a colour into the engine, calls buildFromLayout, and then inspects the
 * panel's control lists, a snapshot or the reported messages. Changes to the engine have to be
 * made before the build that should show them.
 */
#include "tests/editor/EditorTestSupport.h"

#include "editor/CKnob.h"
#include "editor/CLookAndFeel.h"
#include "editor/CPlayerGUI.h"
#include "editor/SkinImages.h"
#include "engine/MInstrument.h"
#include "processor/CHeadlessInteraction.h"

#include <memory>
#include <string>

namespace orvello::test
{
namespace
{
class PanelTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        engine = std::make_unique<MInstrument>();
        panel = std::make_unique<CPlayerGUI> (engine.get(), CPlayerGUIListeners(), &messages);
    }
    // Runs in the reverse order of SetUp: the panel goes while the engine it was given is still
    // alive, and the base class is torn down last.
    void TearDown() override
    {
        panel.reset();
        engine.reset();
        EditorTest::TearDown();
    }

    // Rebuilds the same panel, so repeated calls also show that one layout fully replaces another.
    // False means the built-in layout took the place of the given one.
    bool build (const std::string& layout)
    {
        engine->layoutXml = layout;
        return panel->buildFromLayout();
    }

    // The attribute text is joined directly to the tag name, so it has to start with a space, as
    // in " width='40'"; without one the two would merge into a single word.
    static std::string player (const std::string& children, const std::string& attributes = "")
    {
        return "<player" + attributes + ">" + children + "</player>";
    }

    CHeadlessInteraction messages;
    std::unique_ptr<MInstrument> engine;
    std::unique_ptr<CPlayerGUI> panel;
};

// Leaves layoutXml untouched, so it covers what a fresh engine comes with. The lists by kind add
// up to the full list: 2 labels, 1 keyboard, 6 knobs, 1 button and 2 meters make 12 controls.
TEST_F (PanelTest, DefaultLayoutBuildsTheDescribedPanel)
{
    ASSERT_TRUE (panel->buildFromLayout());
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 593, 242));
    ASSERT_EQ (panel->getLabels().size(), 2u);
    ASSERT_EQ (panel->getKeyboards().size(), 1u);
    ASSERT_EQ (panel->getKnobs().size(), 6u);
    ASSERT_EQ (panel->getButtons().size(), 1u);
    ASSERT_EQ (panel->getMeters().size(), 2u);
    EXPECT_EQ (panel->getControls().size(), 12u);
    // This list holds art from the layout; the button's built-in strip does not count towards it.
    EXPECT_TRUE (panel->getImages().empty());

    const auto& first = *panel->getLabels()[0];
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (173, 62, 286, 21));
    EXPECT_EQ ((int) first.getProperties()["2"], 1);
    EXPECT_EQ (first.getProperties()["16777957"].toString(), "ffffffff");
    EXPECT_EQ (first.findColour (juce::Label::textColourId), juce::Colours::white);

    const auto& keyboard = *panel->getKeyboards()[0];
    EXPECT_EQ (keyboard.getRangeStart(), 36);
    EXPECT_EQ (keyboard.getRangeEnd(), 95);
    EXPECT_FALSE (keyboard.showNoteNames);

    for (const auto& knob : panel->getKnobs())
    {
        EXPECT_EQ (dynamic_cast<CKnob*> (knob.get()), nullptr) << "default knobs are plain sliders";
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob->getProperties()["16782198"].toString(), "66dfc4c4");
    }
    EXPECT_EQ ((int) panel->getKnobs()[4]->getProperties()["2"], 2);

    auto* button = dynamic_cast<juce::ImageButton*> (panel->getButtons()[0].get());
    ASSERT_NE (button, nullptr) << "\"1\" = 0 names no image: the built-in two-state button";
    EXPECT_EQ (button->getName(), "button");
    EXPECT_EQ (button->getNormalImage().getWidth(), 34); // half of the 2x strip
    EXPECT_EQ ((int) button->getProperties()["1"], 0);

    EXPECT_EQ (panel->getMeters()[1]->getBounds(), juce::Rectangle<int> (485, 67, 2, 14));
    EXPECT_TRUE (messages.getMessages().isEmpty());
}

// Each round starts from a good 300 by 200 layout, so the 593 by 242 size checked afterwards can
// come only from the fallback and not from a leftover panel.
TEST_F (PanelTest, BrokenOrEmptyLayoutsFallBackToTheBuiltInPanelAndSayWhereAndWhat)
{
    struct Case
    {
        const char* layout;
        const char* error;   // start of getLastError()
        const char* message; // in the box, after "The layout of x.qdx "
    };
    const Case cases[] = {
        { "", "Layout XML Format Error", "is empty" },
        { " \n\t", "Layout XML Format Error", "is empty" },
        { "<player width='10'", "Layout XML Format Error", "does not parse: " },
        { "<player>\n  <knob></player>", "Layout XML Format Error", "(line 2, column " },
        { "<instrument width='100'/>", "No Player Node found", "has no \"player\" element at its root (it starts with <instrument>)" },
    };
    engine->backgroundImage = { 1, 2, 3 };   // the instrument's own art belongs to its own layout
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.layout);
        ASSERT_TRUE (build ("<player width='300' height='200'><knob/></player>"));
        engine->layoutXml = c.layout;
        EXPECT_FALSE (panel->buildFromLayout ("/lib/x.qdx"));
        EXPECT_TRUE (panel->getLastError().startsWith (c.error)) << panel->getLastError();
        // The built-in panel, with the instrument label whose click leads to another instrument.
        EXPECT_EQ (panel->getWidth(), 593);
        EXPECT_EQ (panel->getHeight(), 242);
        EXPECT_EQ (panel->getControls().size(), 12u);
        ASSERT_EQ (panel->getLabels().size(), 2u);
        EXPECT_EQ ((int) panel->getLabels()[0]->getProperties()["2"], 1);
        EXPECT_EQ (panel->getBackground().getWidth(), SkinImages::background().getWidth());

        // The message object is shared by the whole loop, so the newest entry is the one that
        // belongs to this round.
        const auto shown = messages.getMessages();
        ASSERT_FALSE (shown.isEmpty());
        EXPECT_TRUE (shown.strings.getLast().startsWith ("The layout of /lib/x.qdx ")) << shown.strings.getLast();
        EXPECT_TRUE (shown.strings.getLast().contains (c.message)) << shown.strings.getLast();
        EXPECT_TRUE (shown.strings.getLast().endsWith ("The player shows its built-in layout instead."));
    }

    // A good layout afterwards is the instrument's own again.
    EXPECT_TRUE (build ("<player width='300' height='200'><knob/></player>"));
    EXPECT_TRUE (panel->getLastError().isEmpty());
    EXPECT_EQ (panel->getWidth(), 300);
}

// An absent size takes 600 by 250, while a given one is read by its leading number and limited to
// 1 to 4096. So "12px" gives 12, "wide" reads as 0 and becomes 1, and 4097 becomes 4096.
TEST_F (PanelTest, RootSizeDefaultsAndLimits)
{
    struct Case
    {
        const char* layout;
        int width, height;
    };
    const Case cases[] = {
        { "<Player/>", 600, 250 },
        { "<PLAYER width='0' height='-5'/>", 1, 1 },
        { "<player width='100000' height='4097'/>", 4096, 4096 },
        { "<player width='wide' height='12px'/>", 1, 12 },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (build (c.layout)) << c.layout;
        EXPECT_EQ (panel->getWidth(), c.width) << c.layout;
        EXPECT_EQ (panel->getHeight(), c.height) << c.layout;
        EXPECT_TRUE (panel->getControls().empty());
    }
    // The knob sits inside a label, and controls are made from direct children of the root, so one
    // control results. The website checks that the entity turns back into a plain ampersand.
    ASSERT_TRUE (build ("<player website='https://example.org/a?b=1&amp;c'><other/><label><knob/></label></player>"));
    EXPECT_EQ (panel->getWebsite(), "https://example.org/a?b=1&c");
    EXPECT_EQ (panel->getControls().size(), 1u) << "unknown and nested elements make nothing";
}

// The image number decides the class of a knob: missing or -1 gives a plain slider, while 5 gives
// a CKnob even though no such image exists. Without its image a CKnob has no frames and paints
// grey.
TEST_F (PanelTest, KnobKindsFollowTheirImage)
{
    ASSERT_TRUE (build (player ("<knob/><KNOB 1='-1'/><Knob 1='5' x='3'/>")));
    ASSERT_EQ (panel->getKnobs().size(), 3u) << "tags compare without case";
    EXPECT_EQ (dynamic_cast<CKnob*> (panel->getKnobs()[0].get()), nullptr);
    EXPECT_EQ (dynamic_cast<CKnob*> (panel->getKnobs()[1].get()), nullptr);
    auto* grey = dynamic_cast<CKnob*> (panel->getKnobs()[2].get());
    ASSERT_NE (grey, nullptr);
    EXPECT_EQ (grey->getNumFrames(), 0) << "image 5 does not exist";
    EXPECT_EQ (pixel (snapshot (*grey), 10, 10), juce::Colour (0xFFD3D3D3));

    // A strip 20 wide and 200 high, read as 5 frames, has frames 200 / 5 = 40 high. That is why
    // the knob ends up 20 by 40 although the layout asks for 20 by 20.
    const auto art = imageText (solid (20, 200, juce::Colours::orange));
    ASSERT_TRUE (build (player ("<images><5>" + art + "</5></images><knob 1='5' x='3' y='4' width='20' height='20' 11='5'/>")));
    auto* filmstrip = dynamic_cast<CKnob*> (panel->getKnobs().at (0).get());
    ASSERT_NE (filmstrip, nullptr);
    EXPECT_EQ (filmstrip->getNumFrames(), 5);
    EXPECT_EQ (filmstrip->getBounds(), juce::Rectangle<int> (3, 4, 20, 40)) << "\"11\" resizes to one frame";
    EXPECT_EQ ((int) filmstrip->getProperties()["11"], 5);
    EXPECT_EQ (filmstrip->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (filmstrip->getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (panel->getImages().size(), 1u);
}

// The lists by kind follow document order, so the indexes in the checks depend on the order of the
// elements in the layout text. The vu counts as a meter and comes fourth, after the three meter
// elements.
TEST_F (PanelTest, AttributesApplyAndStayAsProperties)
{
    ASSERT_TRUE (build (player ("<label 5='36' 6='DejaVu Sans' 7='0' 8='Hi &amp; there' 16777957='#00ff00zz' 2='-5x' 9='-1'/>"
                                "<label 7='1e9' 2='abc' 9='3'/>"
                                "<button 10='0' 3='t' 8='Go'/><button 10='abc'/><button 10='64' 1='-1'/><button 10=''/>"
                                "<fader 3='1'/><fader/>"
                                "<meter 4='-60,0'/><meter 4='10,20'/><meter 4='-12'/><vu 4='-40,3' 11='4'/>"
                                "<keyboard 4='72,48' 2='40' 3='1'/><keyboard 4='200,-5' 2='0'/>")));
    const auto& first = *panel->getLabels()[0];
    EXPECT_EQ (first.getJustificationType(), juce::Justification::centred);
    // Font height is limited to 0.1 to 10000: the 0 of the first label becomes 0.1, and the 1e9 of
    // the second becomes 10000, in its property too.
    EXPECT_FLOAT_EQ (first.getFont().getHeight(), 0.1f);
    EXPECT_EQ (first.getFont().getTypefaceName(), "DejaVu Sans");
    EXPECT_EQ (first.getText(), "Hi & there");
    // The # and the zz contribute nothing, leaving 00ff00. With no alpha digits the alpha is 0,
    // and the stored text loses its leading zeros, which makes it "ff00".
    EXPECT_EQ (first.findColour (juce::Label::textColourId), juce::Colour (0x0000ff00));
    EXPECT_EQ (first.getProperties()["16777957"].toString(), "ff00");
    EXPECT_EQ (first.getProperties()["2"].toString(), "-5x") << "a negative binding stays text";
    EXPECT_FALSE (first.getProperties().contains ("9"));
    EXPECT_EQ ((int) first.getProperties()["5"], 36);
    const auto& second = *panel->getLabels()[1];
    EXPECT_FLOAT_EQ (second.getFont().getHeight(), 10000.0f);
    EXPECT_EQ ((int) second.getProperties()["2"], 0);
    EXPECT_EQ (second.getProperties()["9"].toString(), "3");
    EXPECT_DOUBLE_EQ ((double) second.getProperties()["7"], 10000.0);

    const auto& buttons = panel->getButtons();
    ASSERT_EQ (buttons.size(), 4u);
    // On the first two buttons 0 and unreadable text both fall back to 60, whereas the empty
    // attribute of the fourth leaves no property at all.
    EXPECT_EQ ((int) buttons[0]->getProperties()["10"], 60);
    EXPECT_TRUE (buttons[0]->getClickingTogglesState());
    EXPECT_EQ (buttons[0]->getButtonText(), "Go");
    EXPECT_NE (dynamic_cast<juce::TextButton*> (buttons[0].get()), nullptr);
    EXPECT_EQ ((int) buttons[1]->getProperties()["10"], 60);
    EXPECT_EQ ((int) buttons[2]->getProperties()["10"], 64);
    EXPECT_FALSE (buttons[2]->getProperties().contains ("1")) << "text buttons keep no image number";
    EXPECT_FALSE (buttons[3]->getProperties().contains ("10"));
    EXPECT_EQ (buttons[3]->getBounds(), juce::Rectangle<int> (0, 0, 50, 50));

    EXPECT_FALSE (panel->getFaders()[0]->isVertical());
    EXPECT_TRUE (panel->getFaders()[1]->isVertical());
    EXPECT_FLOAT_EQ (panel->getFaders()[1]->getValue(), 1.0f);

    const auto& meters = panel->getMeters();
    EXPECT_FLOAT_EQ (meters[0]->getMinimum(), -60.0f);
    EXPECT_FLOAT_EQ (meters[0]->getMaximum(), 0.0f);
    EXPECT_FLOAT_EQ (meters[1]->getMinimum(), 10.0f);
    EXPECT_FLOAT_EQ (meters[1]->getMaximum(), 0.0f) << "a maximum below the new minimum is not taken";
    EXPECT_FLOAT_EQ (meters[2]->getMinimum(), -12.0f);
    EXPECT_FLOAT_EQ (meters[2]->getMaximum(), 0.0f) << "without a comma b is 0";
    auto* vu = dynamic_cast<RVUMeter*> (meters[3].get());
    ASSERT_NE (vu, nullptr);
    EXPECT_FLOAT_EQ (vu->getMinimum(), -40.0f);
    EXPECT_FLOAT_EQ (vu->getMaximum(), 3.0f);
    EXPECT_EQ (vu->getNumFrames(), 4);
    EXPECT_EQ (vu->getBounds(), juce::Rectangle<int> (0, 0, 100, 1500));
    EXPECT_EQ (meters[3]->getProperties()["4"].toString(), "-40,3");

    // Both ranges are written high to low. The second is also limited to the MIDI notes, so
    // "200,-5" ends as 0 to 127. Channels are limited to 1 to 16: 40 becomes 16 and 0 becomes 1.
    const auto& keyboards = panel->getKeyboards();
    EXPECT_EQ (keyboards[0]->getRangeStart(), 48) << "a range written high to low is swapped";
    EXPECT_EQ (keyboards[0]->getRangeEnd(), 72);
    EXPECT_EQ (keyboards[0]->getMidiChannel(), 16);
    EXPECT_TRUE (keyboards[0]->showNoteNames);
    EXPECT_EQ (keyboards[1]->getRangeStart(), 0);
    EXPECT_EQ (keyboards[1]->getRangeEnd(), 127);
    EXPECT_EQ (keyboards[1]->getMidiChannel(), 1);
    EXPECT_TRUE (keyboards[1]->isVisible());
}

// The binding in attribute "2" is enough to fill a combo. A binding without a list, such as 8 or
// -3, still makes the combo, just with no items.
TEST_F (PanelTest, CombosTakeTheItemsOfTheirBinding)
{
    struct Case
    {
        const char* binding;
        int items;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        { "1", 3, "Low", "High" },           { "2", 3, "Normal", "Strong" },     { "3", 3, "Poly", "Legato" },
        { "4", 5, "Triangle", "Exponent" },  { "5", 4, "None", "Pan" },          { "6", 4, "None", "Velocity" },
        { "7", 3, "None", "High Pass" },     { "100", 6, "Always", "Manual" },   { "101", 4, "Stack", "Total Random" },
        { "102", 16, "1", "16" },            { "200", 14, "Use time", "1/64 Triplet (1/96)" },
        { "201", 14, "Use time", "1/64 Triplet (1/96)" }, { "8", 0, "", "" }, { "-3", 0, "", "" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (build (player (std::string ("<combo 2='") + c.binding + "'/>")));
        const auto& combo = *panel->getCombos().at (0);
        EXPECT_EQ (combo.getNumItems(), c.items) << c.binding;
        if (c.items > 0)
        {
            EXPECT_EQ (combo.getItemText (0), c.first);
            EXPECT_EQ (combo.getItemText (c.items - 1), c.last);
            // The last item's id equals the item count, one more than its index, because JUCE
            // reserves id 0 for no selection.
            EXPECT_EQ (combo.getItemId (c.items - 1), c.items);
        }
        EXPECT_EQ (combo.getBounds(), juce::Rectangle<int> (0, 0, 50, 50));
    }
}

// Image 1 is used by nothing, 2 only by a label, 4 does not decode, 9 is not there, and 3 comes
// twice. What remains is 3 for the meter and 7 for the fader.
TEST_F (PanelTest, KeepsOnlyTheImagesImageControlsUse)
{
    const auto red = imageText (solid (8, 8, juce::Colours::red));
    const auto blue = imageText (solid (8, 8, juce::Colours::blue));
    ASSERT_TRUE (build (player ("<images><1>" + red + "</1><2>" + blue + "</2><3>" + red + "</3><4>garbage</4><3>" + blue
                                + "</3><7 2x='1'>" + blue + "</7></images>"
                                + "<label 1='2'/><meter 1='3'/><fader 1='7'/><button 1='4'/><vu 1='9'/>")));
    // Collects the image numbers, which are stored on the images as the property "path". An image
    // without it would add -1 and make the comparison fail.
    std::vector<int> kept;
    for (const auto& image : panel->getImages())
        kept.push_back ((int) const_cast<juce::Image&> (image).getProperties()->getWithDefault ("path", -1));
    EXPECT_EQ (kept, (std::vector<int> { 3, 7 })) << "the label's image is dropped, the broken one skipped";
    EXPECT_EQ (panel->findImage (3).getPixelAt (0, 0), juce::Colours::red) << "the first image of a number wins";
    EXPECT_EQ (SkinImages::scaleOf (panel->findImage (7)), 2);
    // Image 7 is 8 pixels wide and marked "2x", so it counts as 8 / 2 = 4 in layout units.
    EXPECT_EQ (panel->getFaders()[0]->getThumbWidth(), 4);

    auto* button = dynamic_cast<juce::ImageButton*> (panel->getButtons().at (0).get());
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getNormalImage().getWidth(), 34) << "image 4 did not decode: the built-in button";
    EXPECT_EQ (panel->getMeters()[1]->getBounds().getWidth(), 50);
}

// The default look is shared by the whole process, so colouring it would reach menus outside this
// editor. The panel is built once inside a window with its own look and once detached.
TEST_F (PanelTest, MenuColoursGoToTheEditorsLookAndFeelOnly)
{
    auto& fallback = juce::LookAndFeel::getDefaultLookAndFeel();
    const auto before = fallback.findColour (juce::PopupMenu::highlightedBackgroundColourId);

    CLookAndFeel editorLook;
    juce::Component editorWindow;
    editorWindow.setLookAndFeel (&editorLook);
    // The panel has to be a child before the build, since it finds the editor's look through its
    // parent. The window does not own it; the fixture does.
    editorWindow.addChildComponent (*panel);
    engine->settings.instrumentColour = 0xFF336699u;
    ASSERT_TRUE (panel->buildFromLayout());
    EXPECT_EQ (editorLook.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xFF336699));
    EXPECT_EQ (editorLook.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colour (0xFF336699).contrasting (1.0f));
    EXPECT_EQ (fallback.findColour (juce::PopupMenu::highlightedBackgroundColourId), before);
    EXPECT_EQ (panel->findColour (0x1001200), juce::Colour (0xFF336699));

    // A panel on its own has no editor's look to colour: the process default stays as it is.
    editorWindow.removeChildComponent (panel.get());
    engine->settings.instrumentColour = 0xFF00FF00u;
    ASSERT_TRUE (panel->buildFromLayout());
    EXPECT_EQ (fallback.findColour (juce::PopupMenu::highlightedBackgroundColourId), before);
    // The window lets go of the look while editorLook still exists, as JUCE expects before a look
    // is destroyed.
    editorWindow.setLookAndFeel (nullptr);
}

// Encodes an image in memory, to serve as the engine's background bytes. The result is a copy,
// because the stream's buffer disappears on return.
std::vector<std::uint8_t> pngBytes (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

// The background decodes but is fully transparent, and its width of 4 shows that built-in art did
// not replace it. What is seen is the instrument colour over light grey. Half-transparent red over
// grey 211 gives about 211 + 44 × 128 / 255 = 233 for red, and 105 for green and blue.
TEST_F (PanelTest, AnOpaquePanelIsPaintedEvenWithoutColourOrBackground)
{
    engine->backgroundImage = pngBytes (juce::Image (juce::Image::ARGB, 4, 4, true)); // fully transparent
    struct Case
    {
        juce::uint32 colour;
        juce::Colour expected;
    };
    const Case cases[] = {
        { 0x00000000u, juce::Colour (0xFFD3D3D3) },
        { 0xFF102030u, juce::Colour (0xFF102030) },
        { 0x80FF0000u, juce::Colour (0xFFD3D3D3).interpolatedWith (juce::Colours::red, 128.0f / 255.0f) },
    };
    for (const auto& c : cases)
    {
        engine->settings.instrumentColour = c.colour;
        ASSERT_TRUE (build ("<player width='20' height='10'/>"));
        EXPECT_EQ (panel->getBackground().getWidth(), 4);
        const auto got = pixel (snapshot (*panel), 5, 5);
        EXPECT_NEAR (got.getRed(), c.expected.getRed(), 1);
        EXPECT_NEAR (got.getGreen(), c.expected.getGreen(), 1);
        EXPECT_NEAR (got.getBlue(), c.expected.getBlue(), 1);
        // The alpha has to be 255 even for a colour with alpha 0, since an opaque component must
        // cover its whole area.
        EXPECT_EQ (got.getAlpha(), 255);
    }
}

TEST_F (PanelTest, ABackgroundThatDoesNotDecodeLeavesTheBuiltInArt)
{
    // A PNG whose header declares more pixels a side than the player decodes.
    auto huge = pngBytes (juce::Image (juce::Image::RGB, 2, 2, true));
    // A PNG starts with 8 signature bytes and an 8-byte chunk header, so the width is at byte 16
    // and the height at byte 20, each four bytes long with the highest first: 0x3E80 is 16000.
    const std::uint8_t side[] = { 0, 0, 0x3E, 0x80 }; // 16000
    std::copy (side, side + 4, huge.begin() + 16);
    std::copy (side, side + 4, huge.begin() + 20);
    const std::string text = "not an image\n";
    // Filling the array copies huge, so both edits have to come before it.
    const std::vector<std::uint8_t> cases[] = { { 1, 2, 3 }, { text.begin(), text.end() }, huge };

    // No background is set yet, so this build gives the reference picture of the built-in art.
    ASSERT_TRUE (build (player ("", " width='40' height='20'")));
    const auto builtIn = snapshot (*panel);
    for (const auto& bytes : cases)
    {
        engine->backgroundImage = bytes;
        // The instrument's "2x" belongs to its own art, not to the built-in double-resolution one.
        ASSERT_TRUE (build (player ("", " width='40' height='20' 2x='0'")));
        EXPECT_EQ (panel->getBackground().getWidth(), SkinImages::background().getWidth());
        EXPECT_EQ (SkinImages::scaleOf (panel->getBackground()), 2);
        const auto shown = snapshot (*panel);
        for (int y = 0; y < 20; y += 3)
            for (int x = 0; x < 40; x += 3)
                EXPECT_EQ (pixel (shown, x, y), pixel (builtIn, x, y)) << x << ", " << y << " of case " << bytes.size();
    }
}

// Implements the listener interfaces in one object, so that a single pointer can go to
// CPlayerGUIListeners::of. Mouse events and note-off are accepted but not counted.
struct Listener : juce::Slider::Listener, juce::Button::Listener, juce::ComboBox::Listener, RFaderDelegate,
                  juce::MouseListener, juce::MidiKeyboardState::Listener
{
    int slider = 0, button = 0, combo = 0, fader = 0, notes = 0;
    void sliderValueChanged (juce::Slider*) override { ++slider; }
    void buttonClicked (juce::Button*) override { ++button; }
    void comboBoxChanged (juce::ComboBox*) override { ++combo; }
    void faderValueChanged (RFader&, bool) override { ++fader; }
    void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override { ++notes; }
    void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}
};

// Each control is changed once and must be heard exactly once; a count of 2 would point to a
// listener attached twice. Notifications are sent synchronously, so the counts are ready without a
// running message loop.
TEST_F (PanelTest, TheEditorHearsEveryControl)
{
    Listener listener;
    // Created after the listener, so it is destroyed first and does not outlive the object it
    // reports to.
    CPlayerGUI heard (engine.get(), CPlayerGUIListeners::of (&listener));
    engine->layoutXml = player ("<knob/><button/><combo 2='1'/><fader/><label/><keyboard/>");
    ASSERT_TRUE (heard.buildFromLayout());
    heard.getKnobs()[0]->setValue (0.5, juce::sendNotificationSync);
    heard.getButtons()[0]->setToggleState (true, juce::sendNotificationSync);
    // Binding 1 in the layout supplies three items; without it there would be no id 2 to select.
    heard.getCombos()[0]->setSelectedId (2, juce::sendNotificationSync);
    heard.getFaders()[0]->setValue (0.2f, false, true);
    heard.keyboardState.noteOn (1, 60, 1.0f);
    EXPECT_EQ (listener.slider, 1);
    EXPECT_EQ (listener.button, 1);
    EXPECT_EQ (listener.combo, 1);
    EXPECT_EQ (listener.fader, 1);
    EXPECT_EQ (listener.notes, 1);
}
} // namespace
} // namespace orvello::test
