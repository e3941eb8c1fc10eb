#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Rotary-slider look of the dry-mix and high-pass knobs: one frame of a 60-frame ring strip whose
// lit arc runs from the start of the scale to the knob's position, stretched over the knob. Owned
// by the editor; constructed, drawn and destroyed on the message thread.
class CustomLookAndFeelKn : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeelKn();
    ~CustomLookAndFeelKn() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    static constexpr int frameCount = 60;

    // norm is scaled by 58, not 59: inside the range the frames run from 0 to 58.
    static constexpr double stepScale = 58.0;

private:
    juce::Image filmStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeelKn)
};
