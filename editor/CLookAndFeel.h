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

    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar, juce::MenuBarComponent&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    void paintToolbarBackground (juce::Graphics&, int width, int height, juce::Toolbar&) override;
};
