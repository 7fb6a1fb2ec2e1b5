#pragma once

// The titles of the ten group slots' host parameters. A slot is "Group 3" until the
// loaded instrument names its third group; then its parameters read "Violins Gain".
// Names come from instrument files: control characters, broken UTF-8 and runaway
// lengths never reach a host. A load sets the names it brings; they are shown (the
// titles change) only when the host can be told, as a host reads titles when told.
// [any thread]

#include <juce_core/juce_core.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

class GroupSlotTitles
{
public:
    static constexpr int slotCount = 10;
    static constexpr int nameLimit = 24;

    /** Takes the loaded instrument's group names, in group order; slots past them show their
        number. They wait to be shown. */
    void setGroupNames (const std::vector<std::string>& groupNames);

    /** Shows the names set last. True when any title changed. */
    bool showSetNames();

    /** The slot's shown name followed by a blank and suffix, cut to maximumLength characters
        when that is positive. */
    juce::String title (int slot, const juce::String& suffix, int maximumLength) const;

    /** "Group 3" for slot 2. */
    static juce::String numberedName (int slot);

private:
    using Names = std::array<juce::String, slotCount>;   // empty: the slot's number

    mutable std::mutex namesLock;
    Names setNames, shownNames;
};
