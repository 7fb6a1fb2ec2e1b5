#pragma once

#include "editor/CSpinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The overlay shown while an instrument loads: a spinner, "Please wait..." and the progress.
// [message thread]
class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();
    ~CLoadingComponent() override;

    /** The overlay's colour; the texts and bar take contrasting colours. */
    void setColour (juce::uint32 argb);
    /** A value outside 0..1 shows the bar's busy animation. */
    void setProgress (double value);
    double getProgress() const { return progress; }

    void paint (juce::Graphics&) override;
    void resized() override;

    CSpinner& getSpinner() { return spinner; }
    juce::Label& getHint() { return hint; }
    juce::ProgressBar& getProgressBar() { return bar; }

private:
    double progress = -1.0;
    juce::ProgressBar bar { progress };
    juce::Label hint { "Hint", "Please wait..." };
    CSpinner spinner;
    juce::Colour colour { 0xFFD3D3D3 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLoadingComponent)
};
