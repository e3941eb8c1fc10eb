#include "Retrotogglebutton.h"

Retrotogglebutton::Retrotogglebutton (const juce::String& name)
    : juce::ToggleButton (name)
{
}

Retrotogglebutton::~Retrotogglebutton() = default;

void Retrotogglebutton::paintButton (juce::Graphics& g, bool, bool)
{
    const int frameWidth = buttonImage.getWidth();
    const int frameHeight = buttonImage.getHeight() / 2;
    const int sourceY = getToggleState() ? 0 : frameHeight;

    // A null image draws nothing: the framework returns at once for an invalid image.
    g.drawImage (buttonImage, 0, 0, getWidth(), getHeight(), 0, sourceY, frameWidth, frameHeight, false);
}
