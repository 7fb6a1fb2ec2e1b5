#pragma once

#include "processor/CUserInteraction.h"

// The plug-in's dialogs: JUCE's native folder chooser and alert windows, run on
// the message thread without modal loops (the caller of chooseSampleFolder waits
// for the asynchronous answer).
class CDesktopInteraction final : public CUserInteraction
{
public:
    juce::String chooseSampleFolder (const juce::String& title,
                                     const juce::String& missingFileName,
                                     const juce::String& startFolder) override;
    void showFailure (const juce::String& title, const juce::String& text) override;
    void showInformation (const juce::String& title, const juce::String& text, juce::Colour background) override;
    void setBusy (bool busy) override;
};
