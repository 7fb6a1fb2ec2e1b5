/*
 * Puts up file choosers, message boxes and the wait cursor on the message thread, and starts the
 * browser for a web page. Most calls return before the user has answered. chooseSampleFolder
 * instead blocks its calling thread on an event until the message thread has filled in a shared
 * answer or the loader job is asked to exit. Boxes are tracked in a shared list that posted work
 * refers to only weakly. chooseFile and chooseFolder share a single chooser, so a new choice
 * replaces the one before it.
 */
#include "processor/CDesktopInteraction.h"

#include "processor/LoaderQueue.h"
#include "processor/WebAddress.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// The chooser's answer, shared by the waiting loader thread and the message thread.
struct FolderAnswer
{
    juce::WaitableEvent answered;
    // Written before the event is signalled and read only after the wait succeeds, so it needs no
    // lock. Stays empty when the user cancels.
    juce::String folder;
    // Held here because launchAsync returns at once and the chooser must outlive the posted
    // function that creates it.
    std::unique_ptr<juce::FileChooser> chooser;
};
} // namespace

struct CDesktopInteraction::OpenBoxes
{
    /** Opens a box that deletes itself when dismissed. [message thread] */
    void open (juce::AlertWindow* box)
    {
        const std::lock_guard<std::mutex> hold (lock);
        // Boxes dismissed since the last call have become null pointers. Dropping them here keeps
        // the list from growing: after one box is opened and dismissed, opening a second leaves
        // one entry, not two.
        boxes.erase (std::remove (boxes.begin(), boxes.end(), nullptr), boxes.end());
        boxes.emplace_back (box);
        box->enterModalState (true, nullptr, true);
    }

    /** [message thread] */
    void closeAll()
    {
        const std::lock_guard<std::mutex> hold (lock);
        // A box already dismissed gives null, and deleting null does nothing.
        for (auto& box : boxes)
            delete box.getComponent();
        boxes.clear();
    }

    // Not recursive, and held while boxes open and are deleted, so nothing run from there may call
    // open or closeAll again.
    std::mutex lock;
    // These pointers do not own the boxes. Destroying the list leaves its boxes on screen;
    // closeAll is what removes them.
    std::vector<juce::Component::SafePointer<juce::AlertWindow>> boxes;
};

CDesktopInteraction::CDesktopInteraction() : openBoxes (std::make_shared<OpenBoxes>()) {}
// Defined here because the header only declares the types its smart pointers delete.
CDesktopInteraction::~CDesktopInteraction() = default;

void CDesktopInteraction::closeBoxes()
{
    openBoxes->closeAll();
}

juce::String CDesktopInteraction::chooseSampleFolder (const juce::String& title, const juce::String&, const juce::String& startFolder)
{
    // Without modal loops the message thread cannot wait for itself.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        return {};

    // Shared with the chooser's callback, so an answer that arrives after this thread has given up
    // still writes to live memory.
    auto answer = std::make_shared<FolderAnswer>();
    // juce::File expects an absolute path. An empty or relative one, such as "Samples", becomes an
    // empty File, which names no start folder.
    const auto start = juce::File::isAbsolutePath (startFolder) ? juce::File (startFolder) : juce::File();

    const bool posted = juce::MessageManager::callAsync ([answer, title, start]
    {
        answer->chooser = std::make_unique<juce::FileChooser> (title, start, "*", false);
        answer->chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                      [answer] (const juce::FileChooser& chooser)
                                      {
                                          const auto result = chooser.getResult();
                                          answer->folder = result == juce::File() ? juce::String() : result.getFullPathName();
                                          // Must come last: the waiting thread may read the folder
                                          // as soon as this is signalled.
                                          answer->answered.signal();
                                      });
    });
    // Nobody would ever signal the event, so waiting for it would be pointless.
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
    // Creates the box only when run, so a posted failure builds its window on the message thread.
    const auto open = [title, text] (OpenBoxes& boxes)
    {
        auto* box = new juce::AlertWindow (title, text, juce::MessageBoxIconType::NoIcon);
        box->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
        boxes.open (box);
    };

    // Off the message thread a box would wait for it: post it.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && ! messageManager->isThisTheMessageThread())
    {
        juce::MessageManager::callAsync ([open, weakBoxes = std::weak_ptr<OpenBoxes> (openBoxes)]
        {
            // If the interaction is destroyed before this runs, the lock fails and no box is
            // created. Otherwise it keeps the list alive until the box is open.
            if (const auto boxes = weakBoxes.lock())
                open (*boxes);
        });
        return;
    }
    open (*openBoxes);
}

// Opens the box directly instead of posting it, so call this on the message thread.
void CDesktopInteraction::showInformation (const juce::String& title, const juce::String& text, juce::Colour background)
{
    auto* box = new juce::AlertWindow (title, text, juce::MessageBoxIconType::NoIcon);
    box->addButton ("OK", 1);
    box->addButton ("Cancel", 0);
    box->setColour (juce::AlertWindow::backgroundColourId, background);
    // The caller may pass any background, so the text colour is derived from it to stay readable.
    box->setColour (juce::AlertWindow::textColourId, background.contrasting (1.0f));
    openBoxes->open (box);
}

void CDesktopInteraction::setBusy (bool busy)
{
    // Posted, so a loader thread can call this without touching the cursor itself.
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
                              // A cancelled dialog still calls back, with an empty string.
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
    // With flags of 0 the child's output is not captured. True means the launcher was started, not
    // that a page was shown.
    return browser->start (juce::StringArray { "xdg-open", encoded }, 0);
}
