/*
 * Loads the ring strip once and paints one frame stretched over the slider's area.
 */
#include "CustomLookAndFeelKn.h"

#include "FilmStrip.h"

CustomLookAndFeelKn::CustomLookAndFeelKn()
{
    filmStrip = FilmStrip::load ("ringKnobStrip");
}

CustomLookAndFeelKn::~CustomLookAndFeelKn() = default;

void CustomLookAndFeelKn::drawRotarySlider (juce::Graphics& g, int, int, int width, int height,
                                           float, float, float, juce::Slider& slider)
{
    // The start of the range gives frame 0, its end frame 58.
    FilmStrip::drawKnobFrameStretched (g, filmStrip, slider, stepScale, frameCount, width, height);
}
