#pragma once

// Processors in a test: a message thread the test drives by hand, instrument
// files written on the fly, and stand-ins for the editor and the user.

#include "engine/MInstrument.h"
#include "engine/QdxWriter.h"
#include "processor/CKLV.h"
#include "processor/InstrumentFolders.h"
#include "tests/sources/WavBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvello::test
{

/** Delivers pending messages of the message thread (the test's main thread)
    until done() holds or the timeout passes. True when done() held. */
bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = 10000);

/** Delivers messages until the processor's loader is idle. */
bool pumpUntilIdle (CKLV& processor, int timeoutMs = 10000);

/** Default records of a fresh engine: settings, group and zone spanning every
    note and velocity with root key 60 and zero-time envelope stages. */
InstrumentSettings defaultSettings();
GroupRecord defaultGroupRecord();
ZoneRecord fullRangeZone (std::uint64_t frames);

/** A mono 16-bit WAVE of frames samples of one value. */
Bytes constantWave (int frames, int value);

// Instrument files in a scratch folder. Each group gets one full-range zone
// over "samples/<group name>.wav", written beside the instrument unless
// withSamples is false.
class InstrumentFolder
{
public:
    InstrumentFolder();
    ~InstrumentFolder();

    /** Writes folder/relativePath; returns its full path. */
    juce::String writeInstrument (const juce::String& relativePath, const juce::String& name,
                                  const std::vector<juce::String>& groupNames, bool withSamples = true,
                                  const std::function<void (QdxWriter&)>& edit = {});

    /** Writes any bytes at folder/relativePath; returns its full path. */
    juce::String writeFile (const juce::String& relativePath, const Bytes& bytes);

    juce::File root;
};

/** The messages the processor mirrored for the editor so far, oldest first. */
std::vector<juce::MidiMessage> drainMirroredMidi (CEditorLink& link);

/** Marks an editor open and visible on the link for the scope's life. */
class OpenEditorScope
{
public:
    explicit OpenEditorScope (CEditorLink& editorLink, bool visible = true) : link (editorLink)
    {
        link.setEditorOpen (true);
        link.setEditorVisible (visible);
    }
    ~OpenEditorScope() { link.setEditorOpen (false); }

private:
    CEditorLink& link;
};

// Answers the folder chooser with a prepared folder and records every question.
class ScriptedInteraction final : public CUserInteraction
{
public:
    juce::String chooseSampleFolder (const juce::String& title, const juce::String&, const juce::String& startFolder) override;
    void showFailure (const juce::String&, const juce::String& text) override;
    void showInformation (const juce::String& title, const juce::String& text, juce::Colour background) override;
    void setBusy (bool) override {}
    void chooseFile (const juce::String& title, const juce::String& startFolder, const juce::String& pattern,
                     ChoiceCallback done) override;
    void chooseFolder (const juce::String& title, const juce::String& startFolder, ChoiceCallback done) override;
    void cancelChoice() override { openChoice = nullptr; }
    bool openWebPage (const juce::String& address) override;

    /** Answers the open file or folder choice, as the person would. */
    void answerChoice (const juce::String& chosen);

    juce::CriticalSection lock;
    juce::String answer;
    // File and folder choices: "title|start folder|pattern" ("" pattern for folders).
    juce::StringArray choices;
    ChoiceCallback openChoice;
    juce::StringArray webPages;
    juce::StringArray chooserTitles;
    juce::StringArray chooserStartFolders;
    juce::StringArray failures;
    juce::StringArray informationTexts;
    juce::StringArray informationTitles;
    std::vector<juce::Colour> informationColours;
};

// Answers missing-sample questions with no folder: at once, or, after
// mayAnswer is reset, only once it is signalled again.
class UnhurriedUser final : public CUserInteraction
{
public:
    UnhurriedUser() { mayAnswer.signal(); }

    juce::String chooseSampleFolder (const juce::String&, const juce::String&, const juce::String&) override
    {
        asked.signal();
        mayAnswer.wait();
        return {};
    }
    void showFailure (const juce::String&, const juce::String&) override {}
    void showInformation (const juce::String&, const juce::String&, juce::Colour) override {}
    void setBusy (bool) override {}

    juce::WaitableEvent asked;
    juce::WaitableEvent mayAnswer { true };
};

// Each test starts without a settings file, so no earlier test's folder is scanned.
class ProcessorTest : public ::testing::Test
{
protected:
    ProcessorTest() { pluginSettingsFile().deleteFile(); }
    ~ProcessorTest() override { pluginSettingsFile().deleteFile(); }

    /** Loads path and waits; true when it became the loaded instrument. */
    static bool loadAndWait (CKLV& processor, const juce::String& path);

    /** One block of frames with the given MIDI; returns the rendered buffer. */
    static juce::AudioBuffer<float> renderBlock (CKLV& processor, juce::MidiBuffer& midi, int frames = 64, int channels = 32);
};

} // namespace orvello::test
