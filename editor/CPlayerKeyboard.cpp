/*
 * Fits the range of keys to the component's width, colours them by what the instrument does with
 * them, and plays notes from the computer keyboard. setKeyMarks may widen the range and then runs
 * resized, which chooses between keys that share the width and keys that scroll.
 * updateComputerNotes compares the computer keys held now with computerNotes: presses act at once,
 * while releases wait for the timer's takeReleases. Losing the focus or being destroyed ends the
 * notes still held.
 */
#include "editor/CPlayerKeyboard.h"

#include <algorithm>

namespace
{
// One character per semitone up from computerKeysBaseNote: 'a' at index 0 plays 60, 'w' plays 61
// and ';' at index 16 plays 76.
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
    // The timer's callback reaches back into this object, so it stops first. The note-offs go to
    // keyState, which must therefore outlive the keyboard.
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
    float width = (float) getWidth() / (float) white;
    const bool scroll = marked && width < minimumKeyWidth;
    if (scroll)
    {
        // The layout's own keys stay as it drew them; the rest scrolls into view.
        int layoutWhite = 0;
        for (int note = layoutLow; note <= layoutHigh; ++note)
            layoutWhite += juce::MidiMessage::isMidiNoteBlack (note) ? 0 : 1;
        // With 600 pixels, a layout range of 36 to 96 (36 white keys) and marks that widen it to 0
        // to 127 (75 white keys), sharing gives 8 pixels, below the minimum, so the keys scroll at
        // 600 / 36, about 16.7.
        width = std::max (minimumKeyWidth, layoutWhite > 0 ? (float) getWidth() / (float) layoutWhite : 0.0f);
    }
    if (width > 0.0f && width != getKeyWidth())
        setKeyWidth (width);
    if (scroll != scrolling)
    {
        // Stored before the calls below, because they can lay the component out again and re-enter
        // resized, which must find the mode settled.
        scrolling = scroll;
        setScrollButtonsVisible (scroll);
        if (scroll)
            setLowestVisibleKey (firstShownKey());
    }
}

int CPlayerKeyboard::firstShownKey() const
{
    // Key switches decide the position only when no key is mapped, so the view opens on playable
    // notes where there are some.
    const auto playing = keyMarks.mapped.any() ? keyMarks.mapped : keyMarks.switches;
    for (int note = layoutLow; note <= layoutHigh; ++note)
        if (playing[(size_t) note])
            return layoutLow;
    for (int note = 0; note < 128; ++note)
        if (playing[(size_t) note])
            return note;
    return layoutLow;
}

void CPlayerKeyboard::setKeyMarks (const KeyMarks& marks)
{
    // The first call records the layout's range before it is widened, and goes on even with empty
    // marks so that unmapped keys get their shade.
    if (! marked)
    {
        layoutLow = getRangeStart();
        layoutHigh = getRangeEnd();
        marked = true;
    }
    else if (marks == keyMarks)
        return;
    keyMarks = marks;

    // Starts from the layout's range each time, so the range shrinks back once no mark lies
    // outside it.
    int low = layoutLow, high = layoutHigh;
    const auto any = marks.mapped | marks.switches;
    for (int note = 0; note < 128; ++note)
        if (any[(size_t) note])
        {
            low = std::min (low, note);
            high = std::max (high, note);
        }
    // The ends are white keys (0 and 127 are).
    if (juce::MidiMessage::isMidiNoteBlack (low))
        --low;
    if (juce::MidiMessage::isMidiNoteBlack (high))
        ++high;
    if (low != getRangeStart() || high != getRangeEnd())
    {
        setAvailableRange (low, high);
        // Clearing the mode makes resized treat scrolling as newly started, so it picks the first
        // shown key again for the new range.
        scrolling = false;
        setScrollButtonsVisible (false);
        resized();
    }
    repaint();
}

void CPlayerKeyboard::markKey (int note, juce::Graphics& g, juce::Rectangle<float> area, bool black)
{
    if (! marked || note < 0 || note > 127)
        return;
    const auto n = (size_t) note;
    // A switch's colour wins over the unmapped shade; a mapped key that is no switch stays as the
    // base class drew it.
    if (keyMarks.switches[n])
    {
        // The lower part, where the finger plays, carries the colour.
        g.setColour (juce::Colour (keyMarks.activeSwitches[n] ? activeSwitchColour : switchColour));
        g.fillRect (area.withTrimmedTop (area.getHeight() * (black ? 0.35f : 0.55f)).reduced (1.0f, 1.0f));
    }
    else if (! keyMarks.mapped[n])
    {
        g.setColour (juce::Colour (unmappedShade));
        g.fillRect (area);
    }
}

void CPlayerKeyboard::drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                     bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    juce::MidiKeyboardComponent::drawWhiteNote (midiNoteNumber, g, area, isDown, isOver, lineColour, textColour);
    markKey (midiNoteNumber, g, area, false);
}

void CPlayerKeyboard::drawBlackNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                     bool isOver, juce::Colour noteFillColour)
{
    juce::MidiKeyboardComponent::drawBlackNote (midiNoteNumber, g, area, isDown, isOver, noteFillColour);
    markKey (midiNoteNumber, g, area, true);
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
        // Only a change acts: a key that is down with its note already held, as in a repeat, sends
        // no second note-on.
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
    // Reads the keys again: one pressed anew during the delay is down now and keeps its note.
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
    // Later key releases go to whatever has the focus, so a note still held here would sound on.
    releaseTimer.stopTimer();
    releaseComputerNotes();
    juce::MidiKeyboardComponent::focusLost (cause);
}
