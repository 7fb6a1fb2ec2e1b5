/*
 * Checks how group names become the titles of numbered slots: cleaned, cut to length, made unique,
 * and replaced by a number where no name is usable. Names handed over by setGroupNames stay hidden
 * until showSetNames, which answers whether a title changed, so the two calls must come in that
 * order before title gives the new text.
 */
#include "processor/GroupSlotTitles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A fresh object per call keeps one case's names out of the next; the limit 0 leaves the titles
// uncut.
std::vector<juce::String> shownGainTitles (const std::vector<std::string>& groupNames)
{
    GroupSlotTitles titles;
    titles.setGroupNames (groupNames);
    titles.showSetNames();
    std::vector<juce::String> shown;
    for (int slot = 0; slot < GroupSlotTitles::slotCount; ++slot)
        shown.push_back (titles.title (slot, "Gain", 0));
    return shown;
}

// Group names come from instrument files: what a host shows of them is cleaned.
TEST (GroupSlotTitles, ShowCleanedUniqueNamesAndNumberTheRest)
{
    struct Case
    {
        std::vector<std::string> names;
        int slot;
        const char* wanted;
    };
    // Numbers count from one, so slot 1 without a name is Group 2. Names that differ only by case
    // clash, and both get a number.
    const Case cases[] = {
        { { "Violins" }, 0, "Violins Gain" },
        { { "Violins" }, 1, "Group 2 Gain" },
        { { "  Brass\x01\t\n Section  " }, 0, "Brass Section Gain" },
        { { "caf\xc3\xa9" }, 0, "caf\xc3\xa9 Gain" },
        { { "bad \xff\xfe bytes" }, 0, "Group 1 Gain" },
        { { " \t " }, 0, "Group 1 Gain" },
        { { "" }, 0, "Group 1 Gain" },
        { { std::string (300, 'x') }, 0, "xxxxxxxxxxxxxxxxxxxxxxxx Gain" },
        { { "Choir", "choir", "Bells" }, 0, "Choir 1 Gain" },
        { { "Choir", "choir", "Bells" }, 1, "choir 2 Gain" },
        { { "Choir", "choir", "Bells" }, 2, "Bells Gain" },
        { { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k" }, 9, "j Gain" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shownGainTitles (c.names)[(size_t) c.slot], juce::String::fromUTF8 (c.wanted)) << c.slot << " " << c.wanted;
}

TEST (GroupSlotTitles, SetNamesShowOnlyWhenAskedAndOnlyChangesCount)
{
    GroupSlotTitles titles;
    titles.setGroupNames ({ "Violins" });
    EXPECT_EQ (titles.title (0, "Pan", 0), "Group 1 Pan") << "a host reads new titles only when told";
    EXPECT_TRUE (titles.showSetNames());
    EXPECT_EQ (titles.title (0, "Pan", 0), "Violins Pan");
    // The limit counts characters of the whole title: the first eight of "Violins Pan" end at the
    // space.
    EXPECT_EQ (titles.title (0, "Pan", 8), "Violins ");

    titles.setGroupNames ({ "Violins" });
    EXPECT_FALSE (titles.showSetNames()) << "the same names change no title";
    titles.setGroupNames ({});
    EXPECT_TRUE (titles.showSetNames());
    EXPECT_EQ (titles.title (0, "Pan", 0), "Group 1 Pan");
    EXPECT_EQ (titles.title (42, "Pan", 0), "Group 43 Pan");
}
} // namespace
