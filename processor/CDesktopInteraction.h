#pragma once

#include "processor/CUserInteraction.h"

#include <memory>

namespace juce
{
class ChildProcess;
class FileChooser;
} // namespace juce

// The plug-in's dialogs: JUCE's own choosers (not the desktop's, so they take the
// editor's dark look from the default look and feel) and alert windows, run on
// the message thread without modal loops (the caller of chooseSampleFolder waits
// for the asynchronous answer), and the browser started without a shell.
class CDesktopInteraction final : public CUserInteraction
{
public:
    CDesktopInteraction();
    ~CDesktopInteraction() override;

    juce::String chooseSampleFolder (const juce::String& title,
                                     const juce::String& missingFileName,
                                     const juce::String& startFolder) override;
    void showFailure (const juce::String& title, const juce::String& text) override;
    void showInformation (const juce::String& title, const juce::String& text, juce::Colour background) override;
    void chooseFile (const juce::String& title, const juce::String& startFolder, const juce::String& pattern,
                     ChoiceCallback done) override;
    void chooseFolder (const juce::String& title, const juce::String& startFolder, ChoiceCallback done) override;
    void cancelChoice() override;
    void closeBoxes() override;
    bool openWebPage (const juce::String& address) override;
    void setBusy (bool busy) override;

private:
    // The boxes still open; a box posted from another thread finds them gone with the interaction.
    struct OpenBoxes;
    std::shared_ptr<OpenBoxes> openBoxes;
    // Kept alive while open: without modal loops the chooser outlives the call.
    std::unique_ptr<juce::FileChooser> chooser;
    // The last browser start, reaped when the next one starts.
    std::unique_ptr<juce::ChildProcess> browser;
};
