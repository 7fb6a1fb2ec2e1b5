/*
 * Carries values between the host's parameters and the engine's settings and group records, in
 * both directions. A host write reaches valueChanged and then submitParameterWrite, which drops
 * repeats, stamps the write and leaves it to applyWaitingParameterWrites to store once the model
 * lock is free. The other way, publishEngineValues copies the engine's fields into atomics and
 * followEngineValues moves the parameters to them, unless a newer host write stands. Stamps settle
 * which side is newer, and a thread-local flag keeps moves made for display from counting as
 * writes. createParameters must run first, as it fills the list that both directions walk.
 */
#include "processor/CKLVParameters.h"

#include "processor/CKLV.h"

#include "processor/ParameterText.h"
#include "records/SharedField.h"

#include <utility>

namespace
{
// LV2 hosts know parameters by Turtle names, which cannot start with a digit or
// hold a blank; under that wrapper the IDs carry a prefix and "_" for the blank.
juce::ParameterID parameterId (const CKLV& owner, const juce::String& id)
{
    // Tune of group index 3 has the ID "3 107", which becomes "p3_107" here. hostParameterCodes
    // undoes both steps, so the two must change together.
    if (owner.wrapperType == juce::AudioProcessor::wrapperType_LV2)
        return { "p" + id.replaceCharacter (' ', '_'), 0 };
    return { id, 0 };
}

// Text conversion in both directions depends on the label. The lambdas capture it by value because
// the parameter keeps them long after this call has returned.
juce::AudioParameterFloatAttributes withLabel (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes()
        .withLabel (label)
        .withStringFromValueFunction ([label] (float value, int maximumLength) { return parameterText (label, value, maximumLength); })
        .withValueFromStringFunction ([label] (const juce::String& text) { return parameterValueFromText (label, text); });
}

// Kept per thread, so that while one thread moves a parameter for display, a host write on another
// thread still counts as a write.
thread_local bool showingEngineValue = false;

void refreshEditor (CKLV& processor)
{
    processor.editorLink.requestRefresh();
}

// The field of a group record that a group type code names; null for another code.
const float* groupField (const GroupRecord& record, int typeCode)
{
    // The codes are those of the groupValues table in createParameters. A row added there without
    // a case here would make a parameter that never reaches the engine, as writeToEngine gives up
    // on null.
    switch (typeCode)
    {
        case 100: return &record.volumeDb;
        case 101: return &record.attackScale;
        case 102: return &record.decayScale;
        case 103: return &record.sustainScale;
        case 104: return &record.releaseScale;
        case 106: return &record.pan;
        case 107: return &record.tune;
        default: return nullptr;
    }
}

float* groupField (GroupRecord& record, int typeCode)
{
    // as_const picks the const overload; without it this function would call itself for ever.
    // Casting const away again is allowed since the record came in as non-const.
    return const_cast<float*> (groupField (std::as_const (record), typeCode));
}
} // namespace

//==============================================================================
void CKLVBoundParameter::showRequestedValue (float normalised)
{
    // CKLVBoundParameter is no JUCE parameter itself. The cast crosses over to the other base of
    // the concrete class, and throws std::bad_cast for a class that lacks that base.
    auto& parameter = dynamic_cast<juce::AudioProcessorParameter&> (*this);
    if (parameter.getValue() == normalised)
        return;

    // setValue calls valueChanged before it returns, so the flag must be up by then. Otherwise the
    // engine's own value would be submitted as a new host write, with a fresh stamp that outranks
    // the load it came from.
    const juce::ScopedValueSetter<bool> showing (showingEngineValue, true);
    parameter.setValue (normalised);
    // Raised after the move, so that whoever sees the flag in tellHostIfMoved reads the new value.
    movedUntold.store (true);
}

void CKLVBoundParameter::tellHostIfMoved()
{
    // The flag is cleared before the value is read. A move that comes in after this raises it
    // again and is told next time, while several moves before it are told as one.
    if (! movedUntold.exchange (false))
        return;

    auto& parameter = dynamic_cast<juce::AudioProcessorParameter&> (*this);
    // A host may answer the message by setting the same value on this thread; with the flag up,
    // valueChanged ignores that echo.
    const juce::ScopedValueSetter<bool> showing (showingEngineValue, true);
    parameter.sendValueChangedMessageToListeners (parameter.getValue());
}

bool CKLVBoundParameter::isShowingEngineValue()
{
    return showingEngineValue;
}

//==============================================================================
CKLVParameter::CKLVParameter (CKLV& owner, int typeCode, const juce::String& name, const juce::String& label,
                              float minimum, float maximum, float defaultValue, float InstrumentSettings::* settingsField)
    : juce::AudioParameterFloat (parameterId (owner, juce::String (typeCode)), name,
                                 juce::NormalisableRange<float> (minimum, maximum, 0.0f, 1.0f), defaultValue, withLabel (label)),
      field (settingsField), target (&(owner.engine.settings.*settingsField)), processor (&owner),
      storedScale (typeCode == 1 ? 1000.0f : 1.0f)
{
}

// Runs on whichever thread set the value, possibly the audio thread, so the write goes through
// submitParameterWrite, which only tries the model lock and does not wait for it.
void CKLVParameter::valueChanged (float)
{
    if (isShowingEngineValue())
        return;

    processor->submitParameterWrite (*this);
    refreshEditor (*processor);
}

void CKLVParameter::writeToEngine()
{
    // The audio thread derives its gains and effects from it at its next block.
    storeShared (*target, get() * storedScale);
    // Requested after the store, so that the settings are not applied from the old value. For
    // Glide Time, 0.25 s has been stored as 250.
    processor->engine.requestApplySettings();
}

bool CKLVParameter::engineHolds() const
{
    // Exact comparison works because both sides come from the same multiplication. A field that
    // differs only by rounding counts as not held, which costs no more than one extra write.
    return loadShared (*target) == get() * storedScale;
}

// Inverse of writeToEngine, followed by the range's skew. A stored glide of 250 gives 0.25 s and,
// with skew 0.2, position 0.25^0.2, about 0.76. A stored 2000 gives 2 s, is clipped to 1 s and
// lands on position 1.
bool CKLVParameter::positionOf (float stored, float& normalised) const
{
    const float value = stored / storedScale;
    // Clipping cannot catch a NaN, since comparisons with it are false, so it is turned away first
    // and normalised stays untouched.
    if (std::isnan (value))
        return false;
    normalised = convertTo0to1 (range.getRange().clipValue (value));
    return true;
}

bool CKLVParameter::readFromEngine (float& normalised) const
{
    return positionOf (loadShared (*target), normalised);
}

bool CKLVParameter::readFromRecords (const InstrumentSettings* settings, const std::vector<GroupRecord>*, float& normalised) const
{
    // The null test must come first, as the member pointer is applied to settings. A null record
    // means the settings stay, so there is no new position to report.
    return settings != nullptr && positionOf (settings->*field, normalised);
}

//==============================================================================
CKLVBoolParameter::CKLVBoolParameter (CKLV& owner, int typeCode, const juce::String& name, bool defaultValue,
                                      std::int32_t InstrumentSettings::* settingsField)
    : juce::AudioParameterBool (parameterId (owner, juce::String (typeCode)), name, defaultValue),
      field (settingsField), target (&(owner.engine.settings.*settingsField)), processor (&owner)
{
}

void CKLVBoolParameter::valueChanged (bool)
{
    if (isShowingEngineValue())
        return;

    processor->submitParameterWrite (*this);
    refreshEditor (*processor);
}

void CKLVBoolParameter::writeToEngine()
{
    storeShared (*target, std::int32_t (get() ? 1 : 0));
    processor->engine.requestApplySettings();
}

bool CKLVBoolParameter::engineHolds() const
{
    // Compares with exactly 1 or 0, while readFromEngine takes any non-zero as on. A stored 2
    // therefore shows as on but is not held, and a host write of on replaces it with 1.
    return loadShared (*target) == (get() ? 1 : 0);
}

bool CKLVBoolParameter::readFromEngine (float& normalised) const
{
    normalised = loadShared (*target) != 0 ? 1.0f : 0.0f;
    // The settings record exists whatever instrument is loaded, so this cannot fail as the group
    // version can.
    return true;
}

bool CKLVBoolParameter::readFromRecords (const InstrumentSettings* settings, const std::vector<GroupRecord>*, float& normalised) const
{
    if (settings == nullptr)
        return false;
    normalised = settings->*field != 0 ? 1.0f : 0.0f;
    return true;
}

//==============================================================================
CKLVGroupParameter::CKLVGroupParameter (CKLV& owner, int typeCode, const juce::String& suffix, const juce::String& label,
                                        float minimum, float maximum, float defaultValue, int group)
    : juce::AudioParameterFloat (parameterId (owner, juce::String (group) + " " + juce::String (typeCode)),
                                 GroupSlotTitles::numberedName (group) + " " + suffix,
                                 juce::NormalisableRange<float> (minimum, maximum, 0.0f, 1.0f), defaultValue, withLabel (label)),
      processor (&owner), groupIndex (group), typeCode (typeCode), suffix (suffix)
{
}

juce::String CKLVGroupParameter::getName (int maximumStringLength) const
{
    // LV2 names are fixed in the bundle's description and VST 2 hosts key automation by name.
    if (processor->wrapperType != juce::AudioProcessor::wrapperType_VST3)
        return juce::AudioParameterFloat::getName (maximumStringLength);
    // Titles come from the names that publishEngineValues handed over, not from the engine's
    // groups, which may be read only under the model lock.
    return processor->groupSlotTitles.title (groupIndex, suffix, maximumStringLength);
}

void CKLVGroupParameter::valueChanged (float)
{
    if (isShowingEngineValue())
        return;

    processor->submitParameterWrite (*this);
    refreshEditor (*processor);
}

void CKLVGroupParameter::writeToEngine()
{
    // A group the loaded instrument does not have takes nothing.
    auto& engine = processor->engine;
    // The ten group slots exist whatever is loaded. With a three-group instrument, indexes 3 to 9
    // stop here; the parameter keeps its value, but nothing is stored.
    if (groupIndex < 0 || groupIndex >= engine.groupCount())
        return;

    auto* group = engine.groupAt (groupIndex);
    if (group == nullptr)
        return;

    auto* field = groupField (*group, typeCode);
    if (field == nullptr)
        return;
    storeShared (*field, get());
    // Only this group needs an update, so it is named in the request, unlike the settings
    // parameters, which ask for the whole settings record to be applied.
    engine.requestZoneUpdate (*group);
}

bool CKLVGroupParameter::engineHolds() const
{
    const auto* group = processor->engine.groupAt (groupIndex);
    const auto* field = group != nullptr ? groupField (*group, typeCode) : nullptr;
    // A missing group counts as not held. submitParameterWrite then treats the value as a real
    // write, and writeToEngine drops it.
    return field != nullptr && loadShared (*field) == get();
}

// Group fields are stored in the unit shown, so there is no scale to undo. A tune of 6 in the
// range -12 to 12 gives 18 / 24, position 0.75.
bool CKLVGroupParameter::positionOf (float stored, float& normalised) const
{
    if (std::isnan (stored))
        return false;
    normalised = convertTo0to1 (range.getRange().clipValue (stored));
    return true;
}

bool CKLVGroupParameter::readFromEngine (float& normalised) const
{
    const auto* group = processor->engine.groupAt (groupIndex);
    const auto* field = group != nullptr ? groupField (*group, typeCode) : nullptr;
    return field != nullptr && positionOf (loadShared (*field), normalised);
}

bool CKLVGroupParameter::readFromRecords (const InstrumentSettings*, const std::vector<GroupRecord>* groups, float& normalised) const
{
    // The vector is indexed by group, so one shorter than ten leaves the higher slots without a
    // position.
    if (groups == nullptr || groupIndex < 0 || groupIndex >= (int) groups->size())
        return false;
    const auto* field = groupField ((*groups)[(size_t) groupIndex], typeCode);
    return field != nullptr && positionOf (*field, normalised);
}

//==============================================================================
void CKLV::createParameters()
{
    using Group = juce::AudioProcessorParameterGroup;

    // The order in which parameters are added sets the index that hosts and hostParameterCodes
    // use, so moving a line renumbers those after it. Type codes must stay unique among the
    // settings parameters, as findHostParameter stops at the first match.
    auto instrument = std::make_unique<Group> ("instrument", "Instrument Parameters", "-");
    instrument->addChild (std::make_unique<CKLVParameter> (*this, 2, "Gain", "dB", -60.0f, 6.0f, 0.0f, &InstrumentSettings::volumeDb));
    instrument->addChild (std::make_unique<CKLVParameter> (*this, 3, "Pan", "%", -1.0f, 1.0f, 0.0f, &InstrumentSettings::pan));

    auto glide = std::make_unique<CKLVParameter> (*this, 1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &InstrumentSettings::glideTime);
    // Skew 0.2 gives short times most of the travel: position 0.5 means 0.5^5, or 0.03125 s. The
    // ends 0 and 1 do not move, so the default passed to the constructor keeps its position. It is
    // set before the move below, which leaves glide null.
    glide->range.skew = 0.2f;
    instrument->addChild (std::move (glide));

    auto cutoff = std::make_unique<CKLVParameter> (*this, 10, "Filter Cutoff Frequency", "%", 0.0f, 1.0f, 1.0f, &InstrumentSettings::filterCutoff);
    cutoff->range.skew = 0.2f;
    instrument->addChild (std::move (cutoff));

    instrument->addChild (std::make_unique<CKLVParameter> (*this, 4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &InstrumentSettings::lfoRate));
    instrument->addChild (std::make_unique<CKLVParameter> (*this, 5, "LFO Depth", "%", 0.0f, 1.0f, 1.0f, &InstrumentSettings::lfoDepth));

    auto distortion = std::make_unique<Group> ("dist", "Distortion Parameters", "-");
    distortion->addChild (std::make_unique<CKLVBoolParameter> (*this, 200, "Distortion Enable", false, &InstrumentSettings::distortionOn));
    distortion->addChild (std::make_unique<CKLVParameter> (*this, 400, "Distortion Drive", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::distortionDrive));
    distortion->addChild (std::make_unique<CKLVParameter> (*this, 401, "Distortion Gain", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::distortionGain));
    distortion->addChild (std::make_unique<CKLVParameter> (*this, 402, "Distortion Mix", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::distortionMix));

    auto delay = std::make_unique<Group> ("delay", "Delay Parameters", "-");
    delay->addChild (std::make_unique<CKLVBoolParameter> (*this, 201, "Delay Enable", false, &InstrumentSettings::delayOn));
    delay->addChild (std::make_unique<CKLVParameter> (*this, 405, "Delay Time", "s", 0.0f, 8.0f, 0.0f, &InstrumentSettings::delayTime));
    delay->addChild (std::make_unique<CKLVParameter> (*this, 406, "Delay Feedback", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::delayFeedback));
    delay->addChild (std::make_unique<CKLVParameter> (*this, 407, "Delay Mix", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::delayMix));

    auto chorus = std::make_unique<Group> ("chorus", "Chorus Parameters", "-");
    chorus->addChild (std::make_unique<CKLVBoolParameter> (*this, 202, "Chorus Enable", false, &InstrumentSettings::chorusOn));
    chorus->addChild (std::make_unique<CKLVParameter> (*this, 409, "Chorus Mod", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::chorusDepth));
    chorus->addChild (std::make_unique<CKLVParameter> (*this, 408, "Chorus Frequency", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::chorusRate));
    chorus->addChild (std::make_unique<CKLVParameter> (*this, 410, "Chorus Mix", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::chorusMix));

    auto reverb = std::make_unique<Group> ("reverb", "Reverb Parameters", "-");
    reverb->addChild (std::make_unique<CKLVBoolParameter> (*this, 203, "Reverb Enable", false, &InstrumentSettings::reverbOn));
    reverb->addChild (std::make_unique<CKLVParameter> (*this, 411, "Reverb Size", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::reverbSize));
    reverb->addChild (std::make_unique<CKLVParameter> (*this, 412, "Reverb Damping", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::reverbDamping));
    reverb->addChild (std::make_unique<CKLVParameter> (*this, 413, "Reverb Width", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::reverbWidth));
    reverb->addChild (std::make_unique<CKLVParameter> (*this, 414, "Reverb Mix", "%", 0.0f, 1.0f, 0.0f, &InstrumentSettings::reverbMix));

    // The four effects become subgroups of one group. Ownership passes with each move, so the
    // locals are null afterwards.
    auto effects = std::make_unique<Group> ("fxs", "Effect Parameters", "-");
    effects->addChild (std::move (distortion));
    effects->addChild (std::move (delay));
    effects->addChild (std::move (chorus));
    effects->addChild (std::move (reverb));

    struct GroupValue
    {
        // Must have a case in groupField; it also ends the parameter's ID.
        int typeCode;
        const char* suffix;
        const char* label;
        float minimum, maximum, defaultValue;
    };
    // Row order is the order of the parameters within each group slot. The scale factors have 1 as
    // their default, which leaves the instrument's own envelope times and level unchanged.
    static constexpr GroupValue groupValues[] = {
        { 100, "Gain", "dB", groupSilentVolumeDb, 6.0f, 0.0f },
        { 106, "Pan", "%", -1.0f, 1.0f, 0.0f },
        { 107, "Tune", "semitone", -12.0f, 12.0f, 0.0f },
        { 101, "Attack", "x", 0.0f, 2.0f, 1.0f },
        { 102, "Decay", "x", 0.0f, 2.0f, 1.0f },
        { 103, "Sustain", "x", 0.0f, 2.0f, 1.0f },
        { 104, "Release", "x", 0.0f, 2.0f, 1.0f },
    };

    auto groups = std::make_unique<Group> ("groups", "Group Parameters", "-");
    // The slots are fixed at ten because the parameter list is built before it is known how many
    // groups an instrument has. Seven rows for each slot make 70 parameters; an eleventh group of
    // an instrument has none.
    for (int k = 1; k <= 10; ++k)
    {
        // Titles count from 1 and IDs from 0: the gain of "Group 1" has the ID "0 100".
        const auto prefix = "Group " + juce::String (k) + " ";
        auto group = std::make_unique<Group> (prefix, prefix + " Parameters", "-");
        for (const auto& value : groupValues)
            group->addChild (std::make_unique<CKLVGroupParameter> (*this, value.typeCode, value.suffix, value.label,
                                                                   value.minimum, value.maximum, value.defaultValue, k - 1));
        groups->addChild (std::move (group));
    }

    addParameterGroup (std::move (instrument));
    addParameterGroup (std::move (effects));
    addParameterGroup (std::move (groups));

    // Keeps the bound parameters in index order. The plain pointers stay valid as the processor
    // owns the parameters.
    for (auto* parameter : getParameters())
        if (auto* bound = dynamic_cast<CKLVBoundParameter*> (parameter))
            boundParameters.push_back (bound);

    // Entry i of both arrays belongs to boundParameters[i], so they are sized after that list is
    // complete. Atomics can be neither copied nor moved, which rules out resize; a new vector is
    // moved in whole instead.
    engineValues = std::vector<std::atomic<float>> (boundParameters.size());
    engineHasValue = std::vector<std::atomic<bool>> (boundParameters.size());
}

juce::RangedAudioParameter* CKLV::findHostParameter (int typeCode, int groupIndex) const
{
    // A negative group index stands for the settings record: (405, -1) looks for "405" and (107,
    // 3) for "3 107", in the form the wrapper uses.
    const auto id = parameterId (*this, groupIndex < 0 ? juce::String (typeCode)
                                                        : juce::String (groupIndex) + " " + juce::String (typeCode));
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id.getParamID())
            return ranged;
    return nullptr;
}

bool CKLV::hostParameterCodes (int parameterIndex, int& typeCode, int& groupIndex) const
{
    const auto& parameters = getParameters();
    if (! juce::isPositiveAndBelow (parameterIndex, parameters.size()))
        return false;
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameters[parameterIndex]);
    if (ranged == nullptr)
        return false;

    // The IDs parameterId made: "<type>" or "<group> <type>", under LV2 prefixed and with "_".
    auto id = ranged->getParameterID();
    // "p3_107" loses its prefix and then gets its blank back, giving "3 107".
    if (wrapperType == wrapperType_LV2)
        id = id.substring (1).replaceCharacter ('_', ' ');
    // Without a blank the whole ID is returned, so "405" gives type 405 and, below, group -1; "3
    // 107" gives type 107 and group 3.
    typeCode = id.fromLastOccurrenceOf (" ", false, false).getIntValue();
    groupIndex = id.containsChar (' ') ? id.upToFirstOccurrenceOf (" ", false, false).getIntValue() : -1;
    // getIntValue gives 0 for text that is not a number, and no parameter made here has type code
    // 0, so 0 marks an ID of another form.
    return typeCode != 0;
}

//==============================================================================
void CKLV::submitParameterWrite (CKLVBoundParameter& parameter)
{
    // Hosts deliver a value again and echo what they were told. Such a repeat changes
    // nothing when the engine holds it, or when it is what the pending request brings;
    // any other write reaches the engine and, made after a request, outlasts it.
    const float position = dynamic_cast<juce::AudioProcessorParameter&> (parameter).getValue();
    // While a request is pending the engine still holds values about to be replaced, so the write
    // is compared with what the request will bring. If the request leaves this field,
    // requestedPosition is NaN, equals nothing, and the write goes through.
    if (requestOutstanding.load())
    {
        if (position == parameter.requestedPosition.load())
            return;
    }
    else
    {
        bool held = false;
        {
            // Only tried, since the caller may be the audio thread. If the lock is taken, held
            // stays false and the value is treated as a new write.
            const juce::ScopedTryLock model (modelLock);
            // Asked again under the lock because a request may have come in since the first test.
            // A match with the engine would then prove nothing, as the value is about to be
            // replaced.
            held = model.isLocked() && ! requestOutstanding.load() && parameter.engineHolds();
        }
        if (held)
        {
            // This thread held the lock for a moment, and a write from another thread may have
            // been put off because of it, so it has to be picked up here.
            applyWaitingParameterWrites();
            return;
        }
    }

    // The order of these stores matters. Position and stamp are in place before the parameter is
    // marked as waiting, and that mark is set before the shared flag. With the last two swapped,
    // another thread could clear the shared flag, find no parameter marked, and leave this write
    // waiting.
    parameter.writtenPosition.store (position);
    parameter.lastWriteStamp.store (++parameterWriteClock);
    parameter.waitsForModelLock.store (true);
    parameterWritesWaiting.store (true);
    applyWaitingParameterWrites();
}

void CKLV::applyWaitingParameterWrites()
{
    // Every holder of the model lock calls this after letting it go, so a write that
    // finds the lock taken is applied by the holder if not by its own thread.
    while (parameterWritesWaiting.load())
    {
        // Taken anew in each round, so that it is released before the loop tests the flag again. A
        // write that met the taken lock during this round is then seen by the next test.
        const juce::ScopedTryLock model (modelLock);
        if (! model.isLocked())
            return;

        // Cleared before the scan, so a write arriving during it raises the flag again and causes
        // another round. Each exchange below claims a parameter's mark once, and writeToEngine
        // stores the current value, so several quick writes end as one store of the latest.
        parameterWritesWaiting.store (false);
        for (auto* parameter : boundParameters)
            if (parameter->waitsForModelLock.exchange (false))
                parameter->writeToEngine();
    }
}

// Reads the engine's groups and fields, so the caller must hold the model lock. The atomics let
// followEngineValues run later on the message thread without it.
void CKLV::publishEngineValues (std::uint64_t requestStamp, bool succeeded)
{
    engineValuesStamp.store (requestStamp);
    for (size_t i = 0; i < boundParameters.size(); ++i)
    {
        float normalised = 0.0f;
        // False for a slot whose group is not loaded. The 0 stored for it is then ignored, and the
        // parameter stays where it was.
        const bool known = boundParameters[i]->readFromEngine (normalised);
        engineValues[i].store (normalised);
        engineHasValue[i].store (known);
    }

    std::vector<std::string> groupNames;
    for (int i = 0; i < engine.groupCount(); ++i)
        groupNames.push_back (engine.groupAt (i)->name);
    groupSlotTitles.setGroupNames (groupNames);

    // Hosts show the program's name and the parameters: told with or without an editor.
    auto follow = postedWork.wrap ([this, succeeded]
    {
        followEngineValues();
        // A title change already makes the host refresh its display, so the load is announced only
        // if no titles were told. Titles are tried first even after a failed load, which is itself
        // not announced.
        if (! tellHostOfGroupTitles() && succeeded)
            tellHostOfLoad();
    });
    // Without a message manager (a command-line tool) no host listens: follow at once.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || ! juce::MessageManager::callAsync (follow))
        follow();
}

bool CKLV::tellHostOfGroupTitles()
{
    // A VST 3 host takes a title change on its UI thread alone. On Linux the framework's message
    // thread is a host's thread (one the framework did not start) only while the host runs the
    // editor's events; until then the titles wait, as the change would reach the host from a
    // thread of the plug-in's own.
    if (wrapperType != wrapperType_VST3 || juce::Thread::getCurrentThread() != nullptr)
        return false;
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // showSetNames stands last so that it runs only once the thread is known to be right; on
    // another thread the names go on waiting.
    if (messageManager == nullptr || ! messageManager->isThisTheMessageThread() || ! groupSlotTitles.showSetNames())
        return false;
    updateHostDisplay();
    return true;
}

void CKLV::tellHostOfWaitingChanges()
{
    // Each call does nothing outside its own format, VST 3 or VST 2, so both can be made without
    // asking which host is running.
    tellHostOfGroupTitles();
    tellVst2HostOfWaitingLoad();
}

void CKLV::tellHostOfLoad()
{
    if (wrapperType != wrapperType_VST)
    {
        updateHostDisplay();
        return;
    }
    // Raised before the attempt. If this is not the host's thread, the flag stays up and a later
    // tellHostOfWaitingChanges delivers the news; several loads in between are told once.
    vst2LoadUntold.store (true);
    tellVst2HostOfWaitingLoad();
}

void CKLV::tellVst2HostOfWaitingLoad()
{
    // audioMasterUpdateDisplay: the host reads the program's name and the parameters again.
    constexpr juce::int32 updateDisplayOpcode = 42;
    // The exchange comes last, so the flag is cleared only when the callback exists and the thread
    // is the host's. Tested earlier, it would lose the news on a wrong thread.
    if (vst2HostCallback && juce::Thread::getCurrentThreadId() == hostThread && vst2LoadUntold.exchange (false))
        vst2HostCallback (updateDisplayOpcode, 0, 0, nullptr, 0.0f);
}

void CKLV::handleVstHostCallbackAvailable (std::function<VstHostCallbackType>&& callback)
{
    // Until the wrapper hands this over the function is empty, and a load to be told stays
    // waiting.
    vst2HostCallback = std::move (callback);
}

void CKLV::followEngineValues()
{
    const auto stamp = engineValuesStamp.load();
    for (size_t i = 0; i < boundParameters.size(); ++i)
    {
        auto* parameter = boundParameters[i];
        // A write since the job's request is the host's newest value; one still waiting is too.
        const auto written = parameter->lastWriteStamp.load();
        // With a request stamped 7, a parameter last written at 8 keeps the host's value, while
        // one written at 7 or before moves to the engine's.
        if (! engineHasValue[i].load() || written > stamp || parameter->waitsForModelLock.load())
            continue;
        parameter->showRequestedValue (engineValues[i].load());

        // A host write that came in meanwhile stands: the parameter shows it again.
        if (parameter->lastWriteStamp.load() != written)
            parameter->showRequestedValue (parameter->writtenPosition.load());
    }
    // The loop only moves the parameters. The host is told afterwards, when they all show their
    // final values.
    tellHostOfRequestedValues();
}

// For use after new records have replaced the engine's fields: host writes newer than the request
// were overwritten and are stored again. The caller holds the model lock, as writeToEngine
// demands.
void CKLV::reapplyParameterWritesSince (std::uint64_t stamp)
{
    for (auto* parameter : boundParameters)
    {
        if (parameter->lastWriteStamp.load() > stamp)
        {
            // Cleared before the write, as the store below covers a write still waiting. One that
            // arrives in between sets the mark again and is applied later rather than lost.
            parameter->waitsForModelLock.store (false);
            parameter->writeToEngine();
        }
    }
}
