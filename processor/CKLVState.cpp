#include "processor/CKLV.h"

#include "processor/StateExtras.h"
#include "records/SharedField.h"

#include "processor/CKLVParameters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

namespace
{
constexpr std::size_t settingsBytes = sizeof (InstrumentSettings);
constexpr std::size_t groupBytes = sizeof (GroupRecord);
constexpr std::size_t groupCountOffset = settingsBytes;
constexpr std::size_t currentGroupOffset = settingsBytes + 4;
constexpr std::size_t firstGroupOffset = settingsBytes + 8;
constexpr std::size_t maximumPathBytes = 4096;   // the path and its zero byte
constexpr int engineWaitMs = 2000;

static_assert (settingsBytes == 592 && groupBytes == 580 && firstGroupOffset == 600);

// After the group records: the host's positions of the ten groups' parameters, so that a
// restore brings back those of groups the instrument does not have (they reach no engine
// field). Older states end before it and restore without it.
struct GroupParameterPositions
{
    std::int32_t count;                                 // groupParameterCount
    float positions[CKLV::groupParameterCount];         // 0..1, in host order
};

static_assert (sizeof (GroupParameterPositions) == 284);
static_assert (offsetof (GroupParameterPositions, count) == 0);
static_assert (offsetof (GroupParameterPositions, positions) == 4);

void appendInt32 (juce::MemoryBlock& block, std::int32_t value)
{
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    block.append (&littleEndian, sizeof (littleEndian));
}

// The path and its zero byte; a long path is cut to fit, without splitting a character.
void appendStatePath (juce::MemoryBlock& block, const juce::String& text)
{
    const auto path = text.toStdString();
    std::size_t pathBytes = std::min (path.size(), maximumPathBytes - 1);
    while (pathBytes < path.size() && pathBytes > 0 && ((unsigned char) path[pathBytes] & 0xC0) == 0x80)
        --pathBytes;

    block.append (path.data(), pathBytes);
    const char zero = 0;
    block.append (&zero, 1);
}

std::int32_t readInt32 (const juce::MemoryBlock& block, std::size_t offset)
{
    return (std::int32_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
}

constexpr char extrasTag[4] = { 'O', 'X', 'T', 'R' };

// Where a state block's extras start: right after the path (a block of just the record),
// or after the group parameters' positions that follow the last group (or after the last
// group, where a writer left them out); the block's size when it has none.
std::size_t stateExtrasOffset (const juce::MemoryBlock& block)
{
    const auto size = block.getSize();
    const auto* bytes = static_cast<const char*> (block.getData());
    std::size_t offset = size;
    if (size == sizeof (StateExtrasRecord))
        offset = 0;
    else if (size >= firstGroupOffset + sizeof (StateExtrasRecord))
    {
        const auto count = readInt32 (block, groupCountOffset);
        if (count >= 0 && (std::size_t) count <= (size - firstGroupOffset) / groupBytes)
        {
            const auto groupsEnd = firstGroupOffset + groupBytes * (std::size_t) count;
            for (const auto end : { groupsEnd + sizeof (GroupParameterPositions), groupsEnd })
                if (size == end + sizeof (StateExtrasRecord))
                    offset = end;
        }
    }
    if (offset == size || std::memcmp (bytes + offset, extrasTag, 4) != 0
        || juce::ByteOrder::littleEndianInt (bytes + offset + offsetof (StateExtrasRecord, version)) != 1)
        return size;
    return offset;
}

// The saved fields a state restores; everything else in the saved record
// (streaming, polyphony, reverb send, colour, clipping, reserved) stays as loaded.
void copyRestoredFields (InstrumentSettings& to, const InstrumentSettings& from)
{
    to.interpolation = from.interpolation;
    to.velocityCurve = from.velocityCurve;
    to.voiceMode = from.voiceMode;
    to.glideTime = from.glideTime;
    to.volumeDb = from.volumeDb;
    to.pan = from.pan;
    to.lfoWaveform = from.lfoWaveform;
    to.lfoDestination = from.lfoDestination;
    to.lfoDepthSource = from.lfoDepthSource;
    to.lfoRate = from.lfoRate;
    to.lfoDepth = from.lfoDepth;
    to.velocityLowDb = from.velocityLowDb;
    to.velocityHighDb = from.velocityHighDb;
    to.filterType = from.filterType;
    to.filterCutoff = from.filterCutoff;
    to.distortionOn = from.distortionOn;
    to.distortionDrive = from.distortionDrive;
    to.distortionGain = from.distortionGain;
    to.distortionMix = from.distortionMix;
    to.fixedVelocity = from.fixedVelocity;
    to.convolutionOn = from.convolutionOn;
    to.delaySyncRight = from.delaySyncRight;
    to.delayOn = from.delayOn;
    to.delayTime = from.delayTime;
    to.delaySyncLeft = from.delaySyncLeft;
    to.delayFeedback = from.delayFeedback;
    to.delayMix = from.delayMix;
    to.chorusOn = from.chorusOn;
    to.chorusRate = from.chorusRate;
    to.chorusDepth = from.chorusDepth;
    to.chorusMix = from.chorusMix;
    to.reverbOn = from.reverbOn;
    to.reverbSize = from.reverbSize;
    to.reverbDamping = from.reverbDamping;
    to.reverbWidth = from.reverbWidth;
    to.reverbMix = from.reverbMix;
}
} // namespace

//==============================================================================
int CKLV::getNumPrograms()
{
    const juce::ScopedLock sl (libraryLock);
    return instrumentFiles.size();
}

int CKLV::getCurrentProgram()
{
    // A VST 2 host asks on its own thread: the moment to tell it of a load.
    tellVst2HostOfWaitingLoad();
    // The instrument on its way: a VST 3 host reads the program right after a restore or a
    // program change returns, on its own thread, so no later change needs telling from another.
    const juce::ScopedLock sl (libraryLock);
    return std::max (0, instrumentFiles.indexOf (requestedPath, false));
}

void CKLV::setCurrentProgram (int index)
{
    loadInstrument (index, {}, {}, false);
}

const juce::String CKLV::getProgramName (int index)
{
    tellVst2HostOfWaitingLoad();
    const juce::ScopedLock sl (libraryLock);
    if (! juce::isPositiveAndBelow (index, instrumentFiles.size()))
        return {};

    const auto found = displayNames.find (instrumentFiles[index]);
    return found != displayNames.end() ? found->second : juce::String();
}

//==============================================================================
void CKLV::getStateInformation (juce::MemoryBlock& destination)
{
    // Hosts may hand over a block that still holds an earlier state.
    destination.reset();

    // A requested load or restore that has not run yet is what the host asked the
    // plug-in to hold: saved as it was asked for, it restores the same.
    {
        const juce::ScopedLock sl (libraryLock);
        if (requestPending)
        {
            appendStatePath (destination, pendingPath);
            destination.append (pendingBlock.getData(), stateExtrasOffset (pendingBlock));
            appendStateExtras (destination);
            return;
        }
    }

    // A job rewriting the engine is waited for briefly, so that the state is one
    // instrument's. When it takes longer (a long read, a missing-sample question
    // waiting for this very thread) the state is the path alone, which restores
    // that instrument with its own settings.
    bool engineReadable = modelLock.tryEnter();
    for (int waited = 0; ! engineReadable && waited < engineWaitMs; ++waited)
    {
        juce::Thread::sleep (1);
        engineReadable = modelLock.tryEnter();
    }

    appendStatePath (destination, getLoadedPath());

    if (! engineReadable)
    {
        appendStateExtras (destination);
        return;
    }

    // The audio thread may be changing fields of these records (MIDI controllers).
    char record[std::max (settingsBytes, groupBytes)];
    copySharedRecord (record, engine.settings);
    destination.append (record, settingsBytes);
    appendInt32 (destination, engine.groupCount());
    appendInt32 (destination, engine.currentGroupIndex());
    for (const auto* group : engine.groups)
    {
        copySharedRecord (record, group->record());
        destination.append (record, groupBytes);
    }

    GroupParameterPositions positions {};
    positions.count = groupParameterCount;
    int next = 0;
    for (auto* parameter : boundParameters)
    {
        if (parameter->groupIndexOf() < 0 || next >= groupParameterCount)
            continue;
        // A group the instrument has restores from its record: its position is the engine's,
        // so that saving what was restored gives the same bytes.
        float position = 0.0f;
        if (! parameter->readFromEngine (position))
            position = dynamic_cast<juce::AudioProcessorParameter&> (*parameter).getValue();
        positions.positions[next++] = position;
    }
    destination.append (&positions, sizeof (positions));

    modelLock.exit();
    applyWaitingParameterWrites();
    appendStateExtras (destination);
}

void CKLV::appendStateExtras (juce::MemoryBlock& destination) const
{
    // Without bindings and at the usual size the state is what it was before either existed.
    const int sizePercent = editorSizePercent.load();
    if (midiLearn->isEmpty() && sizePercent == 100)
        return;

    StateExtrasRecord record {};
    std::memcpy (record.tag, extrasTag, 4);
    record.version = juce::ByteOrder::swapIfBigEndian ((std::uint32_t) 1);
    record.editorSizePercent = (std::int32_t) juce::ByteOrder::swapIfBigEndian ((std::uint32_t) sizePercent);
    for (int controller = 0; controller < MidiLearn::controllerCount; ++controller)
    {
        int typeCode = 0, group = -1;
        if (! hostParameterCodes (midiLearn->parameterOf (controller), typeCode, group))
            continue;
        record.bindings[controller].typeCode = (std::int16_t) juce::ByteOrder::swapIfBigEndian ((std::uint16_t) typeCode);
        record.bindings[controller].group = (std::int16_t) juce::ByteOrder::swapIfBigEndian ((std::uint16_t) group);
    }
    destination.append (&record, sizeof (record));
}

void CKLV::restoreStateExtras (const juce::MemoryBlock& block)
{
    midiLearn->clear();
    const auto offset = stateExtrasOffset (block);
    if (offset == block.getSize())
    {
        editorSizePercent.store (100);
        return;
    }

    StateExtrasRecord record;
    std::memcpy (&record, static_cast<const char*> (block.getData()) + offset, sizeof (record));
    setEditorSizePercent ((int) juce::ByteOrder::swapIfBigEndian ((std::uint32_t) record.editorSizePercent));
    for (int controller = 0; controller < MidiLearn::controllerCount; ++controller)
    {
        const auto typeCode = (std::int16_t) juce::ByteOrder::swapIfBigEndian ((std::uint16_t) record.bindings[controller].typeCode);
        const auto group = (std::int16_t) juce::ByteOrder::swapIfBigEndian ((std::uint16_t) record.bindings[controller].group);
        if (typeCode == 0)
            continue;
        // A stranger's record may name anything: only our parameters are bound.
        if (auto* parameter = findHostParameter (typeCode, group < 0 ? -1 : group))
            midiLearn->bind (controller, parameter->getParameterIndex());
    }
}

void CKLV::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto* bytes = static_cast<const char*> (data);
    const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, (std::size_t) sizeInBytes));

    // Without a zero byte the data holds no path to load; an empty path is the state
    // of a plug-in with no instrument.
    if (zero == nullptr)
        return;

    const int nameBytes = (int) (zero - bytes);
    if (! juce::CharPointer_UTF8::isValidString (bytes, nameBytes))
        return;

    const auto name = juce::String::fromUTF8 (bytes, nameBytes);
    const juce::MemoryBlock block (zero + 1, (std::size_t) (sizeInBytes - nameBytes - 1));
    restoreStateExtras (block);
    loadInstrument (-1, name, block, true);
}

CKLV::StateBlockParts CKLV::overlayStateBlock (const juce::MemoryBlock& block, InstrumentSettings& settings,
                                               std::vector<GroupRecord>& groups)
{
    StateBlockParts parts;
    if (block.getSize() < settingsBytes)
        return parts;

    InstrumentSettings saved;
    std::memcpy (&saved, block.getData(), settingsBytes);
    copyRestoredFields (settings, saved);
    parts.settings = true;

    if (block.getSize() < firstGroupOffset)
        return parts;

    const auto groupCount = readInt32 (block, groupCountOffset);
    if (groupCount != (std::int32_t) groups.size() || block.getSize() < firstGroupOffset + groupBytes * (std::size_t) groupCount)
        return parts;

    const auto* records = static_cast<const char*> (block.getData()) + firstGroupOffset;
    for (std::size_t i = 0; i < groups.size(); ++i)
        std::memcpy (&groups[i], records + groupBytes * i, groupBytes);
    parts.groups = true;
    return parts;
}

void CKLV::showRequestedValues (const juce::String& path, const juce::MemoryBlock& stateBlock, bool loadsFile,
                                std::uint64_t requestStamp)
{
    // The records the engine will hold: the file's (none for no instrument), then the state's.
    InstrumentSettings settings {};
    std::vector<GroupRecord> groups;
    if (path.isEmpty())
        copySharedRecord (&settings, engine.settings);
    else if (! MInstrument::readInstrumentRecords (path.toStdString(), settings, groups))
        return;

    const auto parts = overlayStateBlock (stateBlock, settings, groups);
    // A restore into a loaded instrument changes only what its state holds.
    const bool settingsChange = loadsFile || parts.settings;
    const bool groupsChange = loadsFile || parts.groups;
    showRequestedValues (settingsChange ? &settings : nullptr, groupsChange ? &groups : nullptr, requestStamp);
    showAbsentGroupPositions (stateBlock, (int) groups.size(), requestStamp);
}

void CKLV::showAbsentGroupPositions (const juce::MemoryBlock& block, int instrumentGroups, std::uint64_t requestStamp)
{
    if (block.getSize() < firstGroupOffset)
        return;
    const auto savedGroups = readInt32 (block, groupCountOffset);
    if (savedGroups < 0 || savedGroups > (std::int32_t) ((block.getSize() - firstGroupOffset) / groupBytes))
        return;
    const auto offset = firstGroupOffset + groupBytes * (std::size_t) savedGroups;
    if (block.getSize() - offset < sizeof (GroupParameterPositions))
        return;

    GroupParameterPositions saved;
    std::memcpy (&saved, static_cast<const char*> (block.getData()) + offset, sizeof (saved));
    if (saved.count != groupParameterCount)
        return;

    int next = 0;
    for (auto* parameter : boundParameters)
    {
        const int group = parameter->groupIndexOf();
        if (group < 0)
            continue;
        const float position = saved.positions[next++];
        if (group < instrumentGroups || ! (position >= 0.0f && position <= 1.0f))
            continue;
        parameter->requestedPosition.store (position);
        if (parameter->lastWriteStamp.load() > requestStamp)
            continue;
        parameter->showRequestedValue (position);
    }
}

bool CKLV::mayTellHostHere() const
{
    if (! constructed.load())
        return false;
    if (juce::Thread::getCurrentThreadId() == hostThread)
        return true;
    // A VST 2 host on Linux takes them only on its own thread, which is not the framework's
    // message thread until the host drives the editor's events.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return wrapperType != wrapperType_VST && messageManager != nullptr && messageManager->isThisTheMessageThread();
}

void CKLV::tellHostOfRequestedValues()
{
    if (mayTellHostHere())
    {
        for (auto* parameter : boundParameters)
            parameter->tellHostIfMoved();
        return;
    }

    // A VST 2 host reads the values itself; it hears of the moves at the next request on its thread.
    if (wrapperType == wrapperType_VST || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    juce::MessageManager::callAsync (postedWork.wrap ([this] { tellHostOfRequestedValues(); }));
}

void CKLV::showRequestedValues (const InstrumentSettings* settings, const std::vector<GroupRecord>* groups,
                                std::uint64_t requestStamp)
{
    for (auto* parameter : boundParameters)
    {
        float normalised = 0.0f;
        if (! parameter->readFromRecords (settings, groups, normalised))
        {
            parameter->requestedPosition.store (std::numeric_limits<float>::quiet_NaN());
            continue;
        }
        parameter->requestedPosition.store (normalised);
        if (parameter->lastWriteStamp.load() > requestStamp)
            continue;
        parameter->showRequestedValue (normalised);
    }
}

void CKLV::applyStateBlock (const juce::MemoryBlock& block)
{
    if (block.getSize() < settingsBytes)
        return;

    InstrumentSettings saved;
    std::memcpy (&saved, block.getData(), settingsBytes);
    copyRestoredFields (engine.settings, saved);
    engine.applySettings();
    engine.prepareEffects();

    if (block.getSize() < firstGroupOffset)
        return;

    const auto groupCount = readInt32 (block, groupCountOffset);
    const auto currentGroup = readInt32 (block, currentGroupOffset);
    if (groupCount != engine.groupCount())
        return;

    if (block.getSize() < firstGroupOffset + groupBytes * (std::size_t) groupCount)
        return;

    engine.clearActiveGroups();

    const auto* records = static_cast<const char*> (block.getData()) + firstGroupOffset;
    for (int i = 0; i < groupCount; ++i)
    {
        auto* group = engine.groupAt (i);
        std::memcpy (&group->record(), records + groupBytes * (std::size_t) i, groupBytes);
        group->updateZones();

        if (group->active != 0 && ! engine.isActive (group))
            engine.activateGroup (group);
    }

    engine.setCurrentGroup (currentGroup);
}
