#pragma once

#include "processor/CUserInteraction.h"

// Asks nobody: every chooser is answered with "not found". Records which sample
// files stayed missing and which messages would have been shown. [any thread]
class CHeadlessInteraction final : public CUserInteraction
{
public:
    juce::String chooseSampleFolder (const juce::String& title,
                                     const juce::String& missingFileName,
                                     const juce::String& startFolder) override;
    void showFailure (const juce::String& title, const juce::String& text) override;
    void showInformation (const juce::String& title, const juce::String& text, juce::Colour background) override;
    void setBusy (bool) override {}

    /** File names of the samples that no search found, in the order asked. */
    juce::StringArray getMissingFiles() const;

    /** Texts of the failure and information boxes, in the order shown. */
    juce::StringArray getMessages() const;

private:
    juce::CriticalSection lock;
    juce::StringArray missingFiles;
    juce::StringArray messages;
};
