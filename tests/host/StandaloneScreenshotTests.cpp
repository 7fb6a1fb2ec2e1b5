// The standalone app started on the test's X server with the demo instrument installed: its
// window shows the demo's panel, kept as a screenshot.

#include "tests/editor/EditorTestSupport.h"
#include "tests/host/XScreen.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
TEST (StandaloneScreenshot, TheAppShowsTheDemoPanel)
{
    orvello::test::XScreen screen;
    if (! screen.isOpen())
        GTEST_SKIP() << "no X server";

    const auto folder = juce::File::createTempFile ("orvello-standalone-demo");
    ASSERT_TRUE (folder.createDirectory());
    juce::ChildProcess demo;
    ASSERT_TRUE (demo.start (juce::StringArray { ORVELLO_DEMO_EXE, folder.getFullPathName() }));
    demo.waitForProcessToFinish (30000);
    ASSERT_EQ (demo.getExitCode(), 0u) << demo.readAllProcessOutput();

    // The instruments folder the app reads at start (the test's home is a folder of its own).
    const auto settingsFile = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
                                  .getChildFile ("Orvello/pluginsettings.xml");
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.ignoreCaseOfKeyNames = true;
        juce::PropertiesFile settings (settingsFile, options);
        settings.setValue ("Pellmark:Tevrandor.instruments", folder.getFullPathName());
        settings.saveIfNeeded();
    }

    juce::ChildProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { ORVELLO_STANDALONE_PATH }));

    // The window takes the panel's size once the demo has loaded; new meters fall for 1.5 s.
    unsigned long window = 0;
    int x = 0, y = 0, width = 0, height = 0;
    for (int tries = 0; tries < 400 && (window == 0 || width < 593); ++tries)
    {
        juce::Thread::sleep (50);
        window = screen.findWindow ("Tevrandor", x, y, width, height);
    }
    juce::Thread::sleep (2500);
    window = screen.findWindow ("Tevrandor", x, y, width, height);
    const auto pixels = window != 0 ? screen.capture (window, width, height) : std::vector<std::uint32_t>();

    app.kill();
    const auto log = app.readAllProcessOutput();
    settingsFile.deleteFile();
    folder.deleteRecursively();

    ASSERT_NE (window, 0u) << "the window never appeared\n" << log;
    ASSERT_EQ (pixels.size(), (size_t) width * (size_t) height);
    juce::Image shot (juce::Image::ARGB, width, height, false);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            shot.setPixelAt (column, row, juce::Colour (pixels[(size_t) (row * width + column)]));

    // The panel fills the window but for the border of its resizable frame; the title bar sits above it.
    EXPECT_EQ (width, 593 + 8);
    orvello::test::expectMatchesGolden (shot, "standalone-demo");
}
} // namespace
