/*
 * Drives the pack and info programs from the outside, as commands run through a shell, and judges
 * them by exit code, output text and the files they leave. A typical test writes an SFZ, JSON or
 * WAVE input into a temporary folder, packs it into a .qdx instrument, has info turn that back
 * into JSON and compares single fields. Since both programs take part in such a check, a wrong
 * field may come from either one. The SFZ tests share a fixture that lays out sample files and a
 * pack-then-describe helper, while the wave folder tests build their own folders. Several tests
 * need a POSIX system with FIFOs, symbolic links and /dev/full.
 */
#include "tests/tools/ToolTestSupport.h"

#include "tools/info/MappingPicture.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

using namespace orvello::tools::testing;

namespace
{
// Quoted once here because the commands below are shell text with pipes, redirections and "cd ...
// &&": an unquoted blank in a path would split it into two arguments.
const std::string pack = quoted (std::string (ORVELLO_PACK_EXE));
const std::string info = quoted (std::string (ORVELLO_INFO_EXE));

// SFZ files from tests/tools/data beside samples "sub dir/take N.wav" in a fresh folder.
class SfzImport : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on a half-made
    // folder.
    void SetUp() override
    {
        // The .sfz files have to lie beside "sub dir", since they name their samples relative to
        // themselves. Copying them also lets the tests write and delete freely without touching
        // the source tree.
        std::filesystem::copy (std::filesystem::path (ORVELLO_SOURCE_DIR) / "tests/tools/data", folder.path(),
                               std::filesystem::copy_options::recursive);
        std::filesystem::create_directories (folder / "sub dir");
        // Take 1 is the one sample with a root key and a loop of its own; takes 2 and 3 have
        // neither. The three lengths differ too, so an end frame tells which file a zone refers
        // to: 47999 can only come from take 1, 44099 from take 2.
        auto first = TestWave::sine (261.63, 48000);
        first.rootKey = 60;
        first.loopStart = 2000;
        first.loopEnd = 30000;
        ASSERT_TRUE (first.write (folder / "sub dir/take 1.wav"));
        ASSERT_TRUE (TestWave::sine (440.0, 44100).write (folder / "sub dir/take 2.wav"));
        ASSERT_TRUE (TestWave::sine (880.0, 22050).write (folder / "sub dir/take 3.wav"));
    }

    // Packs the SFZ file and returns the instrument's JSON form.
    juce::var packAndDescribe (const std::string& sfz, ToolRun* packRun = nullptr)
    {
        // The extension is appended, not replaced: "looped.sfz" becomes "looped.sfz.qdx". Tests
        // that look at the instrument again after this call rely on that name.
        const auto output = folder / (sfz + ".qdx");
        const auto packed = runCommand (pack + " " + quoted (folder / sfz) + " -o " + quoted (output));
        // Handed out before the checks, so that the caller has the warnings on standard error even
        // when packing failed.
        if (packRun != nullptr)
            *packRun = packed;
        // EXPECT and not ASSERT: GoogleTest's fatal checks return without a value and do not
        // compile in a function that returns one. After a failure the code runs on.
        EXPECT_EQ (packed.exitCode, 0) << packed.err;
        const auto described = runCommand (info + " " + quoted (output) + " --json");
        EXPECT_EQ (described.exitCode, 0) << described.err;
        // Text that is no JSON gives a void var here, whose getArray() is null. Callers therefore
        // check the groups pointer before they use it.
        return juce::JSON::parse (juce::String (described.out));
    }

    // GoogleTest makes a new fixture object for each test, so no test sees files another one
    // wrote.
    TemporaryFolder folder;
};

// The file name of a zone's sample without its folders. The path is only taken apart as text, so
// the file need not exist: "sub dir/take 1.wav" becomes "/sub dir/take 1.wav", the absolute form
// juce::File works with, and yields "take 1.wav".
juce::String sampleName (const juce::var& zone)
{
    return juce::File::createFileWithoutCheckingPath ("/" + zone["sample"].toString()).getFileName();
}

// A region plays its softest velocities from zones of their own (the engine's curve cannot
// follow SFZ's there): its main zone is the one that plays its highest velocity.
juce::Array<juce::var> mainZones (const juce::var& group, int highestVelocity = 127)
{
    // Zones are kept in their stored order, which the round robin test depends on when it compares
    // the sequence of takes.
    juce::Array<juce::var> found;
    for (const auto& zone : *group["zones"].getArray())
        if ((int) zone["velocityHigh"] == highestVelocity)
            found.add (zone);
    return found;
}

// Checks the order of zones within a key as well as their number, because the order decides which
// take sounds first.
TEST_F (SfzImport, RoundRobinTakesShareOneGroupWithTheFirstPositionSoundingFirst)
{
    const auto instrument = packAndDescribe ("round_robin.sfz");
    // Points into the array that instrument holds, so instrument has to stay a named variable for
    // as long as groups and the references taken from it are in use.
    const auto* groups = instrument["groups"].getArray();
    // Fatal, because the lines below dereference the pointer; the size check after it guards the
    // two getReference calls in the same way.
    ASSERT_NE (groups, nullptr);
    ASSERT_EQ (groups->size(), 2);

    // The engine's round robin starts at a cell's second zone: the last take comes first.
    const auto& roundRobin = groups->getReference (0);
    EXPECT_EQ ((int) roundRobin["selection"], 1);
    // Collected by key, as one group holds the takes of several keys. A key without zones would
    // show up as an empty string in the comparison below, not as a crash.
    std::map<int, juce::StringArray> takesByKey;
    for (const auto& zone : mainZones (roundRobin))
        takesByKey[(int) zone["keyLow"]].add (sampleName (zone));
    // With 3, 1, 2 in store and the start at the second zone, the player sounds take 1, take 2,
    // take 3 and then take 1 again. With two takes, 2, 1 gives take 1, take 2.
    EXPECT_EQ (takesByKey[38].joinIntoString (","), "take 3.wav,take 1.wav,take 2.wav");
    EXPECT_EQ (takesByKey[50].joinIntoString (","), "take 2.wav,take 1.wav");

    const auto& random = groups->getReference (1);
    EXPECT_EQ ((int) random["selection"], 3);
    // Counted over the main zones, since the extra zones for soft velocities would raise the plain
    // number of zones.
    EXPECT_EQ (mainZones (random).size(), 2);
}
} // namespace

namespace
{
// Two groups that differ in their switch note: the default one has to be stored as active and the
// other as inactive, or both or none would sound before the first key switch is pressed.
TEST_F (SfzImport, KeySwitchGroupsFollowSwLastAndTheDefaultIsActive)
{
    const auto instrument = packAndDescribe ("key_switch.sfz");
    const auto* groups = instrument["groups"].getArray();
    ASSERT_NE (groups, nullptr);
    ASSERT_EQ (groups->size(), 2);
    const auto& sustain = groups->getReference (0);
    const auto& staccato = groups->getReference (1);
    EXPECT_EQ (sustain["name"].toString(), "Sustain");
    EXPECT_EQ ((int) sustain["switchMode"], 2);
    EXPECT_EQ ((int) sustain["switchNote"], 24);
    EXPECT_EQ ((int) sustain["active"], 1);
    EXPECT_EQ ((int) staccato["switchNote"], 26);
    EXPECT_EQ ((int) staccato["active"], 0);

    // Note names and numbers for keys; default_path with "\" and a blank in the path.
    const auto& legato = sustain["zones"][0];
    // These fields are read from the group's first zone, its region's main one; the zones for the
    // softest velocities come after it.
    EXPECT_EQ ((int) legato["keyLow"], 48);
    EXPECT_EQ ((int) legato["keyHigh"], 71);
    EXPECT_EQ ((int) legato["rootKey"], 60);
    EXPECT_EQ (legato["sample"].toString(), "sub dir/take 1.wav");
    // The underscore is there because "short" is a keyword.
    const auto& short_ = staccato["zones"][0];
    EXPECT_EQ ((int) short_["rootKey"], 66);
    // 0.05 s as the engine's release that falls closest to SFZ's 80 dB over that time.
    EXPECT_NEAR ((float) short_["release"], 16.6f, 0.1f);
}

// One SFZ file exercises many opcodes at once. Its groups are reached by index, so the order in
// which pack writes them is part of what is tested.
TEST_F (SfzImport, ZoneOpcodesReleaseTriggersDefinesAndIncludes)
{
    ToolRun packed;
    // The pack run is kept as well, because the ignored opcodes checked at the end are reported on
    // its standard error while it still succeeds.
    const auto instrument = packAndDescribe ("release_trigger.sfz", &packed);
    const auto* groups = instrument["groups"].getArray();
    ASSERT_NE (groups, nullptr);
    // The first <group> splits by output bus; the release group is the last.
    ASSERT_EQ (groups->size(), 3);
    const auto& routed = groups->getReference (0);
    EXPECT_EQ ((int) routed["outputBus"], 2);
    const auto& zone = routed["zones"][0];
    EXPECT_EQ ((int) zone["keyLow"], 60);
    EXPECT_EQ ((int) zone["rootKey"], 60);
    EXPECT_EQ ((int) zone["playMode"], 2);
    EXPECT_EQ ((int) zone["startFrame"], 100);
    // endFrame names the last frame played, unlike loopEnd: a whole sample of 44100 frames ends at
    // 44099 further down, and one of 48000 frames at 47999.
    EXPECT_EQ ((int) zone["endFrame"], 40000);
    EXPECT_EQ ((int) zone["loopStart"], 1000);
    EXPECT_EQ ((int) zone["loopEnd"], 20001);   // loop_end is the loop's last frame, the engine's end one past it
    EXPECT_FLOAT_EQ ((float) zone["volumeDb"], -3.0f);
    EXPECT_FLOAT_EQ ((float) zone["pan"], -0.5f);
    EXPECT_FLOAT_EQ ((float) zone["fineTune"], 80.0f);
    // The engine's attack rises faster at first than SFZ's straight line: fitted a little longer.
    EXPECT_GE ((float) zone["attack"], 10.0f);
    // A range and not one value, so that the fit of the engine's curve may change a little without
    // breaking the test; the decay below is checked in the same way.
    EXPECT_LE ((float) zone["attack"], 15.0f);
    // ampeg_decay=1.5 falls 80 dB in 1.5 s, a line in dB that reaches the -6 dB sustain after
    // 0.11 s: the engine's curve toward the sustain follows it with a time constant of tens
    // of ms, not the 1.5 s it once took.
    EXPECT_GE ((float) zone["decay"], 10.0f);
    EXPECT_LE ((float) zone["decay"], 60.0f);
    // Half the full amplitude in decibels: 20 * log10 (0.5) = -6.0206.
    EXPECT_NEAR ((float) zone["sustainDb"], -6.0206f, 1.0e-3f);
    // Released from the -6 dB sustain, where the engine's fall is steeper than from full level.
    EXPECT_NEAR ((float) zone["release"], 129.2f, 0.1f);

    // The second half of the <group> that was split by output bus, so it still comes before the
    // release group.
    const auto& oneShot = groups->getReference (1)["zones"][0];
    EXPECT_EQ ((int) oneShot["keyLow"], 62);
    EXPECT_EQ ((int) oneShot["playMode"], 1);
    EXPECT_EQ ((int) oneShot["velocityHigh"], 90);
    // The region's velocities run from 10 to 90, but no one zone shows both ends. The main zone
    // comes first and carries the upper end; the zones for the softest velocities follow, and the
    // last one carries the lower end.
    EXPECT_EQ ((int) groups->getReference (1)["zones"].getArray()->getLast()["velocityLow"], 10);
    // No loop in the file and none asked for: the whole sample.
    EXPECT_EQ ((int) oneShot["endFrame"], 44099);

    const auto& release = groups->getReference (2);
    EXPECT_EQ ((int) release["releaseTrigger"], 1);
    // 6 dB per second over the 48 dB velocity span: silent after 8 s.
    EXPECT_FLOAT_EQ ((float) release["releaseTriggerDecay"], 8000.0f);
    // The noise plays at one pitch and one level whatever the key and velocity, which takes two
    // separate flags in the zone.
    const auto& noise = release["zones"][0];
    EXPECT_EQ ((int) noise["fixedPitch"], 1);
    EXPECT_EQ ((int) noise["ignoreVelocity"], 1);
    EXPECT_FLOAT_EQ ((float) noise["volumeDb"], -12.0f);

    // Each unsupported opcode once, with its count.
    EXPECT_NE (packed.err.find ("unsupported cutoff ignored (2 times)"), std::string::npos) << packed.err;
    // A header that is not supported is told in the same way as an opcode, and the message uses
    // the singular for a count of one.
    EXPECT_NE (packed.err.find ("unsupported <curve> ignored (1 time)"), std::string::npos) << packed.err;
    // The points inside the ignored <curve> belong to its header. A warning for v000 as well would
    // tell the same thing twice.
    EXPECT_EQ (packed.err.find ("v000"), std::string::npos) << packed.err;
}

// The keys on both sides of an off_by must end up with the same number, while a region that takes
// no part keeps 0.
TEST_F (SfzImport, OffByBecomesAChokeGroupSharedWithTheGroupItNames)
{
    const auto instrument = packAndDescribe ("choke.sfz");
    // A later zone on the same key overwrites an earlier one, so the 44 zones of choke.sfz fold
    // into the four entries compared below, and the value seen is that of the last zone on each
    // key.
    std::map<int, int> chokeOfKey;
    for (const auto& zone : *instrument["groups"][0]["zones"].getArray())
        chokeOfKey[(int) zone["keyLow"]] = (int) zone["chokeGroup"];
    EXPECT_EQ (chokeOfKey, (std::map<int, int> { { 36, 0 }, { 42, 2 }, { 44, 2 }, { 46, 2 } }));
}

// A sample that cannot be found has to stop the packing with exit code 1, name the file and leave
// no instrument behind.
TEST_F (SfzImport, MissingSampleFailsAndLeavesNoFile)
{
    writeFile (folder / "missing.sfz", "<region> sample=sub dir/nothing here.wav key=60\n");
    const auto run = runCommand (pack + " " + quoted (folder / "missing.sfz") + " -o " + quoted (folder / "missing.qdx"));
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("missing sample"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("nothing here.wav"), std::string::npos) << run.err;
    // Looks for ".qdx" inside the extension instead of comparing the whole, so that a leftover
    // such as "missing.qdx~" is caught as well.
    for (const auto& entry : std::filesystem::directory_iterator (folder.path()))
        EXPECT_EQ (entry.path().extension().string().find (".qdx"), std::string::npos) << entry.path();
}

// Imports a folder of WAVE files without any SFZ: roots and velocity layers come from the files
// and their names, and the key ranges are worked out from the distances between neighbouring
// roots.
TEST (WaveFolderImport, RootKeysFromSmplOrNameSpreadToNeighboursWithVelocityLayers)
{
    TemporaryFolder folder;
    const auto samples = folder / "EP";
    std::filesystem::create_directories (samples);
    // The names use blanks, underscores and hyphens as separators and one has a sharp, so that the
    // note and the layer must be found in each style.
    for (const auto* name : { "EP C4 v1.wav", "EP C4 v2.wav", "EP_E4_v1.wav", "EP_E4_v2.wav", "EP-G#4-v1.wav", "EP-G#4-v2.wav" })
        ASSERT_TRUE (TestWave::sine (440.0, 1000).write (samples / name));
    // A "smpl" root key wins over the name.
    auto tagged = TestWave::sine (440.0, 1000);
    // By its name A4 the root would be 69. The 72 has to show in the stored root and also in where
    // the key ranges meet.
    tagged.rootKey = 72;
    ASSERT_TRUE (tagged.write (samples / "EP_A4_v1.wav"));

    // The output lies beside the EP folder and not in it, so the imported folder holds nothing but
    // samples.
    const auto output = folder / "EP.qdx";
    const auto packed = runCommand (pack + " " + quoted (samples) + " -o " + quoted (output));
    ASSERT_EQ (packed.exitCode, 0) << packed.err;
    const auto described = runCommand (info + " " + quoted (output) + " --json");
    const auto instrument = juce::JSON::parse (juce::String (described.out));
    EXPECT_EQ (instrument["name"].toString(), "EP");

    std::map<std::string, std::vector<int>> zones;  // name -> root, keys, velocities
    for (const auto& zone : *instrument["groups"][0]["zones"].getArray())
        zones[sampleName (zone).toStdString()] = { (int) zone["rootKey"], (int) zone["keyLow"], (int) zone["keyHigh"],
                                                   (int) zone["velocityLow"], (int) zone["velocityHigh"] };
    // Neighbours meet halfway between their roots: 60 and 64 meet at 62, so one ends at 62 and the
    // next starts at 63; 68 and 72 meet at 70. The lowest zone reaches down to 0 and the highest
    // up to 127. The second layer has no A4, so there G#4 itself stretches to 127: ranges are
    // worked out within a layer. A4 keeps velocities 1 to 63 although it has no second layer.
    const std::map<std::string, std::vector<int>> expected {
        { "EP C4 v1.wav", { 60, 0, 62, 1, 63 } },   { "EP_E4_v1.wav", { 64, 63, 66, 1, 63 } },
        { "EP-G#4-v1.wav", { 68, 67, 70, 1, 63 } }, { "EP_A4_v1.wav", { 72, 71, 127, 1, 63 } },
        { "EP C4 v2.wav", { 60, 0, 62, 64, 127 } }, { "EP_E4_v2.wav", { 64, 63, 66, 64, 127 } },
        { "EP-G#4-v2.wav", { 68, 67, 127, 64, 127 } },
    };
    // Comparing the whole maps also fails on a file that should not have been imported, which
    // separate lookups would miss.
    EXPECT_EQ (zones, expected);
}

// A "smpl" chunk can hold a note number that is no MIDI key. It must be dropped, not clamped to
// 127, and what replaces it depends on how the sample is imported.
TEST (WaveFolderImport, ASmplNoteAbove127GivesWayToTheNameOrTheDefault)
{
    TemporaryFolder folder;
    auto tagged = TestWave::sine (440.0, 1000);
    tagged.rootKey = 200;
    ASSERT_TRUE (tagged.write (folder / "Bass C2.wav"));
    writeFile (folder / "bass.sfz", "<region> sample=Bass C2.wav pitch_keycenter=sample\n");
    // The same file imported in two ways: from the folder, C2 in its name gives 36 (C4 is 60, two
    // octaves down); from the SFZ, which asks for the sample's own key and gets none, the default
    // 60 applies.
    for (const auto& [source, rootKey] : { std::pair { folder.path(), 36 }, std::pair { folder / "bass.sfz", 60 } })
    {
        SCOPED_TRACE (source.string());
        const auto run = runCommand (pack + " " + quoted (source) + " -o " + quoted (folder / "b.qdx"));
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto instrument = juce::JSON::parse (juce::String (runCommand (info + " " + quoted (folder / "b.qdx") + " --json").out));
        const auto& zone = instrument["groups"][0]["zones"][0];
        EXPECT_EQ ((int) zone["rootKey"], rootKey);
        // The unusable 200 must not leak into the key range either, which a folder import derives
        // from the root.
        EXPECT_LE ((int) zone["keyHigh"], 127);
    }
}

TEST (WaveFolderImport, DynamicsTokensOrderLayersAndAFileWithoutRootTakesKey36)
{
    TemporaryFolder folder;
    // Sorted by name these would run ff, mf, pp, the reverse of their loudness. The expected order
    // can therefore only come from reading the tokens.
    for (const auto* name : { "Str_A3_ff.wav", "Str_A3_pp.wav", "Str_A3_mf.wav" })
        ASSERT_TRUE (TestWave::sine (220.0, 500).write (folder / name));
    auto run = runCommand (pack + " " + quoted (folder.path()) + " -o " + quoted (folder / "s.qdx"));
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto instrument = juce::JSON::parse (juce::String (runCommand (info + " " + quoted (folder / "s.qdx") + " --json").out));
    std::map<std::string, int> lowestVelocity;
    for (const auto& zone : *instrument["groups"][0]["zones"].getArray())
        lowestVelocity[sampleName (zone).toStdString()] = (int) zone["velocityLow"];
    // Three layers share velocities 1 to 127: 127 / 3 = 42.3 and 254 / 3 = 84.7, so the layers end
    // at 42 and 84 and the next ones start at 43 and 85.
    EXPECT_EQ (lowestVelocity, (std::map<std::string, int> { { "Str_A3_pp.wav", 1 }, { "Str_A3_mf.wav", 43 }, { "Str_A3_ff.wav", 85 } }));

    // Added after the first run, so that the same folder is now packed once more with a file whose
    // name holds no note.
    ASSERT_TRUE (TestWave::sine (220.0, 500).write (folder / "Noise.wav"));
    run = runCommand (pack + " " + quoted (folder.path()) + " -o " + quoted (folder / "t.qdx"));
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The guess is not made silently: the key is printed together with the file it was given to.
    EXPECT_NE (run.err.find ("36 Noise.wav"), std::string::npos) << run.err;
    const auto mixed = juce::JSON::parse (juce::String (runCommand (info + " " + quoted (folder / "t.qdx") + " --json").out));
    std::map<std::string, std::vector<int>> keys;
    for (const auto& zone : *mixed["groups"][0]["zones"].getArray())
        keys[sampleName (zone).toStdString()] = { (int) zone["rootKey"], (int) zone["keyLow"], (int) zone["keyHigh"] };
    // A file without a root gets its one key and nothing beyond it. It takes no part in the
    // spreading, so the A3 samples (57) still cover 0 to 127 although 36 lies within that range.
    EXPECT_EQ (keys["Noise.wav"], (std::vector<int> { 36, 36, 36 }));
    EXPECT_EQ (keys["Str_A3_pp.wav"], (std::vector<int> { 57, 0, 127 }));
}
} // namespace

namespace
{
// The JSON form must hold what the binary form holds. Comparing bytes instead of fields also
// covers values that no other test names.
TEST_F (SfzImport, JsonFormPacksBackToTheSameBytes)
{
    writeFile (folder / "layout.xml", "<player width=\"100\"><label text=\"Hello\"/></player>");
    juce::MemoryOutputStream png;
    // Any valid PNG will do: the picture only has to come back unchanged, as the Base64 check at
    // the end shows.
    juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::RGB, 3, 2, true), png);
    writeFile (folder / "back.png", std::string (static_cast<const char*> (png.getData()), png.getDataSize()));
    const std::string everything = " --embed float --memory --polyphony 12 --colour FF102030 --name 'Round Trip' --vendor Us"
                                   " --layout " + quoted (folder / "layout.xml") + " --background " + quoted (folder / "back.png");
    // No options, one embedding, then the set with everything. The last one has to stay last,
    // because the checks after the loop read the original.qdx it leaves behind. The explicit
    // std::string objects give the list one element type.
    for (const std::string& options : { std::string(), std::string (" --embed 16"), everything })
    {
        SCOPED_TRACE (options);
        const auto original = folder / "original.qdx";
        const auto copy = folder / "copy.qdx";
        ASSERT_EQ (runCommand (pack + " " + quoted (folder / "release_trigger.sfz") + " -o " + quoted (original) + options).exitCode, 0);
        // A shell pipeline reports the exit code of its last command, so this is pack's result; a
        // failing info shows itself through the input pack then gets. The lone "-" makes pack read
        // standard input.
        const auto run = runCommand (info + " " + quoted (original) + " --json | " + pack + " - -o " + quoted (copy));
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto originalBytes = readFile (original);
        // Guards the comparison below: two empty files would be equal too.
        EXPECT_GT (originalBytes.size(), 4000u);
        // EXPECT_TRUE on the comparison keeps a failure from printing both binary files, as
        // EXPECT_EQ would.
        EXPECT_TRUE (readFile (copy) == originalBytes);
    }

    const auto json = juce::JSON::parse (juce::String (runCommand (info + " " + quoted (folder / "original.qdx") + " --json").out));
    EXPECT_EQ (json["name"].toString(), "Round Trip");
    EXPECT_EQ (json["vendor"].toString(), "Us");
    EXPECT_EQ (json["layout"].toString(), juce::String (readFile (folder / "layout.xml")));
    EXPECT_EQ (json["backgroundImage"].toString(), juce::Base64::toBase64 (png.getData(), png.getDataSize()));
    EXPECT_EQ (json["settings"]["instrumentColour"].toString(), "0xFF102030");
    // From --memory. The samples alone are far too small to turn streaming on, so here the value
    // only confirms that the option did not reverse it.
    EXPECT_EQ ((int) json["settings"]["storedStreaming"], 0);
    // Take 1 and take 2 by themselves lead to 1 here, as the test of the defaults for new
    // instruments shows; the options of the last pass make it 0.
    EXPECT_EQ ((int) json["settings"]["storedStreamAs16Bit"], 0);
    EXPECT_TRUE ((bool) json["embedded"]);
}

// The zone names a sample and its ranges but no root, loop or end. Those must be filled in from
// the WAVE file, so that JSON written by hand can stay short.
TEST_F (SfzImport, HandWrittenJsonTakesZoneDefaultsFromTheSample)
{
    writeFile (folder / "small.json", R"({ "name": "Small", "settings": { "polyphony": 8, "storedPolyphony": 8 },
        "groups": [ { "name": "Only", "zones": [ { "sample": "sub dir/take 1.wav", "keyLow": 0, "keyHigh": 127,
                                                    "velocityHigh": 127 } ] } ] })");
    const auto run = runCommand (pack + " " + quoted (folder / "small.json") + " -o " + quoted (folder / "small.qdx"));
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto instrument = juce::JSON::parse (juce::String (runCommand (info + " " + quoted (folder / "small.qdx") + " --json").out));
    EXPECT_EQ ((int) instrument["settings"]["storedPolyphony"], 8);
    const auto& zone = instrument["groups"][0]["zones"][0];
    // Root, loop mode and loop start are those SetUp wrote into take 1, and the end is its last
    // frame, 48000 - 1. The release below has no source in the sample and is a fixed default.
    EXPECT_EQ ((int) zone["rootKey"], 60);
    EXPECT_EQ ((int) zone["playMode"], 2);
    EXPECT_EQ ((int) zone["loopStart"], 2000);
    EXPECT_EQ ((int) zone["endFrame"], 47999);
    EXPECT_FLOAT_EQ ((float) zone["release"], 100.0f);
}

TEST_F (SfzImport, PackRefusesBadInputWithoutWritingAnything)
{
    // The first case needs an existing instrument that is both input and output, so this pack has
    // to succeed before the table runs.
    ASSERT_EQ (runCommand (pack + " " + quoted (folder / "choke.sfz") + " -o " + quoted (folder / "choke.qdx")).exitCode, 0);
    writeFile (folder / "typo.json", R"({ "groups": [ { "name": "g", "zonez": [] } ] })");
    writeFile (folder / "broken.json", "{ \"name\": ");
    struct Case
    {
        std::string arguments;
        // The table expects 2 where the command line itself makes no sense (options that exclude
        // each other, an unknown option, no output) and 1 where an input, an output path or an
        // option's value is refused.
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        { quoted (folder / "choke.qdx") + " -o " + quoted (folder / "choke.qdx"), 1, "refusing to overwrite the input" },
        { quoted (folder / "typo.json") + " -o " + quoted (folder / "out.qdx"), 1, "unknown key \"zonez\"" },
        { quoted (folder / "broken.json") + " -o " + quoted (folder / "out.qdx"), 1, "invalid JSON" },
        { quoted (folder / "nowhere.sfz") + " -o " + quoted (folder / "out.qdx"), 1, "nowhere.sfz" },
        { quoted (folder / "choke.sfz") + " -o " + quoted (folder / "no such folder/out.qdx"), 1, "cannot write" },
        { quoted (folder / "choke.sfz") + " -o " + quoted (folder / "out.qdx") + " --embed 8", 1, "--embed takes 16 or float" },
        { quoted (folder / "choke.sfz") + " -o " + quoted (folder / "out.qdx") + " --colour red", 1, "--colour" },
        { quoted (folder / "choke.sfz") + " -o " + quoted (folder / "out.qdx") + " --layout " + quoted (folder / "broken.json"), 1,
          "is not an XML document" },
        { quoted (folder / "choke.sfz") + " -o " + quoted (folder / "out.qdx") + " --memory --stream", 2, "exclude each other" },
        { quoted (folder / "choke.sfz") + " -o " + quoted (folder / "out.qdx") + " --fast", 2, "unknown option --fast" },
        { quoted (folder / "choke.sfz"), 2, "-o" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto run = runCommand (pack + " " + c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
    }
    // Checked once after the loop: the cases that name out.qdx all fail, so if any of them had
    // written it, it would still be there.
    EXPECT_FALSE (std::filesystem::exists (folder / "out.qdx"));
    // An interrupted write must not leave its temporary file behind either.
    for (const auto& entry : std::filesystem::directory_iterator (folder.path()))
        EXPECT_EQ (entry.path().filename().string().find ("partial"), std::string::npos) << entry.path();
}

TEST_F (SfzImport, MissingSamplesAreCountedByFileAndUnusableOnesSayWhatIsNeeded)
{
    writeFile (folder / "broken.wav", "RIFF\x04\0\0\0WAVE");
    // Three regions use gone.wav, one uses broken.wav and one a good sample, so that counting
    // files and counting regions give different results.
    writeFile (folder / "gaps.sfz", "<region> sample=gone.wav key=60\n<region> sample=gone.wav key=61\n<region> sample=gone.wav key=62\n"
                                    "<region> sample=broken.wav key=63\n<region> sample=sub dir/take 2.wav key=64\n");
    const auto refused = runCommand (pack + " " + quoted (folder / "gaps.sfz") + " -o " + quoted (folder / "gaps.qdx"));
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_NE (refused.err.find ("unsupported sample " + (folder / "broken.wav").string()
                                 + " (needs a RIFF/WAVE file of 8 to 32-bit PCM or 32-bit float samples, mono or stereo)"),
               std::string::npos)
        << refused.err;

    // Packed while the files were there, described after they went.
    ASSERT_TRUE (TestWave::sine (440.0, 100).write (folder / "gone.wav"));
    std::filesystem::copy_file (folder / "gone.wav", folder / "broken.wav", std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ (runCommand (pack + " " + quoted (folder / "gaps.sfz") + " -o " + quoted (folder / "gaps.qdx")).exitCode, 0);
    std::filesystem::remove (folder / "gone.wav");
    writeFile (folder / "broken.wav", "RIFF\x04\0\0\0WAVE");
    // Info still succeeds, as missing samples are something to show and not an error. Five regions
    // of 11 zones make 55; the four regions on the two bad files make 44.
    const auto shown = runCommand (info + " " + quoted (folder / "gaps.qdx"));
    EXPECT_EQ (shown.exitCode, 0) << shown.err;
    // Each region in 11 zones (its main zone and 10 of its softest velocities).
    EXPECT_NE (shown.out.find ("55 zones, 2 missing or unusable sample files (used by 44 zones)\n"), std::string::npos) << shown.out;
}

TEST_F (SfzImport, InfoWritesWhereItIsToldAndSaysWhyItCannot)
{
    const auto instrument = folder / "choke.qdx";
    ASSERT_EQ (runCommand (pack + " " + quoted (folder / "choke.sfz") + " -o " + quoted (instrument)).exitCode, 0);
    // This output is the reference for the checks below. Here and in the next runs the option
    // comes before the instrument, so the order of arguments is tested as well.
    const auto toStdout = runCommand (info + " --json " + quoted (instrument));
    ASSERT_EQ (toStdout.exitCode, 0);
    const auto toFile = runCommand (info + " --json -o " + quoted (folder / "choke.json") + " " + quoted (instrument));
    ASSERT_EQ (toFile.exitCode, 0) << toFile.err;
    // With a file named by -o, nothing may go to standard output too, or a script that reads it
    // would get the text twice.
    EXPECT_EQ (toFile.out, "");
    EXPECT_TRUE (readFile (folder / "choke.json") == toStdout.out);
    EXPECT_TRUE (runCommand (info + " --json -o - " + quoted (instrument)).out == toStdout.out);

    // On Linux, writes to /dev/full fail with "No space left on device". The link gives the device
    // a name in the folder, so the message can be checked for the path the user typed.
    std::filesystem::create_symlink ("/dev/full", folder / "full.json");
    const auto full = runCommand (info + " --json -o " + quoted (folder / "full.json") + " " + quoted (instrument));
    EXPECT_EQ (full.exitCode, 1);
    EXPECT_NE (full.err.find ("cannot write " + (folder / "full.json").string() + ": No space left on device"), std::string::npos) << full.err;
    // Standard output on a full device fails too instead of reporting success.
    const auto fullStdout = runCommand (info + " " + quoted (instrument) + " > /dev/full");
    // Short output may sit in a buffer until the program ends, so the failure can surface as late
    // as the final flush. Exit code 1 shows that this flush is checked as well.
    EXPECT_EQ (fullStdout.exitCode, 1);
    EXPECT_NE (fullStdout.err.find ("cannot write standard output: No space left on device"), std::string::npos) << fullStdout.err;
}

TEST_F (SfzImport, MapDrawsEachGroupsZonesWithRootKeysLoopsAndGaps)
{
    // Keys 60..64 in two velocity layers, the upper one looped; 65..70 a gap; a second group.
    writeFile (folder / "map.json", R"({ "groups": [
        { "name": "layers", "zones": [
            { "sample": "sub dir/take 2.wav", "keyLow": 60, "keyHigh": 64, "velocityLow": 1, "velocityHigh": 63, "rootKey": 62, "playMode": 0 },
            { "sample": "sub dir/take 2.wav", "keyLow": 60, "keyHigh": 64, "velocityLow": 64, "velocityHigh": 127, "rootKey": 62, "playMode": 2 },
            { "sample": "sub dir/take 2.wav", "keyLow": 71, "keyHigh": 80, "velocityLow": 1, "velocityHigh": 127, "rootKey": 90, "playMode": 0 } ] },
        { "name": "second", "zones": [
            { "sample": "sub dir/take 2.wav", "keyLow": 0, "keyHigh": 127, "velocityLow": 1, "velocityHigh": 127, "rootKey": 60 } ] } ] })");
    // The third zone has its root, 90, outside its own keys 71 to 80. The picture has to cope with
    // that, and the zone must still be drawn.
    ASSERT_EQ (runCommand (pack + " " + quoted (folder / "map.json") + " -o " + quoted (folder / "map.qdx")).exitCode, 0);
    // The empty DISPLAY shows that the drawing needs no X server, as on a build machine.
    const auto drawn = runCommand ("DISPLAY= " + info + " " + quoted (folder / "map.qdx") + " --map " + quoted (folder / "map.png"));
    ASSERT_EQ (drawn.exitCode, 0) << drawn.err;

    const auto image = juce::ImageFileFormat::loadFrom (juce::File (juce::String ((folder / "map.png").string())));
    ASSERT_TRUE (image.isValid());
    using Picture = orvello::tools::MappingPicture;
    EXPECT_EQ (image.getWidth(), Picture::width);
    // The groups are stacked, one picture part of groupHeight for each.
    EXPECT_EQ (image.getHeight(), 2 * Picture::groupHeight);
    // The pixel of a key and velocity within a group's part. Velocity 127 lies at the top, hence
    // 127 - velocity; dx moves right within the key's column, a few pixels in by default. It uses
    // the picture's own constants, so a new size does not break the test.
    const auto at = [&] (int group, int key, int velocity, int dx = 3)
    {
        return image.getPixelAt (Picture::left + key * Picture::keyWidth + dx,
                                 group * Picture::groupHeight + Picture::titleHeight + (127 - velocity) * Picture::velocityHeight);
    };
    const auto plane = juce::Colour (Picture::plane);
    EXPECT_EQ (at (0, 67, 100), plane);                          // the gap
    // Compared with the background and not with a fixed colour, so the palette may change as long
    // as zones stand out.
    EXPECT_NE (at (0, 61, 30), plane);                           // the played layer
    EXPECT_LT (at (0, 61, 100).getBrightness(), at (0, 61, 30).getBrightness()); // the looped layer is darker
    EXPECT_EQ (at (0, 61, 100).getRed() < 0x80, true);
    const auto root = at (0, 62, 30, Picture::keyWidth / 2);     // the root key's line
    // Loose bounds that ask for a clearly red line, whatever its exact shade.
    EXPECT_GT (root.getRed(), 0xA0);
    EXPECT_LT (root.getGreen(), 0x40);
    EXPECT_NE (at (0, 75, 64), plane);
    EXPECT_NE (at (1, 10, 10), plane);                           // the second group's plane is drawn too
    // The second group's zone gives no play mode and take 2 has no loop, so it must look like the
    // unlooped layer of the first group.
    EXPECT_EQ (at (1, 10, 10), at (0, 61, 30));
}

// A mono PCM WAVE file of silence whose data is left sparse on disk.
void writeSilentWave (const std::filesystem::path& file, int bits, std::uint64_t frames)
{
    // The size field of a WAVE chunk has 32 bits, so frames * bits / 8 must stay below 4 GB. The
    // largest file here is 314572800 frames * 2 = 629145600 bytes.
    const std::uint32_t dataBytes = static_cast<std::uint32_t> (frames * static_cast<std::uint64_t> (bits / 8));
    std::string header = "RIFF";
    // WAVE numbers are little-endian: the lowest byte goes first, whatever the byte order of the
    // machine.
    const auto put = [&header] (std::uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            header.push_back (static_cast<char> (v >> (8 * i)));
    };
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 8 + 16 for the fmt chunk and 8 for
    // the data header make 36, plus the data.
    put (36 + dataBytes, 4);
    header += "WAVEfmt ";
    // In order: chunk size, format 1 (PCM), one channel, sample rate, bytes per second. At 24 bits
    // the last is 44100 * 3 = 132300.
    put (16, 4), put (1, 2), put (1, 2), put (44100, 4), put (44100u * static_cast<std::uint32_t> (bits / 8), 4);
    put (static_cast<std::uint32_t> (bits / 8), 2), put (static_cast<std::uint32_t> (bits), 2);
    header += "data";
    put (dataBytes, 4);
    writeFile (file, header);
    // Growing the file adds bytes that read as zero, which is silence in signed PCM, without
    // writing them. That is what makes a 600 MB sample affordable in a test.
    std::filesystem::resize_file (file, header.size() + dataBytes);
}

TEST_F (SfzImport, NewInstrumentsTakeTheDefaultsAUserWouldPick)
{
    // Just 3000 bytes: it is the bit depth of this file that matters, not its size.
    writeSilentWave (folder / "deep.wav", 24, 1000);
    writeSilentWave (folder / "huge.wav", 16, 300u << 20);   // 600 MB as 16-bit, sparse
    struct Case
    {
        const char* name;
        std::string sfz, options;
        int streaming, sixteenBit, polyphony;
    };
    // One 24-bit file among 16-bit ones is enough to turn 16-bit streaming off. The huge file
    // passes 512 MB and turns streaming on. The last row uses the same file, so its 0 and 8 can
    // only come from the options.
    const Case cases[] = {
        { "16-bit sources", "<region> sample=sub dir/take 1.wav key=60\n<region> sample=sub dir/take 2.wav key=61\n", "", 0, 1, 64 },
        { "a 24-bit source", "<region> sample=sub dir/take 1.wav key=60\n<region> sample=deep.wav key=61\n", "", 0, 0, 64 },
        { "over 512 MB", "<region> sample=huge.wav key=60\n", "", 1, 1, 64 },
        { "options win", "<region> sample=huge.wav key=60\n", " --memory --polyphony 8", 0, 1, 8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The same two names are reused by each case, so pack also has to replace the instrument
        // of the case before.
        writeFile (folder / "defaults.sfz", c.sfz);
        const auto output = folder / "defaults.qdx";
        const auto packed = runCommand (pack + " " + quoted (folder / "defaults.sfz") + " -o " + quoted (output) + c.options);
        ASSERT_EQ (packed.exitCode, 0) << packed.err;
        const auto json = juce::JSON::parse (juce::String (runCommand (info + " --json " + quoted (output)).out));
        EXPECT_EQ ((int) json["settings"]["storedStreaming"], c.streaming);
        EXPECT_EQ ((int) json["settings"]["storedStreamAs16Bit"], c.sixteenBit);
        EXPECT_EQ ((int) json["settings"]["storedPolyphony"], c.polyphony);
    }
}

TEST_F (SfzImport, PackWritesWhereThePathLeadsAndSaysWhyItCannot)
{
    const auto reference = folder / "reference.qdx";
    ASSERT_EQ (runCommand (pack + " " + quoted (folder / "choke.sfz") + " -o " + quoted (reference)).exitCode, 0);
    // The old content makes sure that the comparison below can only succeed if the target was
    // really rewritten.
    writeFile (folder / "target.qdx", "old");
    std::filesystem::create_symlink (folder / "target.qdx", folder / "link.qdx");
    const auto linked = runCommand (pack + " " + quoted (folder / "choke.sfz") + " -o " + quoted (folder / "link.qdx"));
    ASSERT_EQ (linked.exitCode, 0) << linked.err;
    // The instrument goes to where the link points. Renaming a finished file onto the link's own
    // name would replace the link and leave the target with "old".
    EXPECT_TRUE (std::filesystem::is_symlink (folder / "link.qdx"));
    EXPECT_TRUE (readFile (folder / "target.qdx") == readFile (reference));

    std::filesystem::create_symlink ("/dev/full", folder / "full.qdx");
    std::filesystem::create_directory (folder / "a folder");
    // Pairs of output name and the reason expected after its path. The device fails while writing;
    // the folder can be told before any data is written.
    const std::pair<std::string, std::string> failures[] = {
        { "full.qdx", ": No space left on device" }, { "a folder", ": it is a folder" } };
    for (const auto& [name, reason] : failures)
    {
        SCOPED_TRACE (name);
        const auto run = runCommand (pack + " " + quoted (folder / "choke.sfz") + " -o " + quoted (folder / name));
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_NE (run.err.find ("cannot write " + (folder / name).string() + reason), std::string::npos) << run.err;
    }
    // A failed run must not clean up what it did not make: the link and the folder were there
    // before.
    EXPECT_TRUE (std::filesystem::is_symlink (folder / "full.qdx"));
    EXPECT_TRUE (std::filesystem::is_directory (folder / "a folder"));
    for (const auto& entry : std::filesystem::directory_iterator (folder.path()))
        EXPECT_EQ (entry.path().filename().string().find ("partial"), std::string::npos) << entry.path();
}

TEST_F (SfzImport, JsonOfTheWrongShapeIsAnErrorNamingTheKey)
{
    struct Case
    {
        const char* json;
        const char* message;
    };
    // Digits inside a string are no number, and empty strings are refused only as keys, so those
    // two rows must get past the parser and fail later. -9223372036854775808 would fit 64 bits,
    // but its digits without the sign are one above the largest positive value. The literal before
    // "0]" is split because "\xB40" would be read as one escape.
    const Case cases[] = {
        { "[]", "standard input: instrument: expected an object" },
        { R"({"settings":[]})", "standard input: settings: expected an object" },
        { R"({"groups":[[]]})", "standard input: groups[0]: expected an object" },
        { R"({"groups":{}})", "standard input: groups: expected a list" },
        { R"({"groups":[{"zones":[[]]}]})", "standard input: groups[0].zones[0]: expected an object with a \"sample\" string" },
        { R"({"groups":[{"name":5,"zones":[]}]})", "standard input: groups[0].name: expected a string" },
        { R"({"groups":[{"zones":[{"sample":"sub dir/take 2.wav","rootKey":[]}]}]})", "standard input: groups[0].zones[0].rootKey: expected an integer" },
        { R"({"name":"Empty","groups":[{"name":"g"}]})", "standard input: no zones" },
        { R"({})", "standard input: no zones" },
        // What the framework's parser would overflow or assert on.
        { "{\n\"version\": 99999999999999999999}", "standard input: invalid JSON: line 2: a number with more digits than a 64-bit integer holds" },
        { R"({"version": -9223372036854775808})", "a number with more digits than a 64-bit integer holds" },
        { R"({"settings": {"" : 1}})", "standard input: invalid JSON: line 1: an empty key" },
        { R"({"name": "x", ""xts""})", "standard input: invalid JSON: line 1: an empty key" },
        { R"({"reservedTexts": ["", ""], "name": ""})", "standard input: no zones" },
        { "[\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4\xB4" "0]", "standard input: invalid JSON: the text is not UTF-8" },
        { R"({"name": "99999999999999999999", "version": 1.5e300, "extraText": "x"})", "standard input: version: expected an integer" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        // The JSON arrives on standard input and has no folder of its own, so the command first
        // changes to the one where "sub dir/take 2.wav" and out.qdx belong.
        const auto run = runCommand ("cd " + quoted (folder.path()) + " && " + pack + " - -o out.qdx", c.json);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
    }
    // A parser that calls itself for each bracket would run out of stack at 200000 levels. The
    // limit has to act while reading, not afterwards.
    const auto deep = runCommand ("cd " + quoted (folder.path()) + " && " + pack + " - -o out.qdx", std::string (200000, '['));
    EXPECT_EQ (deep.exitCode, 1);
    EXPECT_NE (deep.err.find ("standard input: invalid JSON: line 1: nested deeper than 64 levels"), std::string::npos) << deep.err;
    EXPECT_FALSE (std::filesystem::exists (folder / "out.qdx"));
}

// A WAVE file of one mono 16-bit chunk list: fmt (at rate and align), smpl with one loop of
// the type, data of frames zero samples; declared chunk sizes may lie.
std::string waveBytes (std::uint32_t rate, std::uint16_t align, std::int64_t loopType, std::uint32_t loopStart, std::uint32_t loopEnd,
                       int frames, bool withData = true, const std::string& before = {})
{
    // Builds little-endian fields of any width up to 8 bytes; the wide argument lets signed and
    // 32-bit values share it.
    auto le = [] (std::uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back ((char) (value >> (8 * i)));
        return out;
    };
    // The text given as before comes ahead of the fmt chunk, so a test can put a chunk of its own
    // first. The align goes in as given, even where it does not match 16-bit mono, whose true
    // value is 2.
    std::string body = before + "fmt " + le (16, 4) + le (1, 2) + le (1, 2) + le (rate, 4) + le (rate * 2u, 4) + le (align, 2) + le (16, 2);
    // A negative type leaves the chunk out. Otherwise it is nine 4-byte fields (36 bytes) and one
    // loop of six (24 bytes), 60 together; the 60 among the fields is the root key, and the 1 is
    // the number of loops.
    if (loopType >= 0)
        body += "smpl" + le (60, 4) + le (0, 4) + le (0, 4) + le (22676, 4) + le (60, 4) + le (0, 4) + le (0, 4) + le (0, 4) + le (1, 4)
              + le (0, 4) + le (0, 4) + le ((std::uint64_t) loopType, 4) + le (loopStart, 4) + le (loopEnd, 4) + le (0, 4) + le (0, 4);
    if (withData)
        body += "data" + le ((std::uint64_t) frames * 2, 4) + std::string ((std::size_t) frames * 2, '\0');
    // The size counts "WAVE" and the chunks but not the 8 bytes of "RIFF" and the size itself,
    // hence + 4.
    return "RIFF" + le (body.size() + 4, 4) + "WAVE" + body;
}

TEST_F (SfzImport, PackRefusesWaveFilesWithoutUsableAudioSayingWhy)
{
    // Four chars in braces make a string of four bytes, zeros included; a string built from a char
    // pointer would end at the first zero.
    auto le32 = [] (std::uint32_t value) { return std::string { (char) value, (char) (value >> 8), (char) (value >> 16), (char) (value >> 24) }; };
    // The reason must name the actual defect. The LIST chunk starts at byte 12, after the RIFF
    // header, and claims 0xFFFFFFF0 = 4294967280 bytes. Its data starts at byte 20, and 20 +
    // 4294967280 would wrap to 4 in 32 bits, so a reader that adds that way would miss that the
    // chunk passes the end of the file.
    const struct
    {
        const char* name;
        std::string file;
        const char* reason;
    } cases[] = {
        { "sample rate 0", waveBytes (0, 2, -1, 0, 0, 100), "it has sample rate 0 Hz" },
        { "sample rate 2^31", waveBytes (0x80000000u, 2, -1, 0, 0, 100), "it has sample rate 2147483648 Hz" },
        { "bare RIFF WAVE", std::string ("RIFF") + le32 (4) + "WAVE", "it has no \"fmt \" chunk" },
        { "LIST before fmt", waveBytes (44100, 2, -1, 0, 0, 100, true, "LIST" + le32 (0xFFFFFFF0u) + std::string (10, '\0')),
          "it has no \"fmt \" chunk (the \"LIST\" chunk at byte 12 claims 4294967280 bytes, past the end of the file)" },
        { "block align 60000", waveBytes (44100, 60000, -1, 0, 0, 100), "it has block align 60000, which does not fit 1 channel(s) of 16 bits" },
        { "no data", waveBytes (44100, 2, -1, 0, 0, 0, false), "it has no \"data\" chunk after its \"fmt \" chunk" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeFile (folder / "bad.wav", c.file);
        writeFile (folder / "bad.sfz", "<region> sample=bad.wav key=60\n");
        const auto refused = runCommand (pack + " " + quoted (folder / "bad.sfz") + " -o " + quoted (folder / "bad.qdx"));
        EXPECT_EQ (refused.exitCode, 1);
        EXPECT_NE (refused.err.find ("unsupported sample " + (folder / "bad.wav").string()), std::string::npos) << refused.err;
        EXPECT_NE (refused.err.find (c.reason), std::string::npos) << refused.err;
        // Checked within the loop, so that the trace names the case that wrote an instrument.
        EXPECT_FALSE (std::filesystem::exists (folder / "bad.qdx"));
    }
}

// Loops a zone cannot play as the file says are told when packing and when described; a
// play mode the player does not know is stored as the normal one it plays.
TEST_F (SfzImport, LoopsAndPlayModesTheZoneCannotHoldAreTold)
{
    // Each file has 1000 frames. Play mode 2 is the looped one and 0 plays without a loop, so the
    // first two rows keep their loop and the last two lose it.
    const struct
    {
        const char* name;
        std::int64_t type;
        std::uint32_t start, end;
        const char* note;
        int playMode;
    } cases[] = {
        { "alternating", 1, 100, 800, "its alternating loop plays forward", 2 },
        { "backward", 2, 100, 800, "its backward loop plays forward", 2 },
        { "after the audio", 0, 1000000, 2000000, "its loop starts after its 1000 frames: it plays without a loop", 0 },
        { "without length", 0, 100, 50, "its loop ends before it starts: it plays without a loop", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeFile (folder / "looped.wav", waveBytes (44100, 2, c.type, c.start, c.end, 1000));
        writeFile (folder / "looped.sfz", "<region> sample=looped.wav key=60\n");
        ToolRun packed;
        const auto instrument = packAndDescribe ("looped.sfz", &packed);
        // Pack and info must use the same sentence; they differ in what stands before it,
        // "warning: " on standard error and "Note: " on standard output.
        const auto expected = "sample " + (folder / "looped.wav").string() + ": " + c.note;
        EXPECT_NE (packed.err.find ("warning: " + expected), std::string::npos) << packed.err;
        EXPECT_EQ ((int) instrument["groups"][0]["zones"][0]["playMode"], c.playMode);
        const auto described = runCommand (info + " " + quoted (folder / "looped.sfz.qdx"));
        EXPECT_NE (described.out.find ("Note: " + expected), std::string::npos) << described.out;
    }

    // Starts from the instrument of the last case above, whose play mode is 0. The search below
    // needs that 0, so a case that loops cannot go last.
    auto json = runCommand (info + " " + quoted (folder / "looped.sfz.qdx") + " --json").out;
    const auto at = json.find ("\"playMode\": 0");
    ASSERT_NE (at, std::string::npos) << json;
    // Replaces the 13 characters of "playMode": 0 with its quotes. The first match belongs to the
    // first zone, which the warning calls group 1 zone 1, as it counts from one.
    json.replace (at, 13, "\"playMode\": 7");
    writeFile (folder / "mode.json", json);
    const auto repacked = runCommand (pack + " " + quoted (folder / "mode.json") + " -o " + quoted (folder / "mode.qdx"));
    EXPECT_EQ (repacked.exitCode, 0) << repacked.err;
    EXPECT_NE (repacked.err.find ("warning: group 1 zone 1: play mode 7 is stored as 0"), std::string::npos) << repacked.err;
    const auto stored = juce::JSON::parse (juce::String (runCommand (info + " " + quoted (folder / "mode.qdx") + " --json").out));
    EXPECT_EQ ((int) stored["groups"][0]["zones"][0]["playMode"], 0);
}

// Loop points written in the JSON form meet the sample only when packing: a loop after the
// audio plays without a loop as a file's own would, one running past the audio ends with it.
TEST_F (SfzImport, JsonLoopsPastTheSampleAreWarnedOfAndKeptWithinIt)
{
    writeFile (folder / "short.wav", waveBytes (44100, 2, -1, 0, 0, 1000));
    writeFile (folder / "short.sfz", "<region> sample=short.wav key=60\n");
    // Used as a template: a complete JSON form that pack accepts, in which only the loop of the
    // first zone is changed.
    const auto described = packAndDescribe ("short.sfz");
    const struct
    {
        const char* name;
        int loopStart, loopEnd;
        // A null warning stands for a case that must pack without any.
        const char* warning;   // after "group 1 zone 1: its loop S-E"
        int playMode, storedLoopEnd;
    } cases[] = {
        { "after the audio", 1000000, 2000000, " starts after the 1000 frames of ", 0, 2000000 },
        { "past the end", 100, 5000, " ends after the 1000 frames of ", 2, 1000 },
        { "within", 100, 1000, nullptr, 2, 1000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A juce::var refers to its object by a shared count, so setting properties here changes
        // described itself. Each pass sets the same three again, so nothing of the case before is
        // left.
        auto* zone = described["groups"][0]["zones"][0].getDynamicObject();
        ASSERT_NE (zone, nullptr);
        zone->setProperty ("playMode", 2);
        zone->setProperty ("loopStart", c.loopStart);
        zone->setProperty ("loopEnd", c.loopEnd);
        writeFile (folder / "loop.json", juce::JSON::toString (described).toStdString());
        const auto packed = runCommand (pack + " " + quoted (folder / "loop.json") + " -o " + quoted (folder / "loop.qdx"));
        ASSERT_EQ (packed.exitCode, 0) << packed.err;
        // The numbers are those the JSON asked for, not the corrected ones, so that the user can
        // find them in the file.
        const auto where = "warning: group 1 zone 1: its loop " + std::to_string (c.loopStart) + "-" + std::to_string (c.loopEnd);
        if (c.warning != nullptr)
            EXPECT_NE (packed.err.find (where + c.warning + (folder / "short.wav").string()), std::string::npos) << packed.err;
        else
            EXPECT_EQ (packed.err.find ("warning"), std::string::npos) << packed.err;
        const auto stored = juce::JSON::parse (juce::String (runCommand (info + " " + quoted (folder / "loop.qdx") + " --json").out));
        EXPECT_EQ ((int) stored["groups"][0]["zones"][0]["playMode"], c.playMode);
        // loopEnd is one past the last frame, so 1000 is valid for 1000 frames and 5000 is cut to
        // it. The loop that starts after the audio is turned off by its play mode, and its points
        // stay as written.
        EXPECT_EQ ((int) stored["groups"][0]["zones"][0]["loopEnd"], c.storedLoopEnd);
    }
}

// Reads that would never end: an #include of a device or of files included over and over (each
// read counts, as each is parsed again), a FIFO as a sample.
TEST_F (SfzImport, IncludesAndSamplesThatNeverEndAreRefused)
{
    // Opening a FIFO for reading blocks until something opens it for writing. Nothing does here,
    // so a pack that opened it without looking at its type first would hang the test.
    ASSERT_EQ (mkfifo ((folder / "pipe.wav").c_str(), 0600), 0);
    // The comment line alone is 1 MB, so 70 includes come to more than 70 MB and pass the limit of
    // 64 MB, though the files on disk hold little more than 1 MB.
    writeFile (folder / "big.sfz", "// " + std::string (1u << 20, '-') + "\n<region> sample=*sine key=60\n");
    std::string again;
    for (int i = 0; i < 70; ++i)
        again += "#include \"big.sfz\"\n";
    writeFile (folder / "again.sfz", again);
    const struct
    {
        const char* name;
        std::string text, message;
    } cases[] = {
        { "device", "#include \"/dev/zero\"\n", "cannot read /dev/zero (included from " + (folder / "device.sfz").string() + ") (not a regular file)" },
        { "repeats", "#include \"again.sfz\"\n", "would pass 64 MB" },
        { "fifo", "<region> sample=pipe.wav key=60\n", "unusable sample " + (folder / "pipe.wav").string() + ": it is no regular file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The case's name is also its file name, which the message expected for "device" contains.
        writeFile (folder / (std::string (c.name) + ".sfz"), c.text);
        const auto refused = runCommand (pack + " " + quoted (folder / (std::string (c.name) + ".sfz")) + " -o " + quoted (folder / "out.qdx"));
        EXPECT_EQ (refused.exitCode, 1);
        EXPECT_NE (refused.err.find (c.message), std::string::npos) << refused.err;
        EXPECT_FALSE (std::filesystem::exists (folder / "out.qdx"));
    }
}

// An unknown loop mode is ignored with a warning, while an open comment stops the packing: it
// would swallow the regions after it without a word.
TEST_F (SfzImport, UnknownLoopModeAndUnclosedCommentsAreToldAsTheyAre)
{
    writeFile (folder / "loops.sfz", "<region> sample=sub dir/take 1.wav key=60 loop_mode=loop_forever\n"
                                     "<region> sample=sub dir/take 2.wav key=62 loop_mode=loop_forever\n");
    ToolRun packed;
    const auto instrument = packAndDescribe ("loops.sfz", &packed);
    EXPECT_NE (packed.err.find ("unknown loop_mode 'loop_forever' ignored: loops only where the sample or loop_start gives a loop (2 times)"),
               std::string::npos)
        << packed.err;
    // The first sample has a loop, the second none.
    const auto zones = mainZones (instrument["groups"][0]);
    ASSERT_EQ (zones.size(), 2);
    EXPECT_EQ ((int) zones[0]["playMode"], 2);
    EXPECT_EQ ((int) zones[1]["playMode"], 0);

    writeFile (folder / "open.sfz", "<region> sample=sub dir/take 1.wav key=60\n\n/* the rest\n<region> sample=sub dir/take 2.wav key=62\n");
    const auto refused = runCommand (pack + " " + quoted (folder / "open.sfz") + " -o " + quoted (folder / "open.qdx"));
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_NE (refused.err.find ("open.sfz:3: the comment /* is never closed with */"), std::string::npos) << refused.err;
    EXPECT_FALSE (std::filesystem::exists (folder / "open.qdx"));
}

TEST_F (SfzImport, InfoPrintsZonesWithResolvedPathsMarksMissingOnesAndRefusesDamagedFiles)
{
    const auto instrument = folder / "choke.qdx";
    ASSERT_EQ (runCommand (pack + " " + quoted (folder / "choke.sfz") + " -o " + quoted (instrument)).exitCode, 0);

    // Relative names all round: the stored "../sub dir/..." paths still resolve.
    std::filesystem::create_directories (folder / "inner");
    // Paths are stored relative to the instrument, which lies one folder deeper than the SFZ,
    // hence the "../" in them. Info runs on a bare file name here and must still find the samples.
    const auto inner = runCommand ("cd " + quoted (folder / "inner") + " && " + pack + " ../choke.sfz -o choke.qdx && " + info + " choke.qdx");
    EXPECT_EQ (inner.exitCode, 0) << inner.err;
    EXPECT_NE (inner.out.find ("../sub dir/take 1.wav"), std::string::npos) << inner.out;
    EXPECT_NE (inner.out.find ("44 zones, 0 missing"), std::string::npos) << inner.out;

    // Removed after packing, so the instrument still refers to it. The zones of the other takes
    // have to stay unmarked.
    std::filesystem::remove (folder / "sub dir/take 3.wav");
    const auto shown = runCommand (info + " " + quoted (instrument));
    EXPECT_EQ (shown.exitCode, 0) << shown.err;
    EXPECT_NE (shown.out.find ((folder / "sub dir/take 1.wav").string()), std::string::npos) << shown.out;
    EXPECT_NE (shown.out.find ((folder / "sub dir/take 3.wav").string() + "  [MISSING]"), std::string::npos) << shown.out;
    EXPECT_NE (shown.out.find ("1 groups, 44 zones, 1 missing or unusable sample"), std::string::npos) << shown.out;

    // The damaged files are made from a valid instrument, so that the one change in each is what
    // gets reported.
    const auto bytes = readFile (instrument);
    std::string version199 = bytes;
    // Bytes 4 to 7 hold the version, lowest byte first: C7 00 00 00 is 199. The length 4 is given
    // because the zeros would otherwise end the string after one byte.
    version199.replace (4, 4, std::string ("\xC7\0\0\0", 4));
    writeFile (folder / "old.qdx", version199);
    writeFile (folder / "cut.qdx", bytes.substr (0, bytes.size() - 100));
    writeFile (folder / "text.qdx", "QDX? not an instrument");
    // The last name is not written anywhere, so it stands for a file that does not exist.
    const std::pair<std::string, std::string> damaged[] = {
        { "old.qdx", "version 199" }, { "cut.qdx", "truncated" }, { "text.qdx", "not an instrument file" }, { "none.qdx", "cannot read" } };
    for (const auto& [name, message] : damaged)
    {
        SCOPED_TRACE (name);
        const auto run = runCommand (info + " " + quoted (folder / name));
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_NE (run.err.find ((folder / name).string()), std::string::npos) << run.err;
        EXPECT_NE (run.err.find (message), std::string::npos) << run.err;
    }
}
} // namespace

// Pack, info and the player keep to one voice limit; a stored polyphony beyond it is said to be clamped.
TEST_F (SfzImport, PolyphonyKeepsToThePlayersLimitAndAClampIsReported)
{
    const auto source = quoted (folder / "choke.sfz");
    // The largest value allowed, which must be stored as it is and without a note; 1025 below is
    // the first one refused.
    const auto largest = runCommand (pack + " " + source + " -o " + quoted (folder / "largest.qdx") + " --polyphony 1024");
    ASSERT_EQ (largest.exitCode, 0) << largest.err;
    const auto described = runCommand (info + " " + quoted (folder / "largest.qdx"));
    EXPECT_EQ (described.out.find ("Note: polyphony"), std::string::npos) << described.out;
    EXPECT_EQ ((int) juce::JSON::parse (juce::String (runCommand (info + " " + quoted (folder / "largest.qdx") + " --json").out))
                   ["settings"]["storedPolyphony"], 1024);

    const auto beyond = runCommand (pack + " " + source + " -o " + quoted (folder / "beyond.qdx") + " --polyphony 1025");
    EXPECT_EQ (beyond.exitCode, 1);
    EXPECT_NE (beyond.err.find ("from 1 to 1024"), std::string::npos) << beyond.err;

    // The same excess is treated differently by its source: as an option it is an error, but in a
    // JSON file it is accepted with a warning, so that an existing instrument can still be packed.
    writeFile (folder / "many.json", R"({ "name": "Many", "settings": { "polyphony": 5000, "storedPolyphony": 5000 },
        "groups": [ { "name": "Only", "zones": [ { "sample": "sub dir/take 1.wav", "keyLow": 0, "keyHigh": 127,
                                                    "velocityHigh": 127 } ] } ] })");
    const auto packed = runCommand (pack + " " + quoted (folder / "many.json") + " -o " + quoted (folder / "many.qdx"));
    ASSERT_EQ (packed.exitCode, 0) << packed.err;
    EXPECT_NE (packed.err.find ("polyphony 5000 is played as 1024 voices"), std::string::npos) << packed.err;
    // Info can name the 5000 because the instrument keeps the number that was asked for; the limit
    // applies when it is played.
    const auto clamped = runCommand (info + " " + quoted (folder / "many.qdx"));
    EXPECT_NE (clamped.out.find ("Note: polyphony 5000 is played as 1024 voices"), std::string::npos) << clamped.out;
}
