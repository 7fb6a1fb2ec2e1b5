#pragma once

namespace orvello::platform
{

/** Makes sure the X server named by DISPLAY has the window-manager atoms (WM_PROTOCOLS,
    WM_STATE, _NET_WM_STATE, ...) that the framework's X11 layer looks up only if they exist.
    Without a window manager they don't, the framework then puts atom 0 into window properties,
    and a host that keeps Xlib's default error handler exits on the BadAtom error.
    The framework reads them once, when its message thread opens its display, which a format's
    entry point starts before any of our code runs: one instance lives as long as the loaded
    module, made while it loads. It keeps its connection open, as a server resets (and forgets
    the atoms) when its last client leaves, and at the end closes only the socket: Xlib's own
    close would talk to a server that may be gone, and Xlib exits the process when it is.
    Does nothing without libX11 or a reachable display. [any thread] */
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();

    WindowManagerAtoms (const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator= (const WindowManagerAtoms&) = delete;

private:
    void* display = nullptr; // kept, never freed: a leak checker sees it reachable
    int connection = -1;
};

} // namespace orvello::platform
