#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// Drawing of knob film strips shared by the knob looks: a strip is one image whose frames, all
// of one size, are stacked from the top over its full width, frame 0 first. Free functions with
// no state; called on the message thread while a slider paints.
namespace FilmStrip
{
// The embedded PNG of that catalogue name, decoded through the framework's image cache; a null
// image when the program has no such resource or it does not decode.
juce::Image load (const char* resourceName);

// The frame step a knob shows: the ceiling of norm × scale, where norm = (value − start) /
// (end − start) is the value's linear place in the range (no skew, not clamped). Empty when the
// range is empty or the step lies outside 0 to highestStep: there is no frame to draw then.
std::optional<int> step (double value, double start, double end, double scale, int highestStep) noexcept;

// The same for the slider's current value and the start and end of its range.
std::optional<int> step (const juce::Slider& slider, double scale, int highestStep);

// Draws frame `frame` of a strip cut into frames of frameWidth × frameHeight, unscaled, with its
// top-left corner at (x, y). Nothing is drawn where the frame lies outside the strip.
void drawFrameAt (juce::Graphics& g, const juce::Image& strip, int frame,
                  int x, int y, int frameWidth, int frameHeight);

// Draws frame `frame` of a strip cut into frameCount equal frames (frame height = strip height /
// frameCount, truncated), stretched over (0, 0, width, height).
void drawFrameStretched (juce::Graphics& g, const juce::Image& strip, int frame, int frameCount,
                         int width, int height);

// A fixed-frame knob: frame ceil(norm × lastFrame), lastFrame being the strip's last frame index,
// drawn 1:1 at (x, y) with the given frame size. Draws nothing for a null strip.
void drawKnobFrameAt (juce::Graphics& g, const juce::Image& strip, const juce::Slider& slider,
                      int lastFrame, int x, int y, int frameWidth, int frameHeight);

// A scaled knob: frame ceil(norm × scale) of a strip of frameCount frames, stretched over
// (0, 0, width, height). Draws nothing for a null strip.
void drawKnobFrameStretched (juce::Graphics& g, const juce::Image& strip, const juce::Slider& slider,
                             double scale, int frameCount, int width, int height);
} // namespace FilmStrip
