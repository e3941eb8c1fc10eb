#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A momentary push button drawn entirely from a two-frame bitmap: the top frame normally, the
// bottom frame while held down, drawn into the upper half of the button. The lower half is left
// empty and is not part of the button: it neither takes clicks nor shows the button's cursor, so
// whatever lies beneath it (a label of the panel) stays inert. Owned by the editor, which assigns
// the bitmap; message thread only.
class RiredOdoveruSimpleButton : public juce::Button
{
public:
    explicit RiredOdoveruSimpleButton (const juce::String& name);
    ~RiredOdoveruSimpleButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // True only inside the area the frame is drawn into, in the button's own coordinates (so at any
    // scale its parent shows it at).
    bool hitTest (int x, int y) override;

    // Two equal frames stacked vertically; null (nothing drawn) until the owner assigns one.
    juce::Image buttonImage;

private:
    juce::Rectangle<int> frameArea() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RiredOdoveruSimpleButton)
};
