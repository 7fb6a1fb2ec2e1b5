#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

// What the processor asks of its open editor. The editor registers itself with
// CKLV::setOpenEditor for its lifetime; the processor reaches it only through
// this interface, so the processor works the same with no editor at all.
class CEditorHooks
{
public:
    /** True while the editor is on screen. [audio thread] */
    virtual bool isEditorVisible() const = 0;

    /** The player panel's keyboard state; null while the panel has none. [audio thread] */
    virtual juce::MidiKeyboardState* getPlayerKeyboardState() = 0;

    /** Receives the processor's note messages. [audio thread] */
    virtual juce::MessageListener& getNoteListener() = 0;

    /** Asks for an asynchronous re-read of every bound control. [any thread] */
    virtual void requestRefresh() = 0;

    /** A load started: colour the loading overlay and restart the timer that shows it. [message thread] */
    virtual void beginLoading (juce::Colour instrumentColour) = 0;

    /** Progress of the running load, 0..1. [message thread] */
    virtual void showLoadProgress (float fraction) = 0;

    /** The load ended: hide the overlay; on success rebuild the panel for the new instrument. [message thread] */
    virtual void endLoading (bool succeeded) = 0;

protected:
    ~CEditorHooks() = default;
};
