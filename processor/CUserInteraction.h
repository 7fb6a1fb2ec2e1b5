#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>

// What needs a person: the folder chooser for a missing sample, the failure and
// information boxes, the wait cursor, the editor's file and folder choosers and
// the browser. The
// plug-in uses CDesktopInteraction; tools and tests substitute their own so
// they run without a display.
class CUserInteraction
{
public:
    virtual ~CUserInteraction() = default;

    /** Asks for the folder holding a missing sample file and blocks until answered.
        Returns the chosen folder, or an empty string when the person cancelled or
        nobody can be asked. [loader thread] */
    virtual juce::String chooseSampleFolder (const juce::String& title,
                                             const juce::String& missingFileName,
                                             const juce::String& startFolder) = 0;

    /** Shows a failure without blocking the caller. [message thread] */
    virtual void showFailure (const juce::String& title, const juce::String& text) = 0;

    /** Shows the information box without blocking the caller. [message thread] */
    virtual void showInformation (const juce::String& title, const juce::String& text, juce::Colour background) = 0;

    /** Shows or hides the busy cursor while an instrument is read. [loader thread] */
    virtual void setBusy (bool busy) = 0;

    /** Called with the chosen path, or an empty string when the person cancelled. */
    using ChoiceCallback = std::function<void (const juce::String& chosen)>;

    /** Lets the person pick one file matching pattern (such as "*.qdx"), starting in
        startFolder, without blocking: done runs later, on the message thread, unless
        the interaction is destroyed first. A new choice replaces one still open.
        Without anybody to ask, the choice is cancelled at once. [message thread] */
    virtual void chooseFile (const juce::String& title, const juce::String& startFolder,
                             const juce::String& pattern, ChoiceCallback done);

    /** As chooseFile, for a folder. [message thread] */
    virtual void chooseFolder (const juce::String& title, const juce::String& startFolder, ChoiceCallback done);

    /** Closes a file or folder choice still open without calling its callback: its
        asker goes away. [message thread] */
    virtual void cancelChoice() {}

    /** Closes the failure and information boxes still open: the editor they tell of goes
        away. [message thread] */
    virtual void closeBoxes() {}

    /** Opens a web address in the person's browser. False when the address is not an
        http or https one (see browserAddress), no browser could be started, or
        there is no person. [message thread] */
    virtual bool openWebPage (const juce::String& address);
};
