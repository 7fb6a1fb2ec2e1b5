#pragma once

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

    juce::String getTipFor (juce::Component& component) override;

private:
    const CValueReadout& readout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CTooltipWindow)
};
