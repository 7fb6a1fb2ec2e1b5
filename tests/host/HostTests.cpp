// Loads the built plug-in binaries through JUCE's own plug-in hosting and checks
// what a host sees of them.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/host/Vst2Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
class MessageThreadEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new MessageThreadEnvironment);

struct HostedPlugin
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

HostedPlugin hostVst3()
{
    HostedPlugin hosted;
    hosted.format = std::make_unique<juce::VST3PluginFormat>();

    // A VST3 bundle is named by its absolute path.
    juce::OwnedArray<juce::PluginDescription> found;
    hosted.format->findAllTypesForFile (found, juce::File (ORVELLO_VST3_PATH).getFullPathName());
    if (found.isEmpty())
        return hosted;

    hosted.description = std::make_unique<juce::PluginDescription> (*found[0]);
    hosted.instance = hosted.format->createInstanceFromDescription (*hosted.description, 44100.0, 512, hosted.error);
    return hosted;
}

HostedPlugin hostLv2()
{
    HostedPlugin hosted;
    hosted.format = std::make_unique<juce::LV2PluginFormat>();

    // An LV2 plug-in is found by searching the folder that holds its bundle, then named by its URI.
    const auto bundle = juce::File (ORVELLO_LV2_BUNDLE_DIR);
    const auto identifiers = hosted.format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true);
    for (const auto& identifier : identifiers)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        hosted.format->findAllTypesForFile (found, identifier);
        for (auto* description : found)
            if (description->name == "Tevrandor")
                hosted.description = std::make_unique<juce::PluginDescription> (*description);
    }
    if (hosted.description == nullptr)
        return hosted;

    hosted.instance = hosted.format->createInstanceFromDescription (*hosted.description, 44100.0, 512, hosted.error);
    return hosted;
}

void expectTheHostBoundary (HostedPlugin& hosted)
{
    ASSERT_NE (hosted.description, nullptr);
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    auto& plugin = *hosted.instance;

    EXPECT_EQ (hosted.description->name, "Tevrandor");
    EXPECT_EQ (hosted.description->manufacturerName, "Pellmark");
    EXPECT_TRUE (hosted.description->isInstrument);
    EXPECT_EQ (plugin.getName(), "Tevrandor");

    EXPECT_EQ (plugin.getBusCount (true), 0);
    EXPECT_EQ (plugin.getTotalNumInputChannels(), 0);

    // Buses other than "Main" stay off until the host turns them on.
    plugin.enableAllBuses();
    ASSERT_EQ (plugin.getBusCount (false), 16);
    for (int bus = 0; bus < 16; ++bus)
    {
        SCOPED_TRACE (bus);
        const auto* output = plugin.getBus (false, bus);
        EXPECT_EQ (output->getName(), bus == 0 ? juce::String ("Main") : "Aux " + juce::String (bus));
        EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    }
    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 32);

    EXPECT_TRUE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_EQ (plugin.getTailLengthSeconds(), 0.0);
}

// Files written field by field in their layouts (this target has no engine to write them with).
class Bytes
{
public:
    void int16 (std::int16_t value) { block.append (&value, 2); }
    void int32 (std::int32_t value) { block.append (&value, 4); }
    void text (const char* value) { block.append (value, std::strlen (value) + 1); }
    void raw (const char* value) { block.append (value, std::strlen (value)); }

    template <size_t size>
    void record (const std::array<std::uint8_t, size>& bytes) { block.append (bytes.data(), size); }

    template <typename Value, size_t size>
    static void put (std::array<std::uint8_t, size>& record, size_t offset, Value value)
    {
        static_assert (sizeof (Value) == 4 || sizeof (Value) == 8);
        std::memcpy (record.data() + offset, &value, sizeof (Value));
    }

    juce::MemoryBlock block;
};

constexpr int toneFrames = 44100;

/** A mono 16-bit WAVE of one constant value. */
juce::MemoryBlock constantTone()
{
    Bytes wave;
    wave.raw ("RIFF");
    wave.int32 (36 + 2 * toneFrames);
    wave.raw ("WAVEfmt ");
    wave.int32 (16);
    wave.int16 (1);                          // PCM
    wave.int16 (1);                          // mono
    wave.int32 (44100);
    wave.int32 (2 * 44100);
    wave.int16 (2);
    wave.int16 (16);
    wave.raw ("data");
    wave.int32 (2 * toneFrames);
    for (int i = 0; i < toneFrames; ++i)
        wave.int16 (8192);
    return wave.block;
}

void appendGroup (Bytes& file, bool active, const juce::String& name);

/** An instrument of groupCount groups, each with one zone over tone.wav on every key, only
    the first active, with the given player layout (none: the panel reports a layout error).
    Groups past groupNames are named by their number, as the host parameters of a slot are. */
juce::MemoryBlock instrumentOfGroups (int groupCount, const juce::String& name = "Hosted", const juce::String& layout = {},
                                      const juce::StringArray& groupNames = {})
{
    Bytes file;
    file.raw ("QDX ");
    file.int32 (200);
    file.block.append ("\0", 1);             // samples are not embedded
    file.text (name.toRawUTF8());
    file.text ("Tests");

    std::array<std::uint8_t, 592> settings {};
    for (size_t offset : { 0, 4 })
        Bytes::put (settings, offset, 44100);    // stream buffer frames, in effect and stored
    for (size_t offset : { 8, 12 })
        Bytes::put (settings, offset, 1);        // 16-bit buffers
    for (size_t offset : { 24, 28 })
        Bytes::put (settings, offset, 32);       // polyphony
    Bytes::put (settings, 32, 2);                // interpolation "High"
    Bytes::put (settings, 68, 3.0f);             // LFO rate
    Bytes::put (settings, 80, -48);              // velocity low dB
    Bytes::put (settings, 104, 1);               // clip output
    file.record (settings);

    file.text ("");                              // extra text
    file.int32 (0);                              // no background image
    file.text (layout.toRawUTF8());              // layout
    file.int32 (0);                              // reserved texts
    file.int32 (groupCount);
    for (int g = 0; g < groupCount; ++g)
        appendGroup (file, g == 0, g < groupNames.size() ? groupNames[g] : "Group " + juce::String (g + 1));
    return file.block;
}

void appendGroup (Bytes& file, bool active, const juce::String& name)
{
    file.text (name.toRawUTF8());
    std::array<std::uint8_t, 580> group {};
    Bytes::put (group, 12, 1);                   // switch controller
    for (size_t offset : { 32, 36, 40, 44 })
        Bytes::put (group, offset, 1.0f);        // envelope scales
    Bytes::put (group, 52, 127);                 // key high
    Bytes::put (group, 56, 127);                 // velocity high
    if (! active)
        Bytes::put (group, 0, 5);                // "Manual": sounds only once chosen
    Bytes::put (group, 88, active ? 1 : 0);      // active
    file.record (group);
    file.int32 (1);                              // zones

    file.text ("tone.wav");
    std::array<std::uint8_t, 608> zone {};
    Bytes::put (zone, 0, 60);                    // root key
    Bytes::put (zone, 8, 127);                   // key high
    Bytes::put (zone, 12, 127);                  // velocity high
    Bytes::put (zone, 20, 2);                    // looped, so a held note sounds however long a test waits
    Bytes::put (zone, 32, (std::uint64_t) toneFrames - 1);   // end frame
    Bytes::put (zone, 48, (std::uint64_t) toneFrames - 1);   // loop end
    Bytes::put (zone, 88, 1);                    // ignore velocity
    file.record (zone);
}

juce::MemoryBlock oneZoneInstrument (const juce::String& name = "Hosted", const juce::String& layout = {})
{
    return instrumentOfGroups (1, name, layout);
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

// Plays a held note through a hosted instance and measures its level.
class Player
{
public:
    explicit Player (juce::AudioPluginInstance& hostedPlugin) : plugin (hostedPlugin)
    {
        plugin.enableAllBuses();
        plugin.prepareToPlay (44100.0, blockSize);
    }

    ~Player() { plugin.releaseResources(); }

    void noteOn()
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        render (midi);
    }

    void controller (int number, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);
        render (midi);
    }

    /** Plays a note until it sounds: the instance loads its instrument on its own
        thread and drops the notes of blocks it skips meanwhile. The level heard. */
    float soundingLevel()
    {
        for (int attempt = 0; attempt < 1000; ++attempt, juce::Thread::sleep (10))
        {
            noteOn();
            if (const float heard = level(); heard > 0.0f)
                return heard;
        }
        return 0.0f;
    }

    /** The main bus's peak after the level has settled. */
    float level()
    {
        juce::MidiBuffer none;
        for (int i = 0; i < 3; ++i)
            render (none);
        return buffer.getMagnitude (0, 0, blockSize);
    }

    /** Renders until the level is near wanted (the plug-in loads and applies state on
        its own thread). drive, when given, runs before each try: JUCE's LV2 hosting now
        and then drops a parameter change that crosses the plug-in's echo of the old
        value, so a parameter is set again as host automation would. */
    bool levelBecomes (float wanted, const std::function<void()>& drive = {})
    {
        for (int attempt = 0; attempt < 1000; ++attempt)
        {
            if (drive)
                drive();
            if (std::abs (level() - wanted) < 1e-3f * std::max (wanted, 1.0f))
                return true;
            juce::Thread::sleep (10);
        }
        return false;
    }

private:
    void render (juce::MidiBuffer& midi)
    {
        buffer.setSize (plugin.getTotalNumOutputChannels(), blockSize);
        buffer.clear();
        plugin.processBlock (buffer, midi);
    }

    static constexpr int blockSize = 512;
    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> buffer;
};

/** Sets the instrument gain and a group gain through the host, moves the state
    to a second instance through the host and hears the engine follow each step. */
void expectParametersAndStateReachTheEngine (const std::function<HostedPlugin()>& host)
{
    auto first = host();
    ASSERT_NE (first.instance, nullptr) << first.error;
    auto& plugin = *first.instance;
    // The instance loads the instrument its settings file points at.
    Player player (plugin);
    const float unity = player.soundingLevel();
    ASSERT_GT (unity, 0.0f);

    auto* gain = parameterNamed (plugin, "Gain");
    auto* groupGain = parameterNamed (plugin, "Group 1 Gain");
    auto* beyond = parameterNamed (plugin, "Group 10 Gain");
    ASSERT_NE (gain, nullptr);
    ASSERT_NE (groupGain, nullptr);
    ASSERT_NE (beyond, nullptr);

    const float afterGain = unity * std::pow (10.0f, -12.0f / 20.0f);
    EXPECT_TRUE (player.levelBecomes (afterGain, [gain] { gain->setValueNotifyingHost ((-12.0f + 60.0f) / 66.0f); }))
        << player.level() << " wanted " << afterGain;

    const float afterGroupGain = afterGain * std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_TRUE (player.levelBecomes (afterGroupGain, [groupGain, beyond]
    {
        groupGain->setValueNotifyingHost ((-6.0f + 60.0f) / 66.0f);
        beyond->setValueNotifyingHost (0.0f);
    })) << player.level() << " wanted " << afterGroupGain;

    juce::MemoryBlock state;
    plugin.getStateInformation (state);

    // A fresh instance plays at unity until it receives the state.
    auto second = host();
    ASSERT_NE (second.instance, nullptr) << second.error;
    Player restored (*second.instance);
    EXPECT_FLOAT_EQ (restored.soundingLevel(), unity);

    second.instance->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (restored.levelBecomes (afterGroupGain)) << restored.level() << " wanted " << afterGroupGain;
}

/** Runs the message loop (the plug-ins post their parameter and program updates to it)
    until done holds; false after timeoutMs. Generous: a ten-group load on a machine busy with
    builds took over ten seconds. */
bool dispatchUntil (const std::function<bool()>& done, int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs; waited += 10)
    {
        if (done())
            return true;
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        juce::Thread::sleep (10);
    }
    return done();
}

/** The first load moves the parameters to the file's values (LFO Rate: 3 Hz where the
    parameter's default is 1 Hz) and a VST3 host echoes them back through its next blocks: a
    host writing meanwhile sees its write overtaken by the echo. Waits until that is over. */
void settleAfterTheFirstLoad (juce::AudioPluginInstance& plugin, Player& player)
{
    const auto& all = plugin.getParameters();
    const auto lfoRate = std::find_if (all.begin(), all.end(), [] (auto* p) { return p->getName (100) == "LFO Rate"; });
    ASSERT_NE (lfoRate, all.end());
    ASSERT_TRUE (dispatchUntil ([&] { player.level(); return std::abs ((*lfoRate)->getValue() - (3.0f - 0.001f) / 19.999f) < 1e-4f; }));
    for (int i = 0; i < 30; ++i)
        dispatchUntil ([&] { player.level(); return false; }, 10);
}

/** Sets every parameter, saves, changes them all, restores into the same and into a new
    instance: each reads back what was saved, as the host sees it; as soon as the restore
    returns where the format lets the host read the plug-in's values (an LV2 host hears of
    them from the plug-in's next run). */
void expectEveryParameterReadsBackAfterARestore (const std::function<HostedPlugin()>& host, bool readsAtOnce)
{
    auto first = host();
    ASSERT_NE (first.instance, nullptr) << first.error;
    auto& plugin = *first.instance;
    Player player (plugin);
    ASSERT_GT (player.soundingLevel(), 0.0f);

    // The formats add their own parameters (program, bypass, MIDI controllers) among ours.
    const auto ownParameters = [] (juce::AudioPluginInstance& instance)
    {
        std::vector<juce::AudioProcessorParameter*> own;
        for (auto* parameter : instance.getParameters())
        {
            const auto name = parameter->getName (100);
            if (name != "Bypass" && name != "Program" && ! name.startsWith ("MIDI CC"))
                own.push_back (parameter);
        }
        EXPECT_EQ (own.size(), 93u);
        return own;
    };
    const auto parameters = ownParameters (plugin);
    ASSERT_EQ (parameters.size(), 93u);

    ASSERT_NO_FATAL_FAILURE (settleAfterTheFirstLoad (plugin, player));

    std::vector<float> saved;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        const bool isSwitch = parameter->getName (100).endsWith ("Enable");
        const float value = isSwitch ? (float) (i % 2) : (float) ((i * 37) % 100) / 99.0f;
        parameter->setValueNotifyingHost (value);
        saved.push_back (value);
    }
    player.level();

    const auto readsBack = [&saved, &ownParameters] (juce::AudioPluginInstance& instance, float tolerance)
    {
        const auto own = ownParameters (instance);
        for (size_t i = 0; i < own.size(); ++i)
            if (std::abs (own[i]->getValue() - saved[i]) > tolerance)
                return false;
        return true;
    };
    ASSERT_TRUE (dispatchUntil ([&] { return readsBack (plugin, 1e-4f); }));
    player.level();

    juce::MemoryBlock state;
    plugin.getStateInformation (state);

    for (auto* parameter : parameters)
        parameter->setValueNotifyingHost (1.0f - parameter->getValue());
    player.level();
    plugin.setStateInformation (state.getData(), (int) state.getSize());
    // Hosts read the parameters as soon as the restore returns.
    if (readsAtOnce)
        EXPECT_TRUE (readsBack (plugin, 1e-4f));
    EXPECT_TRUE (dispatchUntil ([&] { player.level(); return readsBack (plugin, 1e-4f); }));
    for (size_t i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR (parameters[i]->getValue(), saved[i], 1e-4f) << parameters[i]->getName (100);

    auto second = host();
    ASSERT_NE (second.instance, nullptr) << second.error;
    Player restored (*second.instance);
    ASSERT_GT (restored.soundingLevel(), 0.0f);
    ASSERT_NO_FATAL_FAILURE (settleAfterTheFirstLoad (*second.instance, restored));
    second.instance->setStateInformation (state.getData(), (int) state.getSize());
    if (readsAtOnce)
        EXPECT_TRUE (readsBack (*second.instance, 1e-4f));
    EXPECT_TRUE (dispatchUntil ([&] { restored.level(); return readsBack (*second.instance, 1e-4f); }));
    const auto restoredParameters = ownParameters (*second.instance);
    for (size_t i = 0; i < restoredParameters.size(); ++i)
        EXPECT_NEAR (restoredParameters[i]->getValue(), saved[i], 1e-4f) << restoredParameters[i]->getName (100);
}

/** The extras record as the plug-in stores it after the groups, at 100 %: controller 20
    (which the engine ignores) moves the gain (type code 2), controller 74 the first group's
    tune (group 0, code 107). */
juce::MemoryBlock learnedControllersRecord()
{
    std::vector<std::uint8_t> record { 'O', 'X', 'T', 'R', 1, 0, 0, 0, 100, 0, 0, 0 };
    record.resize (12 + 128 * 4, 0);
    auto bind = [&record] (int controller, int typeCode, int group)
    {
        auto* binding = record.data() + 12 + 4 * controller;
        binding[0] = (std::uint8_t) typeCode;
        binding[2] = (std::uint8_t) (group & 0xFF);
        binding[3] = (std::uint8_t) ((group >> 8) & 0xFF);
    };
    bind (20, 2, -1);
    bind (74, 107, 0);
    return { record.data(), record.size() };
}

/** Where a host keeps the plug-in's own state bytes inside the state it hands out. */
struct StateWrapping
{
    std::function<juce::MemoryBlock (const juce::MemoryBlock& hostState)> unwrap;
    std::function<juce::MemoryBlock (const juce::MemoryBlock& hostState, const juce::MemoryBlock& own)> rewrap;
};

// JUCE's VST3 host: an XML document whose IComponent text is the component's stream in
// JUCE's base64; the plug-in's wrapper adds its private data after the plug-in's bytes.
const StateWrapping vst3Wrapping {
    [] (const juce::MemoryBlock& state)
    {
        juce::MemoryBlock own;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
            if (auto* component = xml->getChildByName ("IComponent"))
                own.fromBase64Encoding (component->getAllSubText());
        return own;
    },
    [] (const juce::MemoryBlock& state, const juce::MemoryBlock& own)
    {
        juce::MemoryBlock rewritten;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
            if (auto* component = xml->getChildByName ("IComponent"))
            {
                component->deleteAllTextElements();
                component->addTextElement (own.toBase64Encoding());
                juce::AudioProcessor::copyXmlToBinary (*xml, rewritten);
            }
        return rewritten;
    },
};

// JUCE's LV2 host: Turtle text whose StateString literal is the plug-in's bytes in JUCE's base64.
const StateWrapping lv2Wrapping {
    [] (const juce::MemoryBlock& state)
    {
        const auto text = state.toString();
        const auto literal = text.fromFirstOccurrenceOf ("StateString", false, false).fromFirstOccurrenceOf ("\"", false, false)
                                 .upToFirstOccurrenceOf ("\"", false, false);
        juce::MemoryBlock own;
        own.fromBase64Encoding (literal);
        return own;
    },
    [] (const juce::MemoryBlock& state, const juce::MemoryBlock& own)
    {
        const auto text = state.toString();
        const auto key = text.indexOf ("StateString");
        const auto open = text.indexOfChar (key, '"');
        const auto close = text.indexOfChar (open + 1, '"');
        const auto rewritten = text.substring (0, open + 1) + own.toBase64Encoding() + text.substring (close);
        return juce::MemoryBlock (rewritten.toRawUTF8(), rewritten.getNumBytesAsUTF8());
    },
};

/** A state carrying learned controllers, made by adding their record to a state the plug-in
    wrote, reaches a second instance through the host: the learned controller moves the gain,
    and the instance's own state carries the record again. */
void expectLearnedControllersRoundTrip (const std::function<HostedPlugin()>& host, const StateWrapping& wrapping,
                                        std::size_t instrumentBytes)
{
    auto first = host();
    ASSERT_NE (first.instance, nullptr) << first.error;
    Player player (*first.instance);
    const float unity = player.soundingLevel();
    ASSERT_GT (unity, 0.0f);
    ASSERT_NO_FATAL_FAILURE (settleAfterTheFirstLoad (*first.instance, player));

    juce::MemoryBlock state;
    first.instance->getStateInformation (state);
    auto own = wrapping.unwrap (state);
    ASSERT_GE (own.getSize(), instrumentBytes);
    const auto record = learnedControllersRecord();
    own.insert (record.getData(), record.getSize(), instrumentBytes);
    const auto learned = wrapping.rewrap (state, own);
    ASSERT_FALSE (learned.isEmpty());

    auto second = host();
    ASSERT_NE (second.instance, nullptr) << second.error;
    Player restored (*second.instance);
    ASSERT_GT (restored.soundingLevel(), 0.0f);
    ASSERT_NO_FATAL_FAILURE (settleAfterTheFirstLoad (*second.instance, restored));
    second.instance->setStateInformation (learned.getData(), (int) learned.getSize());

    // Controller 20 at 0 is the gain's -60 dB: a thousandth of the level.
    EXPECT_TRUE (restored.levelBecomes (unity * 0.001f, [&restored] { restored.controller (20, 0); })) << restored.level();

    juce::MemoryBlock saved;
    second.instance->getStateInformation (saved);
    const auto savedOwn = wrapping.unwrap (saved);
    ASSERT_GE (savedOwn.getSize(), instrumentBytes + record.getSize());
    EXPECT_EQ (std::memcmp (static_cast<const char*> (savedOwn.getData()) + instrumentBytes, record.getData(), record.getSize()), 0);
}

class HostedState : public ::testing::Test
{
protected:
    HostedState()
    {
        folder.createDirectory();
        writeInstrument (1);
        const auto tone = constantTone();
        folder.getChildFile ("tone.wav").replaceWithData (tone.getData(), tone.getSize());

        // What the plug-in reads at construction: its instruments folder.
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.ignoreCaseOfKeyNames = true;
        juce::PropertiesFile settings (settingsFile(), options);
        settings.setValue ("Pellmark:Tevrandor.instruments", folder.getFullPathName());
        settings.saveIfNeeded();
    }

    ~HostedState() override
    {
        settingsFile().deleteFile();
        folder.deleteRecursively();
    }

    void writeInstrumentWithLayout (const juce::String& layout)
    {
        const auto instrument = oneZoneInstrument ("Hosted", layout);
        folder.getChildFile ("hosted.qdx").replaceWithData (instrument.getData(), instrument.getSize());
    }

    void writeInstrument (int groupCount)
    {
        const auto instrument = instrumentOfGroups (groupCount);
        folder.getChildFile ("hosted.qdx").replaceWithData (instrument.getData(), instrument.getSize());
    }

    static juce::File settingsFile()
    {
        return juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
            .getChildFile ("Orvello").getChildFile ("pluginsettings.xml");
    }

    /** The plug-in's state of the one-group instrument: its path, the settings, the group and the group parameters' positions. */
    std::size_t instrumentStateBytes() const
    {
        return folder.getChildFile ("hosted.qdx").getFullPathName().getNumBytesAsUTF8() + 1 + 600 + 580 + 284;
    }

    juce::File folder = juce::File::createTempFile ("orvello-hosted");
};
} // namespace

TEST_F (HostedState, Vst3ParametersAndStateReachTheEngine)
{
    expectParametersAndStateReachTheEngine (hostVst3);
}

TEST_F (HostedState, Lv2ParametersAndStateReachTheEngine)
{
    expectParametersAndStateReachTheEngine (hostLv2);
}

// Ten groups: the state carries a value for every group parameter.
class HostedTenGroups : public HostedState
{
protected:
    HostedTenGroups() { writeInstrument (10); }
};

TEST_F (HostedTenGroups, Vst3EveryParameterReadsBackAfterARestore)
{
    expectEveryParameterReadsBackAfterARestore (hostVst3, true);
}

TEST_F (HostedTenGroups, Lv2EveryParameterReadsBackAfterARestore)
{
    expectEveryParameterReadsBackAfterARestore (hostLv2, false);
}

TEST_F (HostedTenGroups, Vst2EveryParameterReadsBackAfterARestore)
{
    Vst2Instance first (ORVELLO_VST2_PATH);
    ASSERT_TRUE (first.isOpen());
    ASSERT_EQ (first.parameterCount(), 93);
    // Loaded once the state holds more than the instrument's path.
    const auto pathBytes = folder.getChildFile ("hosted.qdx").getFullPathName().getNumBytesAsUTF8() + 1;
    ASSERT_TRUE (dispatchUntil ([&] { return first.state().size() > pathBytes; }));

    const std::set<int> switches { 6, 10, 14, 18 };
    std::vector<float> saved;
    for (int i = 0; i < 93; ++i)
    {
        saved.push_back (switches.count (i) != 0 ? (float) (i / 2 % 2) : (float) ((i * 37) % 100) / 99.0f);
        first.setParameter (i, saved.back());
    }
    const auto readsBack = [&saved] (Vst2Instance& instance)
    {
        for (int i = 0; i < 93; ++i)
            if (std::abs (instance.parameter (i) - saved[(size_t) i]) > 1e-4f)
                return false;
        return true;
    };
    ASSERT_TRUE (readsBack (first));
    const auto state = first.state();

    for (int i = 0; i < 93; ++i)
        first.setParameter (i, 1.0f - saved[(size_t) i]);
    first.restore (state);
    // Hosts read the parameters as soon as the restore returns.
    EXPECT_TRUE (readsBack (first));
    EXPECT_TRUE (dispatchUntil ([&] { return readsBack (first); }));

    Vst2Instance second (ORVELLO_VST2_PATH);
    ASSERT_TRUE (second.isOpen());
    ASSERT_TRUE (dispatchUntil ([&] { return second.state().size() > pathBytes; }));
    second.restore (state);
    EXPECT_TRUE (readsBack (second));
    EXPECT_TRUE (dispatchUntil ([&] { return readsBack (second); }));
    for (int i = 0; i < 93; ++i)
        EXPECT_NEAR (second.parameter (i), saved[(size_t) i], 1e-4f) << i;
}

// A host takes parameter changes and display updates on its own thread: a restore's and a
// program change's reach it from the thread that asked for them, never from the loader's or
// the framework's.
TEST_F (HostedState, Vst2TellsTheHostOfParameterChangesOnTheHostsThread)
{
    writeInstrument (2);
    Vst2Instance plugin (ORVELLO_VST2_PATH);
    ASSERT_TRUE (plugin.isOpen());
    const auto pathBytes = folder.getChildFile ("hosted.qdx").getFullPathName().getNumBytesAsUTF8() + 1;
    ASSERT_TRUE (dispatchUntil ([&] { return plugin.state().size() > pathBytes; }));

    for (int i = 0; i < 23; ++i)
        plugin.setParameter (i, 0.5f);
    const auto state = plugin.state();
    for (int i = 0; i < 23; ++i)
        plugin.setParameter (i, 0.25f);
    plugin.restore (state);
    plugin.setProgram (0);
    dispatchUntil ([] { return false; }, 1000);

    // The loads' display updates wait for the host's next request on its thread.
    const int updatesBefore = plugin.displayUpdateCount();
    plugin.currentProgram();
    EXPECT_EQ (plugin.displayUpdateCount(), updatesBefore + 1);

    const auto threads = plugin.notificationThreads();
    EXPECT_FALSE (threads.empty());
    for (const auto& thread : threads)
        EXPECT_EQ (thread, std::this_thread::get_id());
}

// In LV2 the names are fixed in the bundle, and VST 2 hosts key automation by name.
TEST_F (HostedState, Vst2GroupSlotsKeepTheirNumberedNames)
{
    const auto named = instrumentOfGroups (2, "Hosted", {}, { "Violins", "Brass" });
    folder.getChildFile ("hosted.qdx").replaceWithData (named.getData(), named.getSize());
    Vst2Instance plugin (ORVELLO_VST2_PATH);
    ASSERT_TRUE (plugin.isOpen());
    const auto pathBytes = folder.getChildFile ("hosted.qdx").getFullPathName().getNumBytesAsUTF8() + 1;
    ASSERT_TRUE (dispatchUntil ([&] { return plugin.state().size() > pathBytes; }));
    dispatchUntil ([] { return false; }, 200);
    EXPECT_EQ (plugin.parameterName (23), "Group 1 Gain");
    EXPECT_EQ (plugin.parameterName (30), "Group 2 Gain");
}

// A VST 3 host takes restarts on its UI thread alone (the test's logger aborts on one from
// any other): a restore or a program change that moves the program, with no editor open.
TEST_F (HostedState, Vst3ProgramMovesAreToldOnTheHostsThread)
{
    const auto second = instrumentOfGroups (1, "Second");
    folder.getChildFile ("second.qdx").replaceWithData (second.getData(), second.getSize());

    auto source = hostVst3();
    ASSERT_NE (source.instance, nullptr) << source.error;
    Player sourcePlayer (*source.instance);
    ASSERT_GT (sourcePlayer.soundingLevel(), 0.0f);
    ASSERT_EQ (source.instance->getNumPrograms(), 2);
    source.instance->setCurrentProgram (1);
    ASSERT_TRUE (dispatchUntil ([&] { sourcePlayer.level(); return source.instance->getCurrentProgram() == 1; }));
    juce::MemoryBlock state;
    source.instance->getStateInformation (state);

    auto hosted = hostVst3();
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    Player player (*hosted.instance);
    ASSERT_GT (player.soundingLevel(), 0.0f);
    ASSERT_EQ (hosted.instance->getCurrentProgram(), 0);
    // The program reads the instrument on its way as soon as the call returns; the loads end
    // while the message loop runs.
    hosted.instance->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (hosted.instance->getCurrentProgram(), 1);
    dispatchUntil ([&] { player.level(); return false; }, 1500);
    hosted.instance->setCurrentProgram (0);
    EXPECT_EQ (hosted.instance->getCurrentProgram(), 0);
    dispatchUntil ([&] { player.level(); return false; }, 1500);
}

TEST_F (HostedState, Vst3LearnedControllersRoundTripThroughTheState)
{
    expectLearnedControllersRoundTrip (hostVst3, vst3Wrapping, instrumentStateBytes());
}

TEST_F (HostedState, Lv2LearnedControllersRoundTripThroughTheState)
{
    expectLearnedControllersRoundTrip (hostLv2, lv2Wrapping, instrumentStateBytes());
}

TEST_F (HostedState, Vst2LearnedControllersRoundTripThroughItsChunk)
{
    Vst2Instance first (ORVELLO_VST2_PATH);
    ASSERT_TRUE (first.isOpen());
    const auto pathBytes = folder.getChildFile ("hosted.qdx").getFullPathName().getNumBytesAsUTF8() + 1;
    ASSERT_TRUE (dispatchUntil ([&] { return first.state().size() > pathBytes; }));
    const auto plain = first.state();
    EXPECT_EQ (plain.size(), instrumentStateBytes()) << "nothing learned: the chunk of before";

    auto learned = plain;
    const auto record = learnedControllersRecord();
    learned.insert (learned.end(), static_cast<const std::uint8_t*> (record.getData()),
                    static_cast<const std::uint8_t*> (record.getData()) + record.getSize());

    Vst2Instance second (ORVELLO_VST2_PATH);
    ASSERT_TRUE (second.isOpen());
    ASSERT_TRUE (dispatchUntil ([&] { return second.state().size() > pathBytes; }));
    second.restore (learned);
    EXPECT_TRUE (dispatchUntil ([&] { return second.state() == learned; })) << "the module read the record and writes it again";
    second.restore (plain);
    EXPECT_TRUE (dispatchUntil ([&] { return second.state() == plain; })) << "a chunk without the record forgets them";
}

TEST (HostedPlugin, Vst3ShowsTheHostBoundary)
{
    auto hosted = hostVst3();
    expectTheHostBoundary (hosted);
}

TEST (HostedPlugin, Lv2ShowsTheHostBoundary)
{
    auto hosted = hostLv2();
    expectTheHostBoundary (hosted);
}

TEST (HostedPlugin, Vst2ModuleExportsItsEntryPoint)
{
    // JUCE's VST2 host code does not fit the free VST2 headers, so the module is inspected instead.
    const auto command = juce::String ("nm -D --defined-only '") + ORVELLO_VST2_PATH + "' | grep -qw VSTPluginMain";
    EXPECT_EQ (std::system (command.toRawUTF8()), 0) << command;
}

TEST (HostedPlugin, Vst2OutputsAreNamedAfterTheirBusesAndSides)
{
    Vst2Instance instance (ORVELLO_VST2_PATH);
    ASSERT_TRUE (instance.isOpen());
    ASSERT_EQ (instance.outputCount(), 32);
    for (int output = 0; output < 32; ++output)
    {
        const auto bus = output / 2;
        const auto expected = (bus == 0 ? std::string ("Main") : "Aux " + std::to_string (bus)) + (output % 2 == 0 ? " L" : " R");
        EXPECT_EQ (instance.outputLabel (output), expected) << "output " << output;
    }
}

//==============================================================================
// The plug-ins' editors in a window on the test's X server, used with the real pointer.

#include "tests/host/XScreen.h"

#include "editor/CInstrumentBrowser.h"

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Delivers the message thread's messages (the plug-in's X events and timers among them)
    until done() holds or the time passes. */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (5);
    }
    return true;
}

void pumpFor (int milliseconds)
{
    pumpUntil ([end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds]
               { return juce::Time::getMillisecondCounter() > end; }, milliseconds + 1000);
}

// What the host hears of the plug-in's parameters.
struct ParameterRecorder final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { add ("set", index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add ("begin", index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add ("end", index); }

    void add (const char* what, int index)
    {
        const juce::ScopedLock sl (lock);
        events.add (juce::String (what) + " " + juce::String (index));
    }

    juce::StringArray snapshot()
    {
        const juce::ScopedLock sl (lock);
        return events;
    }

    juce::CriticalSection lock;
    juce::StringArray events;
};

juce::String defaultLayout()
{
    return juce::File (ORVELLO_SOURCE_DIR "/resources/DefaultLayout.xml").loadFileAsString();
}

/** Opens the hosted plug-in's editor in a window at (100, 100) of the test's X server,
    plays its keyboard, drags its volume knob and picks the other instrument from its
    instrument menu, with the real pointer. */
void expectTheEditorWorksInAHost (const std::function<HostedPlugin()>& host, const juce::File& folder, bool hostHearsGestures)
{
    orvello::test::XScreen screen;
    if (! screen.isOpen())
        GTEST_SKIP() << "no X server";

    // The second instrument's panel is smaller, so its rebuild shows in the window's size.
    const auto second = oneZoneInstrument ("Second", "<player width=\"400\" height=\"200\">"
                                                      "<label x=\"0\" y=\"0\" width=\"200\" height=\"30\" 2=\"1\"/></player>");
    folder.getChildFile ("second.qdx").replaceWithData (second.getData(), second.getSize());

    auto hosted = host();
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    auto& plugin = *hosted.instance;
    Player player (plugin);
    ASSERT_GT (player.soundingLevel(), 0.0f);

    ParameterRecorder recorder;
    plugin.addListener (&recorder);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (100, 100);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    // The panel with the browser strip under it.
    constexpr int strip = CInstrumentBrowser::height;
    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 593 && editor->getHeight() == 242 + strip; }))
        << editor->getWidth() << " x " << editor->getHeight();
    pumpFor (1000);
    const auto origin = editor->getScreenPosition();

    // Silence, then a click on a white key near the keyboard's left end (past the scroll button
    // the full-range instrument's keys need) sounds a note in the next blocks.
    auto silence = [&]
    {
        return player.levelBecomes (0.0f, [&]
        {
            juce::MidiBuffer off;
            off.addEvent (juce::MidiMessage::allSoundOff (1), 0);
            juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), 512);
            plugin.processBlock (buffer, off);
        });
    };
    EXPECT_TRUE (silence());
    // The plug-in's window may still be settling in a busy host: a person would click again.
    bool sounded = false;
    for (int attempt = 0; attempt < 3 && ! sounded; ++attempt)
    {
        screen.moveTo (origin.x + 9 + 40 + attempt, origin.y + 180 + 52);
        pumpFor (200);
        screen.pressButton();
        pumpUntil ([&] { sounded = player.level() > 0.0f; return sounded; }, 3000);
        screen.releaseButton();
        pumpFor (200);
    }
    EXPECT_TRUE (sounded);

    // A drag on the volume knob (binding 2, the host's "Gain") is a parameter change with a gesture.
    auto* gain = parameterNamed (plugin, "Gain");
    ASSERT_NE (gain, nullptr);
    const auto gainIndex = juce::String (gain->getParameterIndex());
    const float before = gain->getValue();
    ASSERT_TRUE (silence());
    const float loud = player.soundingLevel();
    screen.moveTo (origin.x + 413, origin.y + 144);
    pumpFor (100);
    screen.pressButton();
    pumpFor (100);
    for (int step = 1; step <= 10; ++step)
    {
        screen.moveTo (origin.x + 413, origin.y + 144 + 4 * step);
        pumpFor (30);
    }
    screen.releaseButton();
    pumpFor (200);
    ASSERT_TRUE (silence());
    EXPECT_LT (player.soundingLevel(), loud * 0.9f);
    if (hostHearsGestures)
    {
        EXPECT_TRUE (pumpUntil ([&] { return recorder.snapshot().contains ("end " + gainIndex); }, 5000))
            << recorder.snapshot().joinIntoString (", ");
        EXPECT_LT (gain->getValue(), before);
        const auto events = recorder.snapshot();
        const int begin = events.indexOf ("begin " + gainIndex);
        const int set = events.indexOf ("set " + gainIndex);
        EXPECT_TRUE (begin >= 0 && begin < set && set < events.indexOf ("end " + gainIndex)) << events.joinIntoString (", ");
    }

    // The instrument label opens the instrument menu; its second item loads the other
    // instrument, whose panel the editor takes.
    const int labelX = origin.x + 173 + 20, labelY = origin.y + 62 + 10;
    screen.moveTo (labelX, labelY);
    pumpFor (100);
    screen.pressButton();
    screen.releaseButton();
    pumpFor (1000);   // the menu waits out the double-click time
    screen.moveTo (labelX + 30, labelY + 31);
    pumpFor (200);
    screen.pressButton();
    screen.releaseButton();
    EXPECT_TRUE (pumpUntil ([&] { player.level(); return editor->getWidth() == 400 && editor->getHeight() == 200 + strip; }))
        << editor->getWidth() << " x " << editor->getHeight();

    // A double-click on the instrument label opens the "Open Instrument" chooser.
    screen.moveTo (origin.x + 50, origin.y + 15);
    pumpFor (300);
    // Both clicks reach the server back to back: a busy message loop between them would stretch
    // the pair past the double-click time by the server's clock.
    for (int click = 0; click < 2; ++click)
    {
        screen.pressButton();
        screen.releaseButton();
    }
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_TRUE (pumpUntil ([&] { return screen.findWindow ("Open Instrument", x, y, w, h) != 0; }, 5000));

    // Closing the editor closes its chooser, before the plug-in goes.
    plugin.editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_TRUE (pumpUntil ([&] { return screen.findWindow ("Open Instrument", x, y, w, h) == 0; }, 5000));
    plugin.removeListener (&recorder);
}

/** Opens and closes the editor 100 times while another thread renders blocks with MIDI. */
void expectTheEditorComesAndGoesDuringPlayback (const std::function<HostedPlugin()>& host)
{
    // JUCE's hosting gives an editor a window of the X server even before it is shown.
    if (! orvello::test::XScreen().isOpen())
        GTEST_SKIP() << "no X server";

    auto hosted = host();
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    auto& plugin = *hosted.instance;
    Player player (plugin);
    ASSERT_GT (player.soundingLevel(), 0.0f);

    std::atomic<bool> rendering { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), 512);
        for (int i = 0; rendering; ++i)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + i % 40, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, i % 128), 100);
            midi.addEvent (juce::MidiMessage::noteOff (1, 40 + (i + 20) % 40), 200);
            plugin.processBlock (buffer, midi);
        }
    });

    for (int cycle = 0; cycle < 100; ++cycle)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (100, 400);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        pumpFor (cycle % 10 == 0 ? 120 : 10);
        plugin.editorBeingDeleted (editor.get());
        editor.reset();
    }

    rendering = false;
    audio.join();
    EXPECT_GT (player.level(), 0.0f);
}
} // namespace

bool hasParameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    return parameterNamed (plugin, name) != nullptr;
}

// The group slots carry the loaded instrument's group names, cleaned of what a file may hold,
// and follow a program change to another instrument. A VST 3 host takes new titles on its
// UI thread alone, which is the framework's message thread only while the host runs the
// editor's events: until then the titles wait (the test's logger aborts on a notification
// from any other thread).
TEST_F (HostedState, Vst3GroupSlotsCarryTheInstrumentsGroupNames)
{
    orvello::test::XScreen screen;
    if (! screen.isOpen())
        GTEST_SKIP() << "no X server";

    const auto first = instrumentOfGroups (4, "Hosted", defaultLayout(), { "Violins", "Brass\x01\t Section", "Violins", "" });
    folder.getChildFile ("hosted.qdx").replaceWithData (first.getData(), first.getSize());
    const auto second = instrumentOfGroups (1, "Second", defaultLayout(), { "Choir" });
    folder.getChildFile ("second.qdx").replaceWithData (second.getData(), second.getSize());

    auto hosted = hostVst3();
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    auto& plugin = *hosted.instance;
    Player player (plugin);
    ASSERT_GT (player.soundingLevel(), 0.0f);
    pumpFor (300);
    EXPECT_TRUE (hasParameterNamed (plugin, "Group 1 Gain")) << "no editor: the titles wait";

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    const juce::StringArray firstTitles { "Violins 1 Gain", "Brass Section Pan", "Violins 3 Tune", "Group 4 Attack", "Group 10 Release" };
    EXPECT_TRUE (pumpUntil ([&] { return std::all_of (firstTitles.begin(), firstTitles.end(),
                                                      [&] (const auto& title) { return hasParameterNamed (plugin, title); }); }));
    for (const auto* gone : { "Group 1 Gain", "Group 2 Pan", "Group 3 Tune" })
        EXPECT_FALSE (hasParameterNamed (plugin, gone)) << gone;

    int secondProgram = 0;
    for (int program = 0; program < plugin.getNumPrograms(); ++program)
        if (plugin.getProgramName (program).contains ("Second"))
            secondProgram = program;
    plugin.setCurrentProgram (secondProgram);
    EXPECT_TRUE (pumpUntil ([&] { player.level(); return hasParameterNamed (plugin, "Choir Gain") && hasParameterNamed (plugin, "Group 2 Pan"); }));
    EXPECT_FALSE (hasParameterNamed (plugin, "Violins 1 Gain"));
    editor.reset();
}

// A VST 3 host builds the editor on its own thread while it holds the framework's message
// thread: the notice of a layout that does not parse must not wait for that thread, and
// shows once the editor does.
void expectABrokenLayoutsEditorOpensWithItsNotice (const std::function<HostedPlugin()>& host)
{
    orvello::test::XScreen screen;
    if (! screen.isOpen())
        GTEST_SKIP() << "no X server";

    auto hosted = host();
    ASSERT_NE (hosted.instance, nullptr) << hosted.error;
    Player player (*hosted.instance);
    ASSERT_GT (player.soundingLevel(), 0.0f);

    std::unique_ptr<juce::AudioProcessorEditor> editor (hosted.instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    // The built-in panel with the browser strip under it.
    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 593 && editor->getHeight() == 242 + CInstrumentBrowser::height; }))
        << editor->getWidth() << " x " << editor->getHeight();
    int x = 0, y = 0, width = 0, height = 0;
    EXPECT_TRUE (pumpUntil ([&] { return screen.findWindow ("Layout XML Format Error", x, y, width, height) != 0; }));
    editor.reset();
    EXPECT_TRUE (pumpUntil ([&] { return screen.findWindow ("Layout XML Format Error", x, y, width, height) == 0; }))
        << "the notice closes with its editor";
}

TEST_F (HostedState, Vst3EditorOfABrokenLayoutOpensWithItsNotice)
{
    writeInstrumentWithLayout ("<player width=\"300\"");
    expectABrokenLayoutsEditorOpensWithItsNotice (hostVst3);
}

TEST_F (HostedState, Lv2EditorOfABrokenLayoutOpensWithItsNotice)
{
    writeInstrumentWithLayout ("<player width=\"300\"");
    expectABrokenLayoutsEditorOpensWithItsNotice (hostLv2);
}

TEST_F (HostedState, Vst3EditorShowsItsPanelPlaysItsKeyboardAutomatesAndLoadsFromItsMenu)
{
    writeInstrumentWithLayout (defaultLayout());
    expectTheEditorWorksInAHost (hostVst3, folder, true);
}

TEST_F (HostedState, Lv2EditorShowsItsPanelPlaysItsKeyboardAutomatesAndLoadsFromItsMenu)
{
    // JUCE's LV2 hosting passes the editor's parameter changes on to the plug-in but tells
    // its own listeners of no gesture: the knob is heard instead.
    writeInstrumentWithLayout (defaultLayout());
    expectTheEditorWorksInAHost (hostLv2, folder, false);
}

TEST_F (HostedState, Vst3EditorOpensAndClosesConcurrentlyWithRendering)
{
    writeInstrumentWithLayout (defaultLayout());
    expectTheEditorComesAndGoesDuringPlayback (hostVst3);
}

TEST_F (HostedState, Lv2EditorOpensAndClosesConcurrentlyWithRendering)
{
    writeInstrumentWithLayout (defaultLayout());
    expectTheEditorComesAndGoesDuringPlayback (hostLv2);
}
