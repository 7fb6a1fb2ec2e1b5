/*
 * Passes MIDI and load news to an editor that polls for them. Load writers store the details first
 * and raise their counter last; loadReport reads each counter before its details, so those are at
 * least as new as the count.
 */
#include "processor/CEditorLink.h"

void CEditorLink::setEditorOpen (bool open)
{
    // A new editor starts from an empty FIFO; what an earlier one left is stale.
    if (open)
    {
        juce::MidiMessage ignored;
        while (nextMirroredMidi (ignored)) {}
    }
    else
        editorVisible.store (false);

    // Opened only after the drain, so a closed link takes in no new MIDI while stale messages are
    // removed.
    editorOpen.store (open);
}

void CEditorLink::mirrorMidi (const std::uint8_t* bytes, int size)
{
    if (size < 1 || size > 3 || ! isEditorVisible())
        return;

    // The low four bits are the channel, so 0x93 becomes 0x90 and passes.
    const int type = bytes[0] & 0xF0;
    if (type != 0x80 && type != 0x90 && type != 0xB0 && type != 0xE0)
        return;

    // The scoped write commits when it is destroyed, after the slot is filled.
    const auto write = mirrorFifo.write (1);
    if (write.blockSize1 + write.blockSize2 == 0)
        return;

    auto& slot = mirrorSlots[(size_t) (write.blockSize1 > 0 ? write.startIndex1 : write.startIndex2)];
    slot[0] = bytes[0];
    slot[1] = size > 1 ? bytes[1] : 0;
    slot[2] = size > 2 ? bytes[2] : 0;
}

bool CEditorLink::nextMirroredMidi (juce::MidiMessage& message)
{
    const auto read = mirrorFifo.read (1);
    if (read.blockSize1 + read.blockSize2 == 0)
        return false;

    const auto& slot = mirrorSlots[(size_t) (read.blockSize1 > 0 ? read.startIndex1 : read.startIndex2)];
    message = juce::MidiMessage (slot[0], slot[1] & 0x7F, slot[2] & 0x7F);
    return true;
}

void CEditorLink::loadStarted (juce::Colour instrumentColour)
{
    colour.store (instrumentColour.getARGB());
    progress.store (-1.0f);
    loadsStarted.fetch_add (1);
}

void CEditorLink::loadEnded (bool succeeded)
{
    lastLoadSucceeded.store (succeeded);
    loadsEnded.fetch_add (1);
}

CEditorLink::LoadReport CEditorLink::loadReport() const
{
    LoadReport report;
    // Read before started: as long as starts are announced first, ended never exceeds started.
    report.ended = loadsEnded.load();
    report.lastSucceeded = lastLoadSucceeded.load();
    report.started = loadsStarted.load();
    report.progress = progress.load();
    report.colour = juce::Colour (colour.load());
    return report;
}
