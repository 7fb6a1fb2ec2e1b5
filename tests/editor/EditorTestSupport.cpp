/*
 * Supplies what the editor tests share: starting and stopping JUCE around each test, taking
 * snapshots and reading them, building mouse events, moving the real pointer, and comparing
 * drawings with stored PNG files. Before the first test, a global environment installs a tolerant
 * X error handler. A drawing usually goes through snapshot, which gives ARGB, and then to pixel,
 * imageText or expectMatchesGolden.
 */
#include "tests/editor/EditorTestSupport.h"

#include <dlfcn.h>

#include <cstdlib>

namespace orvello::test
{
namespace
{
// A test binary is no JUCEApplication, so JUCE leaves Xlib's default error handler in place,
// which ends the process on the first harmless error (a bare Xvfb answers BadAtom).
using XErrorHandler = int (*) (void*, void*);
// Xlib ignores the value returned by an error handler; returning at all is what keeps the process
// alive.
int ignoreXError (void*, void*) { return 0; }

class XErrorEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Without Xlib nothing is installed. The library is never closed, so the handler stays in
        // place for the whole run.
        if (void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
            if (auto* setHandler = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (dlsym (x11, "XSetErrorHandler")))
                setHandler (ignoreXError);
    }
};

// Static initialisation registers the environment before the tests are run, and GoogleTest takes
// ownership of it.
[[maybe_unused]] auto* const xEnvironment = ::testing::AddGlobalTestEnvironment (new XErrorEnvironment());

juce::File goldenFolder() { return juce::File (ORVELLO_SOURCE_DIR "/tests/editor/golden"); }
} // namespace

void EditorTest::SetUp() { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
// Runs after the test body, when its local components are already destroyed.
void EditorTest::TearDown() { gui.reset(); }

// Moves the real pointer through a display connection of its own. True means the motion was sent,
// not that a component has already seen it.
bool movePointerTo (juce::Point<int> screenPosition)
{
    // Xlib and XTest are loaded as JUCE loads Xlib: the binary links neither.
    struct Pointer
    {
        void* display = nullptr;
        int (*fakeMotion) (void*, int, int, int, unsigned long) = nullptr;
        int (*flush) (void*) = nullptr;
    };
    // Set up once, on the first call, and a failure is kept as well. The display is opened last,
    // so a non-null display implies both functions were found.
    static const Pointer pointer = []
    {
        Pointer p;
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        void* xtest = dlopen ("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr || xtest == nullptr)
            return p;
        auto* openDisplay = reinterpret_cast<void* (*) (const char*)> (dlsym (x11, "XOpenDisplay"));
        p.flush = reinterpret_cast<int (*) (void*)> (dlsym (x11, "XFlush"));
        p.fakeMotion = reinterpret_cast<int (*) (void*, int, int, int, unsigned long)> (dlsym (xtest, "XTestFakeMotionEvent"));
        if (openDisplay != nullptr && p.flush != nullptr && p.fakeMotion != nullptr)
            p.display = openDisplay (nullptr);
        return p;
    }();
    if (pointer.display == nullptr)
        return false;
    // Screen -1 is the one the pointer is on, and the final 0 asks for no delay. Xlib buffers
    // requests, so the flush is what sends it.
    pointer.fakeMotion (pointer.display, -1, screenPosition.x, screenPosition.y, 0);
    pointer.flush (pointer.display);
    return true;
}

bool haveDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0 && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

juce::Image snapshot (juce::Component& component, float scale)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), false, scale);
    // An opaque component may come as RGB; one format lets colours and alpha be compared alike.
    return image.convertedToFormat (juce::Image::ARGB);
}

// Turns an image into text, so two drawings can be compared as strings. JUCE's MemoryBlock
// encoding is its own, not standard Base64.
std::string imageText (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    png.writeImageToStream (image, out);
    return out.getMemoryBlock().toBase64Encoding().toStdString();
}

juce::Image solid (int width, int height, juce::Colour colour)
{
    // The pixels start uninitialised, which is fine only because clear fills all of them.
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}

juce::Colour pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

void expectMatchesGolden (const juce::Image& image, const std::string& name)
{
    const auto file = goldenFolder().getChildFile (juce::String (name) + ".png");
    juce::PNGImageFormat png;
    if (std::getenv ("ORVELLO_UPDATE_GOLDEN") != nullptr)
    {
        // A JUCE output stream appends to an existing file, so the old one has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
        return;
    }
    const auto golden = juce::ImageFileFormat::loadFrom (file).convertedToFormat (juce::Image::ARGB);
    ASSERT_TRUE (golden.isValid()) << "no golden " << file.getFullPathName() << " (ORVELLO_UPDATE_GOLDEN=1 writes it)";
    ASSERT_EQ (golden.getWidth(), image.getWidth());
    ASSERT_EQ (golden.getHeight(), image.getHeight());

    // Fonts and anti-aliasing may differ by a shade; a changed drawing differs by much more.
    long long total = 0;
    int far = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto a = image.getPixelAt (x, y), b = golden.getPixelAt (x, y);
            // The difference of a pixel is that of its worst channel, so a change in alpha alone
            // counts too.
            const int d = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                      std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
            total += d;
            far += d > 48 ? 1 : 0;
        }
    const double pixels = (double) image.getWidth() * image.getHeight();
    // Both limits must hold: a mean of at most 2, and few pixels off by more than 48. A 40 x 40
    // image allows 3 of those (0.2% of 1600), a tiny one still 2.
    const bool same = (double) total / pixels <= 2.0 && far <= std::max (2, (int) (pixels * 0.002));
    if (! same)
    {
        const auto actual = juce::File (ORVELLO_BINARY_DIR).getChildFile (juce::String (name) + ".actual.png");
        actual.deleteFile();
        juce::FileOutputStream out (actual);
        png.writeImageToStream (image, out);
    }
    EXPECT_TRUE (same) << name << ": mean difference " << (double) total / pixels << ", " << far
                       << " pixels far off; see " << name << ".actual.png in the build folder";
}

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition, bool dragged,
                             juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    // The drag flag is taken as given, not worked out from the two positions, so callers must pass
    // it for a drag. The click count is fixed at 1.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now, 1, dragged);
}
} // namespace orvello::test
