#include "RiredOdoveruSimpleButton.h"

RiredOdoveruSimpleButton::RiredOdoveruSimpleButton (const juce::String& name)
    : juce::Button (name)
{
}

RiredOdoveruSimpleButton::~RiredOdoveruSimpleButton() = default;

void RiredOdoveruSimpleButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    const int frameWidth = buttonImage.getWidth();
    const int frameHeight = buttonImage.getHeight() / 2;
    const int sourceY = shouldDrawButtonAsDown ? frameHeight : 0;

    // A null image draws nothing: the framework returns at once for an invalid image.
    g.drawImage (buttonImage, 0, 0, getWidth(), getHeight() / 2, 0, sourceY, frameWidth, frameHeight, false);
}
