/*
 * Loads the knob's film strip once at construction; each paint draws the frame that matches the
 * slider's value.
 */
#include "CustomLookAndFeel2F.h"

#include "FilmStrip.h"

CustomLookAndFeel2F::CustomLookAndFeel2F()
{
    filmStrip = FilmStrip::load ("knobStrip2F");
}

CustomLookAndFeel2F::~CustomLookAndFeel2F() = default;

void CustomLookAndFeel2F::drawRotarySlider (juce::Graphics& g, int x, int y, int, int,
                                            float, float, float, juce::Slider& slider)
{
    // Drawn at the class's fixed frame size; width and height go unused.
    FilmStrip::drawKnobFrameAt (g, filmStrip, slider, lastFrame, x, y, frameWidth, frameHeight);
}
