#pragma once

// The sampler engine: one instrument (settings, texts, layout, groups of zones)
// and everything that plays it.
//
// Threads:
// - [audio thread] render() and all it calls (event dispatch, voices, LFO,
//   master filter, effects). It allocates nothing and waits for no lock: streaming
//   voices post their refills by compare-and-swap and a semaphore post, and the
//   event queue is taken once per block with a tryLock, left for the next block
//   when a posting thread holds it.
// - streaming thread: doThreadWork() refills streaming voices under refillLock.
// - [message thread] constructs and destroys engines, posts events (on-screen
//   keyboard), writes settings and group fields (storeShared) and asks the audio
//   thread to derive from them (requestApplySettings, requestZoneUpdate), which it
//   does between blocks. Calls applySettings and updateZones itself only while no
//   audio runs (prepare, suspended processing).
// - effects thread: builds the buffers of the effects the audio thread found switched on
//   and frees those it let go of, woken by the audio thread with a semaphore post.
// - [loader thread] reads an instrument while the processor keeps audio
//   processing suspended: clearInstrument, addGroup, addZone, rebuildVoices.
// - [any thread] postEvent / queueEvent (under eventMutex).

#include "dsp/Biquad.h"
#include "engine/EngineEvent.h"
#include "records/InstrumentSettings.h"
#include "engine/MGroup.h"
#include "engine/MLFO.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "engine/QDXDelegate.h"
#include "engine/QDXThreadClient.h"
#include "effects/MasterEffects.h"
#include "platform/CountingSemaphore.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class MInstrument : public QDXThreadClient
{
public:
    /** An empty "Untitled" instrument with one active group "Default Group". [message thread] */
    MInstrument();
    ~MInstrument() override;

    MInstrument (const MInstrument&) = delete;
    MInstrument& operator= (const MInstrument&) = delete;

    void doThreadWork() override;

    //==============================================================================
    // Model. [loader thread] or [message thread], audio processing suspended.

    /** Settings defaults, except the fields an instrument keeps (streaming,
        polyphony, voice mode, filter, colour, effect switches, ...); name
        "Untitled", vendor "Quenwick", no background image, built-in layout. */
    void setDefaults();

    /** Destroys every group and zone (voices stopped first), drops the image and
        the extra and reserved texts; settings, name, vendor and layout stay. */
    void clearInstrument();

    /** Appends a group with default record and the given name; it becomes current. */
    MGroup* addGroup (const std::string& groupName);

    int groupCount() const { return (int) groups.size(); }

    /** Null when index is outside 0..groupCount() - 1. [any thread] */
    MGroup* groupAt (int index) const;

    /** An invalid index leaves no current group. */
    void setCurrentGroup (int index) { currentGroup = groupAt (index); }

    /** Position of currentGroup in groups; -1 when there is none. [any thread] */
    int currentGroupIndex() const;

    /** Member of activeGroups. [any thread] */
    bool isActive (const MGroup* group) const;

    /** Appends the zone to the group and lists it in the group's note/velocity
        table. True when added; false for a null zone. The group takes ownership. */
    bool addZone (MGroup* group, MZone* zone);

    /** Recreates `polyphony` voices (stopping and deleting the old ones). */
    void rebuildVoices();

    /** Stops and deletes every voice. */
    void destroyVoices();

    /** True when zones keep only a preload and voices stream from disk (MDSVoice);
        false when samples are held whole in memory. The one switch between the two. */
    bool usesDiskStreaming() const { return settings.streaming != 0; }

    //==============================================================================
    // Instrument files (engine/InstrumentReader.cpp).

    /** Replaces the instrument with the one in the file at the UTF-8 path,
        reporting progress and asking for missing samples through the delegate.
        True when the file was read to its end (missing samples left out). False
        when it cannot be opened (engine untouched), is not an instrument file
        (engine cleared) or the delegate cancelled (engine holds what was read so
        far). [loader thread], audio processing suspended. */
    bool readInstrumentFile (const std::string& path);

    /** Peeks at the start of an instrument file: stores its vendor (wantVendor)
        or its name into text and returns its instrumentColour. Returns 0 and
        leaves text unchanged when the file cannot be opened or is not an
        instrument file. [any thread] */
    static std::int32_t readInstrumentHeader (const std::string& path, bool wantVendor, std::string& text);

    /** Reads an instrument file's settings record and the record of each group,
        without its samples. False, leaving both untouched, when the file cannot be
        opened, is not an instrument file or ends inside any of its fields (a text
        before its zero byte, a count, a record, an embedded block, a group or zone
        it declares). [any thread] */
    static bool readInstrumentRecords (const std::string& path, InstrumentSettings& settings, std::vector<GroupRecord>& groups);

    /** The file a zone's stored sample path names, for an instrument file at
        instrumentPath: relative paths ("/" or "\" separators, leading "../"
        steps) are taken from the instrument's folder; absolute and drive paths
        are returned unchanged. Result separators are "/". [any thread] */
    static std::string resolveSamplePath (const std::string& samplePath, const std::string& instrumentPath);

    //==============================================================================
    // Events and notes.

    /** Queues a MIDI message (status = type | channel) due at a sample position of
        the next block; -1 asks for the position of the current time. True when
        queued; false when the queue is full (the event is dropped and counted in
        droppedEvents). [any thread] */
    bool postEvent (int type, int channel, int data1, int data2, int position);

    /** Queues a change of the active groups for groups[groupIndex], applied by the
        audio thread in the order of the queue; an index outside the groups at that
        time changes nothing. True when queued. [any thread] */
    bool postGroupCommand (GroupCommand command, int groupIndex);

    /** Queues an event as it is. True when queued, false when dropped (queue full). [any thread] */
    bool queueEvent (const EngineEvent& event);

    /** Queues a block's events in order under one lock; those that do not fit are dropped and
        counted. Returns how many were queued. [any thread] */
    int queueEvents (const EngineEvent* events, int count);

    /** Keeps host events for the next block that dispatches (this one renders nothing:
        processing suspended, no frames, too few channels) without taking the event lock;
        those beyond the queue's capacity are dropped and counted. [audio thread] */
    void carryEvents (const EngineEvent* events, int count);

    /** Capacity of each event queue, reserved at construction. */
    static constexpr int eventQueueCapacity = 8192;

    /** Largest voice count an instrument plays (pack, info and the reader keep to it) and
        largest streaming buffer it gets: only playing voices cost render time, but each
        streaming voice holds 2 ring halves of stereo frames. */
    static constexpr std::int32_t maxPolyphony = 1024;
    static constexpr std::int32_t maxStreamBufferFrames = 48000;

    /** The voices an instrument storing this polyphony plays: 1 to maxPolyphony. [any thread] */
    static std::int32_t playedPolyphony (std::int32_t stored) { return std::clamp (stored, 1, maxPolyphony); }

    /** Handles the queued events due at sample index of the block; the last
        sample handles all that remain. [audio thread] */
    void dispatchEvents (int sampleIndex, bool isLastSample);

    /** Posts a zero for every controller except 6, 7, 8, 10, 11, 40, 43, 72..76,
        89, 91 and 121. [any thread] */
    void resetControllers();

    /** Group set changes; the first two tell the delegate. On the [audio thread]
        by dispatch, elsewhere only while audio processing is suspended (loader)
        or as the editor's accepted race. */
    void activateGroup (MGroup* group);
    void deactivateGroup (MGroup* group);
    void clearActiveGroups();

    /** Starts the group's zones for a note event. [audio thread] */
    void triggerGroup (MGroup* group, const EngineEvent& event);

    /** A voice for a new note by voice mode: free, legato continuation or the
        oldest stolen; "Mono" first fades every voice but those of the note event
        being handled. Null only without voices. [audio thread] */
    MVoice* allocateVoice();

    /** Fast-releases every playing voice of the choke group (0 = none), except those the
        note event being handled started. [audio thread] */
    void chokeVoices (int chokeGroup);

    /** Seeds the process-wide generator behind "Random Robin" and "Total Random"
        (seeded with the time when the first engine is built). [any thread] */
    static void seedRandom (unsigned seed);

    /** The next value of that generator, 0..32767, as the C library's rand. [audio thread] */
    static int nextRandom();

    /** The engine's clock in ms: samples rendered * 1000 / sampleRate, so offline
        renders time notes exactly as real-time ones. Inside a block it is the
        time of the sample being rendered. [any thread] */
    double currentTime() const;

    //==============================================================================
    // Rendering.

    /** Renders a block into every channel (bus k = channels 2k, 2k + 1; at least
        channels 0 and 1). Overwrites all of them. [audio thread] */
    void render (float* const* output, int channelCount, int sampleCount);

    /** As render, with the host's events for this block: they join the queue after what
        other threads posted, under the same single lock that takes the queue for the
        block. Those beyond the queue's capacity are dropped and counted. [audio thread] */
    void render (float* const* output, int channelCount, int sampleCount,
                 const EngineEvent* hostEvents, int hostEventCount);

    /** Derives master gain, pan gains, LFO, master filter and effect settings from
        the settings record, then tells the delegate. [any thread] */
    void applySettings();

    /** Hands tempo and the effect fields of the settings to
        effects (part of applySettings; alone after a host tempo change). [any thread] */
    void applyEffectSettings();

    /** Builds the buffers of the effects the settings switch on (the audio thread leaves
        such an effect out until they are ready) and frees those no longer used; with
        releaseSwitchedOff also those of effects switched off (after a load). The engine's
        effects thread does the same for the switches the audio thread found on, a moment
        after it found their buffers missing. False when memory ran out: those effects stay
        out. [message thread] or [loader thread] */
    bool prepareEffects (bool releaseSwitchedOff = false);

    /** True when prepareEffects has work to do. [any thread] */
    bool effectsNeedPreparation() const;

    /** A thread other than the audio thread changed settings fields (with storeShared)
        while audio may be running: the audio thread runs applySettings at the start of
        its next block, so gains, filters and effects never change under a block. [any thread] */
    void requestApplySettings();

    /** As requestApplySettings, for the group's updateZones. [any thread] */
    void requestZoneUpdate (MGroup& group);

    //==============================================================================
    InstrumentSettings settings;
    std::string name;
    std::string vendor;
    std::string extraText;
    std::vector<std::uint8_t> backgroundImage;   // an image file; empty = none
    std::string layoutXml;
    std::vector<std::string> reservedTexts;
    // Samples of the last read whose files were found but refused, as "path: why"; their
    // zones are left out. Written by the [loader thread] while loading.
    std::vector<std::string> refusedSamples;

    std::vector<MGroup*> groups;                 // owned, in instrument order
    MGroup* currentGroup = nullptr;
    std::vector<MGroup*> activeGroups;           // capacity reserved by addGroup
    std::FILE* embeddedFile = nullptr;           // open instrument file of embedded samples; closed by clearInstrument

    std::vector<MVoice*> voices;                 // slots in index order
    std::vector<std::unique_ptr<MVoice>> voiceList;
    std::vector<std::uint64_t> playingSlots;     // bit k of word k / 64: voice k plays; kept by the voices

    // While the voices run over a span: its modulation, and the span's sample that a
    // voice's queued note starts at (the pitch it starts with is that sample's).
    const SpanModulation* renderingSpan = nullptr;
    int spanSample = 0;

    // Queues: capacity reserved up front; a full queue drops (see postEvent).
    std::vector<EngineEvent> incomingEvents;     // under eventMutex
    std::vector<EngineEvent> blockEvents;
    std::vector<EngineEvent> carriedEvents;      // audio thread only: dispatched first in the next block
    int nextEventIndex = 0;
    const EngineEvent* hostBlockEvents = nullptr; // the host's events of the block being rendered
    int hostBlockEventCount = 0;
    orvello::platform::Mutex eventMutex;
    std::atomic<std::uint32_t> droppedEvents { 0 };

    std::atomic<double> blockStartTime { 0.0 };  // ms, engine clock; posting threads read it
    std::uint8_t noteVelocity[128];
    double noteOnTime[128];
    std::uint8_t controllerValues[128];
    std::uint8_t program = 0;
    bool sustainPedal = false;
    int lastNote = 60;
    std::uint32_t noteEventSerial = 0;   // counts the note events that may start voices
    int bendRange = 2;

    float bendTarget = 1.0f;
    float bendValue = 0.0f;    // -1..1, the last bend the editor's bend knob sent [message thread]
    float bendRatio = 1.0f;
    bool bendMoving = false;
    float expressionTarget = 1.0f;
    float expressionGain = 1.0f;
    float panGainLeft = 1.0f;
    float panGainRight = 1.0f;

    std::atomic<bool> suspended { false };
    std::atomic<bool> renderingOffline { false }; // set by the processor: streaming voices then wait for their refills
    orvello::platform::Mutex refillLock;         // held by the streaming thread's refills and while voices or zones are destroyed
    QDXDelegate* delegate = nullptr;
    float sampleRate = 44100.0f;                 // written by the processor
    float tempo = 120.0f;                        // host tempo in quarter notes per minute, written by
                                                 // the processor (see applyEffectSettings)

    MLFO lfo;
    Biquad masterFilterLeft;
    Biquad masterFilterRight;
    MasterEffects effects;

private:
    void runEffectsThread();
    void destroyGroup (MGroup* group);
    void stopAllVoices();
    void handleEvent (const EngineEvent& event);
    void applyGroupCommand (const EngineEvent& event);
    void updateGroupSwitches (const EngineEvent& event);
    void handleController (int controller, int value);
    template <typename Add> void forEachControllerReset (Add&& add);
    void releaseNote (int note, int channel);
    void applyRequestedUpdates();
    /** The master volume's gain target (shared with the expression controller). */
    void applyMasterVolume (float volumeDb);
    void applyMasterVolume();

    /** Samples from..to - 1 of the block, free of events: master modulation, then each
        playing voice in slot order, then filter, effects and clipping. */
    void renderSpan (float* const* output, int channelCount, int from, int to);

    /** The first sample after `sample` at which dispatchEvents has work, or sampleCount. */
    int nextDispatchSample (int sample, int sampleCount) const;

    SpanModulation span;
    // One voice's samples of the span at a time, before they are mixed into the buses.
    alignas (32) float voiceLeft[SpanModulation::capacity];
    alignas (32) float voiceRight[SpanModulation::capacity];

    std::atomic<bool> settingsStale { false };   // requestApplySettings -> audio thread
    std::atomic<bool> zonesStale { false };      // requestZoneUpdate -> audio thread

    // Engine clock: renderedFrames at clockRate since clockOrigin ms; rebased
    // when the sample rate changes.
    std::atomic<std::uint64_t> renderedFrames { 0 };
    std::atomic<double> clockOrigin { 0.0 };
    std::atomic<float> clockRate { 44100.0f };

    // The effects thread: one post per request (effectsWorkPosted keeps the audio thread
    // from posting again before the thread has started on it).
    orvello::platform::CountingSemaphore effectsWork;
    std::atomic<bool> effectsWorkPosted { false };
    std::atomic<bool> effectsThreadStopping { false };
    orvello::platform::Thread effectsThread;
};
