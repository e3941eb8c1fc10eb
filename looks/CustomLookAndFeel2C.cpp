#include "CustomLookAndFeel2C.h"

#include "FilmStrip.h"

CustomLookAndFeel2C::CustomLookAndFeel2C()
{
    filmStrip = FilmStrip::load ("hfKnobStrip");
}

CustomLookAndFeel2C::~CustomLookAndFeel2C() = default;

void CustomLookAndFeel2C::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float, float, float, juce::Slider& slider)
{
    // The drawing area is the frame: the editor makes this slider exactly one frame in size.
    FilmStrip::drawKnobFrameAt (g, filmStrip, slider, lastFrame, x, y, width, height);
}
