/*
 * Builds an engine, fills it with groups and zones, and takes it apart again. The instrument owns
 * its groups, their zones and the voices, while activeGroups, currentGroup and voices merely point
 * at them and are reset by clearInstrument and destroyVoices. Zones are freed and voices replaced
 * under refillLock, after the playing voices have been stopped. A separate thread sleeps on
 * effectsWork and prepares effect stages when woken.
 */
#include "engine/MInstrument.h"

#include "engine/DefaultLayout.h"
#include "engine/GainPitchTables.h"
#include "engine/MDSVoice.h"
#include "engine/StreamingService.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

namespace
{
// Work done once for the whole process, by the first engine built.
void prepareProcess()
{
    // Engines built later skip this, so the random sequence is not restarted under those already
    // running.
    static std::once_flag prepared;
    std::call_once (prepared, []
    {
        fillGainPitchTables();
        MInstrument::seedRandom ((unsigned) std::time (nullptr));
    });
}
} // namespace

MInstrument::MInstrument()
{
    prepareProcess();

    incomingEvents.reserve (eventQueueCapacity);
    blockEvents.reserve (eventQueueCapacity);
    carriedEvents.reserve (eventQueueCapacity);

    std::memset (&settings, 0, sizeof (settings));
    settings.streamBufferFrames = settings.storedStreamBufferFrames = 44100;
    settings.streamAs16Bit = settings.storedStreamAs16Bit = 1;
    settings.streaming = settings.storedStreaming = 1;
    settings.polyphony = settings.storedPolyphony = 32;
    setDefaults();

    std::fill (std::begin (noteVelocity), std::end (noteVelocity), (std::uint8_t) 127);
    std::fill (std::begin (noteOnTime), std::end (noteOnTime), 0.0);
    std::fill (std::begin (controllerValues), std::end (controllerValues), (std::uint8_t) 0);

    // Needs the polyphony and streaming settings from above, which size the voice list and the
    // rings.
    rebuildVoices();

    clearInstrument();
    activateGroup (addGroup ("Default Group"));
    currentGroup = groups.front();
    setDefaults();
    applySettings();

    StreamingService::registerEngine (*this);
    effectsThread.start ([this] { runEffectsThread(); });
}

MInstrument::~MInstrument()
{
    // The flag must be set before the release: the woken thread tests it right after acquire, and
    // without the release join would wait forever.
    effectsThreadStopping = true;
    effectsWork.release();
    effectsThread.join();

    suspended = true;
    StreamingService::unregisterEngine (*this);
    // Goes before destroyVoices because destroyGroup stops voices through voiceList before it
    // deletes their zones.
    clearInstrument();
    destroyVoices();
}

void MInstrument::runEffectsThread()
{
    for (;;)
    {
        effectsWork.acquire();
        if (effectsThreadStopping.load())
            return;
        // Cleared before the work, so a post made during the preparation keeps its mark and gets
        // another pass.
        effectsWorkPosted.store (false);
        // The switches as the audio thread found them: a load may be writing the settings.
        effects.prepareWantedStages();
    }
}

// Leaves polyphony and the stream settings alone, so voices already built still match them.
void MInstrument::setDefaults()
{
    auto& s = settings;
    s.interpolation = 2;
    s.velocityCurve = 0;
    s.volumeDb = 0.0f;
    s.pan = 0.0f;
    s.lfoWaveform = 0;
    s.lfoDestination = 1;
    s.lfoDepthSource = 1;
    s.lfoRate = 3.0f;
    s.lfoDepth = 0.0f;
    s.reverbSend = 0.0f;
    s.velocityLowDb = -48;
    s.velocityHighDb = 0;
    s.clipOutput = 1;
    s.distortionDrive = 1.0f;
    s.distortionGain = 0.7f;
    s.distortionMix = 0.5f;
    s.delayTime = 0.25f;
    s.delayFeedback = 0.01f;
    s.delayMix = 0.5f;
    s.chorusRate = 0.5f;
    s.chorusDepth = 0.5f;
    s.chorusMix = 0.5f;
    s.reverbSize = 0.6f;
    s.reverbDamping = 1.0f;
    s.reverbWidth = 0.7f;
    s.reverbMix = 0.5f;

    name = "Untitled";
    vendor = "Quenwick";
    backgroundImage.clear();
    layoutXml = std::string (defaultLayoutXml());
}

void MInstrument::clearInstrument()
{
    // These point into groups, so they are dropped before the groups are deleted.
    currentGroup = nullptr;
    activeGroups.clear();

    for (auto* group : groups)
        destroyGroup (group);
    groups.clear();

    if (embeddedFile != nullptr)
    {
        std::fclose (embeddedFile);
        embeddedFile = nullptr;
    }

    backgroundImage.clear();
    extraText.clear();
    reservedTexts.clear();
    refusedSamples.clear();
}

MGroup* MInstrument::addGroup (const std::string& groupName)
{
    auto* group = new MGroup (groupName);
    groups.push_back (group);
    // Activation happens on the audio thread, which must not allocate.
    activeGroups.reserve (groups.size());
    currentGroup = group;
    return group;
}

MGroup* MInstrument::groupAt (int index) const
{
    if (index < 0 || index >= (int) groups.size())
        return nullptr;

    return groups[(size_t) index];
}

// The pointer is compared, not followed, so one that has left the list simply gives -1.
int MInstrument::currentGroupIndex() const
{
    const auto found = std::find (groups.begin(), groups.end(), currentGroup);
    if (currentGroup == nullptr || found == groups.end())
        return -1;

    return (int) (found - groups.begin());
}

bool MInstrument::isActive (const MGroup* group) const
{
    return std::find (activeGroups.begin(), activeGroups.end(), group) != activeGroups.end();
}

// On true the group owns the zone and destroyGroup deletes it; on false the caller still has it.
// The zone's group is set before updateCoefficients, since envelopes and gains depend on the
// group's scales, volume and pan.
bool MInstrument::addZone (MGroup* group, MZone* zone)
{
    if (group == nullptr || zone == nullptr)
        return false;

    group->zones.push_back (zone);
    zone->group = group;
    zone->updateCoefficients();
    group->lastAddedZone = zone;
    group->zoneTable.append (zone);
    return true;
}

void MInstrument::stopAllVoices()
{
    for (auto& voice : voiceList)
    {
        if (voice->isPlaying())
        {
            // Stopping a stolen voice would start its queued note, maybe on a zone being freed.
            voice->cancelPending();
            voice->stop();
        }
    }
}

// The caller must drop the group from groups and activeGroups itself. A streaming voice's stop()
// does not wait for a refill in progress, hence the lock held across both stop and delete.
void MInstrument::destroyGroup (MGroup* group)
{
    orvello::platform::ScopedLock lock (refillLock);
    for (auto* zone : group->zones)
    {
        stopAllVoices();
        delete zone;
    }

    group->zones.clear();
    group->lastAddedZone = nullptr;
    delete group;
}

void MInstrument::destroyVoices()
{
    orvello::platform::ScopedLock lock (refillLock);
    stopAllVoices();
    // Voices go before playingSlots, whose storage they were given in setSlot.
    voiceList.clear();
    std::vector<MVoice*>().swap (voices);
    std::vector<std::uint64_t>().swap (playingSlots);
}

void MInstrument::rebuildVoices()
{
    destroyVoices();

    // A record asking for no voices would leave notes nowhere to go.
    const int count = std::max (settings.polyphony, 1);
    orvello::platform::ScopedLock lock (refillLock);
    voices.reserve ((size_t) count);
    voiceList.reserve ((size_t) count);
    // One bit per voice in 64-bit words, rounded up: 32 voices take one word, 65 take two. Sized
    // before the loop because setSlot hands out its address, which a later resize could move.
    playingSlots.assign (((size_t) count + 63) / 64, 0);

    for (int i = 0; i < count; ++i)
    {
        if (usesDiskStreaming())
            voiceList.push_back (std::make_unique<MDSVoice> (*this, settings.streamBufferFrames, settings.streamAs16Bit != 0));
        else
            voiceList.push_back (std::make_unique<MVoice> (*this));
        voices.push_back (voiceList.back().get());
        voices.back()->setSlot (i, playingSlots.data());
    }
}
