// The player panel: building it from a layout and painting it once, as the editor does after
// every load. A frame at 60 Hz is 16.7 ms.
//
// BM_BuildAndPaintDefaultPanel/<scale>: the built-in layout over the built-in art (keyboard,
// six knobs, meters, button), painted into an image at 100 % or 200 %.
// BM_BuildPanelWithImages: a layout carrying ten 64-frame filmstrips of 48 x 48 (PNG, Base64)
// of which the controls use five.

#include "editor/CPlayerGUI.h"
#include "engine/MInstrument.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
void paintOnce (CPlayerGUI& panel, float scale)
{
    juce::Image image (juce::Image::ARGB, (int) (panel.getWidth() * scale), (int) (panel.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    panel.paintEntireComponent (g, false);
    benchmark::DoNotOptimize (image.getPixelAt (10, 10));
}

void BM_BuildAndPaintDefaultPanel (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    MInstrument engine;
    CPlayerGUI panel (&engine);
    const float scale = (float) state.range (0);
    for (auto _ : state)
    {
        panel.buildFromLayout();
        paintOnce (panel, scale);
    }
}
BENCHMARK (BM_BuildAndPaintDefaultPanel)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

std::string filmstripText()
{
    juce::Image strip (juce::Image::ARGB, 48, 48 * 64, true);
    juce::Graphics g (strip);
    for (int f = 0; f < 64; ++f)
    {
        g.setColour (juce::Colour::fromHSV ((float) f / 64.0f, 0.6f, 0.8f, 1.0f));
        g.fillEllipse (2.0f, (float) f * 48 + 2, 44.0f, 44.0f);
    }
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (strip, out);
    return out.getMemoryBlock().toBase64Encoding().toStdString();
}

void BM_BuildPanelWithImages (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    MInstrument engine;
    const auto strip = filmstripText();
    std::string layout = "<player width='600' height='250'><images>";
    for (int i = 0; i < 10; ++i)
        layout.append ("<").append (std::to_string (i)).append (">").append (strip).append ("</").append (std::to_string (i)).append (">");
    layout += "</images>";
    for (int i = 0; i < 5; ++i)
        layout.append ("<knob 1='").append (std::to_string (i)).append ("' x='").append (std::to_string (10 + 60 * i)).append ("' y='20' 2='101'/>");
    layout += "</player>";
    engine.layoutXml = layout;
    CPlayerGUI panel (&engine);
    for (auto _ : state)
    {
        panel.buildFromLayout();
        paintOnce (panel, 1.0f);
    }
    state.counters["layout_bytes"] = (double) layout.size();
}
BENCHMARK (BM_BuildPanelWithImages)->Unit (benchmark::kMillisecond);
} // namespace
