#pragma once

// The host parameters: each is bound to one field of the engine and writes it
// whenever its value is set (host automation, a host editor,
// setValueNotifyingHost). Loads and state restores move them to what the engine
// then holds (CKLV::followEngineValues); the editor and MIDI controllers that
// write those fields do not. [any thread]: hosts set parameters from their
// message or audio thread.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <limits>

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

    /** The engine field's value as this parameter's 0..1 position. False when the loaded
        instrument has no such field (a group it does not have). The caller holds the model lock. */
    virtual bool readFromEngine (float& normalised) const = 0;

    /** Moves the parameter to normalised and tells the host, without writing the value
        back into the engine. [message thread] */
    void showEngineValue (float normalised);

    /** True on a thread inside showEngineValue: the parameter's change is not a write. */
    static bool isShowingEngineValue();

    /** Whether a change of the parameter to value (in its own units) is a write: not while showing the
        engine's value, nor when it repeats the value the parameter had (hosts deliver a
        change again, and echo the values they were told, after later requests). */
    bool isWrite (float value);

    // Written by the thread setting the parameter, read by whoever holds the model lock.
    std::atomic<std::uint64_t> lastWriteStamp { 0 };
    std::atomic<bool> waitsForModelLock { false };
    std::atomic<float> writtenPosition { 0.0f };   // the 0..1 value of the last write

private:
    std::atomic<float> lastValue { std::numeric_limits<float>::quiet_NaN() };   // last written or shown
};

// A float of the instrument settings record; Glide Time (type 1) is shown in
// seconds and stored in milliseconds.
class CKLVParameter : public juce::AudioParameterFloat, public CKLVBoundParameter
{
public:
    CKLVParameter (CKLV& owner, int typeCode, const juce::String& name, const juce::String& label,
                   float minimum, float maximum, float defaultValue, float* field);
    ~CKLVParameter() override = default;

    void writeToEngine() override;
    bool readFromEngine (float& normalised) const override;

protected:
    void valueChanged (float newValue) override;

private:
    float* target;
    CKLV* processor;
    float storedScale;
};

// An on/off switch of the instrument settings record, stored as 1 or 0.
class CKLVBoolParameter : public juce::AudioParameterBool, public CKLVBoundParameter
{
public:
    CKLVBoolParameter (CKLV& owner, int typeCode, const juce::String& name, bool defaultValue, std::int32_t* field);
    ~CKLVBoolParameter() override = default;

    void writeToEngine() override;
    bool readFromEngine (float& normalised) const override;

protected:
    void valueChanged (bool newValue) override;

private:
    std::int32_t* target;
    CKLV* processor;
};

// A float of one group's record, found by group index and by the type code that
// ends the parameter ID ("<group index> <type code>"). A group the loaded
// instrument does not have takes nothing.
class CKLVGroupParameter : public juce::AudioParameterFloat, public CKLVBoundParameter
{
public:
    CKLVGroupParameter (CKLV& owner, int typeCode, const juce::String& name, const juce::String& label,
                        float minimum, float maximum, float defaultValue, int group);
    ~CKLVGroupParameter() override = default;

    void writeToEngine() override;
    bool readFromEngine (float& normalised) const override;

protected:
    void valueChanged (float newValue) override;

private:
    CKLV* processor;
    std::int32_t groupIndex;
    int typeCode;
};
