// The standalone app asked for help prints it and exits, with or without an X server, and
// never starts the application.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
TEST (StandaloneHelp, PrintsItsUsageAndExitsWithoutStarting)
{
    for (const bool withDisplay : { true, false })
    {
        // With a display, a started app would open its window and stay.
        juce::StringArray command { "/usr/bin/env" };
        if (! withDisplay)
            command.addArray ({ "-u", "DISPLAY" });
        command.addArray ({ ORVELLO_STANDALONE_PATH, "--help" });
        juce::ChildProcess app;
        ASSERT_TRUE (app.start (command, juce::ChildProcess::wantStdOut));
        const bool finished = app.waitForProcessToFinish (20000);
        if (! finished)
            app.kill();
        ASSERT_TRUE (finished) << (withDisplay ? "with" : "without") << " a display: the app started instead of printing its help";
        EXPECT_EQ (app.getExitCode(), 0u) << withDisplay;
        const auto out = app.readAllProcessOutput();
        EXPECT_TRUE (out.startsWith ("usage: Tevrandor [--help]\n")) << out;
        EXPECT_TRUE (out.contains ("Tevrandor.settings")) << out;
    }
}
} // namespace
