#include "CustomLookAndFeelBI.h"

#include "FilmStrip.h"

CustomLookAndFeelBI::CustomLookAndFeelBI()
{
    filmStrip = FilmStrip::load ("trimKnobStrip");
}

CustomLookAndFeelBI::~CustomLookAndFeelBI() = default;

void CustomLookAndFeelBI::drawRotarySlider (juce::Graphics& g, int, int, int width, int height,
                                            float, float, float, juce::Slider& slider)
{
    if (filmStrip.isNull())
        return;

    // Steps below 0 (a value more than one step under the range) would land in the right half
    // and steps above 129 past the strip: neither has a picture, so nothing is drawn for them.
    if (const auto step = FilmStrip::step (slider, 128.0, frameCount - 1))
        FilmStrip::drawFrameStretched (g, filmStrip, frameForStep (*step), frameCount, width, height);
}
