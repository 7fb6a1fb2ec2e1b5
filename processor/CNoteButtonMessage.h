#pragma once

#include <juce_events/juce_events.h>
#include <juce_audio_basics/juce_audio_basics.h>

// A copy of one incoming MIDI message, posted to the open editor so that its
// note buttons and knobs can mirror the host's MIDI. The editor frees it.
class CNoteButtonMessage : public juce::Message
{
public:
    explicit CNoteButtonMessage (const juce::MidiMessage& incoming) : message (incoming) {}

    juce::MidiMessage message;
};
