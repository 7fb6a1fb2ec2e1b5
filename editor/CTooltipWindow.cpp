/*
 * Chooses which control may show a tip and draws it at the editor's size step. getTipFor supplies
 * the text; ScaledLook then measures it in getTooltipBounds and paints it in drawTooltip. Both go
 * through layOutTip, so the lines break the same way in the box as when it was measured.
 */
#include "editor/CTooltipWindow.h"

CTooltipWindow::CTooltipWindow (juce::Component& editor, const CValueReadout& valueReadout)
    : juce::TooltipWindow (&editor), readout (valueReadout)
{
    setLookAndFeel (&look);
}

// The look is a member and is destroyed before the base class, which must not be left pointing at
// it.
CTooltipWindow::~CTooltipWindow() { setLookAndFeel (nullptr); }

juce::String CTooltipWindow::getTipFor (juce::Component& component)
{
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || component.isCurrentlyBlockedByAnotherModalComponent()
        || readout.follows (component))
        return {};
    if (auto* client = dynamic_cast<juce::TooltipClient*> (&component))
        return client->getTooltip();
    return {};
}

void CTooltipWindow::setScale (float newScale)
{
    look.scale = juce::jlimit (0.5f, 4.0f, newScale);
    // A tip on screen was measured at the old scale, so it goes away and the next one is laid out
    // afresh.
    hideTip();
}

juce::TextLayout CTooltipWindow::ScaledLook::layOutTip (const juce::String& text) const
{
    juce::AttributedString string;
    string.setJustification (juce::Justification::centred);
    string.append (text, juce::Font (13.0f * scale, juce::Font::bold), findColour (juce::TooltipWindow::textColourId));
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (string, 400.0f * scale);
    return layout;
}

juce::Rectangle<int> CTooltipWindow::ScaledLook::getTooltipBounds (const juce::String& tip, juce::Point<int> position,
                                                                    juce::Rectangle<int> parentArea)
{
    const auto layout = layOutTip (tip);
    const int width = (int) (layout.getWidth() + 14.0f * scale), height = (int) (layout.getHeight() + 6.0f * scale);
    // Beside the pointer, on the side of the parent with more room.
    const int x = position.x > parentArea.getCentreX() ? position.x - width - juce::roundToInt (12.0f * scale)
                                                       : position.x + juce::roundToInt (24.0f * scale);
    const int y = position.y > parentArea.getCentreY() ? position.y - height - juce::roundToInt (6.0f * scale)
                                                       : position.y + juce::roundToInt (6.0f * scale);
    return juce::Rectangle<int> (x, y, width, height).constrainedWithin (parentArea);
}

void CTooltipWindow::ScaledLook::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (findColour (juce::TooltipWindow::backgroundColourId));
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (0, 0, width, height, std::max (1, juce::roundToInt (scale)));
    layOutTip (text).draw (g, juce::Rectangle<float> ((float) width, (float) height));
}
