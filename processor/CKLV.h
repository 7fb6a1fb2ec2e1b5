#pragma once

// The plug-in's audio processor: output buses, block processing and MIDI intake,
// host parameters, programs, state and settings, the instrument library and the
// loading of instruments. It owns one engine for its whole life.
//
// Threads:
// - [audio thread] processBlock, reset; the delegate's groupsChanged and
//   settingsChanged when MIDI changes the instrument.
// - [message thread] construction, destruction, the editor's calls, scanInstruments.
// - [any thread] loadInstrument, setStateInformation, getStateInformation and
//   the programs (hosts call them from their own threads).
// - [loader thread] the load and state jobs on loader; they run one at a time.

#include "engine/MInstrument.h"
#include "processor/CEditorLink.h"
#include "processor/CUserInteraction.h"
#include "processor/GroupSlotTitles.h"
#include "processor/LoaderQueue.h"
#include "processor/MidiLearn.h"
#include "processor/PostedWorkGuard.h"
#include "processor/StandaloneShutdown.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CKLVBoundParameter;

class CKLV : public juce::AudioProcessor,
             public juce::ListBoxModel,
             public juce::VSTCallbackHandler,
             public QDXDelegate
{
public:
    /** Builds the engine, opens the settings file, scans the instruments folder and
        requests the load of the first instrument. interaction answers the loads'
        questions; null uses the desktop dialogs. It must outlive the processor. [message thread] */
    explicit CKLV (CUserInteraction* interaction = nullptr);
    ~CKLV() override;

    //==============================================================================
    // juce::AudioProcessor
    const juce::String getName() const override { return pluginName; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // juce::ListBoxModel: the instrument browser list. [message thread]
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

    //==============================================================================
    // QDXDelegate
    bool loadProgress (float fraction, const std::string& groupName, const std::string& samplePath) override;
    void groupsChanged() override;
    void locateSampleFolder (const std::string& missingPath, char (&answer)[512]) override;
    void settingsChanged() override;

    //==============================================================================
    // Instrument library and loading.

    /** Replaces the folder setting, lists every "*.qdx" below its folders in natural
        order with their display names and loads the first. A folder that yields
        instruments is remembered in the settings file. [any thread] */
    void scanInstruments (const juce::String& folder);

    /** Lists the instruments below folder (a ";"-separated list) as scanInstruments does
        and remembers it when it yields some, but loads nothing: the loaded instrument
        stays. [message thread] */
    void listInstruments (const juce::String& folder);

    /** Requests a load of instrumentFiles[index], or of path when it is not empty.
        A request for the path of the last request loads nothing; with fromState its
        stateBlock is still applied. Otherwise stateBlock is applied after a
        successful load. Returns at once; the load runs on the loader thread. [any thread] */
    void loadInstrument (int index, const juce::String& path, const juce::MemoryBlock& stateBlock, bool fromState);

    /** Searches for a missing sample file beside its recorded folder, then in the
        remembered folder, then in a folder the user picks. The path found, or an
        empty string. [loader thread] */
    juce::String locateMissingFile (const juce::String& path);

    /** Shows vendor, engine and player versions. [message thread] */
    void showInstrumentInfo();

    /** The information box's text. [any thread] */
    juce::String instrumentInfoText() const;

    /** Blocks until no load or state job is queued or running, or the timeout
        passes. True when idle. Not on the message thread while an editor is open. [any thread] */
    bool waitUntilIdle (int timeoutMs);

    // Snapshots of the library state (written by the scan and the loader). [any thread]
    juce::StringArray getInstrumentFiles() const;
    juce::String getDisplayName (const juce::String& path) const;
    juce::String getInstrumentFolder() const;
    juce::String getLoadedPath() const;
    int getLoadedIndex() const;
    juce::String getRequestedPath() const;
    /** The path of the last load that failed; empty once a load succeeds. */
    juce::String getFailedPath() const;
    bool isLoading() const { return loading.load(); }
    bool lastLoadSucceeded() const { return loadSucceeded.load(); }

    /** The per-user settings file (keys "missing folder", "load instrument", "recent
        instruments" (the editor's, one path a line) and instrumentFolderKey()). */
    juce::PropertiesFile& getSettings() { return *settings; }

    /** Whoever answers the choosers and shows the boxes. */
    CUserInteraction& getInteraction() { return interaction; }

    /** "Pellmark:Tevrandor.instruments". */
    juce::String instrumentFolderKey() const { return vendorName + ":" + pluginName + ".instruments"; }

    //==============================================================================
    // Plug-in state.

    /** Applies a saved state block (the part of the state after the path) to the
        engine: the saved settings fields, then, when the group count matches, the
        group records, active set and current group. Blocks too short for a part
        apply nothing of that part. [loader thread] */
    void applyStateBlock (const juce::MemoryBlock& block);

    //==============================================================================
    // The editor.

    /** How every thread tells the open editor what happened; the editor reads it on
        its timer. */
    CEditorLink editorLink;

    /** The look and feel of this instance's editors, made on first use and kept for
        the processor's life. Defined with the editor, whose layer holds its class. [message thread] */
    juce::LookAndFeel& getLookAndFeel();

    /** The host parameter of an instrument or effect type code (groupIndex -1), or of a
        group type code for groups[groupIndex]; null when there is none. [any thread] */
    juce::RangedAudioParameter* findHostParameter (int typeCode, int groupIndex = -1) const;

    /** The type code and group index (-1 for an instrument or effect parameter) of the
        parameter at that index of getParameters(); false for no such parameter. [any thread] */
    bool hostParameterCodes (int parameterIndex, int& typeCode, int& groupIndex) const;

    /** The editor's size in percent of its layout's, one of editorSizeSteps; kept in the
        state. A value that is no step takes the nearest. [any thread] */
    static constexpr std::array<int, 6> editorSizeSteps { 75, 100, 125, 150, 175, 200 };
    void setEditorSizePercent (int percent);
    int getEditorSizePercent() const { return editorSizePercent.load(); }

    /** Tells the host what waits for a thread where it takes it: new group titles, a VST 2
        host's display after a load. The editor's timer asks until it is told. [message thread] */
    void tellHostOfWaitingChanges();

    // VST 2: the host's callback, to tell it of a load on its own thread (the framework's
    // wrapper would from its message thread, which is the host's only while it runs the editor).
    void handleVstHostCallbackAvailable (std::function<VstHostCallbackType>&& callback) override;
    juce::pointer_sized_int handleVstManufacturerSpecific (juce::int32, juce::pointer_sized_int, void*, float) override { return 0; }

    /** The MIDI controllers learned for host parameters; they are kept in the state. */
    MidiLearn& getMidiLearn() { return *midiLearn; }

    //==============================================================================
    MInstrument engine;

    /** What the group slots' host parameters are called: after the loaded instrument's groups
        in VST 3, whose hosts take new titles; by number elsewhere. */
    GroupSlotTitles groupSlotTitles;

    const juce::String pluginName { "Tevrandor" };
    const juce::String vendorName { "Pellmark" };

    float lastHostTempo = 120.0f;

    /** Peak-hold levels: 0..31 per output channel, 32 overall left, 33 overall right.
        Raised by the audio thread, read and zeroed by the editor. */
    std::array<std::atomic<float>, 34> peakLevels {};

    /** Held while a job rebuilds or rewrites the engine's groups and voices. Other
        threads only try it and skip their work on the groups when it is taken.
        Whoever lets it go calls applyWaitingParameterWrites(). */
    juce::CriticalSection modelLock;

    /** A bound parameter was set: its value reaches the engine now, or, when the model
        lock is taken, once its holder lets it go. A load or state restore asked for
        before this write applies it again after its own values, so the host's latest
        value stands. [any thread], the audio thread included: it never waits. */
    void submitParameterWrite (CKLVBoundParameter& parameter);

    static constexpr int engineVersion = 21001;

    /** Seven parameters for each of ten groups. */
    static constexpr int groupParameterCount = 70;

private:

    static BusesProperties makeOutputBuses();
    void createParameters();

    /** Appends the extras record (editor size, learned controllers) to a state, unless the
        size is 100 % and nothing is learned. [any thread] */
    void appendStateExtras (juce::MemoryBlock& destination) const;
    /** Takes the extras of a state block (the part after the path); a block without them
        leaves none learned and the size at 100 %. [any thread] */
    void restoreStateExtras (const juce::MemoryBlock& block);
    void runLoad (const juce::String& path, int index, const juce::MemoryBlock& stateBlock, int serial,
                  std::uint64_t requestStamp, int pending);
    void requestLoad (int index, const juce::String& path, const juce::MemoryBlock& stateBlock, bool fromState);
    void runStateRestore (const juce::String& path, const juce::MemoryBlock& stateBlock, std::uint64_t requestStamp, int pending);

    /** Overlays a state block on an instrument's records as applyStateBlock would: the
        restored settings fields, and the group records when the counts match. Says
        which of the two it changed. */
    struct StateBlockParts
    {
        bool settings = false;
        bool groups = false;
    };
    static StateBlockParts overlayStateBlock (const juce::MemoryBlock& block, InstrumentSettings& settings,
                                              std::vector<GroupRecord>& groups);

    /** Moves every parameter to what a request will leave in the engine: the fields of
        settings and groups (null: those stay). A parameter the host set after requestStamp
        keeps the host's value. The host hears of the moves from the message thread. [any thread] */
    void showRequestedValues (const InstrumentSettings* settings, const std::vector<GroupRecord>* groups,
                              std::uint64_t requestStamp);

    /** Shows what a load of path with stateBlock, or a restore of stateBlock into path
        (loadsFile false), will leave; nothing when path names no readable instrument. [any thread] */
    void showRequestedValues (const juce::String& path, const juce::MemoryBlock& stateBlock, bool loadsFile,
                              std::uint64_t requestStamp);

    /** Moves the parameters of groups from instrumentGroups on to the positions the state
        saved for them, when it has them. [any thread] */
    void showAbsentGroupPositions (const juce::MemoryBlock& block, int instrumentGroups, std::uint64_t requestStamp);

    /** Tells the host of the parameters moved for a request: at once on a thread where the
        host takes notifications, otherwise from the message thread. [any thread] */
    void tellHostOfRequestedValues();

    /** Whether the host takes parameter notifications on the calling thread. [any thread] */
    bool mayTellHostHere() const;

    /** Writes the parameter values still waiting for the model lock; leaves them to the
        lock's holder when it is taken. The caller does not hold it. [any thread] */
    void applyWaitingParameterWrites();

    /** Writes again every parameter set after stamp (a job's request). The model lock is held. [loader thread] */
    void reapplyParameterWritesSince (std::uint64_t stamp);

    /** Records what the engine now holds for every parameter and asks the message thread to
        show it (followEngineValues) and, after a successful job, to tell the host of the new
        program (updateHostDisplay). The model lock is held. [loader thread] */
    void publishEngineValues (std::uint64_t requestStamp, bool succeeded);

    /** Moves each parameter to its recorded engine value, telling the host, without writing
        it back; a parameter the host set after the job's request keeps the host's value. [message thread] */
    void followEngineValues();

    /** Applies a sample rate that prepareToPlay had to leave to the job holding the model
        lock: every group's zones and the rate-dependent settings. [loader thread] */
    void applyWaitingPrepare();

    /** The rate-dependent engine state for sampleRate. The model lock is held. */
    void prepareEngine (double sampleRate);

    /** A job ends: the request it answered is no longer pending unless a newer one came. [loader thread] */
    void finishRequest (int serial);

    /** Tells of a failed load and what is wrong with its file (detail), or of the samples
        a load left out as unusable (detail: one a line, each starting with a newline).
        [message thread] */
    void completeLoad (bool succeeded, const juce::String& path, const juce::String& detail);

    /** Records a request as pending; returns its serial for finishRequest. requestLock is held. */
    int beginRequest (const juce::String& path, const juce::MemoryBlock& stateBlock);
    int mapBusChannels (juce::AudioBuffer<float>& buffer);
    void updateMeters (int channelCount, int frames);
    void followHostTempo();

    /** Shows the loaded instrument's group names in the group slots' titles and tells the
        host, where the host takes that on the calling thread. True when the titles changed
        and the host was told. [message thread] */
    bool tellHostOfGroupTitles();

    /** Tells the host that a load changed the program and the parameters: a VST 2 host on its
        own thread, now or at its next request. [any thread] */
    void tellHostOfLoad();

    /** A VST 2 host hears of a load it has not been told of, when called on its thread. [any thread] */
    void tellVst2HostOfWaitingLoad();

    // Where the host built the processor: its own thread, where it takes notifications.
    const juce::Thread::ThreadID hostThread = juce::Thread::getCurrentThreadId();
    std::function<VstHostCallbackType> vst2HostCallback;   // set once, right after construction
    std::atomic<bool> vst2LoadUntold { false };
    std::atomic<bool> constructed { false };

    std::unique_ptr<CUserInteraction> ownInteraction;
    CUserInteraction& interaction;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;

    // A block's MIDI gathered by the audio thread, handed to the engine with the block's render.
    std::array<EngineEvent, MInstrument::eventQueueCapacity> pendingEvents {};
    int pendingCount = 0;

    // Channel pointers handed to the engine, one stereo pair per bus in bus order.
    std::array<float*, 32> busChannels {};
    std::array<bool, 16> busIsDiscarded {};
    juce::AudioBuffer<float> discardChannel;

    std::unique_ptr<MidiLearn> midiLearn;
    std::atomic<int> editorSizePercent { 100 };

    // The bound parameters, fixed after construction.
    std::vector<CKLVBoundParameter*> boundParameters;
    // Stamps host writes, so a job knows which came after its request.
    std::atomic<std::uint64_t> parameterWriteClock { 0 };
    // Set by a parameter's thread, cleared by whoever applies the waiting writes.
    std::atomic<bool> parameterWritesWaiting { false };

    // What the last job left in the engine, per bound parameter (in 0..1), for the message
    // thread to show, with the stamp of the request the job answered.
    std::vector<std::atomic<float>> engineValues;
    std::vector<std::atomic<bool>> engineHasValue;
    std::atomic<std::uint64_t> engineValuesStamp { 0 };

    // LV2: whether the host has been told every parameter's value (on the first activation).
    bool parameterValuesAnnounced = false;

    // A rate prepareToPlay could not apply because a job held the model lock.
    std::atomic<double> waitingSampleRate { 0.0 };
    std::atomic<bool> jobHoldsModel { false };

    std::unique_ptr<juce::PropertiesFile> settings;

    // Only in the standalone app.
    std::unique_ptr<StandaloneShutdown> standaloneShutdown;

    // Library state, under libraryLock; requests are serialised by requestLock.
    mutable juce::CriticalSection libraryLock;
    juce::CriticalSection requestLock;
    juce::String instrumentFolder;
    juce::StringArray instrumentFiles;
    std::map<juce::String, juce::String> displayNames;
    juce::String loadedPath;
    int loadedIndex = -1;
    juce::String requestedPath;
    juce::String failedPath;   // the last load that failed, until one succeeds
    std::atomic<bool> loading { false };
    std::atomic<bool> loadSucceeded { true };
    std::atomic<int> latestRequest { 0 };

    // The newest load or restore not yet finished (under libraryLock): what the state holds
    // until it has run. requestSerial counts every request, state-only ones included.
    int requestSerial = 0;
    bool requestPending = false;
    std::atomic<bool> requestOutstanding { false };   // requestPending, read without the lock
    juce::String pendingPath;
    juce::MemoryBlock pendingBlock;

    // One thread, so jobs run in request order and never overlap: a new load waits
    // for one that outlasts the request's wait, and a state job never meets a load.
    LoaderQueue loader;

    // What the processor posts to the message thread; closed first thing in the destructor.
    PostedWorkGuard postedWork;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CKLV)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKLV)
};
