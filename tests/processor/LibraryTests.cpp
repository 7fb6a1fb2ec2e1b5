/*
 * Drives the processor's instrument library from outside: choosing and scanning folders, loading
 * by index, path or saved state, failing loads, missing samples, the settings file and the painted
 * list. A typical test writes small instrument files into an InstrumentFolder, sends a request to
 * a CKLV, waits until its loader is idle and then compares paths, engine contents and the texts
 * the interaction object collected. The wait comes first because loads finish on another thread.
 * Tests that expect failure boxes also mark the editor as open and pump messages. Processors share
 * one settings file, through which one processor's folder reaches the next one's constructor.
 */
#include "processor/CHeadlessInteraction.h"
#include "tests/processor/ProcessorTestSupport.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

namespace orvello::test
{
namespace
{
using ::testing::ElementsAre;

// A vector compares element by element in EXPECT_EQ and ElementsAre, and a mismatch prints the
// paths.
std::vector<juce::String> asVector (const juce::StringArray& strings)
{
    return { strings.begin(), strings.end() };
}

TEST (InstrumentFolders, DefaultFolderLiesBesideTheModuleOrItsBundle)
{
    // The plug-in folder holds the bundle, never the bundle's inner binary folder.
    struct Case
    {
        const char* module;
        const char* instruments;
        const char* pluginFolder;
    };
    // A bundle gives its own name and parent folder, whatever the module inside is called:
    // Other.LV2/Strings.so gives /opt/Other.instruments, so the suffix is matched without regard
    // to case. A folder named just .vst3 or .lv2 is no bundle. Without a bundle only the file's
    // last extension goes, so Strings.old.so keeps "Strings.old", and the dot in the folder
    // my.plugins is left alone. An empty module path still gives an answer.
    const Case cases[] = {
        { "/home/u/.vst3/Tevrandor.vst3/Contents/x86_64-linux/Tevrandor.so", "/home/u/.vst3/Tevrandor.instruments", "/home/u/.vst3" },
        { "/home/u/.lv2/Tevrandor.lv2/Tevrandor.so", "/home/u/.lv2/Tevrandor.instruments", "/home/u/.lv2" },
        { "/home/u/.vst/Tevrandor.so", "/home/u/.vst/Tevrandor.instruments", "/home/u/.vst" },
        { "/home/u/.local/bin/Tevrandor", "/home/u/.local/bin/Tevrandor.instruments", "/home/u/.local/bin" },
        { "/opt/VST/Strings.old.so", "/opt/VST/Strings.old.instruments", "/opt/VST" },
        { "/opt/my.plugins/Strings", "/opt/my.plugins/Strings.instruments", "/opt/my.plugins" },
        { "/opt/Other.LV2/Strings.so", "/opt/Other.instruments", "/opt" },
        { "/Tevrandor.so", "/Tevrandor.instruments", "/" },
        { "", "/.instruments", "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (defaultInstrumentFolder (c.module), c.instruments) << c.module;
        EXPECT_EQ (pluginFolder (c.module), c.pluginFolder) << c.module;
    }
}

TEST (InstrumentFolders, FolderListsSplitAtSemicolonsOutsideQuotes)
{
    struct Case
    {
        const char* text;
        std::vector<juce::String> tokens;
    };
    // Tokens are trimmed, blank ones are dropped and the surrounding quotes are removed. The third
    // case has four parts between its semicolons, two of them only white space, and leaves /a and
    // /b. A quote that is never closed runs to the end of the text.
    const Case cases[] = {
        { "/a", { "/a" } },
        { "/a;/b", { "/a", "/b" } },
        { "  /a  ; ;\t; /b ", { "/a", "/b" } },
        { "\"/with;semi\";/c", { "/with;semi", "/c" } },
        { "'/single';\"/double\"", { "/single", "/double" } },
        { "\"/open", { "/open" } },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (asVector (splitFolderList (c.text)), c.tokens) << c.text;
}

// The default library is one per-user folder, unless an installed bundle carries its own.
TEST (InstrumentFolders, TheDefaultLibraryIsTheUsersFolderUnlessOneLiesBesideTheModule)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    // The environment belongs to the whole process, so the value found here is put back after the
    // loop for the tests that follow.
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    // Only the unique path of the temporary file is used: createDirectory makes a folder of that
    // name with Tevrandor.instruments in it. The module beside it is never written, since only the
    // folder's existence decides.
    const juce::TemporaryFile scratch;
    ASSERT_TRUE (scratch.getFile().getChildFile ("Tevrandor.instruments").createDirectory());
    const auto module = scratch.getFile().getChildFile ("Tevrandor.so").getFullPathName();

    struct Case
    {
        const char* dataHome;   // null: unset
        juce::String modulePath;
        juce::String folder;
    };
    // XDG_DATA_HOME counts only as an absolute path: a relative one gives the same folder under
    // the home directory as an unset one. In the last case the variable is set too, and the folder
    // beside the module still wins.
    const Case cases[] = {
        { "/data", "/nowhere/Tevrandor.so", "/data/Orvello/Instruments" },
        { nullptr, "/nowhere/Tevrandor.so", home + "/.local/share/Orvello/Instruments" },
        { "relative/data", "/nowhere/Tevrandor.so", home + "/.local/share/Orvello/Instruments" },
        { "/data", module, scratch.getFile().getChildFile ("Tevrandor.instruments").getFullPathName() },
    };
    for (const auto& c : cases)
    {
        if (c.dataHome != nullptr)
            setenv ("XDG_DATA_HOME", c.dataHome, 1);
        else
            unsetenv ("XDG_DATA_HOME");
        // An EXPECT lets the loop run on after a mismatch, so the line that restores the variable
        // is still reached.
        EXPECT_EQ (defaultLibraryFolder (c.modulePath), c.folder) << (c.dataHome != nullptr ? c.dataHome : "unset");
    }
    setenv ("XDG_DATA_HOME", saved.toRawUTF8(), 1);
}

// GoogleTest builds a new fixture object for each test, so every test starts with a library folder
// of its own. Expected paths are built from root(), because the folder's place is not known
// beforehand.
class LibraryTest : public ProcessorTest
{
protected:
    juce::String root() const { return library.root.getFullPathName(); }

    /** Loads on the request's own terms and waits for the loader. */
    void requestAndWait (CKLV& processor, int index, const juce::String& path)
    {
        // An index of 0 or more picks from the scanned list and needs no path; with -1 the path
        // decides. The empty block and the false mark a plain request, not one from a saved state.
        processor.loadInstrument (index, path, {}, false);
        // A failed ASSERT leaves only this helper: the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE (processor.waitUntilIdle (20000));
    }

    InstrumentFolder library;
};

TEST_F (LibraryTest, ScanListsEveryInstrumentBelowEachFolderInNaturalOrder)
{
    // The files are written out of order, with mixed case and in nested folders, so that the order
    // checked below can only come from the scan's own sorting.
    library.writeInstrument ("x10.qdx", "Ten", { "G" });
    library.writeInstrument ("X2.qdx", "Two", { "G" });
    library.writeInstrument ("x1.qdx", "One", { "G" });
    library.writeInstrument ("deep/er/y.qdx", "Deep", { "G" });
    // A file is listed for its extension, not its contents: junk.qdx appears in the list and only
    // its display name stays empty, while readme.txt is left out.
    library.writeFile ("junk.qdx", { 'n', 'o', 'p', 'e' });
    library.writeFile ("readme.txt", { 'x' });
    library.writeInstrument ("with;semi/z.qdx", "Semi", { "G" });
    // This second folder plays no part in the first scan; it joins through the folder list further
    // down.
    InstrumentFolder other;
    other.writeInstrument ("a.qdx", "Other", { "G" });

    CKLV processor;
    processor.scanInstruments (root());
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    const auto files = processor.getInstrumentFiles();
    // Whole paths are compared without regard to case, so "deep", "junk" and "with;semi" come
    // before the x files, and among those 1, 2 and 10 sort as numbers.
    EXPECT_EQ (asVector (files), (std::vector<juce::String> {
        root() + "/deep/er/y.qdx", root() + "/junk.qdx", root() + "/with;semi/z.qdx",
        root() + "/x1.qdx", root() + "/X2.qdx", root() + "/x10.qdx" }));

    EXPECT_EQ (processor.getDisplayName (root() + "/x1.qdx"), "One");
    EXPECT_EQ (processor.getDisplayName (root() + "/X2.qdx"), "Two");
    EXPECT_EQ (processor.getDisplayName (root() + "/junk.qdx"), "");
    // The host's programs are the scanned files in the same order, so an index into the list is
    // also a program number.
    EXPECT_EQ (processor.getNumPrograms(), files.size());
    EXPECT_EQ (processor.getProgramName (files.indexOf (root() + "/deep/er/y.qdx")), "Deep");

    // A scan does more than list: it also loads the first file of the sorted list, here
    // deep/er/y.qdx, which nobody asked for by name.
    EXPECT_EQ (processor.getLoadedPath(), files[0]);
    EXPECT_EQ (processor.getLoadedIndex(), 0);

    // Several folders, accumulated and sorted together; only double quotes protect a ";".
    // The folder text is remembered as given.
    const auto folders = "\"" + root() + "/with;semi\" ; '" + other.root.getFullPathName() + "' ;; " + root() + "/deep/";
    // The text holds three folders and one blank entry. The double quotes keep "with;semi" whole,
    // the single quotes are stripped, the blank entry is skipped and the slash after "deep" does
    // not show up doubled in the paths found.
    processor.scanInstruments (folders);
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    std::vector<juce::String> expected = { root() + "/with;semi/z.qdx", other.root.getFullPathName() + "/a.qdx", root() + "/deep/er/y.qdx" };
    // Where the other folder's path sorts is not known beforehand, so the expected list is sorted
    // here by the rule the scan must follow: lower case first, then natural order.
    std::sort (expected.begin(), expected.end(), [] (const juce::String& a, const juce::String& b)
    {
        return a.toLowerCase().compareNatural (b.toLowerCase(), true) < 0;
    });
    EXPECT_EQ (asVector (processor.getInstrumentFiles()), expected);
    EXPECT_EQ (processor.getInstrumentFolder(), folders);
    EXPECT_EQ (processor.getSettings().getValue (processor.instrumentFolderKey()), folders);
    EXPECT_EQ (processor.getLoadedPath(), expected[0]);

    // Single quotes are stripped from a token but do not shield a semicolon: this text splits into
    // one token that ends in "/with" and one that starts with "semi".
    const auto quotedApostrophes = splitFolderList ("'" + root() + "/with;semi'");
    EXPECT_EQ (quotedApostrophes.size(), 2);
}

TEST_F (LibraryTest, TheOrderOfNamesWithNumbersFollowsTheirValues)
{
    // Comparing character by character would put x10 before x2, and comparing with case would put
    // X2 first. Only numeric order without regard to case gives 1, 2, 10.
    for (const char* name : { "x10.qdx", "X2.qdx", "x1.qdx" })
        library.writeInstrument (name, name, { "G" });

    CKLV processor;
    processor.scanInstruments (root());
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_THAT (asVector (processor.getInstrumentFiles()),
                 ElementsAre (root() + "/x1.qdx", root() + "/X2.qdx", root() + "/x10.qdx"));
}

TEST_F (LibraryTest, AScanThatFindsNothingKeepsTheInstrumentAndTheRememberedFolder)
{
    const auto path = library.writeInstrument ("keep.qdx", "Keep", { "G" });
    CKLV processor;
    processor.scanInstruments (root());
    ASSERT_TRUE (processor.waitUntilIdle (20000));

    InstrumentFolder empty;
    // No wait follows, because an empty result starts no load: the checks below hold as soon as
    // the call returns.
    processor.scanInstruments (empty.root.getFullPathName());

    // The list and the loaded instrument are separate. The list becomes empty and the index -1,
    // while the engine, its path and the stored folder stay those of the earlier scan.
    EXPECT_EQ (processor.getNumPrograms(), 0);
    EXPECT_EQ (processor.getLoadedIndex(), -1);
    EXPECT_EQ (processor.getLoadedPath(), path);
    EXPECT_EQ (juce::String (processor.engine.name), "Keep");
    EXPECT_EQ (processor.getSettings().getValue (processor.instrumentFolderKey()), root());
    EXPECT_EQ (processor.getProgramName (0), "");
    // The host gets 0 and never the -1 of getLoadedIndex, even when there is no program at all;
    // the name of program 0 is then empty.
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST_F (LibraryTest, TheConstructorScansTheRememberedFolderWhenItExists)
{
    library.writeInstrument ("b.qdx", "Bee", { "G" });
    library.writeInstrument ("a.qdx", "Ay", { "G" });

    {
        // The inner block ends this processor's life before the next one is built, which must find
        // the folder in the settings file.
        CKLV first;
        first.getSettings().setValue (first.instrumentFolderKey(), root());
    }

    CKLV processor;
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_EQ (processor.getInstrumentFolder(), root());
    // b.qdx was written first, yet a.qdx is loaded: the constructor's scan sorts and then loads
    // the first file just as a requested scan does.
    EXPECT_EQ (processor.getLoadedPath(), root() + "/a.qdx");
    EXPECT_EQ (juce::String (processor.engine.name), "Ay");

    // A remembered folder that is gone falls back to the default library.
    processor.getSettings().setValue (processor.instrumentFolderKey(), root() + "/gone");
    // This processor stays alive while the next one is constructed, so the changed value has to be
    // written out now; the delayed save would come too late for it.
    processor.getSettings().saveIfNeeded();
    CKLV fallback;
    // The fallback is worked out from the running executable, which stands in the module's place
    // in this binary.
    EXPECT_EQ (fallback.getInstrumentFolder(), defaultLibraryFolder (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName()));
}

// The first load starts inside the constructor: the parameters it reads and moves exist already.
TEST_F (LibraryTest, TheFirstLoadQueuedByTheConstructorShowsTheFilesValuesInTheParameters)
{
    // The volume of -27 dB is written into the file so that the checks can tell the file's value
    // from the one a parameter starts with.
    library.writeInstrument ("a.qdx", "Ay", { "G" }, true, [] (QdxWriter& writer) { writer.settings.volumeDb = -27.0f; });
    {
        CKLV first;
        first.getSettings().setValue (first.instrumentFolderKey(), root());
    }

    CKLV processor;
    ASSERT_TRUE (pumpUntilIdle (processor));
    // Parameter 0 has to be the volume and have a range: the result of the cast is used without a
    // check, so another kind of parameter in this place would crash the test.
    auto& gain = *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[0]);
    // The loader can be idle before the parameter has moved, so messages are pumped until the
    // value arrives. The tolerance covers the way through the 0 to 1 range and back; the engine's
    // own value is compared exactly.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return std::abs (gain.convertFrom0to1 (gain.getValue()) + 27.0f) < 1e-4f; }));
    EXPECT_EQ (processor.engine.settings.volumeDb, -27.0f);
}

// The folder setting is a list; the next start keeps every folder of it that still exists.
TEST_F (LibraryTest, TheConstructorKeepsEveryRememberedFolderThatExists)
{
    library.writeInstrument ("one/a.qdx", "Ay", { "G" });
    library.writeInstrument ("two;semi/b.qdx", "Bee", { "G" });
    const auto one = root() + "/one", two = root() + "/two;semi";
    {
        CKLV first;
        // The second folder has a semicolon in its name and needs the double quotes; without them
        // the list would name "two" and "semi" as separate folders. The third folder is never
        // created.
        first.scanInstruments (one + ";\"" + two + "\";" + root() + "/gone");
        ASSERT_TRUE (first.waitUntilIdle (20000));
        ASSERT_EQ (first.getNumPrograms(), 2);
    }

    CKLV processor;
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_EQ (processor.getNumPrograms(), 2);
    // The remembered text is split again rather than compared as a whole. This shows that the
    // missing folder was dropped, the order kept and the quotes around "two;semi" preserved:
    // unquoted, it would give three tokens.
    EXPECT_THAT (asVector (splitFolderList (processor.getInstrumentFolder())), ElementsAre (one, two));
}

// Linux paths differ by case: each file is its own program.
TEST_F (LibraryTest, PathsThatDifferOnlyByCaseAreDifferentInstruments)
{
    const auto lower = library.writeInstrument ("x.qdx", "Lower", { "G" });
    const auto upper = library.writeInstrument ("X.qdx", "Upper", { "G" });
    CKLV processor;
    processor.scanInstruments (root());
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    ASSERT_EQ (processor.getNumPrograms(), 2);

    // Both files are loaded in turn and looked up in the list. A lookup that ignored case would
    // answer the same row for both, and one of the two passes would fail. The test needs a file
    // system that tells x.qdx from X.qdx.
    for (const auto& path : { upper, lower })
    {
        SCOPED_TRACE (path);
        ASSERT_TRUE (loadAndWait (processor, path));
        EXPECT_EQ (processor.getInstrumentFiles()[processor.getLoadedIndex()], path);
        EXPECT_EQ (processor.getInstrumentFiles()[processor.getCurrentProgram()], path);
    }
}

TEST_F (LibraryTest, LoadsByIndexAndByPath)
{
    library.writeInstrument ("1.qdx", "First", { "G" });
    library.writeInstrument ("2.qdx", "Second", { "G", "H" });
    library.writeInstrument ("3.qdx", "Third", { "G" });
    InstrumentFolder elsewhere;
    const auto outside = elsewhere.writeInstrument ("out.qdx", "Outside", { "G" });

    CKLV processor;
    processor.scanInstruments (root());
    ASSERT_TRUE (processor.waitUntilIdle (20000));

    // Indexes start at 0, so 1 is 2.qdx, the only file here with two groups.
    requestAndWait (processor, 1, {});
    EXPECT_EQ (processor.getLoadedPath(), root() + "/2.qdx");
    EXPECT_EQ (processor.getLoadedIndex(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_EQ (processor.engine.groupCount(), 2);
    EXPECT_TRUE (processor.lastLoadSucceeded());

    // A path that is in the list gets its index back, although the request gave -1.
    requestAndWait (processor, -1, root() + "/3.qdx");
    EXPECT_EQ (processor.getLoadedIndex(), 2);

    // A file from outside the scanned folders loads as well but has no place in the list: its
    // index is -1, and the host is told program 0.
    requestAndWait (processor, -1, outside);
    EXPECT_EQ (processor.getLoadedPath(), outside);
    EXPECT_EQ (processor.getLoadedIndex(), -1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (juce::String (processor.engine.name), "Outside");

    // An index outside the list without a path asks for nothing.
    processor.loadInstrument (5, {}, {}, false);
    // Both checks come straight after the request without a wait: nothing was queued, and the
    // requested path is still that of the last real request.
    EXPECT_FALSE (processor.isLoading());
    EXPECT_EQ (processor.getRequestedPath(), outside);

    // The current program already reads 0 here, because the loaded file is outside the list.
    // Setting it to 0 must still load 1.qdx and not be skipped as no change.
    processor.setCurrentProgram (0);
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_EQ (juce::String (processor.engine.name), "First");
}

TEST_F (LibraryTest, TheSamePathTwiceLoadsOnceAndAStateRequestThenOnlyAppliesItsBlock)
{
    const auto path = library.writeInstrument ("one.qdx", "One", { "G" });
    CKLV processor;
    ASSERT_TRUE (loadAndWait (processor, path));

    // Nothing re-reads the file: the engine keeps a change made after the load.
    processor.engine.name = "Changed after load";
    // The changed name is a marker: reading the file again would set it back to "One".
    requestAndWait (processor, -1, path);
    EXPECT_EQ (juce::String (processor.engine.name), "Changed after load");

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // The block is the raw bytes of a settings record. Sent with the state flag for the path
    // already loaded, it changes the engine's volume to -9 dB, while the marker name shows that
    // the file was not read again.
    auto saved = defaultSettings();
    saved.volumeDb = -9.0f;
    juce::MemoryBlock block (&saved, sizeof (saved));
    processor.loadInstrument (-1, path, block, true);
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_EQ (processor.engine.settings.volumeDb, -9.0f);
    EXPECT_EQ (juce::String (processor.engine.name), "Changed after load");
}

// A rescan while a load runs: the loaded file's index is its place in the new list, which the
// panel's previous and next buttons step from.
TEST_F (LibraryTest, ARescanDuringALoadLeavesTheLoadedFilesPlaceInTheNewList)
{
    const auto b = library.writeInstrument ("b.qdx", "B", { "A" });
    // The false leaves the sample file unwritten, so loading c has to stop and ask for it.
    const auto c = library.writeInstrument ("c.qdx", "C", { "Missing" }, false);
    // The user is declared before the processor that holds a pointer to it, so it is destroyed
    // after it.
    UnhurriedUser user;
    CKLV processor (&user);
    processor.scanInstruments (root());
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    ASSERT_EQ (processor.getLoadedIndex(), 0);

    // The load of c waits for the person to answer for its missing sample.
    user.mayAnswer.reset();
    processor.loadInstrument (1, {}, {}, false);
    // This waits until the loader has really asked: from here to the signal below the load of c is
    // under way, which is the moment the rescan has to hit.
    ASSERT_TRUE (user.asked.wait (10000));
    const auto a = library.writeInstrument ("a.qdx", "A", { "A" });
    // listInstruments only renews the list and, unlike scanInstruments, loads nothing, so b stays
    // the loaded instrument and moves from index 0 to 1 behind the new a.qdx.
    processor.listInstruments (root());
    EXPECT_EQ (processor.getLoadedIndex(), 1) << "b, now second";
    user.mayAnswer.signal();
    ASSERT_TRUE (processor.waitUntilIdle (20000));

    EXPECT_EQ (processor.getLoadedPath(), c);
    // c was requested as index 1 but stands at 2 once a.qdx is listed. An index kept from the time
    // of the request would point at b.
    EXPECT_EQ (processor.getLoadedIndex(), 2);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
}

TEST_F (LibraryTest, AFailedLoadKeepsTheLoadedInstrument)
{
    const auto good = library.writeInstrument ("good.qdx", "Good", { "G" });
    const auto junk = library.writeFile ("junk.qdx", { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' });
    const auto oldVersion = library.writeInstrument ("old.qdx", "Old", { "G" }, true, [] (QdxWriter& w) { w.version = 199; });

    CKLV processor;
    ASSERT_TRUE (loadAndWait (processor, good));

    // Three kinds of failure take the same way out: a file that does not exist, a file with
    // foreign contents and an instrument of a version the loader refuses.
    for (const auto& bad : { library.root.getChildFile ("missing.qdx").getFullPathName(), junk, oldVersion })
    {
        SCOPED_TRACE (bad);
        processor.loadInstrument (-1, bad, {}, false);
        ASSERT_TRUE (processor.waitUntilIdle (20000));
        EXPECT_FALSE (processor.lastLoadSucceeded());
        EXPECT_EQ (processor.getLoadedPath(), good);
        // After a failure the requested path goes back to the loaded one; it does not keep naming
        // the file that could not be loaded.
        EXPECT_EQ (processor.getRequestedPath(), good);
        EXPECT_EQ (juce::String (processor.engine.name), "Good");
        EXPECT_EQ (processor.engine.groupCount(), 1);
    }

    // The last good instrument can be asked for again.
    ASSERT_TRUE (loadAndWait (processor, good));
    EXPECT_TRUE (processor.lastLoadSucceeded());
}

TEST_F (LibraryTest, AnOpenEditorFollowsTheLoadAndHearsOfFailures)
{
    const auto good = library.writeInstrument ("good.qdx", "Good", { "A", "B" }, true,
                                               [] (QdxWriter& w) { w.settings.instrumentColour = 0xFF112233; });
    ScriptedInteraction interaction;
    CKLV processor (&interaction);
    auto& link = processor.editorLink;
    // Counts are compared with this first report, so the test does not depend on the numbers the
    // link starts from.
    const auto before = link.loadReport();
    link.setEditorOpen (true);

    processor.loadInstrument (-1, good, {}, false);
    // No message has been pumped yet: the request itself counts the start and takes the colour
    // from the file before the loader is done, so an open editor can show both at once.
    EXPECT_EQ (link.loadReport().started, before.started + 1);
    EXPECT_EQ (link.loadReport().colour, juce::Colour (0xFF112233));
    ASSERT_TRUE (pumpUntilIdle (processor));

    auto report = link.loadReport();
    EXPECT_EQ (report.ended, report.started);
    EXPECT_TRUE (report.lastSucceeded);
    EXPECT_EQ (report.progress, 0.5f);   // the last of two groups
    EXPECT_FALSE (processor.isLoading());
    EXPECT_TRUE (interaction.failures.isEmpty());

    // The box names the file, what is wrong with it and what stayed.
    const auto missing = library.root.getChildFile ("missing.qdx").getFullPathName();
    processor.loadInstrument (-1, missing, {}, false);
    ASSERT_TRUE (pumpUntilIdle (processor));
    report = link.loadReport();
    EXPECT_EQ (report.ended, report.started);
    EXPECT_FALSE (report.lastSucceeded);
    EXPECT_EQ (processor.getFailedPath(), missing);
    const auto stayed = "\nThe instrument loaded before stays: " + good + ".";
    // The expected text has three parts: the path asked for, the problem, and the sentence on the
    // instrument that stays. The last is the same for each failure here, because good remains
    // loaded throughout.
    EXPECT_EQ (asVector (interaction.failures),
               std::vector<juce::String> { "Unable to load the instrument " + missing + ": the file does not exist." + stayed });

    const struct
    {
        juce::String path, problem;
    } broken[] = {
        { library.writeFile ("noise.qdx", Bytes (64, 0x55)), "it is not an instrument file" },
    };
    for (const auto& c : broken)
    {
        // The list is cleared before each request, so exactly one box per failure can be checked.
        interaction.failures.clear();
        processor.loadInstrument (-1, c.path, {}, false);
        ASSERT_TRUE (pumpUntilIdle (processor));
        EXPECT_EQ (asVector (interaction.failures),
                   std::vector<juce::String> { "Unable to load the instrument " + c.path + ": " + c.problem + "." + stayed });
    }
    ASSERT_TRUE (loadAndWait (processor, good));
    // A successful load also clears the failed path, which otherwise keeps naming the last file
    // that failed.
    EXPECT_TRUE (processor.getFailedPath().isEmpty());

    link.setEditorOpen (false);

    // Without an editor a failure is not reported.
    processor.loadInstrument (-1, missing + "x", {}, false);
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_FALSE (processor.lastLoadSucceeded());
    // The one entry left is from the last failure with the editor open; the failure after closing
    // it added none.
    EXPECT_EQ (interaction.failures.size(), 1);
}

// A file that ends before the groups or zones it declares is a failed load, reported as one,
// and the instrument that was loaded stays as it was.
TEST_F (LibraryTest, AnInstrumentFileThatEndsEarlyFailsItsLoad)
{
    const auto kept = library.writeInstrument ("kept.qdx", "Kept", { "K" });
    const auto whole = library.writeInstrument ("whole.qdx", "Whole", { "A", "B" });
    juce::MemoryBlock bytes;
    ASSERT_TRUE (juce::File (whole).loadFileAsData (bytes));
    const auto size = bytes.getSize();

    ScriptedInteraction interaction;
    CKLV processor (&interaction);
    ASSERT_TRUE (loadAndWait (processor, kept));
    // Failures are reported only while an editor is open, so this scope has to last through all
    // the loads below.
    const OpenEditorScope editor (processor.editorLink);

    // The file ends with the last zone's record, and that zone's sample path stands before it.
    // Dropping the record's 608 bytes and four more therefore ends the file inside the path.
    const std::pair<const char*, std::size_t> cuts[] = {
        { "in the last zone's record", size - 1 },
        { "in the last zone's sample path", size - 608 - 4 },
        { "halfway", size / 2 },
    };
    for (const auto& [name, length] : cuts)
    {
        SCOPED_TRACE (name);
        // The length is part of the file name, so each cut is a path the processor has not met
        // before.
        const auto cut = library.writeFile (juce::String ("cut-") + juce::String ((int) length) + ".qdx",
                                            Bytes (static_cast<const std::uint8_t*> (bytes.getData()),
                                                   static_cast<const std::uint8_t*> (bytes.getData()) + length));
        interaction.failures.clear();
        processor.loadInstrument (-1, cut, {}, false);
        ASSERT_TRUE (pumpUntilIdle (processor));
        EXPECT_FALSE (processor.lastLoadSucceeded());
        EXPECT_EQ (asVector (interaction.failures),
                   std::vector<juce::String> { "Unable to load the instrument " + cut + ": it is damaged: the file ends before the groups and zones it declares."
                                               + "\nThe instrument loaded before stays: " + kept + "." });
        EXPECT_EQ (processor.getLoadedPath(), kept);
        EXPECT_EQ (juce::String (processor.engine.name), "Kept");
        ASSERT_EQ (processor.engine.groupCount(), 1);
        EXPECT_EQ (processor.engine.groups[0]->zones.size(), 1u);
    }
}

// Every cut of an instrument with embedded samples, and every count that claims more than
// the file holds, fails its load as damaged, loaded by path or from a saved state: no part
// of it loads, the instrument loaded before stays, and nobody is asked for a sample folder.
TEST_F (LibraryTest, ADamagedInstrumentFileFailsItsLoadWithoutAskingForSamples)
{
    const auto kept = library.writeInstrument ("kept.qdx", "Kept", { "K" });
    const std::string layout = R"(<player width="400" height="200"/>)";
    // Each optional part is filled, so that there is something to cut in every section of the
    // file. Embedded samples also make the file independent of the sample files deleted below.
    const auto whole = library.writeInstrument ("whole.qdx", "Whole", { "A", "B" }, true, [&] (QdxWriter& w)
    {
        w.embedSamples = true;
        w.extraText = "extra";
        w.backgroundImage.assign (40, 0x7F);
        w.layoutXml = layout;
        w.reservedTexts = { "reserved" };
    });
    // A zone that did not open would ask for these.
    ASSERT_TRUE (library.root.getChildFile ("samples/A.wav").deleteFile());
    ASSERT_TRUE (library.root.getChildFile ("samples/B.wav").deleteFile());

    juce::MemoryBlock file;
    ASSERT_TRUE (juce::File (whole).loadFileAsData (file));
    // As a string the file can be searched for its own texts, which gives the offsets below
    // without repeating the whole layout in numbers.
    const std::string bytes (static_cast<const char*> (file.getData()), file.getSize());
    const auto at = [&] (const std::string& text) { return bytes.find (text); };
    // Texts end with a zero byte: "extra" takes 6 bytes, "reserved" 9, a one-letter group name 2
    // and "samples/A.wav" 14. Counts take 4. Positions in group A are found going forwards from
    // the group count; those around group B go backwards from its sample path, so the length of
    // A's sample block is not needed.
    const auto extra = at ("extra"), imageSize = extra + 6, reserved = at ("reserved"), groupCount = reserved + 9;
    const auto groupA = groupCount + 4, zoneCountA = groupA + 2 + sizeof (GroupRecord);
    const auto pathA = at ("samples/A.wav"), blockA = pathA + 14, pathB = at ("samples/B.wav");
    const auto zoneCountB = pathB - 4, groupB = zoneCountB - sizeof (GroupRecord) - 2, zoneRecordA = groupB - sizeof (ZoneRecord);
    ASSERT_NE (pathB, std::string::npos);

    struct Case
    {
        const char* name;
        // The number of bytes kept from the start of the file. Cases that only falsify a count
        // keep the whole file, and a claimAt of 0 means that nothing is overwritten.
        std::size_t length;
        std::size_t claimAt = 0;   // with claim: the int32 there made larger
        std::int64_t claim = 0;
    };
    // The first twenty cases cut the file at or inside one of its parts; for example 4 + 20 bytes
    // after the image size leaves half of the 40-byte image. The last five keep every byte and
    // raise a count: 3 groups where there are 2, 2 zones where there is 1, 1000 reserved texts
    // where there is 1.
    const Case cases[] = {
        { "inside the name", 11 },
        { "inside the settings record", 21 + 100 },
        { "inside the extra text", extra + 2 },
        { "inside the image size", imageSize + 2 },
        { "inside the image", imageSize + 4 + 20 },
        { "inside the layout", at (layout) + 5 },
        { "before the reserved count", reserved - 4 },
        { "inside a reserved text", reserved + 3 },
        { "before the group count", groupCount },
        { "inside the group count", groupCount + 2 },
        { "inside a group name", groupA + 1 },
        { "inside a group record", groupA + 2 + 100 },
        { "before a zone count", zoneCountA },
        { "inside a sample path", pathA + 5 },
        { "inside a sample block's header", blockA + 10 },
        { "inside the sample data", blockA + 24 + 100 },
        { "inside a zone record", zoneRecordA + 300 },
        { "before the second group", groupB },
        { "inside the second group's zone count", zoneCountB + 1 },
        { "one byte short", bytes.size() - 1 },
        { "a group more than the file holds", bytes.size(), groupCount, 3 },
        { "a zone more than the file holds", bytes.size(), zoneCountB, 2 },
        { "an image larger than the file", bytes.size(), imageSize, (std::int64_t) bytes.size() },
        { "more reserved texts than the file holds", bytes.size(), reserved - 4, 1000 },
        { "a sample block of more frames than the file holds", bytes.size(), blockA + 16, 1 << 30 },
    };

    ScriptedInteraction interaction;
    // One processor goes through all cases, so each failure must also leave it able to take the
    // next request.
    CKLV processor (&interaction);
    ASSERT_TRUE (loadAndWait (processor, kept));
    juce::MemoryBlock keptState;
    // Taken while kept is loaded, this supplies a complete state from which the damaged files'
    // states are made.
    processor.getStateInformation (keptState);
    const OpenEditorScope editor (processor.editorLink);

    for (const auto& c : cases)
    {
        auto damaged = bytes.substr (0, c.length);
        // The claim is written with its lowest byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
        if (c.claimAt != 0)
            for (int i = 0; i < 4; ++i)
                damaged[c.claimAt + (std::size_t) i] = (char) ((std::uint64_t) c.claim >> (8 * i));
        const auto path = library.writeFile ("damaged-" + juce::String (&c - cases) + ".qdx", Bytes (damaged.begin(), damaged.end()));

        // A state begins with the instrument's path and a zero byte. The new state takes the
        // damaged file's path and then everything that follows kept's path and its zero, so only
        // the file named in it differs from a good state.
        juce::MemoryBlock state (path.toRawUTF8(), path.getNumBytesAsUTF8() + 1);
        state.append (static_cast<const char*> (keptState.getData()) + kept.getNumBytesAsUTF8() + 1,
                      keptState.getSize() - kept.getNumBytesAsUTF8() - 1);
        const std::pair<const char*, std::function<void()>> requests[] = {
            { "by path", [&] { processor.loadInstrument (-1, path, {}, false); } },
            { "from a state", [&] { processor.setStateInformation (state.getData(), (int) state.getSize()); } },
        };
        for (const auto& [how, request] : requests)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + how);
            interaction.failures.clear();
            request();
            ASSERT_TRUE (pumpUntilIdle (processor)) << "the load hangs";
            EXPECT_FALSE (processor.lastLoadSucceeded());
            EXPECT_EQ (asVector (interaction.failures),
                       std::vector<juce::String> { "Unable to load the instrument " + path
                                                   + ": it is damaged: the file ends before the groups and zones it declares."
                                                   + "\nThe instrument loaded before stays: " + kept + "." });
            EXPECT_TRUE (interaction.chooserTitles.isEmpty()) << interaction.chooserTitles.joinIntoString (", ");
            EXPECT_TRUE (interaction.choices.isEmpty());
            EXPECT_EQ (processor.getLoadedPath(), kept);
            EXPECT_EQ (juce::String (processor.engine.name), "Kept");
            ASSERT_EQ (processor.engine.groupCount(), 1);
        }
    }

    // Whole, the same file loads without asking anybody.
    processor.loadInstrument (-1, whole, {}, false);
    // This is the counter-check: with both sample files deleted, the uncut file still loads from
    // its embedded samples, so the failures above come from the damage alone.
    ASSERT_TRUE (pumpUntilIdle (processor));
    EXPECT_TRUE (processor.lastLoadSucceeded());
    EXPECT_EQ (processor.engine.groupCount(), 2);
    EXPECT_TRUE (interaction.chooserTitles.isEmpty());
}

TEST_F (LibraryTest, MissingSamplesAreFoundBesideTheirFolderThenInTheRememberedOneThenByAsking)
{
    InstrumentFolder samples;
    // The sample lies one folder below the one the user will name, so it is found only if the
    // search goes into subfolders.
    samples.writeFile ("deep/A.wav", constantWave (441, 8192));
    const auto piano = library.writeInstrument ("piano.qdx", "Piano", { "A" }, false);
    const auto organ = library.writeInstrument ("organ.qdx", "Organ", { "A" }, false);
    library.writeFile ("sub/samples/moved/B.wav", constantWave (441, 8192));
    const auto moved = library.writeInstrument ("sub/moved.qdx", "Moved", { "B" }, false);

    ScriptedInteraction interaction;
    interaction.answer = samples.root.getFullPathName();
    CKLV processor (&interaction);

    // Neither the instrument's own folder nor a remembered one has A.wav, so the user is asked
    // once, starting at the home folder. The answer is kept under "missing folder" for later
    // loads.
    ASSERT_TRUE (loadAndWait (processor, piano));
    EXPECT_EQ (processor.engine.groups[0]->zones.size(), 1u);
    EXPECT_EQ (asVector (interaction.chooserTitles), std::vector<juce::String> { "Locate Sample Folder for A.wav" });
    EXPECT_EQ (interaction.chooserStartFolders[0], juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
    EXPECT_EQ (processor.getSettings().getValue ("missing folder"), samples.root.getFullPathName());

    // The remembered folder finds it without asking.
    ASSERT_TRUE (loadAndWait (processor, organ));
    EXPECT_EQ (processor.engine.groups[0]->zones.size(), 1u);
    EXPECT_EQ (interaction.chooserTitles.size(), 1);

    // A sample moved below its recorded folder is found there first.
    ASSERT_TRUE (loadAndWait (processor, moved));
    EXPECT_EQ (processor.engine.groups[0]->zones.size(), 1u);
    EXPECT_EQ (interaction.chooserTitles.size(), 1);
}

TEST_F (LibraryTest, AMissingSampleNobodyFindsIsLeftOut)
{
    InstrumentFolder samples;
    // Found, but its path does not fit the engine's 512-byte answer.
    juce::String longFolder;
    // Six names of 100 letters with their slashes make 606 bytes, more than the 511 that fit
    // beside the closing zero, while each single name stays short enough for the file system.
    for (int i = 0; i < 6; ++i)
        longFolder += juce::String::repeatedString ("d", 100) + "/";
    samples.writeFile (longFolder + "A.wav", constantWave (441, 8192));
    ASSERT_GT (samples.root.getChildFile (longFolder + "A.wav").getFullPathName().getNumBytesAsUTF8(), 511u);

    const auto piano = library.writeInstrument ("piano.qdx", "Piano", { "A", "B" }, false);

    struct Case
    {
        const char* name;
        juce::String answer;
    };
    const Case cases[] = { { "cancelled", {} }, { "path too long", samples.root.getFullPathName() } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedInteraction interaction;
        interaction.answer = c.answer;
        CKLV processor (&interaction);
        // The load itself succeeds: a missing sample costs its zone, not the instrument, and both
        // groups stay with no zones.
        ASSERT_TRUE (loadAndWait (processor, piano));
        ASSERT_EQ (processor.engine.groupCount(), 2);
        EXPECT_TRUE (processor.engine.groups[0]->zones.empty());
        EXPECT_TRUE (processor.engine.groups[1]->zones.empty());
        // One question for A.wav and one for B.wav: neither a cancelled chooser nor an answer that
        // cannot be used stops the search for the next sample.
        EXPECT_EQ (interaction.chooserTitles.size(), 2);
    }
}

// A sample file that is there but holds no usable audio is no missing file: nobody is asked
// for a folder, and the open editor tells which samples were left out and why.
TEST_F (LibraryTest, SamplesWithoutUsableAudioAreToldNotSearchedFor)
{
    const auto piano = library.writeInstrument ("piano.qdx", "Piano", { "A", "B" }, true);
    // This replaces the good A.wav by a bare header. Its size field of 4 covers only the word
    // WAVE, so no chunk follows. B.wav stays as written, and its group must still get its zone.
    const auto bare = library.writeFile ("samples/A.wav", Bytes { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E' });
    ScriptedInteraction interaction;
    CKLV processor (&interaction);
    OpenEditorScope editor (processor.editorLink);
    processor.loadInstrument (-1, piano, {}, false);
    ASSERT_TRUE (pumpUntilIdle (processor));

    EXPECT_EQ (interaction.chooserTitles.size(), 0);
    EXPECT_TRUE (processor.engine.groups[0]->zones.empty());
    EXPECT_EQ (processor.engine.groups[1]->zones.size(), 1u);
    EXPECT_EQ (asVector (interaction.failures),
               std::vector<juce::String> { "These samples of " + piano + " hold no usable audio and are left out:\n" + bare
                                           + " has no \"fmt \" chunk" });
}

// A FIFO where an instrument or a sample should be (named by a state, a list or a zone)
// would hold the reader in its open until a writer came: it is refused as no regular file,
// and nobody is asked for a sample folder.
TEST_F (LibraryTest, AFifoInPlaceOfAnInstrumentOrASampleIsRefusedWithoutWaiting)
{
    const auto kept = library.writeInstrument ("kept.qdx", "Kept", { "K" });
    const auto fifo = library.root.getChildFile ("pipe.qdx").getFullPathName();
    // Opening a FIFO for reading blocks until some process opens it for writing, and nothing here
    // does so unless the helper below steps in.
    ASSERT_EQ (mkfifo (fifo.toRawUTF8(), 0600), 0);
    const auto piano = library.writeInstrument ("piano.qdx", "Piano", { "A", "B" });
    const auto sample = library.root.getChildFile ("samples/A.wav");
    ASSERT_TRUE (sample.deleteFile());
    ASSERT_EQ (mkfifo (sample.getFullPathName().toRawUTF8(), 0600), 0);

    ScriptedInteraction interaction;
    CKLV processor (&interaction);
    ASSERT_TRUE (loadAndWait (processor, kept));
    const OpenEditorScope editor (processor.editorLink);

    // The request reads the file on the calling thread, the load on the loader's: both are
    // given a bounded time, after which a writer frees them and the case fails.
    auto withoutWaiting = [&] (const std::function<void()>& request)
    {
        // The request runs on its own thread, so a blocked open cannot hold this one, which has to
        // go on pumping messages.
        auto done = std::async (std::launch::async, request);
        // Done means both that the request has returned and that the loader is idle. Both are
        // asked without waiting, so the check can be repeated between messages.
        auto finished = [&] { return done.wait_for (std::chrono::seconds (0)) == std::future_status::ready && processor.waitUntilIdle (0); };
        const bool returned = pumpMessagesUntil (finished, 10000);
        while (! finished())
        {
            // O_NONBLOCK keeps the test itself from blocking: opening a FIFO for writing fails at
            // once when nobody is reading. When it succeeds, the waiting reader is released, and
            // closing the writer gives it the end of the file.
            for (const auto& path : { fifo, sample.getFullPathName() })
                if (const int writer = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK); writer >= 0)
                    ::close (writer);
            // The condition is never true, so this only pumps messages for a moment before the
            // next try.
            pumpMessagesUntil ([] { return false; }, 10);
        }
        done.get();
        // The result of the first, bounded wait is returned, so a request that a writer had to
        // free still counts as one that waited.
        return returned;
    };

    // This state is only the path and its closing zero, with no settings behind it; the refused
    // file alone decides the outcome.
    juce::MemoryBlock state (fifo.toRawUTF8(), fifo.getNumBytesAsUTF8() + 1);
    const std::pair<const char*, std::function<void()>> requests[] = {
        { "by path", [&] { processor.loadInstrument (-1, fifo, {}, false); } },
        { "from a state", [&] { processor.setStateInformation (state.getData(), (int) state.getSize()); } },
    };
    for (const auto& [how, request] : requests)
    {
        SCOPED_TRACE (how);
        interaction.failures.clear();
        ASSERT_TRUE (withoutWaiting (request)) << "the request waits for a writer";
        EXPECT_EQ (asVector (interaction.failures),
                   std::vector<juce::String> { "Unable to load the instrument " + fifo + ": it is no regular file."
                                               + "\nThe instrument loaded before stays: " + kept + "." });
        EXPECT_EQ (processor.getLoadedPath(), kept);
    }

    // Listing goes by the file's name, so the FIFO appears in the list, but reading its display
    // name must not open it and wait: the name stays empty.
    ASSERT_TRUE (withoutWaiting ([&] { processor.listInstruments (root()); }));
    EXPECT_TRUE (processor.getInstrumentFiles().contains (fifo));
    EXPECT_TRUE (processor.getDisplayName (fifo).isEmpty());

    interaction.failures.clear();
    // Here the instrument is a regular file and only one sample is a FIFO. The load goes through,
    // and the sample is reported like one without usable audio.
    ASSERT_TRUE (withoutWaiting ([&] { processor.loadInstrument (-1, piano, {}, false); })) << "the sample's read waits";
    EXPECT_EQ (processor.getLoadedPath(), piano);
    EXPECT_TRUE (interaction.chooserTitles.isEmpty());
    EXPECT_EQ (asVector (interaction.failures),
               std::vector<juce::String> { "These samples of " + piano + " hold no usable audio and are left out:\n"
                                           + sample.getFullPathName() + " is no regular file" });
}

TEST_F (LibraryTest, TheHeadlessInteractionReportsWhatStayedMissing)
{
    const auto piano = library.writeInstrument ("piano.qdx", "Piano", { "A", "B" }, false);
    CHeadlessInteraction interaction;
    CKLV processor (&interaction);
    ASSERT_TRUE (loadAndWait (processor, piano));
    // The bare file names are reported, in the order of the groups that use them, and not the full
    // paths.
    EXPECT_EQ (asVector (interaction.getMissingFiles()), (std::vector<juce::String> { "A.wav", "B.wav" }));
}

TEST_F (LibraryTest, SettingsAreSavedThreeSecondsAfterAChange)
{
    CKLV processor;
    auto& settings = processor.getSettings();
    EXPECT_EQ (settings.getFile(), pluginSettingsFile());
    EXPECT_EQ (pluginSettingsFile().getParentDirectory().getFileName(), "Orvello");

    // Each call opens the settings file anew, so it sees what is on disk and not the processor's
    // value in memory. Ignoring the case of keys lets "LOAD INSTRUMENT" find the key set below in
    // lower case.
    const auto savedValue = [&]
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.ignoreCaseOfKeyNames = true;
        return juce::PropertiesFile (pluginSettingsFile(), options).getValue ("LOAD INSTRUMENT");
    };

    settings.setValue ("load instrument", root());
    // Nothing is on disk directly after the change. The delayed save is run by a timer, so
    // messages have to be pumped for it to happen, and the limit leaves ample time beyond the
    // three seconds.
    EXPECT_EQ (savedValue(), "");
    EXPECT_TRUE (pumpMessagesUntil ([&] { return savedValue() == root(); }, 10000));
}

TEST_F (LibraryTest, InformationBoxNamesVendorAndVersions)
{
    // The colour is stored with an alpha of 0x40, yet the box has to get 0xFF336699: the same red,
    // green and blue, made opaque.
    const auto path = library.writeInstrument ("c.qdx", "Coloured", { "G" }, true,
                                               [] (QdxWriter& w) { w.settings.instrumentColour = 0x40336699; });
    ScriptedInteraction interaction;
    CKLV processor (&interaction);

    // The first call comes before any load and has to work without an instrument; the second shows
    // the loaded file's vendor, while the version lines stay the same.
    processor.showInstrumentInfo();
    ASSERT_TRUE (loadAndWait (processor, path));
    processor.showInstrumentInfo();

    EXPECT_EQ (asVector (interaction.informationTexts),
               (std::vector<juce::String> { "Vendor: No instrument loaded\nEngine Version: 21001\nPlayer Version: 2.10.1",
                                            "Vendor: Pellmark\nEngine Version: 21001\nPlayer Version: 2.10.1" }));
    EXPECT_EQ (interaction.informationTitles[1], "Tevrandor");
    EXPECT_EQ (interaction.informationColours[1], juce::Colour (0xFF336699));
}

TEST_F (LibraryTest, TheInstrumentListPaintsAlternatingAndSelectedRows)
{
    library.writeInstrument ("a.qdx", "A", { "G" });
    library.writeInstrument ("b.qdx", "B", { "G" });
    CKLV processor;
    processor.scanInstruments (root());
    ASSERT_TRUE (processor.waitUntilIdle (20000));
    EXPECT_EQ (processor.getNumRows(), 2);

    struct Case
    {
        int row;
        bool selected;
        juce::uint32 fill;
    };
    // Even rows are white, odd rows are tinted, and selection overrides both. Row 7 lies beyond
    // the two files in the list: it must be painted by the same rule and not read an entry that
    // does not exist.
    for (const auto& c : { Case { 0, false, 0xFFFFFFFF }, Case { 1, false, 0xFFEDF3FE }, Case { 1, true, 0xFF3875D7 },
                           Case { 7, false, 0xFFEDF3FE } })
    {
        juce::Image image (juce::Image::ARGB, 100, 20, true);
        {
            // The inner block ends the graphics context before the pixel is read, so that the
            // drawing is complete by then.
            juce::Graphics g (image);
            processor.paintListBoxItem (c.row, g, 100, 20, c.selected);
        }
        EXPECT_EQ (image.getPixelAt (99, 0).getARGB(), c.fill) << c.row;
    }
}

} // namespace
} // namespace orvello::test
