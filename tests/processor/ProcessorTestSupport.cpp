/*
 * Drives a processor by hand in a test and surrounds it with files and answers that the test
 * controls. A global environment starts JUCE on the thread that runs the tests, and the pump
 * functions deliver queued messages there, so they belong on that same thread. Instruments are
 * assembled in memory from a fresh engine's records, then written into a scratch folder that is
 * deleted with its owner. The scripted user notes the questions it gets and answers at once or,
 * for file and folder choices, when the test calls answerChoice.
 */
#include "tests/processor/ProcessorTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce
{
// JUCE's own plug-in wrappers drive the Linux message loop with this; the
// framework's bounded dispatch loop is compiled out without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace orvello::test
{
namespace
{
// The test's main thread becomes the message thread for the whole run.
class MessageThreadEnvironment final : public ::testing::Environment
{
public:
    // JUCE starts here and not in a constructor, because the registration below already runs
    // before main.
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// GoogleTest takes ownership of the environment; the variable exists only so that the call runs
// during static initialisation.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new MessageThreadEnvironment);
} // namespace

bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        // The queue is emptied before done() is asked, so it sees the effect of what was already
        // posted. With true, the call returns false on an empty queue instead of blocking.
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }

        // Tested before the clock, so even a timeout of 0 gives one full pass.
        if (done())
            return true;
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (1);
    }
}

bool pumpUntilIdle (CKLV& processor, int timeoutMs)
{
    // A wait of 0 only polls; a longer one would stop this thread from delivering messages
    // meanwhile.
    return pumpMessagesUntil ([&processor] { return processor.waitUntilIdle (0); }, timeoutMs);
}

InstrumentSettings defaultSettings()
{
    const MInstrument fresh;
    auto settings = fresh.settings;
    settings.storedStreaming = 0;
    return settings;
}

GroupRecord defaultGroupRecord()
{
    const MGroup fresh ("fresh");
    return fresh.record();
}

ZoneRecord fullRangeZone (std::uint64_t frames)
{
    ZoneRecord zone {};
    zone.rootKey = 60;
    zone.keyLow = 0;
    zone.keyHigh = 127;
    zone.velocityLow = 0;
    zone.velocityHigh = 127;
    // End positions name the last frame, so 4410 frames give 4409. frames must be at least 1, as 0
    // - 1 wraps in unsigned arithmetic.
    zone.endFrame = frames - 1;
    zone.loopEnd = frames - 1;
    zone.ignoreVelocity = 1;
    return zone;
}

Bytes constantWave (int frames, int value)
{
    return WavBuilder().format (WavBuilder::pcm, 1, 44100, 16).data (pcm16 (std::vector<int> ((size_t) frames, value))).build();
}

//==============================================================================
InstrumentFolder::InstrumentFolder()
    : root (juce::File::createTempFile ("orvello-library"))
{
    // createTempFile only picks an unused name, so the folder itself has to be made here.
    root.createDirectory();
}

InstrumentFolder::~InstrumentFolder()
{
    root.deleteRecursively();
}

juce::String InstrumentFolder::writeFile (const juce::String& relativePath, const Bytes& bytes)
{
    const auto file = root.getChildFile (relativePath);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
    return file.getFullPathName();
}

juce::String InstrumentFolder::writeInstrument (const juce::String& relativePath, const juce::String& name,
                                                const std::vector<juce::String>& groupNames, bool withSamples,
                                                const std::function<void (QdxWriter&)>& edit)
{
    // Used for both the zone record and the wave, so the zone's end matches the sample's last
    // frame.
    constexpr int frames = 4410;
    const auto file = root.getChildFile (relativePath);
    file.getParentDirectory().createDirectory();

    QdxWriter writer;
    writer.name = name.toStdString();
    writer.vendor = "Tests";
    writer.settings = defaultSettings();
    for (const auto& groupName : groupNames)
    {
        QdxWriter::Group group;
        group.name = groupName.toStdString();
        group.record = defaultGroupRecord();

        QdxWriter::Zone zone;
        // Relative to the instrument's own folder: "sub/x.qdx" with group "A" gets its wave at
        // "sub/samples/A.wav".
        zone.samplePath = ("samples/" + groupName + ".wav").toStdString();
        zone.record = fullRangeZone (frames);
        group.zones.push_back (zone);
        writer.groups.push_back (group);

        if (withSamples)
        {
            const auto sample = file.getParentDirectory().getChildFile ("samples").getChildFile (groupName + ".wav");
            sample.getParentDirectory().createDirectory();
            const auto wave = constantWave (frames, 8192);
            sample.replaceWithData (wave.data(), wave.size());
        }
    }
    // The first group starts active. An instrument without groups is allowed, and front() must not
    // be called on it.
    if (! writer.groups.empty())
        writer.groups.front().record.active = 1;

    // Runs last, so a test can override any default above; waves are already on disk and do not
    // follow a changed sample path.
    if (edit)
        edit (writer);

    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE (writer.write (file.getFullPathName().toStdString()));
    return file.getFullPathName();
}

//==============================================================================
std::vector<juce::MidiMessage> drainMirroredMidi (CEditorLink& link)
{
    std::vector<juce::MidiMessage> messages;
    juce::MidiMessage message;
    while (link.nextMirroredMidi (message))
        messages.push_back (message);
    return messages;
}

juce::String ScriptedInteraction::chooseSampleFolder (const juce::String& title, const juce::String&, const juce::String& startFolder)
{
    // The loader asks from another thread while the test runs on, hence the lock.
    const juce::ScopedLock sl (lock);
    chooserTitles.add (title);
    chooserStartFolders.add (startFolder);
    return answer;
}

void ScriptedInteraction::chooseFile (const juce::String& title, const juce::String& startFolder, const juce::String& pattern,
                                      ChoiceCallback done)
{
    choices.add (title + "|" + startFolder + "|" + pattern);
    // Only stores the callback; nothing is answered until answerChoice, and a newer choice
    // replaces an unanswered one.
    openChoice = std::move (done);
}

void ScriptedInteraction::chooseFolder (const juce::String& title, const juce::String& startFolder, ChoiceCallback done)
{
    chooseFile (title, startFolder, {}, std::move (done));
}

bool ScriptedInteraction::openWebPage (const juce::String& address)
{
    webPages.add (address);
    return true;
}

void ScriptedInteraction::answerChoice (const juce::String& chosen)
{
    // The callback is taken out before it runs, so it may open another choice without that one
    // being cleared. A second answer finds nothing to call.
    auto done = std::move (openChoice);
    openChoice = nullptr;
    if (done)
        done (chosen);
}

void ScriptedInteraction::showFailure (const juce::String&, const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    failures.add (text);
}

void ScriptedInteraction::showInformation (const juce::String& title, const juce::String& text, juce::Colour background)
{
    const juce::ScopedLock sl (lock);
    // The three lists grow together, so one index describes one message.
    informationTitles.add (title);
    informationTexts.add (text);
    informationColours.push_back (background);
}

//==============================================================================
bool ProcessorTest::loadAndWait (CKLV& processor, const juce::String& path)
{
    processor.loadInstrument (-1, path, {}, false);
    return processor.waitUntilIdle (20000) && processor.getLoadedPath() == path;
}

juce::AudioBuffer<float> ProcessorTest::renderBlock (CKLV& processor, juce::MidiBuffer& midi, int frames, int channels)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    // A new AudioBuffer holds undefined samples; the processor should start from silence.
    buffer.clear();
    processor.processBlock (buffer, midi);
    return buffer;
}

} // namespace orvello::test
