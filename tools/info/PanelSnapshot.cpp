/*
 * Loads an instrument into a processor created just for this picture, lets that processor make its
 * editor, and encodes a snapshot of the editor's panel as PNG. The load is awaited before the
 * editor is created, so the panel is built from the finished instrument. A failure puts its reason
 * in error and leaves png as it was.
 */
#include "tools/info/PanelSnapshot.h"

#include "editor/CKLVGUI.h"
#include "editor/CPlayerGUI.h"
#include "editor/RLevelMeter.h"
#include "processor/CHeadlessInteraction.h"
#include "processor/CKLV.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace orvello::tools
{
namespace
{
// Ten minutes, 600000 ms. It applies to each wait on its own, so one call can wait twice that
// long.
constexpr int loadTimeoutMs = 10 * 60 * 1000;
}

bool PanelSnapshot::draw (const std::filesystem::path& instrument, float scale, std::vector<unsigned char>& png, std::string& error)
{
    // Declared first so that it is destroyed last, after the processor and the interaction, on the
    // early return too.
    const juce::ScopedJuceInitialiser_GUI framework;
    CHeadlessInteraction interaction;
    auto processor = std::make_unique<CKLV> (&interaction);
    processor->setRateAndBufferSizeDetails (44100.0, 512);
    processor->prepareToPlay (44100.0, 512);
    // The processor first loads its default folder's first instrument; let that finish.
    processor->waitUntilIdle (loadTimeoutMs);

    // juce::File expects an absolute path. The same full path name is compared with the loaded
    // path below.
    const auto path = juce::File (juce::String::fromUTF8 (std::filesystem::absolute (instrument).string().c_str()));
    processor->loadInstrument (-1, path.getFullPathName(), {}, false);
    // Being idle says that the work has ended, not that it succeeded. Without the path comparison,
    // an instrument loaded earlier could be drawn in place of the requested one.
    if (! processor->waitUntilIdle (loadTimeoutMs) || processor->getLoadedPath() != path.getFullPathName())
    {
        error = "cannot load the instrument " + instrument.string();
        return false;
    }

    std::unique_ptr<juce::AudioProcessorEditor> window (processor->createEditor());
    auto* editor = dynamic_cast<CKLVGUI*> (window.get());
    bool drawn = false;
    if (editor == nullptr)
        error = "the plug-in made no editor";
    else if (! editor->getPanel().getLastError().isEmpty())
        error = editor->getPanel().getLastError().toStdString();
    else
    {
        auto& panel = editor->getPanel();
        // New meters start full and fall on the editor's timer, which never runs here: show
        // them where the editor's come to rest while nothing sounds.
        for (const auto& meter : panel.getMeters())
            meter->fallToRest();
        const auto image = panel.createComponentSnapshot (panel.getLocalBounds(), true, scale);
        juce::MemoryOutputStream out;
        drawn = juce::PNGImageFormat().writeImageToStream (image, out);
        if (drawn)
        {
            // Copied because the stream's buffer goes away at the end of this block.
            const auto* bytes = static_cast<const unsigned char*> (out.getData());
            png.assign (bytes, bytes + out.getDataSize());
        }
        else
            error = "cannot encode the picture";
    }
    // JUCE requires an editor to be deleted before its processor, so the order of these three
    // lines matters.
    window.reset();
    processor->releaseResources();
    processor.reset();
    return drawn;
}
} // namespace orvello::tools
