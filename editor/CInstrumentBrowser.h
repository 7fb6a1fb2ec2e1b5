#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The strip under the player panel that every layout keeps: the previous and next
// instrument around the loaded one's name, whose click opens the browser menu. The editor
// decides what the buttons do. [message thread]
class CInstrumentBrowser : public juce::Component
{
public:
    CInstrumentBrowser();
    ~CInstrumentBrowser() override;

    static constexpr int height = 26;
    /** Room for both arrows and a name; an editor is never narrower. */
    static constexpr int minimumWidth = 260;

    /** The loaded instrument's name, or what to say when there is none. */
    void setInstrumentName (const juce::String& name);
    const juce::String& getInstrumentName() const { return name; }

    std::function<void()> onPrevious, onNext, onMenu;

    juce::TextButton& getPreviousButton() { return previousButton; }
    juce::TextButton& getNextButton() { return nextButton; }
    juce::TextButton& getNameButton() { return nameButton; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::TextButton previousButton { juce::String::charToString (0x25C0) }, nextButton { juce::String::charToString (0x25B6) };
    juce::TextButton nameButton;
    juce::String name;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CInstrumentBrowser)
};
