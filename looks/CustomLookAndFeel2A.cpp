#include "CustomLookAndFeel2A.h"

#include "FilmStrip.h"

CustomLookAndFeel2A::CustomLookAndFeel2A()
{
    filmStrip = FilmStrip::load ("driveKnobStrip");
}

CustomLookAndFeel2A::~CustomLookAndFeel2A() = default;

void CustomLookAndFeel2A::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float, float, float, juce::Slider& slider)
{
    // The drawing area is the frame: the editor makes this slider exactly one frame in size.
    FilmStrip::drawKnobFrameAt (g, filmStrip, slider, lastFrame, x, y, width, height);
}
