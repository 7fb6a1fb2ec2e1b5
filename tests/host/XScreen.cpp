#include "tests/host/XScreen.h"

// Before Xlib, whose macros (None among them) would rename gtest's types.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace orvello::test
{
namespace
{
// A test binary is no JUCEApplication, so JUCE (ours and the plug-in's copy) leaves Xlib's
// default error handler in place, which ends the process on the first harmless error (a bare
// Xvfb answers BadAtom). One handler serves every connection of the process.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

class XErrorEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { XSetErrorHandler (ignoreXError); }
};

[[maybe_unused]] auto* const xEnvironment = ::testing::AddGlobalTestEnvironment (new XErrorEnvironment());
} // namespace

struct XScreen::Impl
{
    Display* display = nullptr;
};

XScreen::XScreen() : impl (std::make_unique<Impl>())
{
    impl->display = XOpenDisplay (nullptr);
}

XScreen::~XScreen()
{
    if (impl->display != nullptr)
        XCloseDisplay (impl->display);
}

bool XScreen::isOpen() const { return impl->display != nullptr; }

void XScreen::moveTo (int x, int y)
{
    XTestFakeMotionEvent (impl->display, -1, x, y, CurrentTime);
    XFlush (impl->display);
}

void XScreen::pressButton()
{
    XTestFakeButtonEvent (impl->display, 1, True, CurrentTime);
    XFlush (impl->display);
}

void XScreen::releaseButton()
{
    XTestFakeButtonEvent (impl->display, 1, False, CurrentTime);
    XFlush (impl->display);
}

namespace
{
Window findNamed (Display* display, Window parent, const std::string& name, int depth)
{
    // JUCE names its windows in UTF-8, which XFetchName does not return.
    XTextProperty property {};
    if (XGetWMName (display, parent, &property) != 0 && property.value != nullptr)
    {
        const bool same = name == std::string (reinterpret_cast<const char*> (property.value), property.nitems);
        XFree (property.value);
        if (same)
            return parent;
    }
    if (depth == 0)
        return 0;

    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findNamed (display, children[i], name, depth - 1);
        if (children != nullptr)
            XFree (children);
    }
    return found;
}
} // namespace

unsigned long XScreen::findWindow (const std::string& name, int& x, int& y, int& width, int& height)
{
    const auto root = DefaultRootWindow (impl->display);
    const auto window = findNamed (impl->display, root, name, 2);
    if (window == 0)
        return 0;

    XWindowAttributes attributes {};
    XGetWindowAttributes (impl->display, window, &attributes);
    Window child = 0;
    XTranslateCoordinates (impl->display, window, root, 0, 0, &x, &y, &child);
    width = attributes.width;
    height = attributes.height;
    return window;
}

std::vector<std::uint32_t> XScreen::capture (unsigned long window, int width, int height)
{
    // What the screen shows there (the window's own contents may be unbacked).
    std::vector<std::uint32_t> pixels;
    int x = 0, y = 0;
    Window child = 0;
    const auto root = DefaultRootWindow (impl->display);
    XTranslateCoordinates (impl->display, window, root, 0, 0, &x, &y, &child);
    XImage* image = XGetImage (impl->display, root, x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve ((size_t) width * (size_t) height);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back (0xFF000000u | (std::uint32_t) (XGetPixel (image, column, row) & 0xFFFFFF));
    XDestroyImage (image);
    return pixels;
}
} // namespace orvello::test
