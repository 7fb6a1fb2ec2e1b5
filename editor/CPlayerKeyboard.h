#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <bitset>

// The panel's on-screen keyboard: its available range always fills its width; key 60 is
// "C4", as the tools name it. It plays from the computer keyboard itself, so that a held
// key is one note: X repeats a held key as releases and presses, and a release is taken
// only when the key stays up for releaseDelayMs. [message thread]
class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    CPlayerKeyboard (juce::MidiKeyboardState& state, Orientation orientation);
    ~CPlayerKeyboard() override;

    /** Whether C keys carry their note name. */
    bool showNoteNames = true;

    /** Longer than the gap inside a repeat's release and press, shorter than a quick
        second stroke. */
    static constexpr int releaseDelayMs = 40;

    /** The computer keys "awsedftgyhujkolp;" play from this note up (C4). */
    static constexpr int computerKeysBaseNote = 60;

    /** White keys from the lowest to the highest available note. */
    int countWhiteKeys() const;

    void resized() override;
    juce::String getWhiteNoteText (int midiNoteNumber) override;
    bool keyStateChanged (bool isKeyDown) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;

protected:
    /** Whether the computer key is held now (tests stand in for the X server here). */
    virtual bool isComputerKeyDown (const juce::KeyPress& key) const { return key.isCurrentlyDown(); }

private:
    juce::MidiKeyboardState& keyState;
    std::bitset<128> computerNotes;   // notes the computer keys hold
    struct ReleaseTimer final : juce::Timer
    {
        explicit ReleaseTimer (CPlayerKeyboard& k) : keyboard (k) {}
        void timerCallback() override { keyboard.takeReleases(); }
        CPlayerKeyboard& keyboard;
    } releaseTimer { *this };

    /** Starts notes of keys gone down; with takeReleases, ends those of keys gone up. */
    bool updateComputerNotes (bool takeReleases);
    void releaseComputerNotes();
    void takeReleases();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerKeyboard)
};
