#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Rotary-slider look of the input and output trim knobs: one frame of a 130-frame ring strip whose
// arc grows from 12 o'clock to the left for a cut and to the right for a boost, stretched over the
// knob. Owned by the editor; constructed, drawn and destroyed on the message thread.
class CustomLookAndFeelBI : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeelBI();
    ~CustomLookAndFeelBI() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    static constexpr int frameCount = 130;

    // The strip frame for a step B = ceil(norm × 128): B itself from 65 on (the right half),
    // 64 − B below (the left half, mirrored, frame 0 the empty ring at the centre).
    static constexpr int frameForStep (int step) noexcept { return step >= 65 ? step : 64 - step; }

private:
    juce::Image filmStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeelBI)
};
