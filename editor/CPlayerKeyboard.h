#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// The panel's on-screen keyboard: its available range always fills its width. [message thread]
class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    CPlayerKeyboard (juce::MidiKeyboardState& state, Orientation orientation);
    ~CPlayerKeyboard() override;

    /** Whether C keys carry their note name. */
    bool showNoteNames = true;

    /** White keys from the lowest to the highest available note. */
    int countWhiteKeys() const;

    void resized() override;
    juce::String getWhiteNoteText (int midiNoteNumber) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerKeyboard)
};
