#include "tools/import/NoteName.h"

#include <gtest/gtest.h>

using namespace orvello::tools;

TEST (NoteName, KeysFromNumbersAndNamesWithinTheMidiRange)
{
    struct Case
    {
        const char* text;
        int key;
    };
    const Case cases[] = {
        { "60", 60 }, { "+61", 61 }, { "128", -1 }, { "-1", -1 },
        { "C4", 60 }, { "c#4", 61 }, { "db4", 61 }, { "C-1", 0 }, { "G9", 127 }, { "G#9", -1 }, { "x4", -1 },
        // Octaves whose key overflowed an int once wrapped around into the range ((o + 1) * 12
        // is 60 modulo 2^32 here).
        { "c1073741828", -1 }, { "c-1709551615", -1 }, { "b#2147483647", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (NoteName::parseKey (c.text), c.key) << c.text;
    EXPECT_EQ (NoteName::findInFileName ("Piano_c1073741828"), -1);
    EXPECT_EQ (NoteName::findInFileName ("Piano-C4-soft"), 60);
}
