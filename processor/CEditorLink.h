#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <cstdint>

// Everything the processor's threads tell the open editor, without calling it:
// the MIDI it mirrors in a lock-free single-producer FIFO of raw bytes, and
// counters and flags. The editor reads them on its own timer, on the message
// thread, so no other thread ever holds a pointer to it.
class CEditorLink
{
public:
    //==============================================================================
    // Set by the editor. [message thread]

    void setEditorOpen (bool open);
    void setEditorVisible (bool visible) { editorVisible.store (visible); }

    /** True while an editor exists. [any thread] */
    bool isEditorOpen() const { return editorOpen.load(); }

    /** True while an editor exists and is on screen. [any thread] */
    bool isEditorVisible() const { return editorOpen.load() && editorVisible.load(); }

    //==============================================================================
    // MIDI mirrored into the panel.

    /** Copies a note, controller or pitch-bend message for a visible editor; other
        messages, and any while the FIFO is full, are left out. Never allocates,
        locks or waits. Only one thread at a time may call it. [audio thread] */
    void mirrorMidi (const std::uint8_t* bytes, int size);

    /** Takes the oldest mirrored message; false when none waits. [message thread] */
    bool nextMirroredMidi (juce::MidiMessage& message);

    /** Messages the FIFO holds at most. */
    static constexpr int mirrorCapacity = 2048;

    //==============================================================================
    // Requests and load reports, from any thread.

    /** Bound values changed: the editor re-reads its controls. [any thread] */
    void requestRefresh() { refreshRequests.fetch_add (1); }
    std::uint32_t refreshRequestCount() const { return refreshRequests.load(); }

    /** A load was requested for an instrument of this colour. [any thread] */
    void loadStarted (juce::Colour instrumentColour);
    /** Progress of the running load, 0..1. [loader thread] */
    void loadProgressed (float fraction) { progress.store (fraction); }
    /** The load ended. [loader thread] */
    void loadEnded (bool succeeded);

    struct LoadReport
    {
        std::uint32_t started = 0;     // loads requested so far
        std::uint32_t ended = 0;       // loads ended so far
        bool lastSucceeded = true;     // of the last that ended
        float progress = -1.0f;        // of the running load; outside 0..1 before its first report
        juce::Colour colour;           // of the last requested instrument
    };

    /** The loads so far. [any thread] */
    LoadReport loadReport() const;

private:
    std::atomic<bool> editorOpen { false };
    std::atomic<bool> editorVisible { false };

    juce::AbstractFifo mirrorFifo { mirrorCapacity };
    std::array<std::array<std::uint8_t, 3>, (size_t) mirrorCapacity> mirrorSlots {};

    std::atomic<std::uint32_t> refreshRequests { 0 };
    std::atomic<std::uint32_t> loadsStarted { 0 };
    std::atomic<std::uint32_t> loadsEnded { 0 };
    std::atomic<bool> lastLoadSucceeded { true };
    std::atomic<float> progress { -1.0f };
    std::atomic<juce::uint32> colour { 0 };
};
