// SFZ files written by another program: SoundFonts exported by polyphone.

#include "tests/tools/ToolTestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

using namespace orvello::tools::testing;

namespace
{
const std::string pack = quoted (std::string (ORVELLO_PACK_EXE));
const std::string info = quoted (std::string (ORVELLO_INFO_EXE));
const std::filesystem::path soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Key range, root key, loop and whether it loops, as the SFZ text states them.
using RegionFacts = std::tuple<int, int, int, long long, long long, bool>;

// The exports write one opcode per line, so the expected values are read without our parser.
std::multiset<RegionFacts> regionsOfExport (const std::filesystem::path& sfz)
{
    // Reads the file as a small state machine: opcodes go into group until a region header comes,
    // then into region. A region is complete only when the next header or the end of the text is
    // reached, and finish() then turns it into facts.
    std::istringstream lines (readFile (sfz));
    std::map<std::string, std::string> group, region;
    bool inRegion = false;
    std::multiset<RegionFacts> facts;
    auto finish = [&]
    {
        if (! inRegion)
            return;
        // Works on a copy so that the region's own opcodes win over the group's while the group
        // stays intact for its next region.
        auto merged = group;
        for (const auto& [k, v] : region)
            merged[k] = v;
        // The fallbacks are SFZ's defaults, used for opcodes that neither the region nor its group
        // states.
        const auto value = [&] (const std::string& key, long long fallback)
        { return merged.count (key) ? std::stoll (merged[key]) : fallback; };
        const bool loops = merged["loop_mode"] == "loop_continuous" || merged["loop_mode"] == "loop_sustain";
        // loop_end names the loop's last frame; the engine's loop end lies one past it.
        facts.insert ({ (int) value ("lokey", 0), (int) value ("hikey", 127), (int) value ("pitch_keycenter", 60),
                        loops ? value ("loop_start", 0) : -1, loops ? value ("loop_end", 0) + 1 : -1, loops });
        region.clear();
    };
    for (std::string line; std::getline (lines, line);)
    {
        // With CRLF line ends getline leaves the '\r', and the header comparisons below would then
        // never match.
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "<group>")
        {
            // The open region still inherits from the old group, so it must be finished before the
            // group is cleared.
            finish();
            inRegion = false;
            group.clear();
        }
        else if (line == "<region>")
        {
            finish();
            inRegion = true;
        }
        else if (line.rfind ("sample=", 0) == 0)
            (inRegion ? region : group)["sample"] = line.substr (7);
        else if (line.rfind ("//", 0) != 0)
        {
            // Other values hold no blanks, and a line may carry several ("lokey=0 hikey=29").
            std::istringstream words (line);
            // "lokey=0 hikey=29" yields two entries; a word without an equals sign is passed over.
            for (std::string word; words >> word;)
                if (const auto equals = word.find ('='); equals != std::string::npos)
                    (inRegion ? region : group)[word.substr (0, equals)] = word.substr (equals + 1);
        }
    }
    // No header follows the last region, so it would be lost without this call.
    finish();
    return facts;
}

// The bank is exported once for the whole suite and the tests share the folder. A null exported
// means there is no usable export, and SetUp then skips each test.
class SoundFontExport : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (runCommand ("command -v polyphone").exitCode != 0 || ! std::filesystem::exists (soundFont))
            return;
        exported = std::make_unique<TemporaryFolder>();
        // Its single-instance lock file goes to TMPDIR and its runtime folder to XDG_RUNTIME_DIR:
        // both in a folder removed after the run.
        const TemporaryFolder scratch;
        const auto runtime = scratch.path() / "runtime";
        std::filesystem::create_directory (runtime);
        // The XDG rules ask for a runtime folder that only its owner can access.
        std::filesystem::permissions (runtime, std::filesystem::perms::owner_all);
        const auto run = runCommand ("TMPDIR=" + quoted (scratch.path()) + " XDG_RUNTIME_DIR=" + quoted (runtime)
                                     + " QT_QPA_PLATFORM=offscreen polyphone -3 -i " + quoted (soundFont) + " -d "
                                     + quoted (exported->path()) + " -o tim -c 111");
        // A failed run, or one that left no "tim" folder, drops the export, so the tests are
        // skipped instead of failing on absent files.
        if (run.exitCode != 0 || ! std::filesystem::exists (exported->path() / "tim"))
            exported.reset();
    }

    static void TearDownTestSuite() { exported.reset(); }

    void SetUp() override
    {
        // Skipping here keeps the test body from running, so exportedFile() can dereference the
        // pointer without a check.
        if (exported == nullptr)
            GTEST_SKIP() << "polyphone or the timgm6mb-soundfont package is not installed";
    }

    static std::filesystem::path exportedFile (const std::string& relative) { return exported->path() / "tim" / relative; }

    static std::unique_ptr<TemporaryFolder> exported;
};

std::unique_ptr<TemporaryFolder> SoundFontExport::exported;

TEST_F (SoundFontExport, PresetsImportWithTheirRegionsRangesRootsAndLoops)
{
    const char* const presets[] = { "000/000-007 Piano/000_Piano 1.sfz", "000/000-007 Piano/004_E.Piano 1.sfz",
                                    "128/000-007 Standard kit/000_Standard.sfz", "000/024-031 Guitar/026_Jazz Guitar.sfz",
                                    "000/112-119 Percussive/115_Wood Block.sfz" };
    for (const auto* preset : presets)
    {
        SCOPED_TRACE (preset);
        const auto sfz = exportedFile (preset);
        const auto output = sfz.parent_path() / "imported.qdx";
        const auto packed = runCommand (pack + " " + quoted (sfz) + " -o " + quoted (output));
        ASSERT_EQ (packed.exitCode, 0) << packed.err;
        // The exports' filter, LFO and modulation envelope opcodes have no counterpart.
        EXPECT_NE (packed.err.find ("unsupported"), std::string::npos);

        const auto described = runCommand (info + " " + quoted (output) + " --json");
        ASSERT_EQ (described.exitCode, 0) << described.err;
        const auto instrument = juce::JSON::parse (juce::String (described.out));
        // A region's softest velocities follow as zones of their own, each just below the last.
        std::multiset<RegionFacts> imported;
        // A zone is left out when it has the facts of the zone before it and ends one velocity
        // below that zone's start. After a zone for velocities 20 to 127, one for 10 to 19
        // continues the same region (19 == 20 - 1), and one ending at 9 would continue it again.
        // Equal facts with any other velocity range count as another region. The state starts
        // afresh in each group.
        for (const auto& group : *instrument["groups"].getArray())
        {
            std::optional<RegionFacts> previous;
            int previousLow = -1;
            for (const auto& zone : *group["zones"].getArray())
            {
                const bool loops = (int) zone["playMode"] == 2;
                // Zones that don't loop get -1 for both loop points, as in regionsOfExport(), so
                // the two sides compare equal.
                const RegionFacts facts { (int) zone["keyLow"], (int) zone["keyHigh"], (int) zone["rootKey"],
                                          loops ? (long long) (juce::int64) zone["loopStart"] : -1,
                                          loops ? (long long) (juce::int64) zone["loopEnd"] : -1, loops };
                if (! (previous == facts && (int) zone["velocityHigh"] == previousLow - 1))
                    imported.insert (facts);
                previous = facts;
                previousLow = (int) zone["velocityLow"];
            }
        }
        // Comparing multisets ignores the order of the regions but not their number: a region lost
        // or imported twice fails the test.
        const auto expected = regionsOfExport (sfz);
        // Guards against a comparison that passes because hardly any regions were read.
        EXPECT_GE (expected.size(), 4u);
        EXPECT_EQ (imported, expected);
    }
}

TEST_F (SoundFontExport, DrumKitChokeGroupsAndTheWholeBankInOneInstrument)
{
    const auto kit = exportedFile ("128/000-007 Standard kit/000_Standard.sfz");
    const auto kitOutput = kit.parent_path() / "kit.qdx";
    ASSERT_EQ (runCommand (pack + " " + quoted (kit) + " -o " + quoted (kitOutput)).exitCode, 0);
    const auto instrument = juce::JSON::parse (juce::String (runCommand (info + " " + quoted (kitOutput) + " --json").out));
    int choking = 0;
    for (const auto& group : *instrument["groups"].getArray())
        for (const auto& zone : *group["zones"].getArray())
            choking += (int) zone["chokeGroup"] != 0 ? 1 : 0;
    // The hi-hats silence each other.
    EXPECT_GE (choking, 3);

    // Every preset of the bank through #include: thousands of regions with "\" and blanks in paths.
    std::string all;
    std::size_t regions = 0;
    // The walk ends before bank.sfz is written, so the bank can't include itself.
    for (const auto& entry : std::filesystem::recursive_directory_iterator (exported->path() / "tim"))
    {
        if (entry.path().extension() != ".sfz")
            continue;
        // Paths are taken from the folder the bank will lie in, which need not exist yet:
        // tim/000/000-007 Piano/000_Piano 1.sfz becomes ../000-007 Piano/000_Piano 1.sfz.
        const auto relative = std::filesystem::relative (entry.path(), exported->path() / "tim" / "000" / "all");
        all += "#include \"" + relative.generic_string() + "\"\n";
        regions += regionsOfExport (entry.path()).size();
    }
    // At the presets' depth, so their "..\..\samples" paths still lead to the samples.
    std::filesystem::create_directories (exported->path() / "tim/000/all");
    const auto bank = exported->path() / "tim/000/all/bank.sfz";
    writeFile (bank, all);
    const auto output = bank.parent_path() / "bank.qdx";
    const auto packed = runCommand (pack + " " + quoted (bank) + " -o " + quoted (output));
    ASSERT_EQ (packed.exitCode, 0) << packed.err;
    const auto shown = runCommand (info + " " + quoted (output));
    EXPECT_GT (regions, 1000u);
    // Finding this text also proves that no sample is missing. The count is the word before it: in
    // "1234 zones, 0 missing" counted is the blank after the 4, and the search backwards starts
    // one character earlier so as not to stop at that same blank.
    const auto counted = shown.out.find (" zones, 0 missing");
    ASSERT_NE (counted, std::string::npos) << shown.out.substr (shown.out.size() - 200);
    const auto start = shown.out.find_last_of (' ', counted - 1) + 1;
    // At least as many, not exactly: a region's softest velocities may add zones of their own.
    EXPECT_GE (std::stoul (shown.out.substr (start, counted - start)), regions);
}
} // namespace
