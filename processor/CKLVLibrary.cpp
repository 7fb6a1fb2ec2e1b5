#include "processor/CKLV.h"

#include "platform/FileIO.h"
#include "processor/EngineText.h"
#include "processor/InstrumentFolders.h"

#include <algorithm>
#include <cstring>

namespace
{
// The file starts like an instrument file (magic and version): a failed load says whether
// the file is no instrument at all or a damaged one.
bool startsLikeInstrumentFile (const juce::String& path)
{
    std::FILE* file = orvello::platform::openRegularFile (path.toStdString());
    if (file == nullptr)
        return false;

    unsigned char start[8] {};
    const bool complete = std::fread (start, 1, sizeof (start), file) == sizeof (start);
    std::fclose (file);

    const std::int32_t version = (std::int32_t) ((std::uint32_t) start[4] | ((std::uint32_t) start[5] << 8)
                                                 | ((std::uint32_t) start[6] << 16) | ((std::uint32_t) start[7] << 24));
    return complete && std::memcmp (start, "QDX ", 4) == 0 && version >= 200;
}

// What the failure box says is wrong with a file that did not load; recordsRead
// tells whether its records were read whole ahead of the load.
juce::String loadProblem (const juce::String& path, bool recordsRead)
{
    if (! juce::File (path).existsAsFile())
        return "the file does not exist";
    if (orvello::platform::isOtherThanRegularFile (path.toStdString()))
        return "it is no regular file";
    if (! startsLikeInstrumentFile (path))
        return "it is not an instrument file";
    if (! recordsRead)
        return "it is damaged: the file ends before the groups and zones it declares";
    return "it is damaged or was written by a newer player";
}

// Runs work on the message thread and waits for it. Gives up waiting when the
// calling pool job is asked to exit (its processor is being destroyed).
void callOnMessageThreadAndWait (std::function<void()> work)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr)
        return;

    if (messageManager->isThisTheMessageThread())
    {
        work();
        return;
    }

    auto done = std::make_shared<juce::WaitableEvent>();
    if (! juce::MessageManager::callAsync ([work = std::move (work), done]
                                           {
                                               work();
                                               done->signal();
                                           }))
        return;

    while (! done->wait (100))
        if (LoaderQueue::currentJobShouldExit())
            return;
}
} // namespace

//==============================================================================
void CKLV::scanInstruments (const juce::String& folder)
{
    listInstruments (folder);
    if (! getInstrumentFiles().isEmpty())
        loadInstrument (0, {}, {}, false);
}

void CKLV::listInstruments (const juce::String& folder)
{
    auto files = findFilesInFolders (folder, "*.qdx");
    std::stable_sort (files.begin(), files.end(), [] (const juce::String& a, const juce::String& b)
    {
        return a.toLowerCase().compareNatural (b.toLowerCase(), true) < 0;
    });

    std::map<juce::String, juce::String> names;
    for (const auto& file : files)
    {
        std::string name;
        MInstrument::readInstrumentHeader (file.toStdString(), false, name);
        names[file] = textFromBytes (name);
    }

    {
        const juce::ScopedLock sl (libraryLock);
        instrumentFiles = files;
        displayNames = std::move (names);
        loadedIndex = instrumentFiles.indexOf (loadedPath);
        instrumentFolder = folder;
    }

    if (files.isEmpty())
        return;

    settings->setValue (instrumentFolderKey(), folder);
    settings->saveIfNeeded();
}

int CKLV::beginRequest (const juce::String& path, const juce::MemoryBlock& stateBlock)
{
    const juce::ScopedLock sl (libraryLock);
    requestPending = true;
    requestOutstanding = true;
    pendingPath = path;
    // The framework copies an empty block with a null pointer.
    pendingBlock.replaceAll (stateBlock.getData(), stateBlock.getSize());
    return ++requestSerial;
}

void CKLV::finishRequest (int serial)
{
    const juce::ScopedLock sl (libraryLock);
    if (serial == requestSerial)
    {
        requestPending = false;
        requestOutstanding = false;
        pendingBlock.reset();
    }
}

void CKLV::loadInstrument (int index, const juce::String& path, const juce::MemoryBlock& stateBlock, bool fromState)
{
    requestLoad (index, path, stateBlock, fromState);
    tellHostOfRequestedValues();
}

void CKLV::requestLoad (int index, const juce::String& path, const juce::MemoryBlock& stateBlock, bool fromState)
{
    const juce::ScopedLock request (requestLock);
    const auto requestStamp = parameterWriteClock.load();

    juce::String target = path;
    {
        const juce::ScopedLock sl (libraryLock);
        // Paths differ by case on Linux: x.qdx and X.qdx are two instruments.
        if (index < 0 || index >= instrumentFiles.size() || target.isNotEmpty())
            index = instrumentFiles.indexOf (target, false);   // -1 for a file outside the list
        else
            target = instrumentFiles[index];

        if (target.isEmpty() || target == requestedPath)
        {
            // Asked again for the instrument that stayed after a failed load: it is there.
            if (target.isNotEmpty() && target == loadedPath)
            {
                loadSucceeded = true;
                failedPath.clear();
            }
            // A state of no instrument restores only where none is loaded or asked for.
            if (fromState && stateBlock.getSize() > 0 && target == requestedPath)
            {
                const int serial = beginRequest (target, stateBlock);
                showRequestedValues (target, stateBlock, false, requestStamp);
                loader.add ([this, target, stateBlock, requestStamp, serial]
                            { runStateRestore (target, stateBlock, requestStamp, serial); });
            }
            return;
        }
    }

    // Hosts read the parameters as soon as the request returns: they show the file's
    // and the state's values now, while the samples load on the loader thread.
    showRequestedValues (target, stateBlock, true, requestStamp);

    std::string ignoredName;
    const auto colour = juce::Colour ((juce::uint32) MInstrument::readInstrumentHeader (target.toStdString(), false, ignoredName));

    loading = true;
    {
        const juce::ScopedLock sl (libraryLock);
        requestedPath = target;
    }
    const int serial = ++latestRequest;
    const int pending = beginRequest (target, stateBlock);

    editorLink.loadStarted (colour);

    // Jobs not yet started are dropped; a running one gets a second to finish,
    // and if it takes longer the single loader thread runs the new job after it.
    loader.dropQueuedAndWait (1000);
    loader.add ([this, target, index, stateBlock, serial, requestStamp, pending]
                { runLoad (target, index, stateBlock, serial, requestStamp, pending); });
}

void CKLV::runStateRestore (const juce::String& path, const juce::MemoryBlock& stateBlock, std::uint64_t requestStamp, int pending)
{
    // The restore rewrites settings, group records and the active set, which the
    // audio thread reads: it runs with processing suspended, as a load does.
    suspendProcessing (true);
    {
        const juce::ScopedLock model (modelLock);
        jobHoldsModel = true;
        // A load queued before it may have failed: the state belongs to its own instrument.
        if (getLoadedPath() == path)
            applyStateBlock (stateBlock);
        reapplyParameterWritesSince (requestStamp);
        publishEngineValues (requestStamp, true);
        jobHoldsModel = false;
    }
    applyWaitingPrepare();
    applyWaitingParameterWrites();
    finishRequest (pending);
    suspendProcessing (false);
}

void CKLV::runLoad (const juce::String& path, int index, const juce::MemoryBlock& stateBlock, int serial,
                    std::uint64_t requestStamp, int pending)
{
    interaction.setBusy (true);
    suspendProcessing (true);

    bool succeeded = false;
    bool recordsRead = false;
    {
        const juce::ScopedLock model (modelLock);
        jobHoldsModel = true;
        // A file that is no instrument or ends early is refused before the engine clears its instrument.
        InstrumentSettings storedSettings {};
        std::vector<GroupRecord> storedGroups;
        recordsRead = MInstrument::readInstrumentRecords (path.toStdString(), storedSettings, storedGroups);
        succeeded = recordsRead && engine.readInstrumentFile (path.toStdString());

        {
            const juce::ScopedLock sl (libraryLock);
            failedPath = succeeded ? juce::String() : path;
            if (succeeded)
            {
                loadedPath = path;
                // A rescan since the request may have moved the file in the list.
                loadedIndex = instrumentFiles[index] == path ? index : instrumentFiles.indexOf (path);
            }
            else if (latestRequest.load() == serial)
            {
                // A later request for the failed path loads it again rather than
                // restoring its state into the instrument that stayed.
                requestedPath = loadedPath;
            }
        }

        // Applied before processing resumes, so no block plays the file's own settings.
        if (succeeded)
            applyStateBlock (stateBlock);

        // Host automation since the request wins over the file's and the state's values.
        reapplyParameterWritesSince (requestStamp);
        publishEngineValues (requestStamp, succeeded);
        jobHoldsModel = false;
    }
    applyWaitingPrepare();
    applyWaitingParameterWrites();
    finishRequest (pending);

    suspendProcessing (false);
    interaction.setBusy (false);
    loadSucceeded = succeeded;

    // An older job finishing must not hide the overlay of a newer request.
    if (latestRequest.load() == serial)
        loading = false;

    editorLink.loadEnded (succeeded);

    if (editorLink.isEditorOpen())
    {
        // Read here, on the loader thread that wrote them or beside the file's last read.
        juce::String detail;
        if (succeeded)
            for (const auto& sample : engine.refusedSamples)
                detail << "\n" << textFromBytes (sample);
        else
            detail = loadProblem (path, recordsRead);
        callOnMessageThreadAndWait (postedWork.wrap ([this, succeeded, path, detail]
        {
            completeLoad (succeeded, path, detail);
        }));
    }
}

void CKLV::completeLoad (bool succeeded, const juce::String& path, const juce::String& detail)
{
    if (succeeded)
    {
        if (detail.isNotEmpty())
            interaction.showFailure (pluginName, "These samples of " + path + " hold no usable audio and are left out:" + detail);
        return;
    }
    const auto loaded = getLoadedPath();
    const juce::String outcome = loaded.isNotEmpty() ? "The instrument loaded before stays: " + loaded + "."
                                                     : juce::String ("No instrument is loaded: choose another one in the editor.");
    interaction.showFailure (pluginName, "Unable to load the instrument " + path + ": " + detail + ".\n" + outcome);
}

bool CKLV::waitUntilIdle (int timeoutMs)
{
    return loader.waitUntilIdle (std::max (0, timeoutMs));
}

//==============================================================================
juce::String CKLV::locateMissingFile (const juce::String& path)
{
    // Instruments made on Windows name their samples with backslashes.
    const int separator = std::max (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    const auto name = path.substring (separator + 1);
    const auto folder = separator >= 0 ? path.substring (0, separator) : juce::String();
    if (name.isEmpty())
        return {};

    auto lastFolder = settings->getValue ("missing folder");
    if (lastFolder.isEmpty())
        lastFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

    if (const auto found = findFirstFile (folder, name); found.isNotEmpty())
        return found;

    if (const auto found = findFirstFile (lastFolder, name); found.isNotEmpty())
        return found;

    const auto chosen = interaction.chooseSampleFolder ("Locate Sample Folder for " + name, name, lastFolder);
    if (chosen.isEmpty())
        return {};

    settings->setValue ("missing folder", chosen);
    return findFirstFile (chosen, name);
}

juce::String CKLV::instrumentInfoText() const
{
    return "Vendor: " + (getLoadedPath().isNotEmpty() ? vendorName : juce::String ("No instrument loaded"))
         + "\nEngine Version: " + juce::String (engineVersion) + "\n"
         + "Player Version: " + juce::String (JucePlugin_VersionString);
}

void CKLV::showInstrumentInfo()
{
    const auto background = juce::Colour ((juce::uint32) engine.settings.instrumentColour).withAlpha (1.0f);
    interaction.showInformation (pluginName, instrumentInfoText(), background);
}

//==============================================================================
juce::StringArray CKLV::getInstrumentFiles() const
{
    const juce::ScopedLock sl (libraryLock);
    return instrumentFiles;
}

juce::String CKLV::getDisplayName (const juce::String& path) const
{
    const juce::ScopedLock sl (libraryLock);
    const auto found = displayNames.find (path);
    return found != displayNames.end() ? found->second : juce::String();
}

juce::String CKLV::getInstrumentFolder() const
{
    const juce::ScopedLock sl (libraryLock);
    return instrumentFolder;
}

juce::String CKLV::getLoadedPath() const
{
    const juce::ScopedLock sl (libraryLock);
    return loadedPath;
}

int CKLV::getLoadedIndex() const
{
    const juce::ScopedLock sl (libraryLock);
    return loadedIndex;
}

juce::String CKLV::getRequestedPath() const
{
    const juce::ScopedLock sl (libraryLock);
    return requestedPath;
}

juce::String CKLV::getFailedPath() const
{
    const juce::ScopedLock sl (libraryLock);
    return failedPath;
}

//==============================================================================
int CKLV::getNumRows()
{
    const juce::ScopedLock sl (libraryLock);
    return instrumentFiles.size();
}

void CKLV::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
        g.fillAll (juce::Colour (0xFF3875D7));
    else
        g.fillAll (juce::Colour (row % 2 == 0 ? 0xFFFFFFFF : 0xFFEDF3FE));

    juce::String text;
    {
        const juce::ScopedLock sl (libraryLock);
        if (juce::isPositiveAndBelow (row, instrumentFiles.size()))
            if (const auto found = displayNames.find (instrumentFiles[row]); found != displayNames.end())
                text = found->second;
    }

    g.setColour (selected ? juce::Colours::white : juce::Colours::black);
    g.drawText (text, 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void CKLV::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    loadInstrument (row, {}, {}, false);
}
