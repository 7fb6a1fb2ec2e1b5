#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The plug-in's look: JUCE's V3 with four colours and four drawings of our own. Each editor
// sets its processor's instance on itself, so a panel's menu colours stay with its instance.
// [message thread]
class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel();
    ~CLookAndFeel() override;

    /** The panel's dark surroundings: menus, dialogs, choosers and the browser strip. */
    static constexpr juce::uint32 darkBackground = 0xFF1E2125, darkControl = 0xFF2E3238, darkOutline = 0xFF4A5058,
                                  lightText = 0xFFE4E6EA, dimText = 0xFF8A9099, highlight = 0xFF3D6EA8;

    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar, juce::MenuBarComponent&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    void paintToolbarBackground (juce::Graphics&, int width, int height, juce::Toolbar&) override;
};
