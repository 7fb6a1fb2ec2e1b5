/*
 * Turns raw group names into short titles in two steps. setGroupNames cleans and tells apart a
 * whole set in a local array, then stores it as the waiting set. showSetNames copies that set over
 * the shown one, and title reads only the shown one, so new names stay out of titles until that
 * call.
 */
#include "processor/GroupSlotTitles.h"

namespace
{
juce::String cleanedName (const std::string& bytes)
{
    if (! juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return {};

    juce::String cleaned;
    bool blankPending = false;
    for (auto c : juce::String::fromUTF8 (bytes.data(), (int) bytes.size()))
    {
        if (c < 0x20 || c == 0x7f || juce::CharacterFunctions::isWhitespace (c))
        {
            // A blank is owed only once a character is kept and written only before the next one,
            // so "  Solo   Vln " becomes "Solo Vln".
            blankPending = cleaned.isNotEmpty();
            continue;
        }
        if (blankPending)
            cleaned << ' ';
        blankPending = false;
        cleaned << juce::String::charToString (c);
        if (cleaned.length() >= GroupSlotTitles::nameLimit)
            break;
    }
    return cleaned;
}
} // namespace

juce::String GroupSlotTitles::numberedName (int slot)
{
    return "Group " + juce::String (slot + 1);
}

void GroupSlotTitles::setGroupNames (const std::vector<std::string>& groupNames)
{
    Names next;
    for (int slot = 0; slot < slotCount && slot < (int) groupNames.size(); ++slot)
        next[(size_t) slot] = cleanedName (groupNames[(size_t) slot]);

    // Two slots of one name would give a host two parameters of one title.
    std::array<bool, slotCount> shared {};
    for (int slot = 0; slot < slotCount; ++slot)
        for (int other = 0; other < slotCount; ++other)
            if (other != slot && next[(size_t) slot].isNotEmpty() && next[(size_t) other].equalsIgnoreCase (next[(size_t) slot]))
                shared[(size_t) slot] = true;
    // Numbers are added only after all comparisons; renaming the first of two equal names earlier
    // would hide the second's match. "Strings" in slots 0 and 2 becomes "Strings 1" and "Strings
    // 3".
    for (int slot = 0; slot < slotCount; ++slot)
        if (shared[(size_t) slot])
            next[(size_t) slot] << " " << juce::String (slot + 1);

    const std::lock_guard<std::mutex> hold (namesLock);
    setNames = std::move (next);
}

bool GroupSlotTitles::showSetNames()
{
    const std::lock_guard<std::mutex> hold (namesLock);
    if (shownNames == setNames)
        return false;
    shownNames = setNames;
    return true;
}

juce::String GroupSlotTitles::title (int slot, const juce::String& suffix, int maximumLength) const
{
    juce::String name;
    if (juce::isPositiveAndBelow (slot, slotCount))
    {
        const std::lock_guard<std::mutex> hold (namesLock);
        name = shownNames[(size_t) slot];
    }
    // Unnamed and out-of-range slots both end here.
    if (name.isEmpty())
        name = numberedName (slot);

    const auto full = name + " " + suffix;
    // The cut takes the suffix's end first: "Violins Gain" at 9 gives "Violins G".
    return maximumLength > 0 ? full.substring (0, maximumLength) : full;
}
