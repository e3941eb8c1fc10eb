/*
 * Timer ticks call repaint; each paint reads the shared atomic level once, maps it to a frame
 * index and draws that slice of the strip image stretched over the component at the set opacity.
 */
#include "FilmStripComponent.h"

FilmStripComponent::FilmStripComponent (std::atomic<float>& levelToShow, float opacityToUse)
    : value (levelToShow), opacity (opacityToUse)
{
}

FilmStripComponent::~FilmStripComponent()
{
    // Stops repaint requests before the members go away.
    stopTimer();
}

void FilmStripComponent::setFilmStrip (const juce::Image& image, size_t frameCount)
{
    filmStrip = image;
    numFrames = frameCount;
    startTimer (repaintIntervalMs);
}

// With 64 frames: level 0.5 gives 32, level 0.99 gives 63.36, which is not below 63, so 63; level
// 1 or more gives 63, and −0.2 gives 0.
int FilmStripComponent::frameForLevel (float level, size_t frameCount) noexcept
{
    const int lastFrame = (int) frameCount - 1;

    // Also catches NaN, which compares false with everything.
    if (! (level > 0.0f))
        return 0;

    const float position = level * (float) frameCount;
    if (! (position < (float) lastFrame))
        return lastFrame;

    return (int) position;
}

void FilmStripComponent::paint (juce::Graphics& g)
{
    if (filmStrip.isNull() || numFrames == 0)
        return;

    const int frame = frameForLevel (value.load(), numFrames);
    // Integer division: a strip 6400 pixels high with 64 frames gives 100-pixel frames, and
    // leftover rows at the bottom of an uneven strip are never drawn.
    const int frameHeight = filmStrip.getHeight() / (int) numFrames;

    g.setOpacity (opacity);
    g.drawImage (filmStrip, 0, 0, getWidth(), getHeight(),
                 0, frame * frameHeight, filmStrip.getWidth(), frameHeight, false);
}

void FilmStripComponent::timerCallback()
{
    repaint();
}
