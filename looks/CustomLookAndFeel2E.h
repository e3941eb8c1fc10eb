#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Rotary-slider look of a metal knob: one 133 x 121 frame of a 64-frame film strip, picked from
// the slider's value, drawn 1:1 at the slider's drawing position whatever its size. Owned by the
// editor, which gives it to no control; constructed, drawn and destroyed on the message thread.
class CustomLookAndFeel2E : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel2E();
    ~CustomLookAndFeel2E() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    static constexpr int lastFrame = 63;

    // The strip's frame size, fixed: the slider's own width and height are not used.
    static constexpr int frameWidth = 133;
    static constexpr int frameHeight = 121;

private:
    juce::Image filmStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel2E)
};
