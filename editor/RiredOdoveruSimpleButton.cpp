/*
 * Draws the two-frame bitmap into the top half of the button and accepts clicks only in that same
 * half; paintButton and hitTest both take the area from frameArea, so the drawn area and the
 * clickable area always match.
 */
#include "RiredOdoveruSimpleButton.h"

RiredOdoveruSimpleButton::RiredOdoveruSimpleButton (const juce::String& name)
    : juce::Button (name)
{
}

RiredOdoveruSimpleButton::~RiredOdoveruSimpleButton() = default;

juce::Rectangle<int> RiredOdoveruSimpleButton::frameArea() const
{
    // Integer halving: a button 41 pixels high draws and hits only in rows 0 to 19.
    return { 0, 0, getWidth(), getHeight() / 2 };
}

void RiredOdoveruSimpleButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    const int frameWidth = buttonImage.getWidth();
    const int frameHeight = buttonImage.getHeight() / 2;
    const int sourceY = shouldDrawButtonAsDown ? frameHeight : 0;
    const auto area = frameArea();

    // A null image draws nothing: the framework returns at once for an invalid image.
    g.drawImage (buttonImage, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                 0, sourceY, frameWidth, frameHeight, false);
}

bool RiredOdoveruSimpleButton::hitTest (int x, int y)
{
    return frameArea().contains (x, y);
}
