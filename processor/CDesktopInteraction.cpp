#include "processor/CDesktopInteraction.h"

#include "processor/LoaderQueue.h"
#include "processor/WebAddress.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
// The chooser's answer, shared by the waiting loader thread and the message thread.
struct FolderAnswer
{
    juce::WaitableEvent answered;
    juce::String folder;
    std::unique_ptr<juce::FileChooser> chooser;
};
} // namespace

CDesktopInteraction::CDesktopInteraction() = default;
CDesktopInteraction::~CDesktopInteraction() = default;

juce::String CDesktopInteraction::chooseSampleFolder (const juce::String& title, const juce::String&, const juce::String& startFolder)
{
    // Without modal loops the message thread cannot wait for itself.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        return {};

    auto answer = std::make_shared<FolderAnswer>();
    const auto start = juce::File::isAbsolutePath (startFolder) ? juce::File (startFolder) : juce::File();

    const bool posted = juce::MessageManager::callAsync ([answer, title, start]
    {
        answer->chooser = std::make_unique<juce::FileChooser> (title, start, "*", false);
        answer->chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                      [answer] (const juce::FileChooser& chooser)
                                      {
                                          const auto result = chooser.getResult();
                                          answer->folder = result == juce::File() ? juce::String() : result.getFullPathName();
                                          answer->answered.signal();
                                      });
    });
    if (! posted)
        return {};

    // A processor that is being destroyed asks its loader job to exit.
    while (! answer->answered.wait (100))
        if (LoaderQueue::currentJobShouldExit())
            return {};

    return answer->folder;
}

void CDesktopInteraction::showFailure (const juce::String& title, const juce::String& text)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, text);
}

void CDesktopInteraction::showInformation (const juce::String& title, const juce::String& text, juce::Colour background)
{
    auto* window = new juce::AlertWindow (title, text, juce::MessageBoxIconType::NoIcon);
    window->addButton ("OK", 1);
    window->addButton ("Cancel", 0);
    window->setColour (juce::AlertWindow::backgroundColourId, background);
    window->setColour (juce::AlertWindow::textColourId, background.contrasting (1.0f));
    window->enterModalState (true, nullptr, true);
}

void CDesktopInteraction::setBusy (bool busy)
{
    juce::MessageManager::callAsync ([busy]
    {
        if (busy)
            juce::MouseCursor::showWaitCursor();
        else
            juce::MouseCursor::hideWaitCursor();
    });
}

void CDesktopInteraction::chooseFile (const juce::String& title, const juce::String& startFolder, const juce::String& pattern,
                                      ChoiceCallback done)
{
    const auto start = juce::File::isAbsolutePath (startFolder) ? juce::File (startFolder) : juce::File();
    chooser = std::make_unique<juce::FileChooser> (title, start, pattern, false);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [done = std::move (done)] (const juce::FileChooser& finished)
                          {
                              const auto result = finished.getResult();
                              done (result == juce::File() ? juce::String() : result.getFullPathName());
                          });
}

void CDesktopInteraction::chooseFolder (const juce::String& title, const juce::String& startFolder, ChoiceCallback done)
{
    const auto start = juce::File::isAbsolutePath (startFolder) ? juce::File (startFolder) : juce::File();
    chooser = std::make_unique<juce::FileChooser> (title, start, "*", false);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [done = std::move (done)] (const juce::FileChooser& finished)
                          {
                              const auto result = finished.getResult();
                              done (result == juce::File() ? juce::String() : result.getFullPathName());
                          });
}

void CDesktopInteraction::cancelChoice()
{
    // Its dialog is a window of the message thread, closed there.
    chooser.reset();
}

bool CDesktopInteraction::openWebPage (const juce::String& address)
{
    const auto encoded = browserAddress (address);
    if (encoded.isEmpty())
        return false;

    // An argument vector, never a shell: nothing in the address is run as a command.
    browser = std::make_unique<juce::ChildProcess>();
    return browser->start (juce::StringArray { "xdg-open", encoded }, 0);
}
