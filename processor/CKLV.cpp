#include "processor/CKLV.h"

#include "platform/Denormals.h"
#include "platform/ModulePath.h"
#include "platform/WindowManagerAtoms.h"
#include "processor/CDesktopInteraction.h"
#include "processor/EngineText.h"
#include "processor/InstrumentFolders.h"
#include "records/SharedField.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int busCount = 16;

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.folderName = "Orvello";
    options.filenameSuffix = "xml";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    options.processLock = nullptr;
    return options;
}
} // namespace

//==============================================================================
juce::AudioProcessor::BusesProperties CKLV::makeOutputBuses()
{
    BusesProperties buses;
    buses = buses.withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    for (int aux = 1; aux < busCount; ++aux)
        buses = buses.withOutput ("Aux " + juce::String (aux), juce::AudioChannelSet::stereo(), true);
    return buses;
}

CKLV::CKLV (CUserInteraction* userInteraction)
    : juce::AudioProcessor (makeOutputBuses()),
      ownInteraction (userInteraction == nullptr ? std::make_unique<CDesktopInteraction>() : nullptr),
      interaction (userInteraction != nullptr ? *userInteraction : *ownInteraction)
{
    orvello::platform::setFlushDenormals();

    // The loader thread takes weak references; the shared master must exist before it starts.
    [[maybe_unused]] const juce::WeakReference<CKLV> self (this);

    engine.delegate = this;
    discardChannel.setSize (1, 4096);

    settings = std::make_unique<juce::PropertiesFile> (pluginSettingsFile(), settingsOptions());

    auto folder = defaultLibraryFolder (textFromBytes (orvello::platform::ownModulePath()));
    if (const auto saved = existingFolders (settings->getValue (instrumentFolderKey())); saved.isNotEmpty())
        folder = saved;

    // The first load's job reads and writes the parameters.
    createParameters();

    // The host hears of a learned controller's moves from the message thread; a VST 2 host,
    // which takes them only on its own thread, reads the moved value itself.
    midiLearn = std::make_unique<MidiLearn> (getParameters().size(), [this] (int index)
    {
        if (! mayTellHostHere())
            return;
        auto* parameter = getParameters()[index];
        parameter->setValueNotifyingHost (parameter->getValue());
    });
    midiLearn->startReporting();

    loading = false;
    loadSucceeded = true;
    scanInstruments (folder);

    if (wrapperType == wrapperType_Standalone)
        standaloneShutdown = StandaloneShutdown::install();

    // The host's wrapper listens from now on; the first load's moves reach it later.
    constructed = true;
}

CKLV::~CKLV()
{
    postedWork.close();

    // A running read sees its job asked to exit and cancels at the next zone.
    loader.close();

    {
        const juce::ScopedLock sl (settings->getLock());
        settings->saveIfNeeded();
    }
    settings.reset();
}

void CKLV::setEditorSizePercent (int percent)
{
    int nearest = editorSizeSteps.front();
    for (const int step : editorSizeSteps)
        if (std::abs (step - percent) < std::abs (nearest - percent))
            nearest = step;
    editorSizePercent.store (nearest);
}

//==============================================================================
void CKLV::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    discardChannel.setSize (1, std::max (maximumExpectedSamplesPerBlock, 4096));

    // An LV2 host knows the defaults from the bundle and learns other values only from the
    // plug-in's patch:Set messages, which the wrapper sends for parameters whose listeners heard
    // of a change: on the first activation they hear of every value off its default. Only
    // those, and only the first time: hosts built on the framework take each message on their
    // audio thread into a queue that grows there.
    if (wrapperType == wrapperType_LV2 && ! parameterValuesAnnounced)
    {
        parameterValuesAnnounced = true;
        for (auto* parameter : getParameters())
            if (parameter->getValue() != parameter->getDefaultValue())
                parameter->sendValueChangedMessageToListeners (parameter->getValue());
    }

    if (engine.suspended)
        return;

    // A job holding the model lock (hosts prepare right after construction, while the
    // first instrument loads) applies the rate itself before processing resumes; other
    // holders let go within moments.
    waitingSampleRate.store (sampleRate);
    for (;;)
    {
        const juce::ScopedTryLock model (modelLock);
        if (model.isLocked())
        {
            if (const double rate = waitingSampleRate.exchange (0.0); rate > 0.0)
                prepareEngine (rate);
            break;
        }
        if (jobHoldsModel.load())
            return;
        juce::Thread::sleep (1);
    }
    applyWaitingParameterWrites();
}

void CKLV::prepareEngine (double sampleRate)
{
    engine.sampleRate = (float) sampleRate;
    engine.effects.setSampleRate (sampleRate);
    engine.tempo = lastHostTempo;
    engine.lfo.setSampleRate ((float) sampleRate);

    for (auto* group : engine.groups)
        group->updateZones();

    // The LFO increment and filter coefficients depend on the rate too.
    engine.applySettings();
    engine.prepareEffects();
}

void CKLV::applyWaitingPrepare()
{
    if (waitingSampleRate.load() <= 0.0)
        return;

    const juce::ScopedLock model (modelLock);
    if (const double rate = waitingSampleRate.exchange (0.0); rate > 0.0)
        prepareEngine (rate);
}

void CKLV::reset()
{
    if (engine.suspended)
        return;

    {
        const juce::ScopedTryLock model (modelLock);
        if (model.isLocked())
            for (auto& voice : engine.voiceList)
                if (voice->isPlaying())
                    voice->noteOff();
    }
    applyWaitingParameterWrites();
}

bool CKLV::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
void CKLV::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const orvello::platform::ScopedDenormalFlush flushDenormals;

    const bool realtime = ! isNonRealtime();
    engine.renderingOffline = ! realtime;

    // Offline no deadline is missed (streaming voices wait for their refills too), while an
    // effect left out until the engine's worker has built it could miss much of a render.
    if (! realtime && engine.effectsNeedPreparation())
        engine.prepareEffects();

    for (const auto metadata : midi)
    {
        // System exclusive and other long messages mean nothing to the engine.
        if (metadata.numBytes < 1 || metadata.numBytes > 3)
            continue;

        // Statuses below 0x80 are not MIDI; in the engine's queue they are our own commands.
        const auto* bytes = metadata.data;
        if (bytes[0] < 0x80)
            continue;

        if (realtime)
            editorLink.mirrorMidi (bytes, metadata.numBytes);

        // A learned controller moves its parameter instead of reaching the engine.
        if ((bytes[0] & 0xF0) == 0xB0 && metadata.numBytes == 3)
            if (const int parameter = midiLearn->controllerArrived (bytes[1]); parameter != MidiLearn::none)
            {
                getParameters()[parameter]->setValue ((float) bytes[2] / 127.0f);
                midiLearn->markMoved (parameter);
                continue;
            }

        EngineEvent event;
        event.status = bytes[0];
        event.data1 = metadata.numBytes > 1 ? bytes[1] : 0;
        event.data2 = metadata.numBytes > 2 ? bytes[2] : 0;
        event.position = metadata.samplePosition;
        if (event.position == -1)
            event.position = (int) ((engine.currentTime() - engine.blockStartTime) / engine.sampleRate);

        // The engine's queue holds no more than this either.
        if (pendingCount == (int) pendingEvents.size())
            engine.droppedEvents.fetch_add (1, std::memory_order_relaxed);
        else
            pendingEvents[(size_t) pendingCount++] = event;
    }
    midi.clear();

    followHostTempo();

    // The block's MIDI goes in with the render, which only tries the event lock once.
    const int channelCount = mapBusChannels (buffer);
    if (channelCount >= 2)
        engine.render (busChannels.data(), channelCount, buffer.getNumSamples(), pendingEvents.data(), pendingCount);
    else
    {
        // Kept for the next block the engine renders, without waiting for the event lock.
        if (pendingCount > 0)
            engine.carryEvents (pendingEvents.data(), pendingCount);
        buffer.clear();
    }
    pendingCount = 0;

    if (realtime && channelCount >= 2)
        updateMeters (channelCount, buffer.getNumSamples());
}

int CKLV::mapBusChannels (juce::AudioBuffer<float>& buffer)
{
    const int frames = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    // Enabled buses arrive packed; spread them back so that bus k is channels
    // 2k and 2k + 1, with the buses the host left off writing into a scratch
    // channel. Without room for that, the packed buffer is rendered as it is.
    int used = 0;
    int highestEnabled = -1;
    bool stereoOrOff = true;
    for (int bus = 0; bus < busCount; ++bus)
    {
        const int width = getChannelCountOfBus (false, bus);
        if (width == 2)
            highestEnabled = bus;
        else if (width != 0)
            stereoOrOff = false;
        used += width;
    }

    const bool hasGaps = used != 2 * (highestEnabled + 1);
    const bool spread = stereoOrOff && highestEnabled >= 0 && used == buffer.getNumChannels()
                        && (! hasGaps || frames <= discardChannel.getNumSamples());
    if (! spread)
    {
        const int count = std::min (buffer.getNumChannels(), (int) busChannels.size());
        std::fill (busChannels.begin(), busChannels.end(), nullptr);
        std::copy (channels, channels + count, busChannels.begin());
        std::fill (busIsDiscarded.begin(), busIsDiscarded.end(), false);
        return count;
    }

    auto* discard = discardChannel.getWritePointer (0);
    int next = 0;
    for (int bus = 0; bus <= highestEnabled; ++bus)
    {
        const bool enabled = getChannelCountOfBus (false, bus) == 2;
        busIsDiscarded[(size_t) bus] = ! enabled;
        busChannels[(size_t) (2 * bus)] = enabled ? channels[next++] : discard;
        busChannels[(size_t) (2 * bus + 1)] = enabled ? channels[next++] : discard;
    }
    return 2 * (highestEnabled + 1);
}

void CKLV::followHostTempo()
{
    auto* playHead = getPlayHead();
    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return;

    // Quarter notes per minute in every time signature.
    const float bpm = (float) position->getBpm().orFallback ((double) lastHostTempo);
    if (std::abs (lastHostTempo - bpm) <= 0.1f)
        return;

    lastHostTempo = bpm;
    engine.tempo = bpm;

    // Only tempo-synchronised delay times depend on the host tempo.
    if (loadShared (engine.settings.delayOn) != 0)
        engine.applyEffectSettings();
}

void CKLV::updateMeters (int channelCount, int frames)
{
    float overallLeft = 0.0f;
    float overallRight = 0.0f;

    for (int channel = 0; channel < channelCount && channel < 32; ++channel)
    {
        if (busIsDiscarded[(size_t) (channel / 2)])
            continue;

        const auto range = juce::FloatVectorOperations::findMinAndMax (busChannels[(size_t) channel], frames);
        const float magnitude = std::max (-range.getStart(), range.getEnd());

        auto& peak = peakLevels[(size_t) channel];
        if (magnitude > peak.load (std::memory_order_relaxed))
            peak.store (magnitude, std::memory_order_relaxed);

        auto& overall = (channel % 2 == 0) ? overallLeft : overallRight;
        overall = std::max (overall, magnitude);
    }

    if (overallLeft > peakLevels[32].load (std::memory_order_relaxed))
        peakLevels[32].store (overallLeft, std::memory_order_relaxed);
    if (overallRight > peakLevels[33].load (std::memory_order_relaxed))
        peakLevels[33].store (overallRight, std::memory_order_relaxed);
}

//==============================================================================
bool CKLV::loadProgress (float fraction, const std::string&, const std::string&)
{
    // A processor being destroyed asks its loader job to exit: stop reading.
    if (LoaderQueue::currentJobShouldExit())
        return false;

    editorLink.loadProgressed (fraction);
    return true;
}

void CKLV::groupsChanged()
{
    editorLink.requestRefresh();
}

void CKLV::settingsChanged()
{
    editorLink.requestRefresh();
}

void CKLV::locateSampleFolder (const std::string& missingPath, char (&answer)[512])
{
    std::memset (answer, 0, sizeof (answer));

    const auto found = locateMissingFile (textFromBytes (missingPath)).toStdString();

    // A path that does not fit the engine's buffer counts as not found.
    if (found.size() < sizeof (answer))
        std::memcpy (answer, found.c_str(), found.size() + 1);
}

//==============================================================================
// Made while the module loads, before a format's entry point starts the framework's message
// thread; defined here, beside the entry every format calls, so that the linker keeps it.
// Programs (the standalone, the tools, the tests) install their own X error handler or need
// no display.
static const auto windowManagerAtoms = orvello::platform::isInSharedObject()
                                           ? std::make_unique<orvello::platform::WindowManagerAtoms>()
                                           : nullptr;

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CKLV();
}
