#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Rotary-slider look of the low-pass knob: one frame of a 60-frame ring strip whose lit arc runs
// from the knob's position to the end of the scale, stretched over the knob. Owned by the editor;
// constructed, drawn and destroyed on the message thread.
class CustomLookAndFeelREV : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeelREV();
    ~CustomLookAndFeelREV() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    static constexpr int frameCount = 60;

    // norm is scaled by 58, not 59: inside the range the frames run from 0 to 58.
    static constexpr double stepScale = 58.0;

private:
    juce::Image filmStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeelREV)
};
