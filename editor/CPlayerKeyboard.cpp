/*
 * Fits the available keys to the component's width by dividing it among the white keys.
 */
#include "editor/CPlayerKeyboard.h"

CPlayerKeyboard::CPlayerKeyboard (juce::MidiKeyboardState& state, Orientation orientation)
    : juce::MidiKeyboardComponent (state, orientation)
{
}

CPlayerKeyboard::~CPlayerKeyboard() = default;

int CPlayerKeyboard::countWhiteKeys() const
{
    int white = 0;
    for (int note = getRangeStart(); note <= getRangeEnd(); ++note)
        if (! juce::MidiMessage::isMidiNoteBlack (note))
            ++white;
    return white;
}

void CPlayerKeyboard::resized()
{
    juce::MidiKeyboardComponent::resized();
    if (getWidth() < 1)
        return;
    // A range of only black keys has no white key to share the width.
    const int white = countWhiteKeys();
    if (white == 0)
        return;
    // Notes 48 to 72 hold 15 white keys, so a width of 600 gives keys 40 pixels wide.
    const float width = (float) getWidth() / (float) white;
    // setKeyWidth calls resized again; the comparison ends that recursion once the width matches.
    if (width > 0.0f && width != getKeyWidth())
        setKeyWidth (width);
}

juce::String CPlayerKeyboard::getWhiteNoteText (int midiNoteNumber)
{
    return showNoteNames ? juce::MidiKeyboardComponent::getWhiteNoteText (midiNoteNumber) : juce::String();
}
