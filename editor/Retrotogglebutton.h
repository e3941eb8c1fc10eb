#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An on/off switch drawn entirely from a two-frame bitmap: the top frame while on, the bottom frame
// while off, stretched over the whole button. Owned by the editor, which assigns the bitmap; message
// thread only. Everything but painting is juce::ToggleButton's.
class Retrotogglebutton : public juce::ToggleButton
{
public:
    explicit Retrotogglebutton (const juce::String& name);
    ~Retrotogglebutton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // Two equal frames stacked vertically; null (nothing drawn) until the owner assigns one.
    juce::Image buttonImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Retrotogglebutton)
};
