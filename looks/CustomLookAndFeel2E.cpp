/*
 * Loads the knob's strip once at construction and, on each paint, draws the frame for the slider's
 * value.
 */
#include "CustomLookAndFeel2E.h"

#include "FilmStrip.h"

CustomLookAndFeel2E::CustomLookAndFeel2E()
{
    filmStrip = FilmStrip::load ("knobStrip2E");
}

CustomLookAndFeel2E::~CustomLookAndFeel2E() = default;

void CustomLookAndFeel2E::drawRotarySlider (juce::Graphics& g, int x, int y, int, int,
                                            float, float, float, juce::Slider& slider)
{
    // Frame 0 at the start of the range, frame 63 at its end.
    FilmStrip::drawKnobFrameAt (g, filmStrip, slider, lastFrame, x, y, frameWidth, frameHeight);
}
