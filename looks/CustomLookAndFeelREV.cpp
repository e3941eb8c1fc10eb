/*
 * Loads the low-pass ring strip once; each paint stretches the frame for the slider's value over
 * its area.
 */
#include "CustomLookAndFeelREV.h"

#include "FilmStrip.h"

CustomLookAndFeelREV::CustomLookAndFeelREV()
{
    filmStrip = FilmStrip::load ("lowPassKnobStrip");
}

CustomLookAndFeelREV::~CustomLookAndFeelREV() = default;

void CustomLookAndFeelREV::drawRotarySlider (juce::Graphics& g, int, int, int width, int height,
                                             float, float, float, juce::Slider& slider)
{
    // Frame 58 at the end of the range.
    FilmStrip::drawKnobFrameStretched (g, filmStrip, slider, stepScale, frameCount, width, height);
}
