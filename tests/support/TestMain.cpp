#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
// jassert only logs, and JUCE's leak detector reports through a jassert when the process ends:
// in a test binary either must end the run as a failure.
class AssertionAbortingLogger final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());
        if (message.contains ("JUCE Assertion failure") || message.contains ("Leaked objects detected"))
        {
            std::fflush (stderr);
            std::abort();
        }
    }
};

// Tests must never read or write the user's own settings file or instruments.
std::filesystem::path isolateHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvello-test-home-XXXXXX").string();
    if (mkdtemp (pattern.data()) == nullptr)
        return {};
    const std::filesystem::path home (pattern);
    std::filesystem::create_directories (home / ".config");
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    return home;
}
} // namespace

int main (int argc, char** argv)
{
    const auto home = isolateHome();
    testing::InitGoogleTest (&argc, argv);

    // Never destroyed: leaked-object reports arrive during static destruction.
    juce::Logger::setCurrentLogger (new AssertionAbortingLogger());
    const int result = RUN_ALL_TESTS();

    if (! home.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }
    return result;
}
