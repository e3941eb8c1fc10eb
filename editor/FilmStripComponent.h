#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstddef>

// A level meter drawn as one frame of a film strip (frames stacked top to bottom, frame 0 at the
// top), picked from a level between 0 and 1 and stretched over the component. The level is owned
// elsewhere (the processor's meterLevel, written by the audio thread) and read once per paint; a
// 33 ms timer repaints. Owned by the editor; everything here runs on the message thread.
class FilmStripComponent : public juce::Component,
                           public juce::Timer
{
public:
    FilmStripComponent (std::atomic<float>& value, float opacity);
    ~FilmStripComponent() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // Shares the strip's pixels, then (re)starts the repaint timer; a null image is kept too.
    void setFilmStrip (const juce::Image& image, size_t frameCount);

    // The frame a level shows: max (0, level) × frameCount truncated, at most the last frame. A
    // level that is not a number shows frame 0. frameCount must not be 0.
    static int frameForLevel (float level, size_t frameCount) noexcept;

    static constexpr int repaintIntervalMs = 33;

private:
    std::atomic<float>& value;
    juce::Image filmStrip;
    size_t numFrames = 0;
    float opacity;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};
