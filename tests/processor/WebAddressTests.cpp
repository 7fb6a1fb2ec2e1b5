/*
 * Checks the text-to-address conversion in two steps. A table first pins what browserAddress
 * returns, an empty string standing for refusal. Then a real openWebPage call is made with a shell
 * script posing as xdg-open, and the argument that script records is compared with browserAddress
 * for the same text, so the second test leans on the first for correct encoding.
 */
#include "processor/CDesktopInteraction.h"
#include "processor/WebAddress.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
TEST (WebAddress, OnlyHttpAndHttpsPassAndEverythingAShellReadsIsEncoded)
{
    // A percent sign stays when two hex digits follow, so %20 is kept, while the one in 100%/
    // becomes %25. The scheme is lowered but the host keeps its capitals.
    const std::pair<const char*, const char*> cases[] = {
        { "https://example.invalid/$(touch x)", "https://example.invalid/%24%28touch%20x%29" },
        { "http://example.invalid/a`id`;b", "http://example.invalid/a%60id%60;b" },
        { "HTTPS://Example.invalid/Path?q=1&r=two#top", "https://Example.invalid/Path?q=1&r=two#top" },
        { "https://example.invalid/ok%20already/100%/%zz", "https://example.invalid/ok%20already/100%25/%25zz" },
        { "https://example.invalid/'quote'\"double\"\\|<>{}", "https://example.invalid/%27quote%27%22double%22%5C%7C%3C%3E%7B%7D" },
        { "https://example.invalid/caf\xc3\xa9\n", "https://example.invalid/caf%C3%A9%0A" },
        { "file:///etc/passwd", "" },
        { "javascript://example.invalid/%0Aalert(1)", "" },
        { "-https://example.invalid", "" },
        { "https:///no-host", "" },
        { "https://", "" },
        { "example.invalid", "" },
        { "", "" },
    };
    for (const auto& [text, wanted] : cases)
        EXPECT_EQ (browserAddress (juce::String::fromUTF8 (text)), juce::String (wanted)) << text;
}

// A stand-in browser opener on PATH writes the arguments it was given, one a line.
TEST (WebAddress, TheBrowserIsStartedWithTheEncodedAddressAsItsOnlyArgumentAndNoShell)
{
    const auto folder = juce::File::createTempFile ("orvello-browser");
    ASSERT_TRUE (folder.createDirectory());
    const auto arguments = folder.getChildFile ("arguments");
    const auto marker = folder.getChildFile ("marker");
    const auto opener = folder.getChildFile ("xdg-open");
    // The script writes to a .part name and renames it at the end, so the polling loop below can't
    // find a half-written list.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                         + arguments.getFullPathName() + ".part'\nmv '" + arguments.getFullPathName()
                                         + ".part' '" + arguments.getFullPathName() + "'\n",
                                         false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // Putting the folder first makes the lookup find this opener before an installed one.
    setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    CDesktopInteraction desktop;
    EXPECT_FALSE (desktop.openWebPage ("file:///etc/passwd"));
    const auto address = "https://example.invalid/$(touch " + marker.getFullPathName() + ")";
    EXPECT_TRUE (desktop.openWebPage (address));
    for (int i = 0; i < 500 && ! arguments.existsAsFile(); ++i)
        juce::Thread::sleep (10);

    setenv ("PATH", oldPath.toRawUTF8(), 1);
    juce::StringArray lines;
    arguments.readLines (lines);
    lines.removeEmptyStrings();
    EXPECT_EQ (lines, juce::StringArray { browserAddress (address) });
    // A shell expanding $(touch ...) would have created this file.
    EXPECT_FALSE (marker.exists());
    folder.deleteRecursively();
}
} // namespace
