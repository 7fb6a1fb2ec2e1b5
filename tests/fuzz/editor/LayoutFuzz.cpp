#include "tests/fuzz/FuzzTargets.h"

#include "editor/CPlayerGUI.h"
#include "editor/LayoutXml.h"
#include "editor/SkinImages.h"
#include "engine/MInstrument.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orvello::fuzz
{
namespace
{
// A JUCE assertion while an input is read is a finding too.
bool readingInput = false;

class AbortingLogger final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());
        if (readingInput && message.contains ("JUCE Assertion failure"))
            std::abort();
    }
};

struct ReadingInput
{
    ReadingInput() { readingInput = true; }
    ~ReadingInput() { readingInput = false; }
};

// Everything the panel reads from an element, at every depth the reader keeps.
void readElement (const LayoutElement& element, int depth)
{
    (void) element.hasTagName ("player");
    for (const auto& [name, value] : element.attributes)
    {
        (void) element.getStringAttribute (name.c_str());
        (void) element.getIntAttribute (name.c_str());
        (void) element.getDoubleAttribute (name.c_str());
        (void) element.getBoolAttribute (name.c_str());
    }
    const auto text = element.getText();
    if (depth == 3)
    {
        // An image element: its text, header and (when small) the decoded image. The decoder
        // allocating far beyond what the header declared hits the run's malloc limit.
        juce::MemoryBlock bytes;
        int width = 0, height = 0;
        if (SkinImages::decodeBase64 (text, bytes) && SkinImages::readDeclaredSize (bytes.getData(), bytes.getSize(), width, height)
            && width <= 1024 && height <= 1024)
            (void) SkinImages::decode (bytes.getData(), bytes.getSize());
    }
    for (const auto& child : element.children)
        readElement (child, depth + 1);
}


void useAbortingLogger()
{
    // The test suite's replay keeps the logger of its own main.
    static const bool logging = [] {
        if (juce::Logger::getCurrentLogger() == nullptr)
            juce::Logger::setCurrentLogger (new AbortingLogger());
        return true;
    }();
    (void) logging;
}
} // namespace

int layoutReader (const std::uint8_t* data, std::size_t size)
{
    useAbortingLogger();
    const ReadingInput reading;

    LayoutElement root;
    LayoutParseError error;
    if (LayoutXml::parse (reinterpret_cast<const char*> (data), size, root, error))
        readElement (root, 1);
    else if (error.message.empty())
        std::abort(); // a refusal always says why
    return 0;
}
int layoutPanel (const std::uint8_t* data, std::size_t size)
{
    useAbortingLogger();
    const ReadingInput reading;
    // One engine for the run (each new one would start the streaming thread): only its layout
    // changes between inputs.
    static const auto engine = std::make_unique<MInstrument>();
    engine->layoutXml.assign (reinterpret_cast<const char*> (data), size);
    CPlayerGUI panel (engine.get());
    panel.buildFromLayout();
    // A corner of the panel: every control's paint runs where it overlaps it, the memory a
    // full 4096 x 4096 picture would take is not spent.
    juce::Image corner (juce::Image::ARGB, 256, 256, true, juce::SoftwareImageType());
    juce::Graphics g (corner);
    panel.paintEntireComponent (g, false);
    for (auto* control : panel.getControls())
    {
        juce::Graphics local (corner);
        control->paintEntireComponent (local, false);
    }
    return 0;
}
} // namespace orvello::fuzz
