#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A momentary push button drawn entirely from a two-frame bitmap: the top frame normally, the
// bottom frame while held down, drawn into the upper half of the button (the lower half is left
// empty but still takes clicks). Owned by the editor, which assigns the bitmap; message thread only.
class RiredOdoveruSimpleButton : public juce::Button
{
public:
    explicit RiredOdoveruSimpleButton (const juce::String& name);
    ~RiredOdoveruSimpleButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // Two equal frames stacked vertically; null (nothing drawn) until the owner assigns one.
    juce::Image buttonImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RiredOdoveruSimpleButton)
};
