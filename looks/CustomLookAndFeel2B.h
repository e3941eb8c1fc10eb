#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Rotary-slider look of the low-shelf knob: one frame of its 60-frame film strip, picked from the
// slider's value, drawn 1:1 at the slider's drawing position and size. Owned by the editor;
// constructed, drawn and destroyed on the message thread.
class CustomLookAndFeel2B : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel2B();
    ~CustomLookAndFeel2B() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    static constexpr int lastFrame = 59;

private:
    juce::Image filmStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel2B)
};
