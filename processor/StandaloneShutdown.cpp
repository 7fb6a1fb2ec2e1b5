#include "processor/StandaloneShutdown.h"

// For JUCE's X display and its table of X functions.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>
#include <utility>

namespace
{
constexpr int watchedSignals[] = { SIGINT, SIGTERM };

std::atomic<int> signalPipe { -1 };
struct sigaction earlierActions[std::size (watchedSignals)];

// [any thread] A signal handler: only async-signal-safe calls.
void noteSignal (int)
{
    const int savedErrno = errno;
    const char byte = 1;
    if (const int fd = signalPipe.load(); fd >= 0)
        [[maybe_unused]] const auto written = write (fd, &byte, 1);
    errno = savedErrno;
}

void requestQuit()
{
    // The standalone app saves the plug-in's state here before it quits.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

// [message thread] JUCE's X connection is gone (its server ended): quit the app's own way.
int connectionLost (::Display*)
{
    static bool quitRequested = false;
    if (std::exchange (quitRequested, true))
        return 0;

    // The events still queued would be handled against a display that answers every query with
    // zeros (a window of size zero); from here on JUCE finds the queue empty, as its table of
    // X functions does when there is no X at all.
    auto* x = juce::X11Symbols::getInstance();
    x->xPending = [] (::Display*) { return 0; };
    x->xNextEvent = [] (::Display*, XEvent* event) {
        *event = {};
        return 0;
    };

    juce::MessageManager::callAsync (requestQuit);
    return 0;
}

// Xlib ends the process after the connection-lost handler returns unless the display has an
// exit handler; with one that returns, every later call on the display does nothing, so the
// quit and the teardown run to the end. JUCE opens the display before the message loop runs;
// this stays for the life of the display, as the server may go away late in the teardown.
void watchXConnection()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    // libX11 is the one JUCE loads at run time; the plug-in binaries do not link it.
    void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr)
        return;
    auto* setExitHandler = reinterpret_cast<decltype (&XSetIOErrorExitHandler)> (dlsym (x11, "XSetIOErrorExitHandler"));
    if (setExitHandler != nullptr)
    {
        setExitHandler (display, [] (::Display*, void*) {}, nullptr);
        juce::X11Symbols::getInstance()->xSetIOErrorHandler (connectionLost);
    }
    dlclose (x11);
}
} // namespace

std::unique_ptr<StandaloneShutdown> StandaloneShutdown::install()
{
    int ends[2];
    if (signalPipe.load() >= 0 || pipe2 (ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return nullptr;
    return std::unique_ptr<StandaloneShutdown> (new StandaloneShutdown (ends[0], ends[1]));
}

StandaloneShutdown::StandaloneShutdown (int readEndToUse, int writeEndToUse)
    : readEnd (readEndToUse), writeEnd (writeEndToUse)
{
    signalPipe = writeEnd;

    juce::LinuxEventLoop::registerFdCallback (readEnd, [] (int fd) {
        char bytes[64];
        while (read (fd, bytes, sizeof (bytes)) > 0)
        {
        }
        requestQuit();
    });

    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size (watchedSignals); ++i)
        sigaction (watchedSignals[i], &action, &earlierActions[i]);

    juce::MessageManager::callAsync (watchXConnection);
}

StandaloneShutdown::~StandaloneShutdown()
{
    for (size_t i = 0; i < std::size (watchedSignals); ++i)
        sigaction (watchedSignals[i], &earlierActions[i], nullptr);
    signalPipe = -1;

    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    close (readEnd);
    close (writeEnd);
}
