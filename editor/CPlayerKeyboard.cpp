#include "editor/CPlayerKeyboard.h"

namespace
{
const char* const computerKeys = "awsedftgyhujkolp;";
}

CPlayerKeyboard::CPlayerKeyboard (juce::MidiKeyboardState& state, Orientation orientation)
    : juce::MidiKeyboardComponent (state, orientation), keyState (state)
{
    setOctaveForMiddleC (4);
    // The keys are ours (keyStateChanged); the base class would end a note at every repeat.
    clearKeyMappings();
}

CPlayerKeyboard::~CPlayerKeyboard()
{
    releaseTimer.stopTimer();
    releaseComputerNotes();
}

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
    const float width = (float) getWidth() / (float) white;
    if (width > 0.0f && width != getKeyWidth())
        setKeyWidth (width);
}

juce::String CPlayerKeyboard::getWhiteNoteText (int midiNoteNumber)
{
    return showNoteNames ? juce::MidiKeyboardComponent::getWhiteNoteText (midiNoteNumber) : juce::String();
}

bool CPlayerKeyboard::updateComputerNotes (bool takeReleases)
{
    bool used = false;
    for (int i = 0; computerKeys[i] != 0; ++i)
    {
        const int note = computerKeysBaseNote + i;
        const bool down = isComputerKeyDown (juce::KeyPress (computerKeys[i]));
        if (down && ! computerNotes[(size_t) note])
        {
            computerNotes.set ((size_t) note);
            keyState.noteOn (getMidiChannel(), note, 1.0f);
            used = true;
        }
        else if (! down && takeReleases && computerNotes[(size_t) note])
        {
            computerNotes.reset ((size_t) note);
            keyState.noteOff (getMidiChannel(), note, 0.0f);
            used = true;
        }
    }
    return used;
}

bool CPlayerKeyboard::keyStateChanged (bool isKeyDown)
{
    if (isKeyDown)
        return updateComputerNotes (false);
    // A repeat's press follows its release at once and finds the note still held.
    if (computerNotes.any())
        releaseTimer.startTimer (releaseDelayMs);
    return false;
}

void CPlayerKeyboard::takeReleases()
{
    releaseTimer.stopTimer();
    updateComputerNotes (true);
}

bool CPlayerKeyboard::keyPressed (const juce::KeyPress& key)
{
    for (int i = 0; computerKeys[i] != 0; ++i)
        if (key == juce::KeyPress (computerKeys[i]))
            return true;
    return false;
}

void CPlayerKeyboard::releaseComputerNotes()
{
    for (int note = 0; note < 128; ++note)
        if (computerNotes[(size_t) note])
            keyState.noteOff (getMidiChannel(), note, 0.0f);
    computerNotes.reset();
}

void CPlayerKeyboard::focusLost (FocusChangeType cause)
{
    releaseTimer.stopTimer();
    releaseComputerNotes();
    juce::MidiKeyboardComponent::focusLost (cause);
}
