// The editor window with a real processor and instruments written on the fly, its
// timer called directly; no window is opened.

#include "tests/editor/EditorTestSupport.h"
#include "tests/processor/ProcessorTestSupport.h"

#include "editor/CKLVGUI.h"
#include "editor/CLookAndFeel.h"
#include "engine/DefaultLayout.h"
#include "processor/EngineText.h"
#include "records/SharedField.h"

#include <bitset>
#include <memory>
#include <string>
#include <thread>

namespace orvello::test
{
namespace
{
// Every control kind the tests press, on a panel of 400 x 200.
const char* const testLayout = R"xml(<player width="400" height="200" website="https://example.invalid/$(x)">
  <label 2="1"/> <label 2="2"/> <label 2="3"/>
  <knob 2="2"/> <knob 2="101" 9="3"/> <knob 2="9"/> <knob 2="207"/> <knob 2="6"/>
  <button 2="10" 10="60"/> <button 2="10" 10="60" 3="1"/> <button 2="10" 10="130"/> <button 2="10" 10="130" 3="1"/>
  <button 2="9"/> <button 2="11"/> <button 2="202" 3="1"/> <button 2="204" 3="1"/> <button 2="102" 9="4" 3="1"/>
  <meter 2="1"/> <meter 2="35"/> <combo 2="1"/> <knob 2="10"/> <button 2="203"/>
  <fader 2="3"/>
</player>)xml";

// Fixture for tests of the editor on a real processor. A test usually calls open(), acts on
// controls found with control(), and then drives the other side itself: pumpUntilIdle() lets a
// load finish, tick() lets the editor take up what changed, and renderBlock() lets the engine take
// what was posted. Leaving out a step leaves the next expectation looking at the old state.
class EditorWindowTest : public EditorTest
{
protected:
    // The order matters: JUCE has to run before the processor exists, and the settings file goes
    // before the processor is built, so that nothing stored by an earlier test reaches it. The
    // processor gets the scripted interaction, so choosers, failure boxes and web pages end up in
    // lists that a test can read.
    void SetUp() override
    {
        EditorTest::SetUp();
        pluginSettingsFile().deleteFile();
        processor = std::make_unique<CKLV> (&interaction);
    }

    // Reverse of SetUp: the editor was built on a reference to the processor and goes first. The
    // settings file is deleted after the processor, so that nothing it writes while closing stays
    // behind, and JUCE shuts down last.
    void TearDown() override
    {
        editor.reset();
        processor.reset();
        pluginSettingsFile().deleteFile();
        EditorTest::TearDown();
    }

    /** Writes instruments with the layout at the relative paths, scans the library and opens the editor. */
    void open (const std::string& layout, const std::vector<juce::String>& paths = { "one.qdx" },
               const std::vector<juce::String>& groups = { "A", "B", "C" })
    {
        // Each path gets the same layout and groups, and a name made from its path, such as "Name
        // of one.qdx". The tests recognise the loaded instrument by that name.
        for (const auto& path : paths)
            library.writeInstrument (path, "Name of " + path, groups, true, [&] (QdxWriter& w) { w.layoutXml = layout; });
        processor->scanInstruments (library.root.getFullPathName());
        // The scan also starts loading the first instrument. Waiting here means that the editor is
        // built on a finished load, so its constructor shows the instrument's panel and no tick is
        // needed. ASSERT_TRUE needs a function returning void, and it leaves just this helper, not
        // the test that called it.
        ASSERT_TRUE (pumpUntilIdle (*processor));
        editor = std::make_unique<CKLVGUI> (*processor);
    }

    // Stands in for the running timer: the editor takes up finished loads, host changes and
    // restored sizes at exactly this point, so a test can check the state before and after it.
    void tick() { editor->timerCallback (CKLVGUI::linkTimer); }

    /** Renders one block: the engine takes what the editor posted. */
    void renderBlock()
    {
        // The MIDI buffer stays empty, so the events in this block are those the editor posted.
        // Tests that play as the host build their own buffer of the same 32 channels by 64
        // samples.
        juce::AudioBuffer<float> buffer (32, 64);
        juce::MidiBuffer none;
        processor->processBlock (buffer, none);
    }

    /** What the editor posted to the engine so far, as status, data1, data2. */
    std::vector<std::array<int, 3>> takePosted()
    {
        // Copies the queue and then empties it, so a call returns what was posted since the call
        // before. Tests call it once and drop the result to discard what opening the editor
        // posted. It has to run before a block is rendered, because the block takes the events
        // out.
        std::vector<std::array<int, 3>> posted;
        for (const auto& event : processor->engine.incomingEvents)
            posted.push_back ({ event.status, event.data1, event.data2 });
        processor->engine.incomingEvents.clear();
        return posted;
    }

    // Finds the nth control whose layout attribute "2" equals the binding; a control without the
    // attribute counts as -1. The binding is compared first, so nth counts down on matches alone.
    // In testLayout, binding 10 with nth 2 passes the two buttons of note 60 (2, then 1) and
    // returns the first one of 130. With no match the result is null, which callers pass on
    // unchecked unless they assert it.
    template <typename Control>
    Control* control (const std::vector<std::unique_ptr<Control>>& controls, int binding, int nth = 0)
    {
        for (const auto& c : controls)
            if ((int) c->getProperties().getWithDefault ("2", -1) == binding && nth-- == 0)
                return c.get();
        return nullptr;
    }

    // Members are destroyed from the bottom up, so the interaction, which the processor points to,
    // outlives the processor and the editor even where TearDown did not reset them.
    InstrumentFolder library;
    ScriptedInteraction interaction;
    std::unique_ptr<CKLV> processor;
    std::unique_ptr<CKLVGUI> editor;
};

// Covers the editor's size and labels on the built-in layout, the fallback size, and the link's
// open flag, which has to go back to false when the editor is destroyed.
TEST_F (EditorWindowTest, TheDefaultPanelSetsTheSizeAndTheLabelsFollowTheInstrument)
{
    open (std::string (defaultLayoutXml()));
    auto& panel = editor->getPanel();
    // The panel with the browser strip under it.
    EXPECT_EQ (editor->getWidth(), 593);
    // The editor's height is the panel's plus the strip's. The strip begins where the panel ends,
    // at y = 242, and is as wide as the panel, because 593 is above the strip's minimum width.
    EXPECT_EQ (editor->getHeight(), 242 + CInstrumentBrowser::height);
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 593, 242));
    EXPECT_EQ (editor->getBrowser().getBounds(), juce::Rectangle<int> (0, 242, 593, CInstrumentBrowser::height));
    EXPECT_EQ (editor->getBrowser().getInstrumentName(), "Name of one.qdx");
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (editor->isResizable()) << "in the steps of its size";
    EXPECT_EQ (editor->getNoInstrumentsPanel(), nullptr);
    EXPECT_EQ (control (panel.getLabels(), 1)->getText(), "Name of one.qdx");
    EXPECT_EQ (control (panel.getLabels(), 2)->getText(), "A");
    EXPECT_EQ (&panel.getLookAndFeel(), &processor->getLookAndFeel());
    EXPECT_TRUE (processor->editorLink.isEditorOpen());

    // A layout without a size gives the default editor size.
    library.writeInstrument ("two.qdx", "Two", { "A" }, true, [] (QdxWriter& w) { w.layoutXml = "<player/>"; });
    // Index -1 with a path loads by path, which works here although two.qdx was written after the
    // scan and is not in the list.
    processor->loadInstrument (-1, library.root.getChildFile ("two.qdx").getFullPathName(), {}, false);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    // The processor being idle does not change the editor. The new panel, its size and the strip's
    // name come in with this tick.
    tick();
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 250 + CInstrumentBrowser::height);
    EXPECT_EQ (editor->getBrowser().getInstrumentName(), "Two");

    editor.reset();
    EXPECT_FALSE (processor->editorLink.isEditorOpen());
}

// Builds the editor directly instead of through open(), because no library may have been scanned
// yet. The notice then takes the place of the panel while the browser strip stays.
TEST_F (EditorWindowTest, AnEmptyLibraryOffersTheFolderChooserAndItsAnswerBuildsThePanel)
{
    editor = std::make_unique<CKLVGUI> (*processor);
    auto* empty = editor->getNoInstrumentsPanel();
    ASSERT_NE (empty, nullptr);
    EXPECT_TRUE (empty->isVisible());
    EXPECT_FALSE (editor->getPanel().isVisible());
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 250 + CInstrumentBrowser::height);
    EXPECT_EQ (empty->getBounds(), juce::Rectangle<int> (0, 0, 600, 250));
    // The button is centred in the notice's area: (600 - 150) / 2 = 225 and (250 - 30) / 2 = 110.
    EXPECT_EQ (editor->getChooseFolderButton()->getBounds(), juce::Rectangle<int> (225, 110, 150, 30));
    EXPECT_EQ (editor->getNoInstrumentsLabel()->getText(), "Cannot find any instruments in " + processor->getInstrumentFolder() + ".");
    EXPECT_TRUE (editor->getBrowser().isVisible());

    editor->getChooseFolderButton()->onClick();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    // The scripted interaction records a chooser as title, start folder and file pattern, joined
    // by bars. The pattern is empty here because a folder is asked for.
    ASSERT_EQ (interaction.choices, juce::StringArray { "Locate instrument folder|" + home + "|" });

    // A folder that does not exist is ignored; one with instruments is scanned and loaded.
    interaction.answerChoice (library.root.getChildFile ("missing").getFullPathName());
    EXPECT_TRUE (processor->getInstrumentFiles().isEmpty());
    library.writeInstrument ("one.qdx", "One", { "A" }, true, [] (QdxWriter& w) { w.layoutXml = testLayout; });
    // The earlier answer used up the first chooser, so a second one has to be opened before it can
    // be answered. This one goes through the method itself instead of the button.
    editor->chooseInstrumentFolder();
    interaction.answerChoice (library.root.getFullPathName());
    ASSERT_TRUE (pumpUntilIdle (*processor));
    tick();
    EXPECT_FALSE (empty->isVisible());
    EXPECT_TRUE (editor->getPanel().isVisible());
    EXPECT_EQ (editor->getWidth(), 400);
}

TEST_F (EditorWindowTest, ABrokenLayoutKeepsTheBuiltInPanelAndSaysWhichFileWhereAndWhatWasDone)
{
    struct Case
    {
        const char* layout;
        const char* said;
    };
    // A tag closed wrongly, no text at all, and well-formed XML with another root element: three
    // ways for a layout to give no panel, each with its own wording in the failure box.
    const Case cases[] = {
        { "<player>\n  <knob></player>", "does not parse: " },
        { "", "is empty" },
        { "<instrument/>", "has no \"player\" element" },
    };
    // At start-up: the editor opens on the instrument whose layout breaks.
    open (cases[0].layout);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.layout);
        // The file's number is the position of c in the array, taken from its address, so the loop
        // has to go over the cases by reference; a copy would give a meaningless difference.
        const auto path = library.writeInstrument ("broken" + juce::String (&c - cases) + ".qdx", "Broken", { "A" }, true,
                                                   [&] (QdxWriter& w) { w.layoutXml = c.layout; });
        // The first case was already loaded by open(), which covers a layout that breaks before
        // the editor exists. The file written for it in this round stays unloaded. The other two
        // break while the editor is open and need a load and a tick.
        if (&c != cases)
        {
            processor->loadInstrument (-1, path, {}, false);
            ASSERT_TRUE (pumpUntilIdle (*processor));
            tick();
        }
        else
            ASSERT_EQ (processor->getLoadedPath(), library.root.getChildFile ("one.qdx").getFullPathName());

        auto& panel = editor->getPanel();
        EXPECT_TRUE (panel.isVisible());
        EXPECT_EQ (editor->getWidth(), 593);
        EXPECT_EQ (editor->getHeight(), 242 + CInstrumentBrowser::height);
        ASSERT_NE (control (panel.getLabels(), 1), nullptr) << "the instrument label leads to the others";
        const auto file = processor->getLoadedPath();
        ASSERT_FALSE (interaction.failures.isEmpty());
        // Failures pile up over the rounds, so the last entry is the one of this case. The message
        // names the file, then the case's own reason, then what the player did instead.
        const auto& said = interaction.failures.strings.getLast();
        EXPECT_TRUE (said.startsWith ("The layout of " + file + " " + c.said)) << said;
        EXPECT_TRUE (said.endsWith ("The player shows its built-in layout instead.")) << said;
    }
    EXPECT_TRUE (interaction.failures[0].contains ("(line 2, column ")) << interaction.failures[0];
}

TEST_F (EditorWindowTest, AnInstrumentThatFailsWithNothingLoadedLeavesTheBrowserAndTheFolderChooser)
{
    // The first instrument is no instrument file: nothing loads when the library is scanned.
    library.writeFile ("a.qdx", Bytes (64, 0x55));
    // The name sorts after a.qdx, so the scan tries the unreadable file first and ends with a list
    // of two files and nothing loaded. The later steps depend on that order.
    library.writeInstrument ("b.qdx", "Bee", { "A" }, true, [] (QdxWriter& w) { w.layoutXml = testLayout; });
    processor->scanInstruments (library.root.getFullPathName());
    ASSERT_TRUE (pumpUntilIdle (*processor));
    ASSERT_TRUE (processor->getLoadedPath().isEmpty());

    editor = std::make_unique<CKLVGUI> (*processor);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    tick();
    auto* notice = editor->getNoInstrumentsPanel();
    ASSERT_NE (notice, nullptr);
    EXPECT_TRUE (notice->isVisible());
    EXPECT_FALSE (editor->getPanel().isVisible());
    EXPECT_TRUE (editor->getNoInstrumentsLabel()->getText().startsWith ("Could not load " + library.root.getChildFile ("a.qdx").getFullPathName()));
    EXPECT_TRUE (editor->getChooseFolderButton()->isVisible());
    EXPECT_EQ (editor->getBrowser().getInstrumentName(), "No instrument loaded");
    EXPECT_EQ (editor->getHeight(), 250 + CInstrumentBrowser::height);

    // The next arrow goes on from the one that failed.
    editor->getBrowser().getNextButton().triggerClick();
    // triggerClick() posts its click to the message queue, so the loop has to run before the load
    // has even begun. The condition is never true, which makes this a plain 50 ms of message
    // handling; pumpUntilIdle() then waits for the load that the click started.
    pumpMessagesUntil ([] { return false; }, 50);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    tick();
    EXPECT_EQ (processor->getLoadedPath(), library.root.getChildFile ("b.qdx").getFullPathName());
    EXPECT_TRUE (editor->getPanel().isVisible());
    EXPECT_FALSE (notice->isVisible());
    // The width of testLayout proves that the panel was rebuilt from b.qdx and is not just the
    // notice hidden again.
    EXPECT_EQ (editor->getWidth(), 400);

    // A file gone since the scan: its box names it, what is wrong and what stayed.
    interaction.failures.clear();
    // Nothing was written at this path, so the load fails while b.qdx is playing. Here the box has
    // to say which instrument stays, and the panel must not give way to the notice.
    const auto gone = library.root.getChildFile ("gone.qdx").getFullPathName();
    processor->loadInstrument (-1, gone, {}, false);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    // The box may come through the message loop after the processor is idle, so it is waited for
    // on its own, for up to two seconds. The list was cleared before the load, so the count of one
    // below is exact.
    pumpMessagesUntil ([this] { return ! interaction.failures.isEmpty(); }, 2000);
    tick();
    ASSERT_EQ (interaction.failures.size(), 1);
    EXPECT_EQ (interaction.failures[0], "Unable to load the instrument " + gone + ": the file does not exist.\nThe instrument loaded before stays: "
                                            + library.root.getChildFile ("b.qdx").getFullPathName() + ".");
    EXPECT_TRUE (editor->getPanel().isVisible());
    EXPECT_EQ (editor->getBrowser().getInstrumentName(), "Bee");
}

// However narrow an instrument's panel, the strip under it stays wide enough to leave it.
TEST_F (EditorWindowTest, ANarrowPanelKeepsABrowserStripWideEnoughToLeaveIt)
{
    open ("<player width=\"400\" height=\"200\"/>", { "one.qdx", "two.qdx" });
    // All three widths lie below the strip's minimum. At 40, for example, the panel stays 40 wide,
    // while the editor and its strip get CInstrumentBrowser::minimumWidth; the height is still the
    // panel's 100 plus the strip.
    for (const int width : { 1, 40, 250 })
    {
        SCOPED_TRACE (width);
        // The width in the file name gives each round a file of its own, so the check of the
        // loaded path below cannot pass on the instrument of the round before.
        const auto path = library.writeInstrument ("narrow" + juce::String (width) + ".qdx", "Narrow", { "A" }, true, [width] (QdxWriter& w)
        {
            w.layoutXml = "<player width=\"" + std::to_string (width) + "\" height=\"100\"/>";
        });
        processor->loadInstrument (-1, path, {}, false);
        ASSERT_TRUE (pumpUntilIdle (*processor));
        tick();
        ASSERT_EQ (processor->getLoadedPath(), path);
        EXPECT_EQ (editor->getPanel().getWidth(), width);
        EXPECT_EQ (editor->getWidth(), CInstrumentBrowser::minimumWidth);
        EXPECT_EQ (editor->getHeight(), 100 + CInstrumentBrowser::height);
        auto& browser = editor->getBrowser();
        EXPECT_EQ (browser.getBounds(), juce::Rectangle<int> (0, 100, CInstrumentBrowser::minimumWidth, CInstrumentBrowser::height));
        // Being wide enough is not sufficient on its own: the name button needs room to be read
        // and clicked, and the last arrow has to lie wholly inside the strip.
        EXPECT_GE (browser.getNameButton().getWidth(), 150);
        EXPECT_TRUE (browser.getLocalBounds().contains (browser.getNextButton().getBounds()));
    }
}

// A session whose instrument is gone, restored where the library is empty: the notice names it.
TEST_F (EditorWindowTest, TheInstrumentOfARestoredStateThatIsGoneIsNamedWhenTheLibraryIsEmpty)
{
    const auto gone = library.root.getChildFile ("gone.qdx").getFullPathName();
    // The state here is nothing but the instrument's path as text with its closing zero.
    // getNumBytesAsUTF8() does not count that zero, hence the + 1.
    const juce::MemoryBlock state (gone.toRawUTF8(), gone.getNumBytesAsUTF8() + 1);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntilIdle (*processor));
    editor = std::make_unique<CKLVGUI> (*processor);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    tick();
    ASSERT_NE (editor->getNoInstrumentsPanel(), nullptr);
    EXPECT_TRUE (editor->getNoInstrumentsPanel()->isVisible());
    // Both reasons have to appear, in this order: the instrument that the state asked for and then
    // the folder that was searched. With just the second, the user would not learn which
    // instrument the session had used.
    EXPECT_EQ (editor->getNoInstrumentsLabel()->getText(),
               "Could not load " + gone + ".\nCannot find any instruments in " + processor->getInstrumentFolder() + ".");
    EXPECT_TRUE (editor->getChooseFolderButton()->isVisible());
}

// With nothing loaded, a folder without instruments or a rescan that finds none: the notice
// names the folders, the arrows of the list before stop, and the chooser stays.
TEST_F (EditorWindowTest, AListThatEmptiesWithNothingLoadedSaysWhereAndKeepsTheChooser)
{
    const auto empty = library.root.getChildFile ("empty");
    ASSERT_TRUE (empty.createDirectory());
    // Each entry empties the list in its own way and returns the folder that the notice should
    // then name. The functions look up the editor when they run, which matters because every round
    // builds a new one.
    const std::pair<const char*, std::function<juce::String()>> emptyings[] = {
        { "Choose folder...", [&]
          {
              editor->getChooseFolderButton()->onClick();
              interaction.answerChoice (empty.getFullPathName());
              return empty.getFullPathName();
          } },
        { "Rescan", [&]
          {
              library.root.getChildFile ("a.qdx").deleteFile();
              editor->chooseFromBrowserMenu (CKLVGUI::rescanItem);
              return library.root.getFullPathName();
          } },
    };
    for (const auto& [how, emptyList] : emptyings)
    {
        SCOPED_TRACE (how);
        // Written again in every round, because the Rescan entry deletes it. The file is listed
        // but cannot be loaded, which gives the wanted start: arrows that work and nothing
        // playing.
        library.writeFile ("a.qdx", Bytes (64, 0x55));
        processor->scanInstruments (library.root.getFullPathName());
        ASSERT_TRUE (pumpUntilIdle (*processor));
        editor = std::make_unique<CKLVGUI> (*processor);
        ASSERT_TRUE (pumpUntilIdle (*processor));
        tick();
        ASSERT_TRUE (editor->getBrowser().getNextButton().isEnabled());

        const auto folder = emptyList();
        ASSERT_TRUE (pumpUntilIdle (*processor));
        tick();
        // Just the end is compared, since the text may begin with a sentence about the load that
        // failed earlier.
        EXPECT_TRUE (editor->getNoInstrumentsLabel()->getText().endsWith ("Cannot find any instruments in " + folder + "."))
            << editor->getNoInstrumentsLabel()->getText();
        EXPECT_TRUE (editor->getNoInstrumentsPanel()->isVisible());
        EXPECT_TRUE (editor->getChooseFolderButton()->isVisible());
        EXPECT_FALSE (editor->getBrowser().getNextButton().isEnabled());
        EXPECT_FALSE (editor->getBrowser().getPreviousButton().isEnabled());
        EXPECT_TRUE (editor->getBrowser().getNameButton().isEnabled()) << "its menu opens files and adds folders";
        // Closed here so that the next round scans without an editor and starts from a freshly
        // built one.
        editor.reset();
    }
}

// A file cut short must fail as a whole: no empty instrument, no search for its samples and no
// change to what is playing. Both ways in, the menu and a restored state, have to give the same
// message.
TEST_F (EditorWindowTest, ADamagedInstrumentLeavesThePanelAndTheBrowserAndAsksForNoSamples)
{
    open (testLayout, { "one.qdx", "two.qdx" });
    const auto one = library.root.getChildFile ("one.qdx").getFullPathName();
    // A second folder keeps the damaged file out of the scanned list, so the next arrow at the end
    // still goes from one.qdx to two.qdx.
    InstrumentFolder elsewhere;
    const auto whole = elsewhere.writeInstrument ("whole.qdx", "Whole", { "A", "B" }, true, [] (QdxWriter& w)
    {
        w.embedSamples = true;
        w.layoutXml = testLayout;
    });
    // The samples are embedded in the file, so it does not need this folder. With the folder gone,
    // a wrong attempt to look for samples would show up as a chooser title below.
    ASSERT_TRUE (elsewhere.root.getChildFile ("samples").deleteRecursively());
    juce::MemoryBlock file;
    ASSERT_TRUE (juce::File (whole).loadFileAsData (file));
    // Cut inside its layout: it once loaded as an instrument without groups on the built-in panel.
    const std::string bytes (static_cast<const char*> (file.getData()), file.getSize());
    const auto damaged = elsewhere.writeFile ("damaged.qdx", Bytes (bytes.begin(), bytes.begin() + (long) bytes.find ("<knob")));
    juce::MemoryBlock state (damaged.toRawUTF8(), damaged.getNumBytesAsUTF8() + 1);

    // The requests run one after the other on the same editor. This works because a failed load
    // has to leave everything as it was, so the second round starts from the same state as the
    // first.
    const std::pair<const char*, std::function<void()>> requests[] = {
        { "Open file...", [&] { editor->chooseFromBrowserMenu (CKLVGUI::openFileItem);
                                interaction.answerChoice (damaged); } },
        { "a restored state", [&] { processor->setStateInformation (state.getData(), (int) state.getSize()); } },
    };
    for (const auto& [how, request] : requests)
    {
        SCOPED_TRACE (how);
        interaction.failures.clear();
        request();
        ASSERT_TRUE (pumpUntilIdle (*processor)) << "the load hangs";
        pumpMessagesUntil ([this] { return ! interaction.failures.isEmpty(); }, 2000);
        tick();
        ASSERT_EQ (interaction.failures.size(), 1);
        EXPECT_EQ (interaction.failures[0], "Unable to load the instrument " + damaged
                                                + ": it is damaged: the file ends before the groups and zones it declares."
                                                + "\nThe instrument loaded before stays: " + one + ".");
        EXPECT_TRUE (interaction.chooserTitles.isEmpty()) << interaction.chooserTitles.joinIntoString (", ");
        EXPECT_EQ (processor->getLoadedPath(), one);
        EXPECT_TRUE (editor->getPanel().isVisible());
        EXPECT_EQ (editor->getNoInstrumentsPanel(), nullptr);
        EXPECT_EQ (editor->getBrowser().getInstrumentName(), "Name of one.qdx");
        EXPECT_EQ (control (editor->getPanel().getLabels(), 1)->getText(), "Name of one.qdx");
    }

    // The failed file must not have moved the browser's position: the arrow steps from one.qdx,
    // which still plays, to two.qdx.
    editor->getBrowser().getNextButton().triggerClick();
    pumpMessagesUntil ([] { return false; }, 30);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    tick();
    EXPECT_EQ (processor->getLoadedPath(), library.root.getChildFile ("two.qdx").getFullPathName());
    EXPECT_EQ (editor->getBrowser().getInstrumentName(), "Name of two.qdx");
}

TEST_F (EditorWindowTest, TheBrowserStepsAroundTheListAndItsMenuOpensAddsRescansAndRecalls)
{
    // The files lie in the library's root and in one folder below it, which gives the menu two
    // submenus. Their order in the list is not assumed: the test works with the positions that the
    // processor returns.
    open (testLayout, { "one.qdx", "sub/two.qdx", "sub/three.qdx" });
    const auto files = processor->getInstrumentFiles();
    ASSERT_EQ (files.size(), 3);
    auto loaded = [this] { return processor->getLoadedPath(); };
    // One step as a user makes it: the click arrives through the message loop, the load runs, and
    // the tick brings the result into the editor. The ASSERT inside leaves just this lambda.
    auto step = [this] (juce::Button& button)
    {
        button.triggerClick();
        pumpMessagesUntil ([] { return false; }, 30);
        ASSERT_TRUE (pumpUntilIdle (*processor));
        tick();
    };
    auto& browser = editor->getBrowser();
    ASSERT_EQ (loaded(), files[0]);
    step (browser.getPreviousButton());
    EXPECT_EQ (loaded(), files[2]) << "previous wraps to the last";
    step (browser.getNextButton());
    EXPECT_EQ (loaded(), files[0]) << "next wraps to the first";
    step (browser.getNextButton());
    EXPECT_EQ (loaded(), files[1]);
    EXPECT_EQ (browser.getInstrumentName(), processor->getDisplayName (files[1]));

    // The menu: a submenu per folder, then the browser's own items and the recent ones.
    juce::StringArray items;
    // The menu is kept in a variable because the iterator refers to it while it runs; iterating
    // over the returned temporary would leave the iterator without its menu.
    const auto menu = editor->buildBrowserMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            items.add (it.getItem().text + (it.getItem().subMenu != nullptr ? ">" : ""));
    EXPECT_EQ (items.size(), 6) << items.joinIntoString ("|");
    // The first two entries are the folder submenus, whose order is not checked here. Each
    // fromFirstOccurrenceOf() cuts one of them off, up to and including its bar, and leaves the
    // four fixed entries.
    EXPECT_EQ (items.joinIntoString ("|").fromFirstOccurrenceOf ("|", false, false).fromFirstOccurrenceOf ("|", false, false),
               "Open file...|Add folder...|Rescan|Recent>");
    // Newest first, the one playing ticked.
    ASSERT_EQ (editor->getRecentInstruments(), (juce::StringArray { files[1], files[0], files[2] }));
    // The ids of the recent entries count down from firstRecentItem: the newest has that id
    // itself, the next one less. Minus 2 is therefore the third entry, files[2].
    editor->chooseFromBrowserMenu (CKLVGUI::firstRecentItem - 2);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    tick();
    EXPECT_EQ (loaded(), files[2]);

    editor->chooseFromBrowserMenu (CKLVGUI::openFileItem);
    EXPECT_EQ (interaction.choices.strings.getLast(), "Open Instrument|" + library.root.getFullPathName() + "|*.qdx");
    // An empty answer is a cancelled chooser. It also clears the pending choice, so that the next
    // menu item can open its own.
    interaction.answerChoice ({});

    // Another folder joins the list and a file written since appears on rescan; the
    // instrument playing stays.
    // The separator of the folder list in the added folder's name keeps it one folder.
    InstrumentFolder other;
    other.writeInstrument ("a;b/far.qdx", "Far", { "A" });
    editor->chooseFromBrowserMenu (CKLVGUI::addFolderItem);
    EXPECT_TRUE (interaction.choices.strings.getLast().startsWith ("Add instrument folder|" + library.root.getFullPathName() + "|"));
    interaction.answerChoice (other.root.getChildFile ("a;b").getFullPathName());
    // Three files from the library and one from the added folder. The folder is added to the list
    // and does not replace it. No messages are pumped in between, so the list has to be complete
    // when the answer returns.
    EXPECT_EQ (processor->getInstrumentFiles().size(), 4);
    EXPECT_TRUE (processor->getInstrumentFiles().contains (other.root.getChildFile ("a;b/far.qdx").getFullPathName()));
    library.writeInstrument ("new.qdx", "New", { "A" });
    editor->chooseFromBrowserMenu (CKLVGUI::rescanItem);
    EXPECT_EQ (processor->getInstrumentFiles().size(), 5);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    EXPECT_EQ (loaded(), files[2]);
    // Files that joined the list can shift the others, so the index has to be looked up again from
    // the path that is playing rather than kept from before the rescan.
    EXPECT_EQ (processor->getLoadedIndex(), processor->getInstrumentFiles().indexOf (files[2]));
}

// The recent instruments load what the menu showed: a file deleted while the menu was open
// says so in the box, and the entries after it still load their own file.
TEST_F (EditorWindowTest, ARecentInstrumentLoadsTheFileTheMenuShowedEvenWhenOneWasDeleted)
{
    open (testLayout, { "one.qdx", "two.qdx", "three.qdx" });
    auto path = [this] (const char* name) { return library.root.getChildFile (name).getFullPathName(); };
    for (const char* name : { "two.qdx", "three.qdx" })
    {
        // Loading two and then three, after open() loaded one, gives the recent list a known
        // order: three, two, one.
        processor->loadInstrument (-1, path (name), {}, false);
        ASSERT_TRUE (pumpUntilIdle (*processor));
        tick();
    }
    // The returned menu is not needed. Building it fixes the list that the ids of the recent
    // entries refer to, and both choices below are made against this list.
    editor->buildBrowserMenu();
    ASSERT_EQ (editor->getRecentInstruments(), (juce::StringArray { path ("three.qdx"), path ("two.qdx"), path ("one.qdx") }));

    ASSERT_TRUE (juce::File (path ("two.qdx")).deleteFile());
    // The third entry, one.qdx. If the deleted file were dropped from the list before the id was
    // looked up, this id would point past the end.
    editor->chooseFromBrowserMenu (CKLVGUI::firstRecentItem - 2);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    tick();
    EXPECT_EQ (processor->getLoadedPath(), path ("one.qdx"));

    interaction.failures.clear();
    // The second entry, still counted in the menu's own list. one.qdx has been loaded since, so a
    // list made anew would begin one, three, and this id would load three.qdx instead of reporting
    // two.qdx as gone.
    editor->chooseFromBrowserMenu (CKLVGUI::firstRecentItem - 1);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    pumpMessagesUntil ([this] { return ! interaction.failures.isEmpty(); }, 2000);
    tick();
    ASSERT_EQ (interaction.failures.size(), 1);
    EXPECT_EQ (interaction.failures[0], "Unable to load the instrument " + path ("two.qdx") + ": the file does not exist."
                                            + "\nThe instrument loaded before stays: " + path ("one.qdx") + ".");
    EXPECT_EQ (processor->getLoadedPath(), path ("one.qdx"));
    EXPECT_TRUE (editor->getPanel().isVisible());
}

TEST_F (EditorWindowTest, TheBrowserStripAndTheDialogsWearThePanelsDarkLook)
{
    open (std::string (defaultLayoutXml()), { "one.qdx", "two.qdx" });
    expectMatchesGolden (snapshot (editor->getBrowser()), "browser-strip");

    // Boxes and choosers open without a parent: the desktop's default look is the dark one
    // while an editor is open, and the framework's own once none is.
    auto brightness = [] (juce::LookAndFeel& look, int id) { return look.findColour (id).getPerceivedBrightness(); };
    // The same checks run on the default look, used by windows without a parent, and on the
    // editor's own look. Backgrounds must have a perceived brightness below 0.3 and texts one
    // above 0.8 on a scale of 0 to 1, so a dark text on a dark background cannot pass.
    for (auto* look : { &juce::LookAndFeel::getDefaultLookAndFeel(), &editor->getLookAndFeel() })
    {
        EXPECT_NE (dynamic_cast<CLookAndFeel*> (look), nullptr);
        for (const int background : { (int) juce::PopupMenu::backgroundColourId, (int) juce::AlertWindow::backgroundColourId,
                                      (int) juce::ResizableWindow::backgroundColourId, (int) juce::ListBox::backgroundColourId })
            EXPECT_LT (brightness (*look, background), 0.3f) << std::hex << background;
        for (const int text : { (int) juce::PopupMenu::textColourId, (int) juce::AlertWindow::textColourId,
                                (int) juce::DirectoryContentsDisplayComponent::textColourId })
            EXPECT_GT (brightness (*look, text), 0.8f) << std::hex << text;
    }
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &editor->getLookAndFeel())
        << "the panel's menu colours stay with its own instance";
    // The default look belongs to the whole process, which a plug-in shares with its host, so it
    // must not stay changed once the editor is gone.
    editor.reset();
    EXPECT_EQ (dynamic_cast<CLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F (EditorWindowTest, InstrumentMenusHaveASubmenuPerFolderAndIdsOfListPositions)
{
    // Two folders with two files each. "A.qdx" and "a.qdx" differ in case and in folder, and both
    // must stay items of their own. The ending ".lib" is left out of the submenu's name, as the
    // expected "Strings" below shows.
    open (testLayout, { "Strings.lib/b.qdx", "Strings.lib/A.qdx", "Keys/a.qdx", "Keys/c.qdx" });
    const auto files = processor->getInstrumentFiles();
    ASSERT_EQ (files.size(), 4);

    struct Item
    {
        juce::String submenu;
        int id;
        juce::String text;
        bool ticked;
    };
    std::vector<Item> items;
    const auto menu = editor->buildInstrumentMenu();
    for (juce::PopupMenu::MenuItemIterator top (menu); top.next();)
    {
        // With more than one folder, the top level holds nothing but submenus. The assertion also
        // guards the dereference in the inner loop.
        ASSERT_NE (top.getItem().subMenu, nullptr);
        for (juce::PopupMenu::MenuItemIterator inner (*top.getItem().subMenu); inner.next();)
            items.push_back ({ top.getItem().text, inner.getItem().itemID, inner.getItem().text, inner.getItem().isTicked });
    }

    // Folders in the order they first occur; case-differing names are their own items.
    ASSERT_EQ (items.size(), 4u);
    for (size_t i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE (i);
        // An item's id is its list position plus one, because JUCE uses 0 for a menu closed
        // without a choice. Id 1 is therefore files[0].
        const auto& path = files[items[i].id - 1];
        EXPECT_EQ (items[i].submenu, path.contains ("Keys") ? "Keys" : "Strings");
        EXPECT_EQ (items[i].text, processor->getDisplayName (path));
        EXPECT_EQ (items[i].ticked, path == processor->getLoadedPath());
    }
    EXPECT_EQ (files[0], processor->getLoadedPath());

    // One folder: a flat menu.
    InstrumentFolder flat;
    flat.writeInstrument ("x.qdx", "X", { "A" });
    flat.writeInstrument ("y.qdx", "Y", { "A" });
    // This scan replaces the list with a single folder's files. The menu is then flat, and its ids
    // are again position plus one: 1 and 2.
    processor->scanInstruments (flat.root.getFullPathName());
    ASSERT_TRUE (pumpUntilIdle (*processor));
    std::vector<int> ids;
    const auto flatMenu = editor->buildInstrumentMenu();
    for (juce::PopupMenu::MenuItemIterator it (flatMenu); it.next();)
    {
        EXPECT_EQ (it.getItem().subMenu, nullptr);
        ids.push_back (it.getItem().itemID);
    }
    EXPECT_EQ (ids, (std::vector<int> { 1, 2 }));
}

TEST_F (EditorWindowTest, GroupMenuAndSelectionChangeTheActiveGroupThroughTheAudioThread)
{
    open (testLayout);
    auto& engine = processor->engine;
    std::vector<std::pair<juce::String, bool>> items;
    const auto menu = editor->buildGroupMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.emplace_back (it.getItem().text, it.getItem().isTicked);
    EXPECT_EQ (items, (std::vector<std::pair<juce::String, bool>> { { "A", true }, { "B", false }, { "C", false } }));

    // Selecting sets the current group at once, but the list of active groups belongs to the audio
    // thread and changes when the next block takes the request. That is why the test renders a
    // block before it ticks the editor.
    editor->selectGroup (2);
    EXPECT_EQ (engine.currentGroup, engine.groups[2]);
    EXPECT_FALSE (engine.isActive (engine.groups[2]));   // the audio thread's list is left to it
    renderBlock();
    EXPECT_EQ (engine.activeGroups, std::vector<MGroup*> { engine.groups[2] });
    tick();
    // Label 2 shows the current group, label 3 the active ones with a space after each name. With
    // one active group they differ by that space alone.
    EXPECT_EQ (control (editor->getPanel().getLabels(), 2)->getText(), "C");
    EXPECT_EQ (control (editor->getPanel().getLabels(), 3)->getText(), "C ");

    // Just outside the valid positions 0 to 2 on either side: such a selection has to leave the
    // current group as it was.
    for (const int outside : { -1, 3 })
    {
        editor->selectGroup (outside);
        EXPECT_EQ (engine.currentGroup, engine.groups[2]);
    }

    // The group button 102 on group 2 (selector "4") makes it active beside the current one.
    auto* join = control (editor->getPanel().getButtons(), 102);
    // The toggle state is set without a notification and the handler called by hand, which gives
    // the editor one click. The selector "4" is a bit mask: bit 2 is group 2, just as "3"
    // elsewhere stands for groups 0 and 1.
    join->setToggleState (true, juce::dontSendNotification);
    editor->buttonClicked (join);
    renderBlock();
    tick();
    EXPECT_EQ (control (editor->getPanel().getLabels(), 3)->getText(), "C ");
    // Selecting A makes it the active group alone; the click that follows adds C again because the
    // button is still on. Label 3 therefore reads "A C ", while the current group is A.
    editor->selectGroup (0);
    editor->buttonClicked (join);
    renderBlock();
    tick();
    EXPECT_EQ (control (editor->getPanel().getLabels(), 3)->getText(), "A C ");
    EXPECT_TRUE (join->getToggleState());
}

TEST_F (EditorWindowTest, NoteButtonsPlayOnOneChannelOnceAndOnlyNotesOneTo127)
{
    // Runs with and without an on-screen keyboard, since with one there is a second place that
    // could post the same note. The expected messages are the same in both rounds.
    for (const bool withKeyboard : { false, true })
    {
        SCOPED_TRACE (withKeyboard);
        std::string layout = testLayout;
        // Replaces the nine characters of the closing tag with a keyboard followed by the same
        // tag, which puts the keyboard inside the player element.
        if (withKeyboard)
            layout.replace (layout.find ("</player>"), 9, "<keyboard 2=\"1\"/></player>");
        library.root.deleteRecursively();
        library.root.createDirectory();
        editor.reset();
        open (layout);
        // Drops whatever opening the editor posted, so that the lists below hold nothing but the
        // buttons' own messages.
        takePosted();
        auto& buttons = editor->getPanel().getButtons();

        // While held it lights every button of note 60, and releases them with itself.
        auto* momentary = control (buttons, 10, 0);
        auto* sameNote = control (buttons, 10, 1);
        momentary->setState (juce::Button::buttonDown);
        // The other button of note 60 follows through the message loop, hence the wait. If it
        // posted a note of its own when it lights up, the list below would hold a second pair of
        // messages.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return sameNote->getState() == juce::Button::buttonDown; }, 2000));
        EXPECT_EQ (momentary->getState(), juce::Button::buttonDown);
        momentary->setState (juce::Button::buttonNormal);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return sameNote->getState() == juce::Button::buttonNormal; }, 2000));
        // One note-on with velocity 100 and one note-off, both on the first channel (0x90 and
        // 0x80), although two buttons showed the note.
        EXPECT_EQ (takePosted(), (std::vector<std::array<int, 3>> { { 0x90, 60, 100 }, { 0x80, 60, 0 } }));

        auto* toggle = control (buttons, 10, 1);
        for (const bool on : { true, false })
        {
            toggle->setToggleState (on, juce::dontSendNotification);
            editor->buttonClicked (toggle);
        }
        EXPECT_EQ (takePosted(), (std::vector<std::array<int, 3>> { { 0x90, 60, 100 }, { 0x80, 60, 0 } }));

        // Both kinds of button for note 130, which is beyond MIDI's highest note of 127. Each is
        // pressed, clicked and released, so every path that could post a note is taken, and
        // nothing may come out.
        for (auto* beyond : { control (buttons, 10, 2), control (buttons, 10, 3) })
        {
            beyond->setState (juce::Button::buttonDown);
            beyond->setToggleState (true, juce::dontSendNotification);
            editor->buttonClicked (beyond);
            beyond->setState (juce::Button::buttonNormal);
        }
        EXPECT_TRUE (takePosted().empty());
        EXPECT_FALSE (editor->getPanel().keyboardState.isNoteOn (1, 60));
    }
}

TEST_F (EditorWindowTest, HostMidiLightsKeysAndButtonsAndMovesKnobsWithoutSoundingAgain)
{
    std::string layout = testLayout;
    layout.replace (layout.find ("</player>"), 9, "<keyboard 2=\"1\"/></player>");
    open (layout);
    auto& panel = editor->getPanel();
    auto& link = processor->editorLink;

    // No window is open, so the link has to be told that the editor is visible; otherwise the
    // block below would not be mirrored to it.
    link.setEditorVisible (true);
    juce::AudioBuffer<float> buffer (32, 64);
    juce::MidiBuffer midi;
    // Three kinds of host message at their own sample positions: a note, controller 7 at its top
    // value and a pitch wheel at its top value of 16383. Both knobs should therefore end at
    // exactly 1.0.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 127), 1);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 2);
    processor->processBlock (buffer, midi);
    // Empties the queue after the block, so that the check below sees just what the tick posts.
    // Mirroring a host note must light keys and buttons without sending the note to the engine
    // again.
    takePosted();
    tick();

    EXPECT_TRUE (panel.keyboardState.isNoteOn (1, 60));
    EXPECT_EQ (control (panel.getButtons(), 10, 0)->getState(), juce::Button::buttonDown);
    EXPECT_EQ (control (panel.getButtons(), 10, 1)->getState(), juce::Button::buttonDown);
    EXPECT_EQ (control (panel.getButtons(), 10, 2)->getState(), juce::Button::buttonNormal);
    EXPECT_DOUBLE_EQ (control (panel.getKnobs(), 207)->getValue(), 1.0);
    EXPECT_DOUBLE_EQ (control (panel.getKnobs(), 9)->getValue(), 1.0);
    EXPECT_TRUE (takePosted().empty());

    // A hidden editor (no window here) mirrors nothing more.
    EXPECT_FALSE (link.isEditorVisible());
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    // The tick before found the editor not showing and set the link to hidden. This note-off is
    // therefore not mirrored, and key 60 stays lit on the hidden panel.
    processor->processBlock (buffer, midi);
    tick();
    EXPECT_TRUE (panel.keyboardState.isNoteOn (1, 60));
}

TEST_F (EditorWindowTest, TheKeyboardShowsTheInstrumentsKeysAndFollowsItsKeySwitches)
{
    // Groups A and B switch on notes 0 and 1 and play 40..50 and 45..70; C is disabled.
    library.writeInstrument ("switches.qdx", "Switches", { "A", "B", "C" }, true, [] (QdxWriter& w)
    {
        w.layoutXml = std::string (defaultLayoutXml());
        const int ranges[3][2] = { { 40, 50 }, { 45, 70 }, { 80, 90 } };
        // Group 0 starts as the active one and group 2 is disabled, so neither the switch note 2
        // nor the range 80..90 may appear on the keyboard.
        for (int i = 0; i < 3; ++i)
        {
            auto& group = w.groups[(size_t) i];
            group.record.switchMode = 2;
            group.record.switchNote = i;
            group.record.active = i == 0 ? 1 : 0;
            group.record.disabled = i == 2 ? 1 : 0;
            group.zones[0].record.keyLow = ranges[i][0];
            group.zones[0].record.keyHigh = ranges[i][1];
        }
    });
    processor->scanInstruments (library.root.getFullPathName());
    ASSERT_TRUE (pumpUntilIdle (*processor));
    editor = std::make_unique<CKLVGUI> (*processor);
    auto& keyboard = *editor->getPanel().getKeyboards().at (0);
    const auto& marks = keyboard.getKeyMarks();

    // Turns a set of 128 bits into the list of its note numbers, so that a failing comparison
    // prints the notes.
    auto noteSet = [] (const std::bitset<128>& set)
    {
        std::vector<int> notes;
        for (int note = 0; note < 128; ++note)
            if (set[(size_t) note])
                notes.push_back (note);
        return notes;
    };
    EXPECT_EQ (noteSet (marks.switches), (std::vector<int> { 0, 1 }));
    EXPECT_EQ (noteSet (marks.activeSwitches), std::vector<int> { 0 });
    // The ranges 40..50 and 45..70 overlap and join to 40..70, which is 31 notes. The checks below
    // take both ends, the notes just outside and one note of the disabled group.
    EXPECT_EQ (marks.mapped.count(), 31u);
    EXPECT_TRUE (marks.mapped[40] && marks.mapped[70] && ! marks.mapped[39] && ! marks.mapped[71] && ! marks.mapped[85]);
    // The switches below the layout's 36..95 are on the keyboard.
    EXPECT_EQ (keyboard.getRangeStart(), 0);
    EXPECT_EQ (keyboard.getRangeEnd(), 95);

    // The host plays the second switch: the keyboard shows it active at the next refresh.
    juce::AudioBuffer<float> buffer (32, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 1, (juce::uint8) 90), 0);
    processor->processBlock (buffer, midi);
    // Gives whatever the block handed to the message thread time to arrive before the tick reads
    // the marks. The active switch then moves from note 0 to note 1.
    pumpMessagesUntil ([] { return false; }, 30);
    tick();
    EXPECT_EQ (noteSet (keyboard.getKeyMarks().activeSwitches), std::vector<int> { 1 });
}

TEST_F (EditorWindowTest, KnobsOnHostParametersChangeTheParameterWithAGestureAndOthersTheEngine)
{
    open (testLayout);
    auto& panel = editor->getPanel();
    auto& engine = processor->engine;

    // Writes down what a host would hear: begin, set and end with the parameter's index. Hosts
    // record automation between begin and end, so the order counts as well as the values. It is a
    // local object and has to be removed from the processor before the test returns.
    struct Recorder final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.add ("set " + juce::String (index)); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + juce::String (index)); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + juce::String (index)); }
        juce::StringArray events;
    } recorder;
    processor->addListener (&recorder);

    auto* gain = processor->findHostParameter (2);
    auto* attackA = processor->findHostParameter (101, 0);
    auto* attackB = processor->findHostParameter (101, 1);
    ASSERT_TRUE (gain != nullptr && attackA != nullptr && attackB != nullptr);

    // The knob runs from -60 to +6 dB, which is 66 dB in all, so halfway is -60 + 0.5 * 66 = -27.
    // The parameter and the engine's setting must both have it at once, without a tick.
    control (panel.getKnobs(), 2)->setValue (0.5, juce::sendNotificationSync);   // -27 dB
    EXPECT_NEAR (gain->convertFrom0to1 (gain->getValue()), -27.0f, 1e-3f);
    EXPECT_NEAR (engine.settings.volumeDb, -27.0f, 1e-4f);
    // The attack scale runs from 0 to 2, so 0.75 gives 1.5. The knob's selector "3" covers groups
    // 0 and 1; group 2 keeps its scale of 1.
    control (panel.getKnobs(), 101)->setValue (0.75, juce::sendNotificationSync);   // groups 0 and 1: attack 1.5
    EXPECT_NEAR (attackA->convertFrom0to1 (attackA->getValue()), 1.5f, 1e-3f);
    EXPECT_NEAR (attackB->convertFrom0to1 (attackB->getValue()), 1.5f, 1e-3f);
    EXPECT_EQ (engine.groups[2]->attackScale, 1.0f);

    const auto g = juce::String (gain->getParameterIndex());
    const auto a = juce::String (attackA->getParameterIndex());
    const auto b = juce::String (attackB->getParameterIndex());
    // The knob on two groups gives two complete gestures, one after the other: the first
    // parameter's ends before the second's begins.
    EXPECT_EQ (recorder.events, (juce::StringArray { "begin " + g, "set " + g, "end " + g, "begin " + a, "set " + a, "end " + a,
                                                     "begin " + b, "set " + b, "end " + b }));

    // A fader's drag is one gesture, ended once the mouse has let go (on the next tick).
    recorder.events.clear();
    auto* pan = processor->findHostParameter (3);
    const auto p = juce::String (pan->getParameterIndex());
    auto* fader = control (panel.getFaders(), 3);
    // Two moves of one drag: the second one must not begin another gesture. No mouse button is
    // down in the test, so the following tick finds the drag over and ends it. The last value 0.75
    // is a pan of 0.75 * 2 - 1 = 0.5.
    fader->setValue (0.25f, false, true);
    fader->setValue (0.75f, false, true);
    EXPECT_EQ (recorder.events, (juce::StringArray { "begin " + p, "set " + p, "set " + p }));
    tick();
    EXPECT_EQ (recorder.events.size(), 4);
    EXPECT_EQ (recorder.events[3], "end " + p);
    EXPECT_NEAR (engine.settings.pan, 0.5f, 1e-4f);

    // The chorus switch is a host parameter too; the convolution switch is not.
    recorder.events.clear();
    auto* chorus = control (panel.getButtons(), 202);
    chorus->setToggleState (true, juce::dontSendNotification);
    editor->buttonClicked (chorus);
    EXPECT_EQ (engine.settings.chorusOn, 1);
    // Begin, set and end for the chorus switch. The count has to stay at three through the
    // convolution switch and the reverb send, which change the engine without the host hearing of
    // it.
    EXPECT_EQ (recorder.events.size(), 3);
    auto* convolution = control (panel.getButtons(), 204);
    convolution->setToggleState (true, juce::dontSendNotification);
    editor->buttonClicked (convolution);
    EXPECT_EQ (engine.settings.convolutionOn, 1);
    EXPECT_EQ (recorder.events.size(), 3);

    // Reverb send is no host parameter: a single store, derived at the next block.
    control (panel.getKnobs(), 6)->setValue (0.4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine.settings.reverbSend, 0.4f);
    EXPECT_EQ (recorder.events.size(), 3);
    processor->removeListener (&recorder);
}

TEST_F (EditorWindowTest, TheReadoutShowsTheHostParametersTextOnHoverDragAndWheelAndHidesWhenTheMouseLeaves)
{
    open (testLayout, { "one.qdx", "two.qdx" });
    auto& panel = editor->getPanel();
    auto& readout = editor->getValueReadout();
    // The readout hears the controls after their own handlers, as the component's listener list does.
    auto& heard = static_cast<juce::MouseListener&> (readout);
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    auto* gain = control (panel.getKnobs(), 2);
    auto* parameter = processor->findHostParameter (2);

    // Set before the mouse enters, so the readout has to fetch the current value when it appears;
    // halfway along the knob reads -27.0 dB.
    gain->setValue (0.5, juce::sendNotificationSync);
    heard.mouseEnter (mouseEvent (*gain, { 5, 5 }, { 5, 5 }));
    EXPECT_TRUE (readout.isVisible());
    EXPECT_EQ (readout.getControl(), gain);
    EXPECT_EQ (readout.getText(), "-27.0 dB");
    EXPECT_EQ (readout.getParentComponent(), editor.get());

    const auto down = mouseEvent (*gain, { 20, 100 }, { 20, 100 }, false, left);
    gain->mouseDown (down);
    heard.mouseDown (down);
    // Moves 25 pixels up. The knob needs 250 for its whole travel, so this adds a tenth of 66 dB:
    // -27.0 + 6.6 = -20.4.
    const auto drag = mouseEvent (*gain, { 20, 75 }, { 20, 100 }, true, left);
    gain->mouseDrag (drag);
    heard.mouseDrag (drag);
    EXPECT_EQ (readout.getText(), "-20.4 dB");
    EXPECT_EQ (readout.getText(), parameter->getCurrentValueAsText());
    // Leaving the knob while the button is held must not hide the readout. The exit is remembered,
    // though, and releasing the button outside hides it then.
    heard.mouseExit (drag);
    EXPECT_TRUE (readout.isVisible()) << "a drag leaving the knob keeps its value in view";
    gain->mouseUp (drag);
    heard.mouseUp (drag);
    EXPECT_FALSE (readout.isVisible()) << "released away from the knob";

    // A wheel move shows the new value, and a host change moves the text with the knob.
    juce::MouseWheelDetails wheel {};
    // Braces set the other wheel fields to zero and false, so the event is a plain vertical step.
    // The text is compared with the parameter's own, because the size of a wheel step is not what
    // matters here.
    wheel.deltaY = 0.2f;
    heard.mouseEnter (mouseEvent (*gain, { 5, 5 }, { 5, 5 }));
    gain->mouseWheelMove (mouseEvent (*gain, { 5, 5 }, { 5, 5 }), wheel);
    heard.mouseWheelMove (mouseEvent (*gain, { 5, 5 }, { 5, 5 }), wheel);
    EXPECT_NE (readout.getText(), "-20.4 dB");
    EXPECT_EQ (readout.getText(), parameter->getCurrentValueAsText());
    // A change from the host, made with the pointer still over the knob. The readout follows at
    // the next tick, when the editor also moves the knob.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (-30.0f));
    tick();
    EXPECT_EQ (readout.getText(), "-30.0 dB");
    heard.mouseExit (mouseEvent (*gain, { 50, 50 }, { 50, 50 }));
    EXPECT_FALSE (readout.isVisible());

    // Group knobs read their first group's parameter; faders and other bindings their own unit.
    struct Case
    {
        juce::Component* control;
        float value;
        const char* text;
    };
    // Worked out for each binding: 0.75 of a scale up to 2 is 1.50, half of 127 is 63.5 and shown
    // as 64, 0.25 is 25 %, and a pan at 0.25 is 0.25 * 2 - 1, shown as -50 %. The string with the
    // times sign is written in two parts because a hex escape would otherwise take in the digit
    // that follows it.
    const Case cases[] = {
        { control (panel.getKnobs(), 101), 0.75f, "\xc3\x97" "1.50" },
        { control (panel.getKnobs(), 207), 0.5f, "64" },
        { control (panel.getKnobs(), 6), 0.25f, "25.0 %" },
        { control (panel.getFaders(), 3), 0.25f, "-50.0 %" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Sliders and faders have no common setter. What is not a slider has to be an RFader; the
        // cast to a reference throws if it is something else.
        if (auto* slider = dynamic_cast<juce::Slider*> (c.control))
            slider->setValue (c.value, juce::sendNotificationSync);
        else
            dynamic_cast<RFader&> (*c.control).setValue (c.value, true, true);
        heard.mouseEnter (mouseEvent (*c.control, { 1, 1 }, { 1, 1 }));
        EXPECT_EQ (readout.getText(), juce::String (juce::CharPointer_UTF8 (c.text)));
        // Also holds for controls near an edge of the editor: the readout is moved inside instead
        // of being cut off.
        EXPECT_TRUE (editor->getLocalBounds().contains (readout.getBounds()));
    }
    EXPECT_EQ (processor->findHostParameter (101, 0)->getCurrentValueAsText(), juce::String (juce::CharPointer_UTF8 ("\xc3\x97" "1.50")));

    // Deleted controls are forgotten: a rebuild leaves nothing shown.
    processor->loadInstrument (-1, library.root.getChildFile ("two.qdx").getFullPathName(), {}, false);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    // The tick rebuilds the panel and deletes the controls, the one under the readout among them.
    // Without letting go of it, the readout would keep a pointer to a deleted component.
    tick();
    EXPECT_FALSE (readout.isVisible());
    EXPECT_EQ (readout.getControl(), nullptr);
}

TEST_F (EditorWindowTest, ReadoutTypeInAndValueLabelsOnTheDefaultPanel)
{
    // The built-in panel with a value label added beside the pan knob, showing the gain.
    auto layout = std::string (defaultLayoutXml());
    // Inserts the label before the last closing tag, so it becomes a child of the player element.
    // It is bound to the gain, and its text follows the gain knob moved below.
    layout.insert (layout.rfind ("</player>"), R"(<value x="520" y="136" width="68" height="16" 2="2" 5="36" 16777957="ffffffff"/>)");
    open (layout);
    auto& panel = editor->getPanel();
    control (panel.getKnobs(), 2)->setValue (0.5, juce::sendNotificationSync);
    auto* pan = control (panel.getKnobs(), 3);
    // Ctrl with the left button opens the type-in field over the pan knob instead of starting a
    // drag. The picture below is meant to hold the field, the readout of the attack knob and the
    // value label together.
    pan->mouseDown (mouseEvent (*pan, { 3, 3 }, { 3, 3 }, false,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier)));
    ASSERT_NE (editor->getTypeIn(), nullptr);
    auto* attack = control (panel.getKnobs(), 101);
    attack->setValue (0.3, juce::sendNotificationSync);
    static_cast<juce::MouseListener&> (editor->getValueReadout()).mouseEnter (mouseEvent (*attack, { 1, 1 }, { 1, 1 }));
    expectMatchesGolden (snapshot (*editor), "editor-values");
}

TEST_F (EditorWindowTest, ACtrlClickTypesAValueInTheSettingsUnit)
{
    open (testLayout);
    auto& panel = editor->getPanel();
    auto& engine = processor->engine;
    const juce::ModifierKeys ctrl (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    auto* gain = control (panel.getKnobs(), 2);
    auto* parameter = processor->findHostParameter (2);

    // A case's expected settings are the state after it, not a change. The cases run in order on
    // the same engine, so an entry that writes nothing repeats the values of the one before.
    struct Case
    {
        juce::Component* control;
        const char* typed;
        bool enter;             // Return, else Escape
        float gain, pan;        // the settings after
    };
    auto* pan = control (panel.getFaders(), 3);
    // The fourth entry starts with the typographic minus sign, which has to count as a minus like
    // the plain one. Its string is split because the digits after the hex escape would be read as
    // part of it. The last entry shows that a percentage goes in as a pan between -1 and 1: 50 %
    // is 0.5.
    const Case cases[] = {
        { gain, "-6 dB", true, -6.0f, 0.0f },
        { gain, "loud", true, -6.0f, 0.0f },          // no number: nothing written
        { gain, "-20", false, -6.0f, 0.0f },          // Escape
        { gain, "\xe2\x88\x92" "24", true, -24.0f, 0.0f },
        { pan, "50 %", true, -24.0f, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        const auto click = mouseEvent (*c.control, { 3, 3 }, { 3, 3 }, false, ctrl);
        c.control->mouseDown (click);
        c.control->mouseUp (click);
        auto* field = editor->getTypeIn();
        ASSERT_NE (field, nullptr);
        EXPECT_TRUE (editor->getLocalBounds().contains (field->getBounds()));
        // The text replaces what the field opened with. Return and Escape are then called as the
        // field's own callbacks, since it has no keyboard focus without a window.
        field->setText (juce::String (juce::CharPointer_UTF8 (c.typed)));
        if (c.enter)
            field->onReturnKey();
        else
            field->onEscapeKey();
        // The editor lets go of the field at once, so that a new one can open. The component
        // itself goes later, through the message loop, because it is still running its own
        // callback here.
        EXPECT_EQ (editor->getTypeIn(), nullptr);
        EXPECT_NEAR (engine.settings.volumeDb, c.gain, 1e-4f);
        EXPECT_NEAR (engine.settings.pan, c.pan, 1e-4f);
    }
    EXPECT_EQ (parameter->getCurrentValueAsText(), "-24.0 dB");

    // The field opens with the value as shown.
    gain->mouseDown (mouseEvent (*gain, { 3, 3 }, { 3, 3 }, false, ctrl));
    ASSERT_NE (editor->getTypeIn(), nullptr);
    EXPECT_EQ (editor->getTypeIn()->getText(), "-24.0 dB");
    gain->mouseUp (mouseEvent (*gain, { 3, 3 }, { 3, 3 }, false, ctrl));
    // Runs the message loop until the condition has been asked a fourth time, or 200 ms at most,
    // so that the closed fields are deleted while the editor still exists.
    int ticks = 0;
    pumpMessagesUntil ([&ticks] { return ++ticks > 3; }, 200);   // the closed fields go
}

TEST_F (EditorWindowTest, ValueLabelsShowTheirSettingAndFollowEveryChange)
{
    open (R"xml(<player width="300" height="120">
  <knob 2="2"/> <combo 2="3"/>
  <value 2="2"/> <value 2="3" 3="1"/> <value 2="101" 9="2"/> <value 2="6"/> <value 2="7" 3="1"/> <value 2="999"/>
</player>)xml");
    auto& panel = editor->getPanel();
    const auto& values = panel.getValueLabels();
    // Six labels, the one with the unknown binding 999 included: it is created and shows "0.00"
    // instead of being left out.
    ASSERT_EQ (values.size(), 6u);
    auto texts = [&values]
    {
        juce::StringArray shown;
        for (const auto& label : values)
            shown.add (label->getText());
        return shown;
    };
    // The expected texts in layout order. Bindings 3 and 7 carry 3="1" in this layout and read as
    // names, the others as numbers with their unit. The third entry is filled in below because its
    // times sign has to be read as UTF-8.
    juce::StringArray shown { "0.0 dB", "Poly", "", "0.0 %", "None", "0.00" };
    shown.set (2, juce::CharPointer_UTF8 ("\xc3\x97" "1.00"));
    EXPECT_EQ (texts(), shown);

    control (panel.getKnobs(), 2)->setValue (0.5, juce::sendNotificationSync);
    control (panel.getCombos(), 3)->setSelectedItemIndex (2, juce::sendNotificationSync);
    // No tick is needed here: a change made through the editor's own controls updates the labels
    // directly. A change made by the host, as below, waits for the next tick.
    EXPECT_EQ (texts()[0], "-27.0 dB");
    EXPECT_EQ (texts()[1], "Legato");

    auto* attackB = processor->findHostParameter (101, 1);
    // The label's selector "2" is a bit mask with bit 1 set, so it shows group 1, whose parameter
    // is the one with index 1.
    attackB->setValueNotifyingHost (attackB->convertTo0to1 (1.5f));
    tick();
    EXPECT_EQ (texts()[2], juce::String (juce::CharPointer_UTF8 ("\xc3\x97" "1.50")));
}

TEST_F (EditorWindowTest, ARightClickLearnsAControllerThatTheMenuThenShowsAndForgets)
{
    open (testLayout);
    auto& panel = editor->getPanel();
    auto& learn = processor->getMidiLearn();
    auto* gainKnob = control (panel.getKnobs(), 2);
    auto* attackKnob = control (panel.getKnobs(), 101);
    auto* gain = processor->findHostParameter (2);
    // Lists a menu's texts with their tick and disabled marks, so that a single comparison covers
    // the entries, their order and their state.
    auto items = [] (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            texts.add (item.text + (item.isTicked ? " (ticked)" : "") + (item.isEnabled ? "" : " (disabled)"));
        }
        return texts;
    };

    EXPECT_EQ (items (editor->buildControlMenu (*gainKnob)), (juce::StringArray { "Gain", "Learn MIDI controller" }));
    editor->controlMenuChosen (*gainKnob, CKLVGUI::learnItem);
    // Learning is tied to the parameter, not to the knob, so it is checked through the parameter's
    // index. The menu ticks the entry while the wait for a controller lasts.
    EXPECT_EQ (learn.learningParameter(), gain->getParameterIndex());
    EXPECT_EQ (items (editor->buildControlMenu (*gainKnob))[1], "Learn MIDI controller (ticked)");

    juce::MidiBuffer midi;
    // The first controller that arrives is both learned and applied. Its value 0 is the bottom of
    // the gain's range, which is why the setting reads -60 dB after this block.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 0);
    juce::AudioBuffer<float> buffer (32, 64);
    processor->processBlock (buffer, midi);
    EXPECT_EQ (items (editor->buildControlMenu (*gainKnob)), (juce::StringArray { "Gain", "Learn MIDI controller", "Forget MIDI controller 7" }));
    EXPECT_EQ (loadShared (processor->engine.settings.volumeDb), -60.0f);

    // The group knob learns its first group's parameter; choosing "Learn" twice stops learning.
    EXPECT_EQ (items (editor->buildControlMenu (*attackKnob))[0], "Group 1 Attack");
    // The parameter's name counts groups from 1, so "Group 1" is the group at index 0. Choosing
    // the entry a second time takes the request back, and no controller is bound.
    editor->controlMenuChosen (*attackKnob, CKLVGUI::learnItem);
    EXPECT_EQ (learn.learningParameter(), processor->findHostParameter (101, 0)->getParameterIndex());
    editor->controlMenuChosen (*attackKnob, CKLVGUI::learnItem);
    EXPECT_EQ (learn.learningParameter(), MidiLearn::none);

    editor->controlMenuChosen (*gainKnob, CKLVGUI::forgetItem);
    EXPECT_EQ (learn.controllerOf (gain->getParameterIndex()), MidiLearn::none);
    // Just the name and the learn entry are left; the forget entry appears while a controller is
    // bound.
    EXPECT_EQ (items (editor->buildControlMenu (*gainKnob)).size(), 2);

    // Controls without a host parameter offer nothing to learn.
    EXPECT_EQ (items (editor->buildControlMenu (*control (panel.getKnobs(), 6))), (juce::StringArray { "Learn MIDI controller (disabled)" }));
    EXPECT_EQ (items (editor->buildControlMenu (*control (panel.getKnobs(), 207))), (juce::StringArray { "Learn MIDI controller (disabled)" }));
}

TEST_F (EditorWindowTest, TheEditorScalesInStepsThatTheStateKeeps)
{
    open (std::string (defaultLayoutXml()));
    auto& panel = editor->getPanel();
    EXPECT_EQ (editor->getSizePercent(), 100);
    // The layout's 593 x 242 and the browser strip under it.
    const int naturalHeight = 242 + CInstrumentBrowser::height;
    // A step's size is the natural size times the percentage, rounded. At 150 % the width is 593 *
    // 1.5 = 889.5, which gives 890.
    auto scaled = [] (int natural, int percent) { return juce::roundToInt (natural * percent / 100.0); };

    // Asked sizes snap to the nearest step, whichever side moved more.
    struct Case
    {
        int width, height;
        int percent;
    };
    // Examples of the snapping: 700 is 118 % of 593 and nearer to 125 than to 100; an unchanged
    // width with a doubled height takes the height and gives 200; sizes beyond either end stop at
    // 75 and 200.
    const Case cases[] = {
        { 890, scaled (naturalHeight, 150), 150 }, { 700, scaled (naturalHeight, 120), 125 }, { 593, 2 * naturalHeight, 200 },
        { 100, 50, 75 }, { 5000, 5000, 200 }, { 612, naturalHeight + 8, 100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        auto bounds = juce::Rectangle<int> (c.width, c.height);
        // The empty rectangle sets no limits from the screen. The four flags are top, left, bottom
        // and right, so this is a drag of the lower right corner.
        editor->getConstrainer()->checkBounds (bounds, editor->getBounds(), {}, false, false, true, true);
        EXPECT_EQ (bounds, juce::Rectangle<int> (scaled (593, c.percent), scaled (naturalHeight, c.percent)));
        editor->setSize (bounds.getWidth(), bounds.getHeight());
        EXPECT_EQ (editor->getSizePercent(), c.percent);
        EXPECT_EQ (processor->getEditorSizePercent(), c.percent);
        // The panel grows by its transform and not by its bounds, so the positions of the layout
        // stay valid at every step.
        EXPECT_EQ (panel.getTransform(), juce::AffineTransform::scale ((float) c.percent / 100.0f));
        EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (593, 242)) << "the panel keeps its layout's size";
        EXPECT_EQ (editor->getBrowser().getTransform(), panel.getTransform()) << "the strip scales with it";
    }

    // A size set past the constrainer (a VST3 host's, or a host scale factor's rounding by a
    // pixel) becomes the nearest step's own size at the next tick.
    for (const auto& c : { Case { 1000, 470, 175 }, Case { 594, naturalHeight, 100 } })
    {
        SCOPED_TRACE (c.width);
        // Sets the size without asking the constrainer. The percentage changes at once: 1000 is
        // about 169 % of 593, nearest to 175. The exact bounds of the step follow with the tick.
        editor->setSize (c.width, c.height);
        EXPECT_EQ (editor->getSizePercent(), c.percent);
        tick();
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (scaled (593, c.percent), scaled (naturalHeight, c.percent)));
    }

    juce::StringArray items;
    const auto menu = editor->buildSizeMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.add (it.getItem().text + (it.getItem().isTicked ? " (ticked)" : ""));
    // 100 % is ticked because the last size set above was one pixel off that step.
    EXPECT_EQ (items, (juce::StringArray { "75 %", "100 % (ticked)", "125 %", "150 %", "175 %", "200 %" }));

    // The size is in the state; a state from before it was (or at 100 %) is as it was.
    const auto plainSize = [&]
    {
        // Measures the state at 100 % first, the reference for the check that another step makes
        // the state longer. The lambda is called on the spot, so the state below is taken after
        // it.
        editor->setSizePercent (100);
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        return state.getSize();
    }();
    // A percentage between two steps goes to the nearer one: 160 is 10 away from 150 and 15 away
    // from 175.
    editor->setSizePercent (160);
    EXPECT_EQ (editor->getSizePercent(), 150);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    EXPECT_GT (state.getSize(), plainSize);

    // A second processor shows that the size comes out of the state and not out of something the
    // first one still holds. Its editor is declared after it and so is destroyed before it.
    CKLV second (&interaction);
    second.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntilIdle (second));
    EXPECT_EQ (second.getEditorSizePercent(), 150);
    CKLVGUI secondEditor (second);
    EXPECT_EQ (secondEditor.getWidth(), 890);
    EXPECT_EQ (secondEditor.getHeight(), scaled (naturalHeight, 150));

    // Restored while open, the editor follows on its next tick; the layout's size changing keeps the step.
    editor->setSizePercent (75);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntilIdle (*processor));
    tick();
    EXPECT_EQ (editor->getWidth(), 890);
    library.writeInstrument ("two.qdx", "Two", { "A" }, true, [] (QdxWriter& w) { w.layoutXml = "<player width='400' height='200'/>"; });
    processor->loadInstrument (-1, library.root.getChildFile ("two.qdx").getFullPathName(), {}, false);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    tick();
    // The new layout is 400 x 200, and the step is kept: 400 * 1.5 = 600. The height is scaled
    // from the panel and the strip together.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (600, scaled (200 + CInstrumentBrowser::height, 150)));
}

TEST_F (EditorWindowTest, InAnLv2HostWindowOfAnotherSizeTheEditorAsksForItsOwnOncePerSizeOfIt)
{
    // JUCE gives the next processor created this wrapper type, so it has to be set before the
    // construction. It is set back right after, or processors made later would also take
    // themselves for LV2 plug-ins.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    processor = std::make_unique<CKLV> (&interaction);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    open (testLayout);

    // The framework's LV2 window passes on only the editor's own size changes; this one keeps
    // its size, as a host without ui:resize does.
    struct ResizeCounter : juce::ComponentListener
    {
        // Counts changes of size and leaves out plain moves. One request makes two of them: a
        // pixel off the step's size and back again.
        int resizes = 0;
        void componentMovedOrResized (juce::Component&, bool, bool wasResized) override { resizes += wasResized ? 1 : 0; }
    } counter;
    juce::Component window;
    window.setSize (1000, 600);
    window.addAndMakeVisible (*editor);
    editor->addComponentListener (&counter);
    const auto stepBounds = editor->getBounds();

    // The rounds build on each other: the second has to differ from the first for the editor to
    // ask again, and the last gives the window the editor's own bounds, where there is nothing to
    // ask for.
    const std::pair<juce::Rectangle<int>, int> windows[] = {
        { { 1000, 600 }, 2 },   // a pixel off the step and back
        { { 1100, 600 }, 2 },   // another size of it: asked again
        { stepBounds, 0 },      // the editor's own: nothing to ask
    };
    for (const auto& [size, resizes] : windows)
    {
        SCOPED_TRACE (size.toString());
        window.setSize (size.getWidth(), size.getHeight());
        counter.resizes = 0;
        // Five ticks at the same window size: asking on every tick would give ten resizes instead
        // of two and would never end in a host that keeps its size.
        for (int i = 0; i < 5; ++i)
            tick();
        EXPECT_EQ (counter.resizes, resizes);
        EXPECT_EQ (editor->getBounds(), stepBounds);
    }
    // The editor outlives both locals, so the listener and the parent window are taken off it
    // before they go.
    editor->removeComponentListener (&counter);
    window.removeChildComponent (editor.get());
}

TEST_F (EditorWindowTest, TheDefaultPanelAt150And200PercentUsesItsDoubleResolutionArt)
{
    open (std::string (defaultLayoutXml()));
    auto* gain = control (editor->getPanel().getKnobs(), 2);
    gain->setValue (0.5, juce::sendNotificationSync);
    auto& readout = editor->getValueReadout();
    int readoutHeightAt100 = 0;
    for (const int percent : { 100, 150, 200 })
    {
        editor->setSizePercent (percent);
        // The readout and the type-in field grow with the panel under them.
        static_cast<juce::MouseListener&> (readout).mouseEnter (mouseEvent (*gain, { 1, 1 }, { 1, 1 }));
        // 100 % just supplies the height that the other steps are compared with; pictures are
        // taken at 150 and 200.
        if (percent == 100)
        {
            readoutHeightAt100 = readout.getHeight();
            continue;
        }
        // Rounding of the font and of the margins may shift the height a little, hence the two
        // pixels allowed.
        EXPECT_NEAR (readout.getHeight(), readoutHeightAt100 * percent / 100, 2);
        expectMatchesGolden (snapshot (*editor), "editor-" + std::to_string (percent));
    }
}

TEST_F (EditorWindowTest, BendControllerPanicAndWebsiteButtonsPostTheirMessages)
{
    open (testLayout);
    auto& panel = editor->getPanel();
    takePosted();

    control (panel.getKnobs(), 9)->setValue (0.75, juce::sendNotificationSync);
    // The bend knob has its rest position in the middle: 0.75 * 2 - 1 is a bend of 0.5.
    EXPECT_FLOAT_EQ (processor->engine.bendValue, 0.5f);
    // Half of 127 is 63.5, sent as 64. The button after it posts controller 120, which MIDI
    // defines as All Sound Off.
    control (panel.getKnobs(), 207)->setValue (0.5, juce::sendNotificationSync);
    editor->buttonClicked (control (panel.getButtons(), 9));
    // 0.5 of the bend range up is 12288 of 16383: LSB 0, MSB 96.
    EXPECT_EQ (takePosted(), (std::vector<std::array<int, 3>> { { 0xE0, 0, 96 }, { 0xB0, 7, 64 }, { 0xB0, 120, 0 } }));

    editor->buttonClicked (control (panel.getButtons(), 11));
    // The address arrives exactly as the layout has it, "$(x)" included: nothing in it is
    // expanded. The scripted interaction records the page instead of opening it.
    EXPECT_EQ (interaction.webPages, juce::StringArray { "https://example.invalid/$(x)" });
}

TEST_F (EditorWindowTest, RefreshSkewsTheCutoffKnobSetsResetsAndLeavesSwitchesThatDoNotToggle)
{
    open (testLayout);
    auto& panel = editor->getPanel();
    auto& engine = processor->engine;

    // The cutoff knob halfway along its travel is a cutoff of 1/32, as its host parameter's skew gives.
    auto* cutoff = control (panel.getKnobs(), 10);
    // Takes the value at half the knob's length, not the value 0.5. With the skew, that position
    // stands for 1/32, which is 0.5 to the power of 5.
    cutoff->setValue (cutoff->proportionOfLengthToValue (0.5), juce::sendNotificationSync);
    EXPECT_NEAR (engine.settings.filterCutoff, 1.0f / 32.0f, 1e-5f);
    auto* volume = control (panel.getKnobs(), 2);
    EXPECT_TRUE (volume->isDoubleClickReturnEnabled());
    // A double-click goes back to 0 dB, which lies 6 dB below the top of a 66 dB range: 1 - 6 /
    // 66, about 0.909. The controller knob has no such resting value and offers no reset.
    EXPECT_NEAR (volume->getDoubleClickReturnValue(), 1.0 - 6.0 / 66.0, 1e-6);
    EXPECT_FALSE (control (panel.getKnobs(), 207)->isDoubleClickReturnEnabled());

    // A reverb switch that neither toggles on click nor is toggleable changes nothing.
    auto* reverb = control (panel.getButtons(), 203);
    // This button lacks the 3="1" of the other switches in testLayout, so its toggle state never
    // turns on, and the click writes the off state that is already there.
    editor->buttonClicked (reverb);
    EXPECT_EQ (engine.settings.reverbOn, 0);

    // A refresh copies what others wrote, but leaves the combo when nothing resolves to a setting.
    storeShared (engine.settings.interpolation, 1);
    storeShared (engine.settings.volumeDb, -60.0f);
    // The settings were stored past the editor, so it has to be told. The request is just noted,
    // and the next tick copies the values into the controls: -60 dB is the bottom of the volume
    // knob, 0.0.
    processor->editorLink.requestRefresh();
    tick();
    EXPECT_EQ (control (panel.getCombos(), 1)->getSelectedItemIndex(), 1);
    EXPECT_NEAR (volume->getValue(), 0.0, 1e-6);
}

TEST_F (EditorWindowTest, ChoosersStartInTheInstrumentsFolderAndTheOpenChooserRemembersItsFolder)
{
    open (testLayout);
    const auto instruments = library.root.getFullPathName();
    library.writeInstrument ("elsewhere/two.qdx", "Two", { "A" }, true, [] (QdxWriter& w) { w.layoutXml = testLayout; });
    const auto two = library.root.getChildFile ("elsewhere/two.qdx").getFullPathName();

    // The start folder is that of the instrument playing. The empty answer below cancels, and no
    // load may start from it.
    editor->chooseInstrumentToLoad();
    EXPECT_EQ (interaction.choices[0], "Load Instrument|" + instruments + "|*.qdx");
    interaction.answerChoice ({});
    EXPECT_FALSE (processor->isLoading());

    // A click on the instrument label opens its menu; the second click of a double-click
    // opens no second one, and the double-click the chooser.
    auto* label = control (editor->getPanel().getLabels(), 1);
    // Builds a mouse event on the label with a given number of clicks. With 1 it is a first click,
    // with 2 the second one of a double-click, which is how the editor tells them apart.
    auto clicks = [label] (int count)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys(),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, label, label, now, {}, now, count, false);
    };
    // dismissAllActiveMenus() tells whether a menu was open, which is the only thing asked for
    // here. The 50 ms after it let the dismissed menu finish closing before the test goes on.
    auto menusDismissed = []
    {
        const bool dismissed = juce::PopupMenu::dismissAllActiveMenus();
        pumpMessagesUntil ([] { return false; }, 50);
        return dismissed;
    };
    // The menu waits out the double-click time; a second click takes its place.
    editor->mouseDown (clicks (1));
    EXPECT_TRUE (editor->isTimerRunning (CKLVGUI::menuTimer));
    editor->mouseDown (clicks (2));
    EXPECT_FALSE (editor->isTimerRunning (CKLVGUI::menuTimer));
    if (haveDisplay())   // a menu needs the X server even inside the editor
    {
        // The second click stopped the timer before it fired, so there is no menu to dismiss.
        // After that, a single click with the timer called directly opens one without waiting for
        // the double-click time.
        EXPECT_FALSE (menusDismissed());
        editor->mouseDown (clicks (1));
        editor->timerCallback (CKLVGUI::menuTimer);
        EXPECT_FALSE (editor->isTimerRunning (CKLVGUI::menuTimer));
        EXPECT_TRUE (menusDismissed());
    }
    editor->mouseDoubleClick (clicks (2));
    EXPECT_EQ (interaction.choices[1], "Open Instrument|" + instruments + "|*.qdx");
    interaction.answerChoice (two);
    ASSERT_TRUE (pumpUntilIdle (*processor));
    EXPECT_EQ (processor->getLoadedPath(), two);
    // Opening a file stores its folder in the settings, and the chooser opened next starts from
    // there.
    EXPECT_EQ (processor->getSettings().getValue ("load instrument"), library.root.getChildFile ("elsewhere").getFullPathName());

    editor->chooseInstrumentToOpen();
    EXPECT_EQ (interaction.choices[2], "Open Instrument|" + library.root.getChildFile ("elsewhere").getFullPathName() + "|*.qdx");

    // An editor that closes closes its chooser.
    editor.reset();
    // The last chooser was left unanswered on purpose. Its answer would reach an editor that no
    // longer exists, so closing the editor has to withdraw it.
    EXPECT_EQ (interaction.openChoice, nullptr);
}

// On an X server, with the real pointer: the browser's buttons show their tips in the dark
// look, a knob or fader shows its readout and no tip, and editors opened and closed leave
// no tip behind.
// On an X server, with the real pointer: the browser's buttons show their tips in the dark
// look, also in a window without the keyboard focus (a plug-in's in its host); a knob or
// fader shows its readout and no tip; editors opened and closed leave no tip behind.
TEST_F (EditorWindowTest, TipsShowOverTheBrowserAndKnobsAndFadersShowTheirReadoutInstead)
{
    // Moving the pointer is both a test for XTest and the first step: the corner at (5, 5) lies
    // outside the editor, which is placed at (50, 50).
    if (! haveDisplay() || ! movePointerTo ({ 5, 5 }))
        GTEST_SKIP() << "needs an X server with XTest";
    open (R"(<player width="400" height="200"><knob x="20" y="20" width="40" height="40" 2="2"/>
                 <fader x="100" y="20" width="20" height="100" 2="3"/></player>)",
          { "one.qdx", "two.qdx" });
    // Counted before the editor is put on the desktop. Each cycle at the end has to come back to
    // this number.
    const int desktopWindows = juce::Desktop::getInstance().getNumComponents();
    auto underPointer = [] { return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(); };
    // Away from every window first: a new window takes the pointer's last position it heard of.
    auto moveAway = [&underPointer]
    {
        movePointerTo ({ 5, 5 });
        return pumpMessagesUntil ([&] { return underPointer() == nullptr; }, 5000);
    };
    auto showOnScreen = [this, &underPointer]
    {
        // Style flags of 0 give a window without a frame that does not ask for the focus. The wait
        // ends when JUCE has it showing and the pointer is still over none of its windows.
        editor->addToDesktop (0);
        editor->setTopLeftPosition (50, 50);
        editor->setVisible (true);
        return pumpMessagesUntil ([&] { return editor->isShowing() && underPointer() == nullptr; }, 5000);
    };
    auto hover = [&underPointer] (juce::Component& target)
    {
        // The pointer's move comes back through the X server, so the test waits until JUCE itself
        // names the target as the component under the mouse.
        movePointerTo (target.getScreenBounds().getCentre());
        return pumpMessagesUntil ([&] { return underPointer() == &target; }, 5000);
    };

    ASSERT_TRUE (moveAway());
    ASSERT_TRUE (showOnScreen());
    auto& tips = editor->getTooltipWindow();
    auto& next = editor->getBrowser().getNextButton();
    ASSERT_TRUE (hover (next));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return tips.isVisible(); }, 5000)) << "no tip over the next arrow";
    EXPECT_EQ (tips.getTipFor (next), "Next instrument");
    // The tip is a child of the editor and not a window of its own, so it has to fit inside the
    // editor and goes when the editor goes.
    EXPECT_EQ (tips.getParentComponent(), editor.get());
    EXPECT_TRUE (editor->getLocalBounds().contains (tips.getBounds()));
    expectMatchesGolden (snapshot (tips), "tooltip-next-instrument");

    juce::Component* controls[] = { control (editor->getPanel().getKnobs(), 2), editor->getPanel().getFaders().front().get() };
    for (auto* c : controls)
    {
        ASSERT_NE (c, nullptr);
        ASSERT_TRUE (hover (*c));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->getValueReadout().isVisible(); }, 5000));
        // Longer than a tip takes to appear.
        pumpMessagesUntil ([] { return false; }, 1500);
        EXPECT_EQ (editor->getValueReadout().getControl(), c);
        EXPECT_FALSE (tips.isVisible()) << "a tip beside the readout";
    }
    // A tip set on a knob stays unshown: the readout tells its value.
    if (auto* knob = dynamic_cast<juce::Slider*> (controls[0]))
    {
        // Even with a text of its own, the knob gives no tip, because the tip would cover or
        // repeat the readout.
        knob->setTooltip ("Volume");
        EXPECT_TRUE (tips.getTipFor (*knob).isEmpty());
    }

    // Every other editor opens at 200 %, where its tips grow as the panel and the readout do.
    const int tipHeight = tips.getHeight();
    for (int cycle = 0; cycle < 6; ++cycle)
    {
        SCOPED_TRACE (cycle);
        // The pointer leaves first, so the new editor does not open under a pointer position left
        // from the cycle before, and the hover below is a real entry.
        ASSERT_TRUE (moveAway());
        editor.reset();
        const int percent = cycle % 2 == 0 ? 200 : 100;
        processor->setEditorSizePercent (percent);
        editor = std::make_unique<CKLVGUI> (*processor);
        ASSERT_TRUE (showOnScreen());
        ASSERT_TRUE (hover (editor->getBrowser().getPreviousButton()));
        ASSERT_TRUE (pumpMessagesUntil ([this] { return editor->getTooltipWindow().isVisible(); }, 5000));
        EXPECT_NEAR (editor->getTooltipWindow().getHeight(), tipHeight * percent / 100, 2);
        // Closed with the tip still showing, which is the case where a tip window could stay on
        // the desktop. The short pump lets windows that are on their way out disappear before they
        // are counted.
        editor.reset();
        pumpMessagesUntil ([] { return false; }, 50);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopWindows);
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            EXPECT_EQ (dynamic_cast<juce::TooltipWindow*> (juce::Desktop::getInstance().getComponent (i)), nullptr);
    }
}

TEST_F (EditorWindowTest, TheMeterFeedRaisesMetersFromThePeaksAndClearsThem)
{
    open (testLayout);
    auto* main = control (editor->getPanel().getMeters(), 1);
    auto* beyond = control (editor->getPanel().getMeters(), 35);
    // Lets both meters fall first, so that a raised level can be told from the one they start
    // with. The level kept below is the reference for the meter that must not move.
    for (int i = 0; i < 40; ++i)
    {
        main->decayStep();
        beyond->decayStep();
    }
    const float fallen = beyond->getLevel();
    processor->peakLevels[0] = 0.5f;
    processor->peakLevels[33] = 1.0f;
    tick();
    // A peak of 0.5 is 20 * log10(0.5) = -6.02 dB. Slot 0 feeds the meter with binding 1, while
    // the peak in slot 33 must not reach the meter with binding 35.
    EXPECT_NEAR (main->getLevel(), -6.0206f, 1e-3f);
    EXPECT_EQ (beyond->getLevel(), fallen);
    // The tick takes every peak and sets it back to 0, the slot without a meter included.
    // Otherwise an old peak would hold a meter up at every tick.
    for (const auto& peak : processor->peakLevels)
        EXPECT_EQ (peak.load(), 0.0f);
}

TEST_F (EditorWindowTest, ALoadShowsTheOverlayAfterASecondAndTheNewPanelWhenItEnds)
{
    open (testLayout, { "one.qdx", "two.qdx" });
    // Writes over two.qdx after the scan, so that the second instrument brings another panel size,
    // 593 instead of 400, by which the change can be seen.
    library.writeInstrument ("two.qdx", "Two", { "A" }, true, [] (QdxWriter& w)
    {
        w.layoutXml = std::string (defaultLayoutXml());
        w.settings.instrumentColour = 0xFF204060;
    });
    auto& overlay = editor->getLoadingOverlay();

    {
        // A load holding the model lock on its thread: the editor skips its reads and tries again.
        juce::WaitableEvent taken, release;
        // The lock has to be held by another thread: JUCE's critical sections can be entered again
        // by the thread that owns them, so holding it here would not keep the editor out. The
        // first event makes sure that the lock is taken before the load is requested.
        std::thread loader ([&]
        {
            const juce::ScopedLock held (processor->modelLock);
            taken.signal();
            release.wait();
        });
        taken.wait();
        processor->loadInstrument (1, {}, {}, false);
        tick();
        // With the model locked, the editor's calls return false or an empty menu at once. If they
        // waited, the test would hang here, and in a host the whole interface would.
        EXPECT_FALSE (editor->refreshControls());
        EXPECT_FALSE (editor->rebuildPanel());
        EXPECT_EQ (editor->buildGroupMenu().getNumItems(), 0);
        // Called directly instead of waiting for the delay after which the overlay appears. It
        // covers the whole editor, the strip included.
        editor->timerCallback (CKLVGUI::overlayTimer);
        EXPECT_EQ (overlay.getParentComponent(), editor.get());
        EXPECT_EQ (overlay.getBounds(), editor->getLocalBounds());
        // The loader waits for this event while it holds the lock, so it is signalled before the
        // join. The join comes before the end of the block, because the thread uses both events by
        // reference.
        release.signal();
        loader.join();
    }
    ASSERT_TRUE (pumpUntilIdle (*processor));
    // The tick after the load does what was skipped before: it takes the overlay away and builds
    // the panel of the new instrument.
    tick();
    EXPECT_EQ (overlay.getParentComponent(), nullptr);
    EXPECT_EQ (editor->getWidth(), 593);
    EXPECT_EQ (control (editor->getPanel().getLabels(), 1)->getText(), "Two");
}
} // namespace
} // namespace orvello::test
