#pragma once

#include "editor/CLookAndFeel.h"
#include "editor/CValueReadout.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's tips, shown inside it (a host's window would cover a window of their own)
// and gone with it. The framework's shows tips only while the process holds the keyboard
// focus, which a plug-in's window in a host seldom has: these show whenever the pointer
// rests on a control with a tip and no button is held. A control that shows its value in
// the readout shows no tip beside it. [message thread]
class CTooltipWindow final : public juce::TooltipWindow
{
public:
    CTooltipWindow (juce::Component& editor, const CValueReadout& valueReadout);
    ~CTooltipWindow() override;

    juce::String getTipFor (juce::Component& component) override;

    /** Draws the tips larger by scale (the editor's size step), as the readout. */
    void setScale (float newScale);

private:
    // The dark look of the menus, its tips' text and box grown with the size step.
    class ScaledLook final : public CLookAndFeel
    {
    public:
        juce::Rectangle<int> getTooltipBounds (const juce::String& tip, juce::Point<int> position, juce::Rectangle<int> parentArea) override;
        void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
        juce::TextLayout layOutTip (const juce::String& text) const;

        float scale = 1.0f;
    };

    const CValueReadout& readout;
    ScaledLook look;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CTooltipWindow)
};
