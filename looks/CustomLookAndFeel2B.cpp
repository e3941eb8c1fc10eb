#include "CustomLookAndFeel2B.h"

#include "FilmStrip.h"

CustomLookAndFeel2B::CustomLookAndFeel2B()
{
    filmStrip = FilmStrip::load ("lfKnobStrip");
}

CustomLookAndFeel2B::~CustomLookAndFeel2B() = default;

void CustomLookAndFeel2B::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float, float, float, juce::Slider& slider)
{
    // The drawing area is the frame: the editor makes this slider exactly one frame in size.
    FilmStrip::drawKnobFrameAt (g, filmStrip, slider, lastFrame, x, y, width, height);
}
