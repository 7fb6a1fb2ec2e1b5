#include "editor/CTooltipWindow.h"

CTooltipWindow::CTooltipWindow (juce::Component& editor, const CValueReadout& valueReadout)
    : juce::TooltipWindow (&editor), readout (valueReadout)
{
}

juce::String CTooltipWindow::getTipFor (juce::Component& component)
{
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || component.isCurrentlyBlockedByAnotherModalComponent()
        || readout.follows (component))
        return {};
    if (auto* client = dynamic_cast<juce::TooltipClient*> (&component))
        return client->getTooltip();
    return {};
}
