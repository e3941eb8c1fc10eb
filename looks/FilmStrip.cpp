/*
 * Picks a knob frame from the slider's value and draws it from a vertical strip, either unscaled
 * at a fixed size or stretched. The knob entry points turn a null strip or an out-of-range step
 * into drawing nothing.
 */
#include "FilmStrip.h"

#include "EmbeddedResources.h"

#include <cmath>
#include <limits>

namespace FilmStrip
{
juce::Image load (const char* resourceName)
{
    const auto resource = EmbeddedResources::get (resourceName);
    // A missing resource gives a null image, which the knob draws skip.
    if (! resource.exists())
        return {};

    return juce::ImageCache::getFromMemory (resource.data, resource.size);
}

std::optional<int> step (double value, double start, double end, double scale, int highestStep) noexcept
{
    // An empty range would divide by zero.
    if (end == start)
        return std::nullopt;

    const double norm = (value - start) / (end - start);
    // For example, value 0.5 in 0 to 1 with scale 63: 31.5 rounds up to step 32.
    const double rounded = std::ceil (norm * scale);

    // Also false for NaN, so no out-of-range double is ever converted to int.
    if (! (rounded >= 0.0 && rounded <= (double) highestStep))
        return std::nullopt;

    return (int) rounded;
}

std::optional<int> step (const juce::Slider& slider, double scale, int highestStep)
{
    return step (slider.getValue(), slider.getMinimum(), slider.getMaximum(), scale, highestStep);
}

void drawFrameAt (juce::Graphics& g, const juce::Image& strip, int frame,
                  int x, int y, int frameWidth, int frameHeight)
{
    if (frameWidth <= 0 || frameHeight <= 0)
        return;

    // The product is 64-bit, so a large frame index cannot overflow int before the range check.
    const auto sourceY = (juce::int64) frame * frameHeight;
    if (sourceY < 0 || sourceY > std::numeric_limits<int>::max())
        return;

    g.drawImage (strip, x, y, frameWidth, frameHeight, 0, (int) sourceY, frameWidth, frameHeight, false);
}

void drawFrameStretched (juce::Graphics& g, const juce::Image& strip, int frame, int frameCount,
                         int width, int height)
{
    const int stripWidth = strip.getWidth();
    const int stripHeight = strip.getHeight();
    const int frameHeight = stripHeight / frameCount;

    // Also rejects strips shorter than frameCount rows, whose frame height truncates to 0.
    if (frame < 0 || frame >= frameCount || frameHeight <= 0)
        return;

    // Product first, then the truncating division: exact for strips whose height is not a whole
    // number of frames too.
    const auto sourceY = (int) (((juce::int64) frame * stripHeight) / frameCount);
    // For example, an 11-row strip of 3 frames has frame height 3, and frame 2 starts at 22 / 3 =
    // row 7.
    g.drawImage (strip, 0, 0, width, height, 0, sourceY, stripWidth, frameHeight, false);
}

void drawKnobFrameAt (juce::Graphics& g, const juce::Image& strip, const juce::Slider& slider,
                      int lastFrame, int x, int y, int frameWidth, int frameHeight)
{
    if (strip.isNull())
        return;

    // The scale equals lastFrame, so the end of the range lands exactly on the last frame.
    if (const auto frame = step (slider, (double) lastFrame, lastFrame))
        drawFrameAt (g, strip, *frame, x, y, frameWidth, frameHeight);
}

void drawKnobFrameStretched (juce::Graphics& g, const juce::Image& strip, const juce::Slider& slider,
                             double scale, int frameCount, int width, int height)
{
    if (strip.isNull())
        return;

    // highestStep is the last index, so any step returned is a frame drawFrameStretched accepts.
    if (const auto frame = step (slider, scale, frameCount - 1))
        drawFrameStretched (g, strip, *frame, frameCount, width, height);
}
} // namespace FilmStrip
