/*
 * Film-strip knob look: the strip is decoded at construction, and each paint draws one frame
 * picked from the slider's value.
 */
#include "CustomLookAndFeel2G.h"

#include "FilmStrip.h"

CustomLookAndFeel2G::CustomLookAndFeel2G()
{
    filmStrip = FilmStrip::load ("knobStrip2G");
}

CustomLookAndFeel2G::~CustomLookAndFeel2G() = default;

void CustomLookAndFeel2G::drawRotarySlider (juce::Graphics& g, int x, int y, int, int,
                                            float, float, float, juce::Slider& slider)
{
    // Unscaled, at the fixed frame size.
    FilmStrip::drawKnobFrameAt (g, filmStrip, slider, lastFrame, x, y, frameWidth, frameHeight);
}
