/*
 * Carries MIDI events and group commands from the threads that post them to the voices.
 * queueEvents fills incomingEvents under eventMutex; dispatchEvents gathers carried, queued and
 * host events at sample 0 of a block and hands each to handleEvent once its position is reached.
 * handleEvent first settles which groups are active, then starts zones through triggerGroup and
 * allocateVoice or ends them through releaseNote, and last acts on controllers, program and bend.
 * noteEventSerial marks the voices of one note event, so chokes and the one-note mode spare them.
 * The event queues are bounded by eventQueueCapacity, and droppedEvents counts what did not fit.
 */
#include "engine/MInstrument.h"
#include "records/SharedField.h"

#include "engine/GainPitchTables.h"
#include "engine/VelocityCurves.h"

#include <algorithm>
#include <cmath>

namespace
{
// The C library generator of the original platform: same sequence for a seed.
std::atomic<std::uint32_t> randomState { 1 };

bool isNoteOn (int type, int velocity) { return type == 0x90 && velocity > 0; }
// A note-on with velocity 0 counts as a note-off, as MIDI defines it, so the two tests never both
// hold for one event.
bool isNoteOff (int type, int velocity) { return type == 0x80 || (type == 0x90 && velocity == 0); }
} // namespace

void MInstrument::seedRandom (unsigned seed)
{
    randomState.store (seed, std::memory_order_relaxed);
}

int MInstrument::nextRandom()
{
    // Unsigned arithmetic wraps modulo 2^32, which the sequence depends on. The result is bits 16
    // to 30 of the new state, 0 to 32767: from state 1 the next state is 2745024, which gives 41.
    const std::uint32_t next = randomState.load (std::memory_order_relaxed) * 214013u + 2531011u;
    randomState.store (next, std::memory_order_relaxed);
    return (int) ((next >> 16) & 0x7FFFu);
}

double MInstrument::currentTime() const
{
    // Milliseconds that advance with the frames rendered, not with a system clock: 48000 frames at
    // a rate of 48000 add 1000. Held times and voice ages therefore follow the audio, however fast
    // it is rendered.
    return clockOrigin.load (std::memory_order_relaxed)
         + (double) renderedFrames.load (std::memory_order_relaxed) * 1000.0
               / (double) clockRate.load (std::memory_order_relaxed);
}

//==============================================================================
bool MInstrument::postEvent (int type, int channel, int data1, int data2, int position)
{
    EngineEvent event;
    event.status = (std::uint8_t) (type | channel);
    event.data1 = (std::uint8_t) data1;
    event.data2 = (std::uint8_t) data2;
    event.position = position;
    if (position == -1)
        event.position = sampleRate > 0.0f ? (int) ((currentTime() - blockStartTime) / sampleRate) : 0;
    return queueEvent (event);
}

bool MInstrument::queueEvent (const EngineEvent& event)
{
    // False means the queue was full and the event was dropped.
    return queueEvents (&event, 1) == 1;
}

int MInstrument::queueEvents (const EngineEvent* events, int count)
{
    orvello::platform::ScopedLock lock (eventMutex);

    // The capacity is reserved up front so that no thread, the audio thread
    // included, allocates here.
    const int room = eventQueueCapacity - (int) incomingEvents.size();
    // When the room runs out the first events of the batch are kept and the rest dropped, so the
    // order holds: with room for 2 of 5, events 0 and 1 go in, 3 are counted as dropped and 2 is
    // returned. A negative count queues nothing.
    const int queued = std::max (0, std::min (count, room));
    incomingEvents.insert (incomingEvents.end(), events, events + queued);
    if (queued < count)
        droppedEvents.fetch_add ((std::uint32_t) (count - queued), std::memory_order_relaxed);
    return queued;
}

bool MInstrument::postGroupCommand (GroupCommand command, int groupIndex)
{
    // The index travels in two 7-bit data bytes, which limits it to 16383.
    if (groupIndex < 0 || groupIndex >= 128 * 128)
        return false;

    EngineEvent event;
    event.status = (std::uint8_t) command;
    // Low 7 bits first: index 300 becomes 44 and 2, and applyGroupCommand rebuilds 44 + 128 * 2 =
    // 300. The command itself sits in the status byte and must stay below 0x80, as that is how
    // handleEvent tells it from MIDI.
    event.data1 = (std::uint8_t) (groupIndex % 128);
    event.data2 = (std::uint8_t) (groupIndex / 128);
    event.position = 0;   // at the next block's start
    return queueEvent (event);
}

// Must be called with sampleIndex 0 at the start of a block, since only then are events gathered,
// and with isLastSample at its end, which flushes whatever is left.
void MInstrument::dispatchEvents (int sampleIndex, bool isLastSample)
{
    if (sampleIndex == 0)
    {
        blockStartTime = currentTime();
        blockEvents.clear();
        // Events carried over from the previous block come first. The swap also leaves
        // carriedEvents empty, ready for what this block's events carry on to the next.
        blockEvents.swap (carriedEvents);

        // The buffers keep their reserved capacity; what does not fit is dropped and counted.
        const auto append = [this] (const EngineEvent* events, int count)
        {
            const int room = eventQueueCapacity - (int) blockEvents.size();
            const int taken = std::max (0, std::min (count, room));
            blockEvents.insert (blockEvents.end(), events, events + taken);
            if (taken < count)
                droppedEvents.fetch_add ((std::uint32_t) (count - taken), std::memory_order_relaxed);
        };

        // Never wait for a posting thread (it may have been preempted holding the lock):
        // what it queued is taken with the next block instead.
        if (eventMutex.tryLock())
        {
            // With nothing carried over, exchanging the two vectors takes the whole queue without
            // copying, which keeps the time under the lock short.
            if (blockEvents.empty())
                blockEvents.swap (incomingEvents);
            else
                append (incomingEvents.data(), (int) incomingEvents.size());
            incomingEvents.clear();
            eventMutex.unlock();
        }
        append (hostBlockEvents, hostBlockEventCount);
        // The host's events are taken once; without this reset the next block would play them
        // again.
        hostBlockEvents = nullptr;
        hostBlockEventCount = 0;
        nextEventIndex = 0;
    }

    const int count = (int) blockEvents.size();
    if (count == 0)
        return;

    while (nextEventIndex < count)
    {
        const auto& event = blockEvents[(size_t) nextEventIndex];
        // Events are handled strictly in list order, not sorted by position: with positions 100
        // then 20, the second waits until sample 100 too. The unsigned comparison makes a negative
        // position larger than any sample index, so such an event waits for the last sample.
        if ((std::uint32_t) event.position > (std::uint32_t) sampleIndex && ! isLastSample)
            return;

        // The event is a reference into blockEvents, so nothing called from here may add to that
        // vector. Controller 121 keeps to this by carrying its resets to the next block.
        handleEvent (event);
        ++nextEventIndex;
    }

    // An empty list lets the remaining samples of the block return early.
    blockEvents.clear();
}

// Calls add with one controller event for each of the 113 numbers not in the kept list. How the
// event is stored is the caller's choice: resetControllers queues it under the lock, controller
// 121 carries it without one.
template <typename Add>
void MInstrument::forEachControllerReset (Add&& add)
{
    // 121 has to stay in this list: handling it produces these very resets, so emitting it again
    // would repeat the reset in every following block. 120 and 123 are not kept, so a reset also
    // quick-releases playing voices.
    static constexpr int kept[] = { 6, 7, 8, 10, 11, 40, 43, 72, 73, 74, 75, 76, 89, 91, 121 };

    EngineEvent event;
    event.status = 0xB0;
    event.position = sampleRate > 0.0f ? (int) ((currentTime() - blockStartTime) / sampleRate) : 0;

    for (int controller = 0; controller < 128; ++controller)
    {
        if (std::find (std::begin (kept), std::end (kept), controller) != std::end (kept))
            continue;
        event.data1 = (std::uint8_t) controller;
        add (event);
    }
}

void MInstrument::resetControllers()
{
    // One lock for the whole reset.
    orvello::platform::ScopedLock lock (eventMutex);
    // Pushes straight into incomingEvents because the lock is already held here; queueEvents would
    // take it again for each event.
    forEachControllerReset ([this] (const EngineEvent& event)
    {
        if (incomingEvents.size() >= (size_t) eventQueueCapacity)
            droppedEvents.fetch_add (1, std::memory_order_relaxed);
        else
            incomingEvents.push_back (event);
    });
}

// Takes no lock, so it may only be called from the thread that runs dispatchEvents, which swaps
// carriedEvents out at the next block's start.
void MInstrument::carryEvents (const EngineEvent* events, int count)
{
    const int room = eventQueueCapacity - (int) carriedEvents.size();
    const int taken = std::max (0, std::min (count, room));
    carriedEvents.insert (carriedEvents.end(), events, events + taken);
    if (taken < count)
        droppedEvents.fetch_add ((std::uint32_t) (count - taken), std::memory_order_relaxed);
}

//==============================================================================
void MInstrument::applyGroupCommand (const EngineEvent& event)
{
    auto* group = groupAt ((event.data1 & 0x7F) + 128 * (event.data2 & 0x7F));
    // An unknown index leaves the active groups as they were, activateOnly included, since the
    // list is cleared only after this check.
    if (group == nullptr)
        return;

    switch ((GroupCommand) event.status)
    {
        case GroupCommand::activateOnly:
            clearActiveGroups();
            activateGroup (group);
            break;
        case GroupCommand::activate:
            activateGroup (group);
            break;
        case GroupCommand::deactivate:
            deactivateGroup (group);
            break;
    }
}

void MInstrument::handleEvent (const EngineEvent& queued)
{
    if (queued.status < 0x80)
    {
        applyGroupCommand (queued);
        return;
    }

    // Data bytes index 128-entry tables: keep them to 7 bits whatever the host sent.
    EngineEvent event = queued;
    event.data1 &= 0x7F;
    event.data2 &= 0x7F;

    const int type = event.status & 0xF0;
    const int channel = event.status & 0x0F;
    const int number = event.data1;
    const int value = event.data2;

    if (type == 0xB0)
        // The editor reads the last values on its own thread.
        std::atomic_ref<std::uint8_t> (controllerValues[number]).store ((std::uint8_t) value, std::memory_order_relaxed);

    // Has to follow the store above, as controller-switched groups read controllerValues, and to
    // precede the triggering below, so that a switch note already sounds in the group it selects.
    updateGroupSwitches (event);

    // The zones one note event starts sound together: their chokes only reach earlier voices.
    if (isNoteOn (type, value) || isNoteOff (type, value))
        ++noteEventSerial;

    if (isNoteOn (type, value))
    {
        for (size_t i = 0; i < activeGroups.size(); ++i)
        {
            auto* group = activeGroups[i];
            if (! group->releaseTrigger)
                triggerGroup (group, event);

            // Kept for the note-off, where release-trigger groups derive their velocity from the
            // note-on's velocity and the time the key was held.
            noteVelocity[number] = (std::uint8_t) value;
            noteOnTime[number] = currentTime();
        }
    }
    else if (isNoteOff (type, value))
    {
        // While the pedal is down no release zone starts, but releaseNote below still runs and
        // marks the held voices as sustained.
        for (size_t i = 0; i < activeGroups.size() && ! sustainPedal; ++i)
        {
            auto* group = activeGroups[i];
            if (! group->releaseTrigger)
                continue;

            // 0 means no note-on was recorded for this key; full velocity is used instead.
            int velocity = noteVelocity[number] != 0 ? noteVelocity[number] : 127;
            if (group->releaseTriggerDecay > 0.0f)
            {
                // The velocity falls linearly with the time held, in milliseconds: velocity 100
                // held for 500 of a 2000 ms decay gives (1 - 0.25) * 100 = 75. From the full decay
                // time on it is 0, which still goes to triggerGroup for the zone lookup to decide.
                const double held = currentTime() - noteOnTime[number];
                velocity = held < group->releaseTriggerDecay
                             ? (int) ((1.0 - held / group->releaseTriggerDecay) * velocity)
                             : 0;
            }

            EngineEvent released = event;
            released.data2 = (std::uint8_t) velocity;
            triggerGroup (group, released);
        }

        // Runs after the release zones have started; releaseNote skips voices of release-trigger
        // groups, so it does not end them at once.
        releaseNote (number, channel);
    }

    switch (type)
    {
        case 0xA0:
            if (settings.lfoDepthSource == 2)
                storeShared (settings.lfoDepth, (float) value / 127.0f);
            break;

        case 0xB0:
            handleController (number, value);
            break;

        case 0xC0:
            program = (std::uint8_t) number;
            break;

        case 0xE0:
        {
            // The second data byte is the high one, giving 0 to 16383 with the centre at 8192. 0
            // bends by the full bendRange downwards, 12288 by half of it upwards.
            const int bendValue = value * 128 + number;
            const float bend = bendValue == 8192 ? 0.0f : (float) bendValue / 8192.0f - 1.0f;
            bendTarget = semitoneRatio (bend * (float) bendRange);
            break;
        }

        default:
            break;
    }
}

void MInstrument::updateGroupSwitches (const EngineEvent& event)
{
    const int type = event.status & 0xF0;
    const int channel = event.status & 0x0F;
    const int number = event.data1;
    bool keySwitched = false;

    // Walks groups rather than activeGroups, because the calls below add to and erase from
    // activeGroups.
    for (auto* group : groups)
    {
        if (group->disabled)
        {
            if (isActive (group))
                deactivateGroup (group);
            continue;
        }

        switch (group->switchMode)
        {
            case 0:
                activateGroup (group);
                break;

            case 1:
                if (channel == group->switchChannel)
                    activateGroup (group);
                else
                    deactivateGroup (group);
                break;

            case 2:
                if (type == 0x90 && number == group->switchNote)
                {
                    // Only the first group matching the note clears the list. When two groups
                    // share a switch note, the second joins the first instead of replacing it.
                    if (! keySwitched)
                        clearActiveGroups();
                    keySwitched = true;
                    activateGroup (group);
                }
                break;

            case 3:
                // The event type is not tested, so a note of the same number gets here too. That
                // does no harm, because the range is checked against the stored controller value
                // and not the event's own. Both range ends are inclusive.
                if (number == group->switchController)
                {
                    const int controllerValue = (unsigned) group->switchController < 128
                                                  ? controllerValues[group->switchController]
                                                  : 0;
                    if (group->switchLow <= controllerValue && controllerValue <= group->switchHigh)
                        activateGroup (group);
                    else
                        deactivateGroup (group);
                }
                break;

            case 4:
                // handleEvent stores a new program only after this method has run, so a program
                // change switches groups at the next event, still ahead of any note that event
                // starts.
                if (program == group->switchProgram)
                    activateGroup (group);
                else
                    deactivateGroup (group);
                break;

            default:
                break;
        }
    }
}

void MInstrument::activateGroup (MGroup* group)
{
    // Safe to repeat: a group is listed once, at the place of its first activation, and that order
    // is the order in which handleEvent triggers the groups.
    if (! isActive (group))
        activeGroups.push_back (group);

    storeShared (group->active, 1);

    if (delegate != nullptr)
        delegate->groupsChanged();
}

// Only stops the group from being triggered; voices it already started play on.
void MInstrument::deactivateGroup (MGroup* group)
{
    const auto found = std::find (activeGroups.begin(), activeGroups.end(), group);
    if (found != activeGroups.end())
        activeGroups.erase (found);

    storeShared (group->active, 0);

    if (delegate != nullptr)
        delegate->groupsChanged();
}

// Does not tell the delegate; both callers activate a group right afterwards, which does.
void MInstrument::clearActiveGroups()
{
    for (auto* group : activeGroups)
        storeShared (group->active, 0);

    activeGroups.clear();
}

//==============================================================================
void MInstrument::triggerGroup (MGroup* group, const EngineEvent& event)
{
    const int note = event.data1;
    const int velocity = event.data2;
    // 0 answers to a note-off on any channel; otherwise the channel is stored counting from 1, so
    // switchChannel 0 becomes 1. releaseNote compares it with channel + 1.
    const int voiceChannel = group->switchMode == 1 ? group->switchChannel + 1 : 0;
    // A fixed velocity from 1 to 127 changes only what the voice plays; zones are still chosen by
    // the velocity of the event.
    const int voiceVelocity = settings.fixedVelocity >= 1 && settings.fixedVelocity <= 127
                                ? settings.fixedVelocity
                                : velocity;

    // The order matters: the envelope is brought up to date before the voice starts, since
    // handleController refreshes only zones in play, and noteEvent is set before the next zone of
    // the same note can choke or cut this voice.
    const auto play = [&] (MZone* zone)
    {
        chokeVoices (zone->chokeGroup);
        zone->refreshEnvelope();
        auto* voice = allocateVoice();
        voice->setStartTime (currentTime());
        voice->noteEvent = noteEventSerial;
        voice->start (zone, note, voiceVelocity, voiceChannel);
        lastNote = note;
    };

    if (group->selection != 0)
    {
        // A selecting group plays one zone at most.
        if (auto* zone = group->selectZone (note, velocity))
            play (zone);
    }
    else
    {
        // Plays every zone in the cell for this note and velocity. With 3 zones stackIndex runs 0,
        // 1, 2, and at 3 the loop ends. Each exit sets it back to 0, so the next trigger starts at
        // the first zone again.
        for (;;)
        {
            if (note < group->keyLow || note > group->keyHigh
                || velocity < group->velocityLow || velocity > group->velocityHigh)
            {
                group->stackIndex = 0;
                break;
            }

            const auto& cell = group->zoneTable.at (note, velocity);
            if (group->stackIndex >= (int) cell.size())
            {
                group->stackIndex = 0;
                break;
            }

            play (cell[(size_t) group->stackIndex++]);
        }
    }

    if (settings.lfoDepthSource == 3)
        storeShared (settings.lfoDepth, velocityCurveValue (settings.velocityCurve, velocity));
}

// Does not return null: without a free voice it steals one. voices must not be empty.
MVoice* MInstrument::allocateVoice()
{
    if (settings.voiceMode == 1)
    {
        // One note at a time: all the zones of the note being started are that note.
        if (! suspended)
            for (auto& voice : voiceList)
                if (voice->isPlaying() && voice->noteEvent != noteEventSerial)
                    voice->quickRelease();
    }
    else if (settings.voiceMode == 2)
    {
        // Takes over the first playing voice even when others are free; the search below is
        // reached only if nothing plays. The voice is stolen here only when it is already
        // releasing the last note started.
        for (auto* voice : voices)
        {
            if (voice->isPlaying())
            {
                if (voice->isReleasing() && voice->getNote() == lastNote)
                    voice->steal();
                return voice;
            }
        }
    }

    for (auto* voice : voices)
        if (! voice->isPlaying())
            return voice;

    // Of voices with equal start times the first in the list is taken.
    MVoice* oldest = voices.front();
    for (auto* voice : voices)
        if (voice->getStartTime() < oldest->getStartTime())
            oldest = voice;

    oldest->steal();
    return oldest;
}

void MInstrument::chokeVoices (int chokeGroup)
{
    if (chokeGroup == 0)
        return;

    // Zones started by the current note event are spared: two zones of choke group 3 layered on
    // one key sound together, and the next note in group 3 cuts both.
    for (auto* voice : voices)
        if (voice->isPlaying() && voice->noteEvent != noteEventSerial && voice->getZone() != nullptr
            && voice->getZone()->chokeGroup == chokeGroup)
            voice->quickRelease();
}

void MInstrument::releaseNote (int note, int channel)
{
    size_t i = 0;
    while (i < voices.size())
    {
        auto* voice = voices[i];

        if (! voice->isPlaying() || voice->isReleasing())
        {
            // A start still waiting on this voice for the released note is withdrawn, or it would
            // sound after its key was let go and miss its note-off.
            if (voice->isPendingFor (note, channel + 1))
                voice->cancelPending();
            ++i;
            continue;
        }

        const auto* zone = voice->getZone();
        const int voiceChannel = voice->getChannel();
        // Left playing: one-shot zones, other notes, voices bound to another channel, and release
        // zones, which the note-off itself started.
        if (zone->playMode == 1 || voice->getNote() != note
            || (voiceChannel != 0 && voiceChannel != channel + 1)
            || (zone->group != nullptr && zone->group->releaseTrigger))
        {
            ++i;
            continue;
        }

        if (sustainPedal)
        {
            // The mark is what controller 64 looks for when the pedal comes up, and it calls
            // noteOff then.
            if (! voice->isSustained())
                voice->setSustained (true);
            ++i;
            continue;
        }

        voice->noteOff();
        // Scans from the start again, so no index has to survive noteOff. This ends only because
        // noteOff leaves the voice releasing or stopped; one left unchanged would be found again
        // forever.
        i = 0;
    }
}

//==============================================================================
void MInstrument::handleController (int controller, int value)
{
    // The work of a controller must not grow with the instrument: zones derive their envelope
    // when a voice plays them, and now only those voices play.
    const auto scaleGroups = [&] (float GroupRecord::*scale, float amount)
    {
        // Settings derivation once ran here, setting the volume's target and so undoing an
        // expression controller, repeated values included: kept, so the audio stays the same.
        applyMasterVolume();

        bool changed = false;
        for (auto* group : groups)
        {
            // A repeated value costs no envelope work and sends no notification.
            if (loadShared (group->*scale) == amount)
                continue;
            storeShared (group->*scale, amount);
            // Marks the envelopes of the group's zones as out of date; refreshEnvelope derives
            // them again for the voices below, or in triggerGroup when the zone is next played.
            group->envelopeScalesChanged();
            changed = true;
        }
        if (! changed)
            return;

        for (auto& voice : voiceList)
        {
            if (! voice->isPlaying())
                continue;
            if (voice->zone != nullptr)
                voice->zone->refreshEnvelope();
            // A voice may be sounding one zone while another waits to start on it, so both need
            // the new scales.
            if (voice->pending && voice->pendingZone != nullptr)
                voice->pendingZone->refreshEnvelope();
        }

        if (delegate != nullptr)
            delegate->settingsChanged();
    };

    switch (controller)
    {
        case 1:
            if (settings.lfoDepthSource == 1)
                storeShared (settings.lfoDepth, (float) value / 127.0f);
            break;

        case 6:
            // Applies from the next pitch bend on, as bendTarget is not derived again here. 0 is
            // ignored and leaves the range as it was.
            if (value != 0)
                bendRange = value;
            break;

        case 7:
            // Linear in dB: 127 gives 0 dB, 0 gives -60 dB.
            storeShared (settings.volumeDb, (float) (127 - value) / 127.0f * -60.0f);
            applySettings();
            break;

        case 8:
        case 10:
            // 0 gives -1, 64 the centre, 127 about 0.98.
            storeShared (settings.pan, (float) (value - 64) * 0.015625f);
            applySettings();
            break;

        case 11:
            // Linear in dB over 30 dB, then turned into a gain: 127 gives 1, 0 gives about 0.032,
            // so expression alone does not silence the sound.
            expressionTarget = (float) std::pow (10.0, ((127 - value) / 127.0 * -30.0) / 20.0);
            break;

        case 64:
            if (value >= 64)
            {
                sustainPedal = true;
            }
            else
            {
                // Cleared even while suspended, when the held voices are left alone.
                sustainPedal = false;
                if (! suspended)
                    for (auto& voice : voiceList)
                        if (voice->isPlaying() && voice->isSustained())
                            voice->noteOff();
            }
            break;

        // The four envelope scales run from 0 to 2, with 64 giving about 1.008.
        case 72: scaleGroups (&GroupRecord::releaseScale, (float) value / 63.5f); break;
        case 73: scaleGroups (&GroupRecord::attackScale, (float) value / 63.5f); break;
        case 75: scaleGroups (&GroupRecord::decayScale, (float) value / 63.5f); break;
        case 76: scaleGroups (&GroupRecord::sustainScale, (float) value / 127.0f * 2.0f); break;

        case 74:
            // Equals (value / 127) to the fifth power, so 64 gives about 0.033. 0 is handled apart
            // to keep it out of the logarithm.
            storeShared (settings.filterCutoff, value == 0 ? 0.0f : (float) std::exp (std::log (value / 127.0) / 0.2));
            applySettings();
            break;

        case 91:
            storeShared (settings.reverbSend, (float) value / 127.0f);
            applySettings();
            break;

        case 120:
        case 123:
            if (! suspended)
                for (auto& voice : voiceList)
                    if (voice->isPlaying())
                        voice->quickRelease();
            break;

        case 121:
            // On the audio thread: the zeros go to the next block without the event lock.
            forEachControllerReset ([this] (const EngineEvent& event) { carryEvents (&event, 1); });
            break;

        default:
            break;
    }
}
