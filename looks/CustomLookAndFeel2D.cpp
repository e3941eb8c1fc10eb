/*
 * Draws the rotary slider as one frame of a film strip that is loaded once at construction.
 */
#include "CustomLookAndFeel2D.h"

#include "FilmStrip.h"

CustomLookAndFeel2D::CustomLookAndFeel2D()
{
    filmStrip = FilmStrip::load ("knobStrip2D");
}

CustomLookAndFeel2D::~CustomLookAndFeel2D() = default;

void CustomLookAndFeel2D::drawRotarySlider (juce::Graphics& g, int x, int y, int, int,
                                            float, float, float, juce::Slider& slider)
{
    // Uses the fixed frame size, not the slider's width and height.
    FilmStrip::drawKnobFrameAt (g, filmStrip, slider, lastFrame, x, y, frameWidth, frameHeight);
}
