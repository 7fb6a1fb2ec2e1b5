/*
 * Stands in for a user by recording what it is asked under one lock, so one thread can read the
 * lists while another adds to them.
 */
#include "processor/CHeadlessInteraction.h"

juce::String CHeadlessInteraction::chooseSampleFolder (const juce::String&, const juce::String& missingFileName, const juce::String&)
{
    const juce::ScopedLock sl (lock);
    missingFiles.add (missingFileName);
    return {};
}

void CHeadlessInteraction::showFailure (const juce::String&, const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    messages.add (text);
}

void CHeadlessInteraction::showInformation (const juce::String&, const juce::String& text, juce::Colour)
{
    const juce::ScopedLock sl (lock);
    messages.add (text);
}

juce::StringArray CHeadlessInteraction::getMissingFiles() const
{
    const juce::ScopedLock sl (lock);
    // The copy is made before the lock is released, so later calls do not change the caller's
    // list.
    return missingFiles;
}

juce::StringArray CHeadlessInteraction::getMessages() const
{
    const juce::ScopedLock sl (lock);
    return messages;
}
