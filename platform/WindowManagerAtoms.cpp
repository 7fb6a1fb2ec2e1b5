#include "platform/WindowManagerAtoms.h"

#include <dlfcn.h>
#include <unistd.h>

namespace orvello::platform
{

WindowManagerAtoms::WindowManagerAtoms()
{
    // The names the framework's window system reads with only_if_exists = True and then uses
    // unchecked.
    static const char* const names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                         "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                         "_NET_WM_STATE_HIDDEN" };
    constexpr int count = static_cast<int> (sizeof (names) / sizeof (names[0]));

    // Loaded at run time as the framework loads it (and, like there, never unloaded), so that
    // the plug-in needs no libX11 to load.
    void* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtoms = int (*) (void*, char**, int, int, unsigned long*);
    using ConnectionNumber = int (*) (void*);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
    const auto internAtoms = reinterpret_cast<InternAtoms> (dlsym (library, "XInternAtoms"));
    const auto connectionNumber = reinterpret_cast<ConnectionNumber> (dlsym (library, "XConnectionNumber"));
    if (openDisplay == nullptr || internAtoms == nullptr || connectionNumber == nullptr)
        return;

    // A connection of our own, never read from again: no error of the framework's can reach
    // the host's handler through it. XInternAtoms waits for the server's reply.
    display = openDisplay (nullptr);
    if (display != nullptr)
    {
        unsigned long atoms[count] = {};
        internAtoms (display, const_cast<char**> (names), count, 0 /* False: create */, atoms);
        connection = connectionNumber (display);
    }
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    if (connection >= 0)
        close (connection);
}

} // namespace orvello::platform
