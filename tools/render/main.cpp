// orvello-render: renders a standard MIDI file through the plug-in's processor into a WAVE file.

#include "tools/render/RenderSession.h"

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // The processor needs the framework's message manager, as inside a host.
    const juce::ScopedJuceInitialiser_GUI framework;
    orvello::tools::RenderSession session;
    return session.run (argc, argv);
}
