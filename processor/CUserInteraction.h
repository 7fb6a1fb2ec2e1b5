#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

// The steps of loading that need a person: the folder chooser for a missing
// sample, the failure box, the information box and the wait cursor. The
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
};
