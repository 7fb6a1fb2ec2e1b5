#pragma once

// The X server as a person uses it: the real pointer, pressed and moved, and what a
// window shows. Kept apart from JUCE, whose names Xlib's macros would clash with.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvello::test
{
class XScreen
{
public:
    XScreen();
    ~XScreen();

    /** False when no X server answers on $DISPLAY. */
    bool isOpen() const;

    void moveTo (int x, int y);
    void pressButton();
    void releaseButton();

    /** The first top-level window whose name is name, with its position and size;
        0 when there is none. */
    unsigned long findWindow (const std::string& name, int& x, int& y, int& width, int& height);

    /** The window's pixels, ARGB, row after row; empty when it cannot be read. */
    std::vector<std::uint32_t> capture (unsigned long window, int width, int height);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace orvello::test
