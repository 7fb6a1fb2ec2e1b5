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

    /** What the instrument does with each key. */
    struct KeyMarks
    {
        std::bitset<128> mapped;           // a zone of a group that plays answers it
        std::bitset<128> switches;         // it selects a group (a key switch)
        std::bitset<128> activeSwitches;   // ... that is active now
        bool operator== (const KeyMarks&) const = default;
    };

    /** Marks the keys, and widens the available range from the layout's to every marked
        key. When the keys would be narrower than minimumKeyWidth they scroll instead, at
        the layout's key width, showing the layout's keys when some of them play, else
        from the lowest key that plays. */
    void setKeyMarks (const KeyMarks& marks);
    const KeyMarks& getKeyMarks() const { return keyMarks; }
    /** Whether the marked keys scroll (their scroll buttons shown) rather than fit. */
    bool isScrolling() const { return scrolling; }

    static constexpr float minimumKeyWidth = 10.0f;

    /** Marked keys: a switch's colour, the active switch's, and the shade of a key that
        plays nothing. */
    static constexpr juce::uint32 switchColour = 0xCC3D6EA8, activeSwitchColour = 0xE6F0A030, unmappedShade = 0x59000000;

    /** White keys from the lowest to the highest available note. */
    int countWhiteKeys() const;

    void resized() override;
    juce::String getWhiteNoteText (int midiNoteNumber) override;
    bool keyStateChanged (bool isKeyDown) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (FocusChangeType) override;
    void drawWhiteNote (int midiNoteNumber, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int midiNoteNumber, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour noteFillColour) override;

protected:
    /** Whether the computer key is held now (tests stand in for the X server here). */
    virtual bool isComputerKeyDown (const juce::KeyPress& key) const { return key.isCurrentlyDown(); }

private:
    juce::MidiKeyboardState& keyState;
    KeyMarks keyMarks;
    bool marked = false;          // the instrument's marks are set
    bool scrolling = false;       // the marked range is too wide to fit
    int layoutLow = 0, layoutHigh = 127;

    int firstShownKey() const;
    void markKey (int note, juce::Graphics&, juce::Rectangle<float> area, bool black);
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
