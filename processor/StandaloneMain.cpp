// The standalone app's entry point: --help is answered before the framework starts the
// application, which would open its window.

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>

// Declared here so that main() can give JUCE its address; JUCE calls it to make the application
// object.
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
const char* const usage =
    "usage: Tevrandor [--help]\n"
    "The player as an application of its own: opens the player window and plays the instrument\n"
    "from the MIDI inputs and the on-screen keyboard through the audio device chosen under\n"
    "Options > Audio/MIDI Settings. Instruments are found in the per-user instruments folder\n"
    "($XDG_DATA_HOME/Orvello/Instruments, ~/.local/share/Orvello/Instruments when the variable is\n"
    "unset). The audio settings and the player's state are kept in ~/.config/Tevrandor.settings\n"
    "and restored at the next start; closing the window, Ctrl-C and SIGTERM save them.\n"
    "  --help   print this and exit\n";
} // namespace

int main (int argc, char* argv[])
{
    // Starts past the program's name and looks at each argument, so the flag counts in any
    // position. Other arguments are passed on to JUCE unchanged.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::fputs (usage, stdout);
            return 0;
        }
    }
    // Must be set before JUCE's main() runs, which creates the application through this pointer.
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    // The cast only adds const, as char** does not convert to const char** by itself.
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
