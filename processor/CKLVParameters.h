#pragma once

// The host parameters: each is bound to one field of the engine and writes it
// whenever its value is set (host automation, a host editor,
// setValueNotifyingHost). Loads and state restores move them to the stored
// values as they are asked for, and to what the engine holds once they have run
// (CKLV::followEngineValues); the editor and MIDI controllers that write those
// fields do not. [any thread]: hosts set parameters from their
// message or audio thread.

#include "engine/MGroup.h"
#include "records/InstrumentSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

class CKLV;

// What every bound parameter keeps so that no host write is lost to a load or a
// state restore: when the write was made, and whether it still waits for the
// model lock (see CKLV::submitParameterWrite).
class CKLVBoundParameter
{
public:
    virtual ~CKLVBoundParameter() = default;

    /** Writes the parameter's current value into its engine field. The caller holds the model lock. */
    virtual void writeToEngine() = 0;

    /** True when the engine field holds exactly what writeToEngine would write. The caller
        holds the model lock. */
    virtual bool engineHolds() const = 0;

    /** The engine field's value as this parameter's 0..1 position. False when the loaded
        instrument has no such field (a group it does not have). The caller holds the model lock. */
    virtual bool readFromEngine (float& normalised) const = 0;

    /** The position of the field in records about to reach the engine: settings (null when
        they stay) and the records of the instrument's groups (null when they stay). False
        when neither holds the field. */
    virtual bool readFromRecords (const InstrumentSettings* settings, const std::vector<GroupRecord>* groups,
                                  float& normalised) const = 0;

    /** The index of the group whose field the parameter writes; -1 for the settings record. */
    virtual int groupIndexOf() const { return -1; }

    /** Moves the parameter to normalised without writing it into the engine or telling
        the host (tellHostIfMoved does). [any thread] */
    void showRequestedValue (float normalised);

    /** Tells the host of a move by showRequestedValue. [message thread] */
    void tellHostIfMoved();

    /** True on a thread inside showRequestedValue or tellHostIfMoved: the parameter's change is not a write. */
    static bool isShowingEngineValue();

    // Written by the thread setting the parameter, read by whoever holds the model lock.
    std::atomic<std::uint64_t> lastWriteStamp { 0 };
    std::atomic<bool> waitsForModelLock { false };
    std::atomic<float> writtenPosition { 0.0f };   // the 0..1 value of the last write

    // What the newest load or restore will leave in the engine (NaN when it leaves the field).
    std::atomic<float> requestedPosition { std::numeric_limits<float>::quiet_NaN() };

private:
    std::atomic<bool> movedUntold { false };
};

// A float of the instrument settings record; Glide Time (type 1) is shown in
// seconds and stored in milliseconds.
class CKLVParameter : public juce::AudioParameterFloat, public CKLVBoundParameter
{
public:
    CKLVParameter (CKLV& owner, int typeCode, const juce::String& name, const juce::String& label,
                   float minimum, float maximum, float defaultValue, float InstrumentSettings::* field);
    ~CKLVParameter() override = default;

    void writeToEngine() override;
    bool engineHolds() const override;
    bool readFromEngine (float& normalised) const override;
    bool readFromRecords (const InstrumentSettings* settings, const std::vector<GroupRecord>* groups,
                          float& normalised) const override;

protected:
    void valueChanged (float newValue) override;

private:
    bool positionOf (float stored, float& normalised) const;

    float InstrumentSettings::* field;
    float* target;
    CKLV* processor;
    float storedScale;
};

// An on/off switch of the instrument settings record, stored as 1 or 0.
class CKLVBoolParameter : public juce::AudioParameterBool, public CKLVBoundParameter
{
public:
    CKLVBoolParameter (CKLV& owner, int typeCode, const juce::String& name, bool defaultValue,
                       std::int32_t InstrumentSettings::* field);
    ~CKLVBoolParameter() override = default;

    void writeToEngine() override;
    bool engineHolds() const override;
    bool readFromEngine (float& normalised) const override;
    bool readFromRecords (const InstrumentSettings* settings, const std::vector<GroupRecord>* groups,
                          float& normalised) const override;

protected:
    void valueChanged (bool newValue) override;

private:
    std::int32_t InstrumentSettings::* field;
    std::int32_t* target;
    CKLV* processor;
};

// A float of one group's record, found by group index and by the type code that
// ends the parameter ID ("<group index> <type code>"). A group the loaded
// instrument does not have takes nothing.
class CKLVGroupParameter : public juce::AudioParameterFloat, public CKLVBoundParameter
{
public:
    /** Named "Group <group + 1> <suffix>", the group's own name in place of the number where
        the host takes new titles. */
    CKLVGroupParameter (CKLV& owner, int typeCode, const juce::String& suffix, const juce::String& label,
                        float minimum, float maximum, float defaultValue, int group);
    ~CKLVGroupParameter() override = default;

    juce::String getName (int maximumStringLength) const override;

    void writeToEngine() override;
    bool engineHolds() const override;
    bool readFromEngine (float& normalised) const override;
    bool readFromRecords (const InstrumentSettings* settings, const std::vector<GroupRecord>* groups,
                          float& normalised) const override;
    int groupIndexOf() const override { return groupIndex; }

protected:
    void valueChanged (float newValue) override;

private:
    bool positionOf (float stored, float& normalised) const;

    CKLV* processor;
    std::int32_t groupIndex;
    int typeCode;
    juce::String suffix;
};
