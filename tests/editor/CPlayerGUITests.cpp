#include "tests/editor/EditorTestSupport.h"

#include "editor/CKnob.h"
#include "editor/CLookAndFeel.h"
#include "editor/CPlayerGUI.h"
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
    void TearDown() override
    {
        panel.reset();
        engine.reset();
        EditorTest::TearDown();
    }

    bool build (const std::string& layout)
    {
        engine->layoutXml = layout;
        return panel->buildFromLayout();
    }

    static std::string player (const std::string& children, const std::string& attributes = "")
    {
        return "<player" + attributes + ">" + children + "</player>";
    }

    CHeadlessInteraction messages;
    std::unique_ptr<MInstrument> engine;
    std::unique_ptr<CPlayerGUI> panel;
};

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

TEST_F (PanelTest, FailuresLeaveAnEmptyPanelOfTheOldSizeAndSayWhy)
{
    struct Case
    {
        const char* layout;
        const char* error; // start of getLastError()
    };
    const Case cases[] = {
        { "", "Layout XML Format Error" },
        { "<player width='10'", "Layout XML Format Error" },
        { "<player><knob></player>", "Layout XML Format Error" },
        { "<instrument width='100'/>", "No Player Node found" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.layout);
        ASSERT_TRUE (build ("<player width='300' height='200'><knob/></player>"));
        EXPECT_FALSE (build (c.layout));
        EXPECT_TRUE (panel->getLastError().startsWith (c.error)) << panel->getLastError();
        EXPECT_TRUE (panel->getControls().empty());
        EXPECT_EQ (panel->getNumChildComponents(), 0);
        EXPECT_EQ (panel->getWidth(), 300);
        EXPECT_EQ (panel->getHeight(), 200);
    }
    const auto shown = messages.getMessages();
    ASSERT_EQ (shown.size(), 4);
    EXPECT_TRUE (shown[0].isEmpty()) << "the format error box has a title and no message";
    EXPECT_EQ (shown[3], "No Player Node found");
}
} // namespace
} // namespace orvello::test
