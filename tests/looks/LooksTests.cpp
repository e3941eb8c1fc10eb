// The knob and preset-menu looks drawn headless onto images: which film-strip frame a knob shows,
// where and at what size, and how the preset box and its menu rows are painted.

#include "CustomLookAndFeel2A.h"
#include "CustomLookAndFeel2B.h"
#include "CustomLookAndFeel2C.h"
#include "CustomLookAndFeel2D.h"
#include "CustomLookAndFeel2E.h"
#include "CustomLookAndFeel2F.h"
#include "CustomLookAndFeel2G.h"
#include "CustomLookAndFeelBI.h"
#include "CustomLookAndFeelKn.h"
#include "CustomLookAndFeelREV.h"
#include "FilmStrip.h"
#include "PresetLookAndFeel.h"

#include <gmock/gmock.h>
#include "GuiEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace
{
[[maybe_unused]] auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment);

juce::Image blankCanvas (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

// True when the canvas at `at` holds exactly the pixels of `source` in the strip.
bool regionEquals (const juce::Image& canvas, juce::Point<int> at, const juce::Image& strip, juce::Rectangle<int> source)
{
    const juce::Image::BitmapData drawn (canvas, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData expected (strip, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
            if (drawn.getPixelColour (at.x + x, at.y + y) != expected.getPixelColour (source.getX() + x, source.getY() + y))
                return false;

    return true;
}

// Every frame of the strip that the canvas shows pixel for pixel at `at` (some strips repeat a
// picture, so more than one may match).
std::vector<int> framesShown (const juce::Image& canvas, juce::Point<int> at, const juce::Image& strip,
                              int frameWidth, int frameHeight)
{
    std::vector<int> frames;
    for (int frame = 0; (frame + 1) * frameHeight <= strip.getHeight(); ++frame)
        if (regionEquals (canvas, at, strip, { 0, frame * frameHeight, frameWidth, frameHeight }))
            frames.push_back (frame);
    return frames;
}

// Number of pixels of the canvas outside `area` that anything was drawn on.
int pixelsDrawnOutside (const juce::Image& canvas, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = 0; y < canvas.getHeight(); ++y)
        for (int x = 0; x < canvas.getWidth(); ++x)
            if (! area.contains (x, y) && canvas.getPixelAt (x, y).getAlpha() != 0)
                ++count;
    return count;
}

// Number of pixels of the canvas inside `area` that anything was drawn on.
int pixelsDrawnIn (const juce::Image& canvas, juce::Rectangle<int> area)
{
    return pixelsDrawnOutside (canvas, {}) - pixelsDrawnOutside (canvas, area);
}

// The bounding box of every pixel drawn on, empty when nothing was drawn.
juce::Rectangle<int> drawnBounds (const juce::Image& canvas)
{
    juce::Rectangle<int> bounds;
    bool any = false;
    for (int y = 0; y < canvas.getHeight(); ++y)
        for (int x = 0; x < canvas.getWidth(); ++x)
            if (canvas.getPixelAt (x, y).getAlpha() != 0)
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                bounds = any ? bounds.getUnion (pixel) : pixel;
                any = true;
            }
    return bounds;
}

std::unique_ptr<juce::Slider> rotarySlider (juce::NormalisableRange<double> range, double value)
{
    auto slider = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider->setNormalisableRange (range);
    slider->setValue (value, juce::dontSendNotification);
    return slider;
}

juce::Image drawKnob (juce::LookAndFeel& look, juce::Slider& slider, juce::Point<int> canvasSize,
                      juce::Rectangle<int> area, float sliderPos = 0.25f, float startAngle = -2.4f, float endAngle = 2.4f)
{
    auto canvas = blankCanvas (canvasSize.x, canvasSize.y);
    juce::Graphics g (canvas);
    look.drawRotarySlider (g, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                           sliderPos, startAngle, endAngle, slider);
    return canvas;
}

//==============================================================================
// Knob looks that draw one frame 1:1 with its corner at the slider's drawing position.
struct FixedLook
{
    const char* name;
    std::function<std::unique_ptr<juce::LookAndFeel>()> make;
    const char* strip;
    int frameWidth, frameHeight;
    bool frameSizeFixed; // else the drawing area is the frame
};

template <typename Look>
std::function<std::unique_ptr<juce::LookAndFeel>()> maker()
{
    return [] { return std::make_unique<Look>(); };
}

const FixedLook look2A { "2A", maker<CustomLookAndFeel2A>(), "driveKnobStrip", 221, 238, false };
const FixedLook look2B { "2B", maker<CustomLookAndFeel2B>(), "lfKnobStrip", 92, 84, false };
const FixedLook look2C { "2C", maker<CustomLookAndFeel2C>(), "hfKnobStrip", 94, 87, false };
const FixedLook look2D { "2D", maker<CustomLookAndFeel2D>(), "knobStrip2D", 125, 117, true };
const FixedLook look2E { "2E", maker<CustomLookAndFeel2E>(), "knobStrip2E", 133, 121, true };
const FixedLook look2F { "2F", maker<CustomLookAndFeel2F>(), "knobStrip2F", 129, 141, true };
const FixedLook look2G { "2G", maker<CustomLookAndFeel2G>(), "knobStrip2G", 133, 141, true };

struct FixedCase
{
    const FixedLook& look;
    double start, end, skew, value;
    int frame;
};

TEST (FixedFrameKnobLooks, DrawTheFrameOfTheValueOneToOneAtTheSlidersPosition)
{
    const FixedCase cases[] = {
        // Drive knob, range 0.1 to 1.5: ends, a worked value, just above the start.
        { look2A, 0.1, 1.5, 1.0, 0.1, 0 },
        { look2A, 0.1, 1.5, 1.0, 0.3, 9 },
        { look2A, 0.1, 1.5, 1.0, 0.1001, 1 },
        { look2A, 0.1, 1.5, 1.0, 1.5, 59 },
        // Shelf knobs, range 0.08 to 2.
        { look2B, 0.08, 2.0, 1.0, 1.0, 29 },
        { look2B, 0.08, 2.0, 1.0, 2.0, 59 },
        { look2C, 0.08, 2.0, 1.0, 1.0, 29 },
        { look2C, 0.08, 2.0, 1.0, 0.08, 0 },
        // The 64-frame looks: 63 steps.
        { look2D, 0.0, 10.0, 1.0, 10.0, 63 },
        { look2D, 0.0, 10.0, 1.0, 5.0, 32 },
        { look2E, 0.0, 10.0, 1.0, 5.0, 32 },
        { look2E, 0.0, 10.0, 1.0, 0.0, 0 },
        { look2E, 0.0, 10.0, 1.0, 1.0e-9, 1 },
        { look2F, 0.0, 63.0, 1.0, 31.0, 31 }, // exactly on a frame boundary
        { look2F, 0.0, 63.0, 1.0, 31.000001, 32 },
        { look2F, 0.0, 10.0, 1.0, 10.0, 63 },
        { look2G, 0.0, 10.0, 0.3, 5.0, 32 }, // a skewed range changes nothing
        { look2G, 0.0, 10.0, 1.0, 0.0, 0 },
    };

    const juce::Point<int> corner { 7, 5 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.look.name) + " value " + juce::String (c.value, 6));
        auto look = c.look.make();
        auto slider = rotarySlider ({ c.start, c.end, 0.0, c.skew }, c.value);
        const auto strip = FilmStrip::load (c.look.strip);
        ASSERT_TRUE (strip.isValid());

        const juce::Point<int> canvasSize { c.look.frameWidth + 20, c.look.frameHeight + 20 };
        const juce::Rectangle<int> frameArea { corner.x, corner.y, c.look.frameWidth, c.look.frameHeight };
        const auto area = c.look.frameSizeFixed ? juce::Rectangle<int> (corner.x, corner.y, 45, 45) : frameArea;

        const auto canvas = drawKnob (*look, *slider, canvasSize, area);
        EXPECT_THAT (framesShown (canvas, corner, strip, c.look.frameWidth, c.look.frameHeight), ::testing::Contains (c.frame));
        EXPECT_EQ (pixelsDrawnOutside (canvas, frameArea), 0);

        // Neither the proportional position nor the angles count; the fixed-size looks ignore
        // the area's size too.
        const auto otherArea = c.look.frameSizeFixed ? juce::Rectangle<int> (corner.x, corner.y, 400, 400) : area;
        const auto again = drawKnob (*look, *slider, canvasSize, otherArea, 0.9f, 1.0f, 6.0f);
        EXPECT_TRUE (regionEquals (again, {}, canvas, canvas.getBounds()));
    }
}

TEST (FixedFrameKnobLooks, AnAreaWiderThanTheStripLeavesTheExtraColumnsUnpainted)
{
    // The low-shelf knob on the panel is 95 wide over 92-wide frames.
    CustomLookAndFeel2B look;
    auto slider = rotarySlider ({ 0.08, 2.0 }, 1.0);
    const auto strip = FilmStrip::load ("lfKnobStrip");

    const auto canvas = drawKnob (look, *slider, { 100, 84 }, { 0, 0, 95, 84 });
    EXPECT_TRUE (regionEquals (canvas, {}, strip, { 0, 29 * 84, 92, 84 }));
    EXPECT_EQ (pixelsDrawnOutside (canvas, { 0, 0, 92, 84 }), 0);
}

//==============================================================================
// Knob looks that stretch one frame of their strip over (0, 0, width, height).
struct ScaledCase
{
    const char* name;
    std::function<std::unique_ptr<juce::LookAndFeel>()> make;
    const char* strip;
    double start, end, skew, value;
    int frame;
};

TEST (ScaledKnobLooks, DrawTheFrameOfTheValueAtTheSlidersOrigin)
{
    const auto bi = maker<CustomLookAndFeelBI>();
    const auto rev = maker<CustomLookAndFeelREV>();
    const auto kn = maker<CustomLookAndFeelKn>();

    const ScaledCase cases[] = {
        // Trim knobs, −12 to +12 dB: the left half mirrored, the centre the empty ring.
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 1.0, -12.0, 64 },
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 1.0, 0.0, 0 },
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 1.0, -0.1, 0 },
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 1.0, 0.1, 65 },
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 1.0, -0.2, 1 },
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 1.0, 0.2, 66 },
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 1.0, -1.5, 8 },
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 1.0, 1.5, 72 },
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 1.0, -11.9, 63 },
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 1.0, 11.9, 128 },
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 1.0, 12.0, 128 },
        { "BI", bi, "trimKnobStrip", -12.0, 12.0, 0.4, 1.5, 72 }, // skew plays no part
        // Low-pass knob, 2000 to 20000 Hz: 58 steps, the strip's frame 59 never reached.
        { "REV", rev, "lowPassKnobStrip", 2000.0, 20000.0, 1.0, 11000.0, 29 },
        { "REV", rev, "lowPassKnobStrip", 2000.0, 20000.0, 1.0, 2000.0, 0 },
        { "REV", rev, "lowPassKnobStrip", 2000.0, 20000.0, 1.0, 20000.0, 58 },
        { "REV", rev, "lowPassKnobStrip", 2000.0, 20000.0, 0.25, 11000.0, 29 },
        // Dry mix 0 to 100 and high-pass 20 to 500 Hz.
        { "Kn", kn, "ringKnobStrip", 0.0, 100.0, 1.0, 1.0, 1 },
        { "Kn", kn, "ringKnobStrip", 0.0, 100.0, 1.0, 0.0, 0 },
        { "Kn", kn, "ringKnobStrip", 0.0, 100.0, 1.0, 100.0, 58 },
        { "Kn", kn, "ringKnobStrip", 0.0, 58.0, 1.0, 29.0, 29 }, // exactly on a boundary
        { "Kn", kn, "ringKnobStrip", 0.0, 58.0, 1.0, 29.0001, 30 },
        { "Kn", kn, "ringKnobStrip", 20.0, 500.0, 1.0, 500.0, 58 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " value " + juce::String (c.value, 6));
        auto look = c.make();
        auto slider = rotarySlider ({ c.start, c.end, 0.0, c.skew }, c.value);
        const auto strip = FilmStrip::load (c.strip);
        ASSERT_TRUE (strip.isValid());

        // A 64 × 64 area shows the frame 1:1; x and y are not used.
        const auto canvas = drawKnob (*look, *slider, { 80, 80 }, { 9, 9, 64, 64 });
        EXPECT_THAT (framesShown (canvas, {}, strip, 64, 64), ::testing::Contains (c.frame));
        EXPECT_EQ (pixelsDrawnOutside (canvas, { 0, 0, 64, 64 }), 0);
    }
}

TEST (ScaledKnobLooks, StretchTheFrameOverTheAreaInEachDirection)
{
    struct Case
    {
        std::function<std::unique_ptr<juce::LookAndFeel>()> make;
        const char* strip;
        double start, end, value;
        int frame, width, height;
    };

    const Case cases[] = {
        { maker<CustomLookAndFeelBI>(), "trimKnobStrip", -12.0, 12.0, 1.5, 72, 50, 50 }, // the panel's trims
        { maker<CustomLookAndFeelKn>(), "ringKnobStrip", 0.0, 1.0, 0.5, 29, 45, 45 },
        { maker<CustomLookAndFeelREV>(), "lowPassKnobStrip", 0.0, 1.0, 0.25, 15, 40, 70 }, // not square
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.strip);
        auto look = c.make();
        auto slider = rotarySlider ({ c.start, c.end }, c.value);
        const auto strip = FilmStrip::load (c.strip);

        const auto canvas = drawKnob (*look, *slider, { 80, 80 }, { 13, 4, c.width, c.height });

        auto reference = blankCanvas (80, 80);
        {
            juce::Graphics g (reference);
            g.drawImageTransformed (strip.getClippedImage ({ 0, 64 * c.frame, 64, 64 }),
                                    juce::AffineTransform::scale ((float) c.width / 64.0f, (float) c.height / 64.0f));
        }

        EXPECT_TRUE (regionEquals (canvas, {}, reference, reference.getBounds()));
        EXPECT_EQ (pixelsDrawnOutside (canvas, { 0, 0, c.width, c.height }), 0);
    }
}

//==============================================================================
// The frame rule itself: ceil(norm × scale), nothing outside the strip or for an empty range.
TEST (FilmStripStep, IsTheCeilingOfTheLinearPositionAndEmptyWhereThereIsNoFrame)
{
    struct Case
    {
        double value, start, end, scale;
        int highest;
        std::optional<int> step;
    };

    const Case cases[] = {
        { 5.0, 0.0, 10.0, 63.0, 63, 32 },
        { 0.0, 0.0, 10.0, 63.0, 63, 0 },
        { -0.1, 0.0, 10.0, 63.0, 63, 0 },            // below the start by less than a step
        { -0.2, 0.0, 10.0, 63.0, 63, std::nullopt }, // by more than a step
        { 10.01, 0.0, 10.0, 63.0, 63, std::nullopt }, // above the end
        { 0.3, 0.1, 1.5, 59.0, 59, 9 },
        { 11000.0, 2000.0, 20000.0, 58.0, 59, 29 },
        { 100.5, 0.0, 100.0, 58.0, 59, 59 },          // the strip's last frame, still in the strip
        { 102.0, 0.0, 100.0, 58.0, 59, std::nullopt },
        { -12.0, -12.0, 12.0, 128.0, 129, 0 },
        { -12.5, -12.0, 12.0, 128.0, 129, std::nullopt },
        { 5.0, 5.0, 5.0, 63.0, 63, std::nullopt },    // empty range
        { std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0, 63.0, 63, std::nullopt },
        { 1.0e300, 0.0, 1.0, 63.0, 63, std::nullopt }, // far past any int
    };

    for (const auto& c : cases)
        EXPECT_EQ (FilmStrip::step (c.value, c.start, c.end, c.scale, c.highest), c.step)
            << "value " << c.value << " in " << c.start << " to " << c.end << " scale " << c.scale;
}

TEST (FilmStripStep, BipolarTrimMapsStepsToMirroredFrames)
{
    EXPECT_EQ (CustomLookAndFeelBI::frameForStep (0), 64);
    EXPECT_EQ (CustomLookAndFeelBI::frameForStep (64), 0);
    EXPECT_EQ (CustomLookAndFeelBI::frameForStep (65), 65);
    EXPECT_EQ (CustomLookAndFeelBI::frameForStep (129), 129);
}

TEST (FilmStripDrawing, ANullStripOrAFrameOutsideTheStripDrawsNothing)
{
    auto slider = rotarySlider ({ 0.0, 1.0 }, 0.5);
    const auto strip = FilmStrip::load ("knobStrip2E");
    auto canvas = blankCanvas (200, 200);
    {
        juce::Graphics g (canvas);
        FilmStrip::drawKnobFrameAt (g, juce::Image(), *slider, 63, 0, 0, 133, 121);
        FilmStrip::drawKnobFrameStretched (g, juce::Image(), *slider, 58.0, 60, 64, 64);
        FilmStrip::drawFrameAt (g, strip, 64, 0, 0, 133, 121);
        FilmStrip::drawFrameAt (g, strip, -1, 0, 0, 133, 121);
        FilmStrip::drawFrameStretched (g, strip, 64, 64, 100, 100);
    }
    EXPECT_TRUE (drawnBounds (canvas).isEmpty());
}

TEST (FilmStripDrawing, SourceRowsComeFromTheProductBeforeTheDivision)
{
    // A 3870-row strip of 60 frames: frame 58 starts at (58 × 3870) / 60 = 3741, frames are 64 high.
    auto strip = blankCanvas (4, 3870);
    strip.clear ({ 0, 3741, 4, 64 }, juce::Colours::red);

    auto canvas = blankCanvas (4, 64);
    {
        juce::Graphics g (canvas);
        FilmStrip::drawFrameStretched (g, strip, 58, 60, 4, 64);
    }
    EXPECT_TRUE (regionEquals (canvas, {}, strip, { 0, 3741, 4, 64 }));
    EXPECT_EQ (canvas.getPixelAt (0, 0), juce::Colours::red);
    EXPECT_EQ (canvas.getPixelAt (3, 63), juce::Colours::red);
}

//==============================================================================
// The preset box and its menu.
struct PresetLook : ::testing::Test
{
    PresetLookAndFeel look;

    juce::Image drawRow (juce::Rectangle<int> canvas, juce::Rectangle<int> row, bool isSeparator, bool isActive,
                         bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                         const juce::String& shortcut = {}, const juce::Drawable* icon = nullptr,
                         const juce::Colour* textColour = nullptr)
    {
        auto image = blankCanvas (canvas.getWidth(), canvas.getHeight());
        juce::Graphics g (image);
        look.drawPopupMenuItem (g, row, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text, shortcut,
                                icon, textColour);
        return image;
    }
};

// Whether a pixel of a filled rectangle shows `colour`: the framework's path filler may leave the
// rectangle's last column a few alpha steps short of opaque, so a pixel counts as covered from
// alpha 250 on, its colour within the rounding of unpremultiplying it.
bool coveredIn (juce::Colour pixel, juce::Colour colour)
{
    const auto near = [] (int a, int b) { return std::abs (a - b) <= 2; };
    return pixel.getAlpha() >= 250 && near (pixel.getRed(), colour.getRed())
           && near (pixel.getGreen(), colour.getGreen()) && near (pixel.getBlue(), colour.getBlue());
}

// Whether every fully covered pixel in the area has exactly `colour`, and there is at least one.
bool onlyColourAtFullCover (const juce::Image& image, juce::Colour colour, juce::Rectangle<int> area)
{
    bool any = false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto pixel = image.getPixelAt (x, y); pixel.getAlpha() == 255)
            {
                if (pixel != colour)
                    return false;
                any = true;
            }
    return any;
}

TEST_F (PresetLook, StoresItsThreeColoursAndKeepsTheDarkScheme)
{
    EXPECT_EQ (look.findColour (juce::ComboBox::outlineColourId).getARGB(), 0x00000000u);
    EXPECT_EQ (look.findColour (juce::ComboBox::backgroundColourId).getARGB(), 0x00000000u);
    EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xFF808080u);
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xFF181F22u);
}

TEST_F (PresetLook, ComboBoxFontIsTheEmbeddedFontAtHeight30ForAnyBox)
{
    juce::ComboBox tall, low;
    tall.setSize (300, 60);
    low.setSize (300, 12);

    const auto a = look.getComboBoxFont (tall);
    const auto b = look.getComboBoxFont (low);

    EXPECT_FLOAT_EQ (a.getHeight(), 30.0f);
    EXPECT_FLOAT_EQ (b.getHeight(), 30.0f);
    EXPECT_EQ (a, b);
    EXPECT_NE (a.getTypefacePtr(), b.getTypefacePtr()); // made anew at every request
    EXPECT_FLOAT_EQ (a.getHorizontalScale(), 1.0f);

    // The typeface came from the embedded font: it has a real name, not the default sans.
    EXPECT_TRUE (a.getTypefaceName().isNotEmpty());
    EXPECT_NE (a.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ (a.getTypefaceName(), a.getTypefacePtr()->getName());
}

TEST_F (PresetLook, ComboBoxShowsNoFillOrOutline)
{
    juce::ComboBox box;
    box.setSize (200, 40);
    box.setLookAndFeel (&look);

    for (const bool enabled : { true, false })
    {
        box.setEnabled (enabled);
        auto image = blankCanvas (200, 40);
        juce::Graphics g (image);
        look.drawComboBox (g, 200, 40, false, 0, 0, 200, 40, box);

        // Only the drop-down arrow, at the right; the rest of the box stays untouched.
        EXPECT_EQ (pixelsDrawnOutside (image, { 200 - 30, 0, 30, 40 }), 0) << "enabled " << enabled;
    }
    box.setLookAndFeel (nullptr);
}

TEST_F (PresetLook, MenuBackgroundIsFlatDarkGreyWithSquareCorners)
{
    auto image = blankCanvas (120, 50);
    {
        juce::Graphics g (image);
        look.drawPopupMenuBackground (g, 120, 50);
    }
    for (const auto point : { juce::Point<int> (0, 0), { 119, 0 }, { 0, 49 }, { 119, 49 }, { 60, 25 } })
        EXPECT_TRUE (coveredIn (image.getPixelAt (point.x, point.y), juce::Colour (0xFF555555))) << point.toString();

    auto empty = blankCanvas (20, 20);
    {
        juce::Graphics g (empty);
        look.drawPopupMenuBackground (g, 0, 20);
        look.drawPopupMenuBackground (g, 20, 0);
    }
    EXPECT_TRUE (drawnBounds (empty).isEmpty());
}

TEST_F (PresetLook, SeparatorIsAOnePixelWhiteLineAtAlphaPoint3)
{
    struct Case
    {
        int height, lineY;
    };

    for (const auto c : { Case { 10, 4 }, Case { 7, 3 }, Case { 8, 4 } })
    {
        SCOPED_TRACE (c.height);
        const auto image = drawRow ({ 0, 0, 200, 20 }, { 0, 0, 200, c.height }, true, true, true, true, true, "ignored");

        // The line's rounded ends may cover its first and last pixels only in part.
        EXPECT_EQ (pixelsDrawnOutside (image, { 5, c.lineY, 190, 1 }), 0);
        for (int x = 6; x < 194; ++x)
        {
            const auto pixel = image.getPixelAt (x, c.lineY);
            ASSERT_NEAR (pixel.getAlpha(), 76, 1) << "x " << x;
            ASSERT_EQ (pixel.withAlpha ((juce::uint8) 255), juce::Colours::white) << "x " << x;
        }
    }

    const auto tooNarrow = drawRow ({ 0, 0, 20, 10 }, { 0, 0, 10, 10 }, true, true, false, false, false, {});
    EXPECT_TRUE (drawnBounds (tooNarrow).isEmpty());
}

TEST_F (PresetLook, RowColoursIgnoreTheItemColourAndTheDisabledState)
{
    const juce::Rectangle<int> row { 0, 0, 300, 36 };
    const auto red = juce::Colours::red;

    struct Case
    {
        const char* what;
        bool isActive, isHighlighted;
        const juce::Colour* itemColour;
        juce::Colour text;
        bool filled;
    };

    const Case cases[] = {
        { "plain", true, false, nullptr, juce::Colours::antiquewhite, false },
        { "disabled", false, false, nullptr, juce::Colours::antiquewhite, false },
        { "disabled, highlighted", false, true, nullptr, juce::Colours::antiquewhite, false },
        { "own colour", true, false, &red, juce::Colours::antiquewhite, false },
        { "highlighted", true, true, &red, juce::Colours::white, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = drawRow (row, row, false, c.isActive, c.isHighlighted, false, false, "No Presets In Directory",
                                    {}, nullptr, c.itemColour);

        if (c.filled)
        {
            // Edge to edge, square corners.
            for (const auto point : { juce::Point<int> (0, 0), { 299, 0 }, { 0, 35 }, { 299, 35 } })
                EXPECT_TRUE (coveredIn (image.getPixelAt (point.x, point.y), juce::Colour (0xFF181F22))) << point.toString();
            int textPixels = 0;
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 300; ++x)
                    textPixels += image.getPixelAt (x, y) == c.text ? 1 : 0;
            EXPECT_GT (textPixels, 20);
        }
        else
        {
            EXPECT_TRUE (onlyColourAtFullCover (image, c.text, row));
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
        }
    }
}

TEST_F (PresetLook, TextIsSetInThePresetFontAt30FromTheIconColumn)
{
    const juce::String text ("Hgjy Default");
    const auto presetFont = PresetLookAndFeel::makePresetFont();

    // A row lower than the font still gets height 30: the glyphs reach above and below it.
    const auto image = drawRow ({ 0, 0, 400, 80 }, { 0, 30, 400, 20 }, false, true, false, false, false, text);
    const auto bounds = drawnBounds (image);

    EXPECT_GE (bounds.getX(), 60);
    EXPECT_LE (bounds.getX(), 64);
    EXPECT_NEAR (bounds.getWidth(), presetFont.getStringWidthFloat (text), 4.0f);
    EXPECT_GT (bounds.getHeight(), 20);
    EXPECT_LT (bounds.getY(), 40);
    EXPECT_GT (bounds.getBottom(), 40);

    // 60 pixels or less: the icon column takes the whole row, no text is drawn.
    const auto narrow = drawRow ({ 0, 0, 100, 30 }, { 0, 0, 60, 30 }, false, true, false, false, false, text, "Ctrl+S");
    EXPECT_TRUE (drawnBounds (narrow).isEmpty());
}

TEST_F (PresetLook, TickFillsTheIconColumnAndAnIconTakesPrecedence)
{
    const juce::Rectangle<int> row { 0, 0, 300, 40 };

    const auto ticked = drawRow (row, row, false, true, false, true, false, {});
    const auto tick = drawnBounds (ticked);
    EXPECT_FALSE (tick.isEmpty());
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 60, 40).contains (tick));
    EXPECT_GE (tick.getHeight(), 36); // scaled to fit the whole column
    EXPECT_NEAR (tick.getCentreX(), 30, 2);
    EXPECT_TRUE (onlyColourAtFullCover (ticked, juce::Colours::antiquewhite, row));

    // A 10 × 10 blue square as the icon: centred in the column, not enlarged, at opacity 0.55;
    // the text starts 90 pixels in.
    juce::DrawablePath icon;
    juce::Path square;
    square.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    icon.setPath (square);
    icon.setFill (juce::Colours::blue);

    const auto withIcon = drawRow (row, row, false, true, false, true, false, "Preset", {}, &icon);
    const auto centre = withIcon.getPixelAt (30, 20);
    EXPECT_NEAR (centre.getAlpha(), 140, 2);
    EXPECT_EQ (centre.getBlue(), 255);
    EXPECT_EQ (pixelsDrawnIn (withIcon, { 0, 0, 90, 40 }), pixelsDrawnIn (withIcon, { 25, 15, 10, 10 }))
        << "nothing but the icon, and no tick, within the first 90 pixels";
    EXPECT_GT (pixelsDrawnOutside (withIcon, { 0, 0, 90, 40 }), 0);
    EXPECT_GE (drawnBounds (drawRow (row, row, false, true, false, false, false, "Preset")).getX(), 60);
}

TEST_F (PresetLook, SubMenuArrowSitsAtTheRightEdgeWithTheTextEnding20PixelsBeforeIt)
{
    const juce::Rectangle<int> row { 0, 0, 300, 30 };
    const auto ascent = look.getPopupMenuFont().getAscent();
    const int stripLeft = 300 - (int) ascent;

    const auto arrow = drawnBounds (drawRow (row, row, false, true, false, false, true, {}));
    EXPECT_GE (arrow.getX(), stripLeft - 1);
    EXPECT_LE (arrow.getRight(), stripLeft + (int) std::ceil (0.35f * ascent) + 2);
    EXPECT_NEAR (arrow.getHeight(), 0.7f * ascent, 3.0f);
    EXPECT_NEAR (arrow.getCentreY(), 15, 1);

    // A text far too long for the row is squeezed into it and stops 20 pixels before the arrow.
    const auto both = drawRow (row, row, false, true, false, false, true, juce::String::repeatedString ("Wide ", 40));
    const int textEnd = stripLeft - 20;
    EXPECT_EQ (pixelsDrawnIn (both, { textEnd + 1, 0, stripLeft - 2 - textEnd, 30 }), 0) << "gap before the arrow";
    EXPECT_GT (pixelsDrawnIn (both, { 60, 0, textEnd - 60, 30 }), 0);
    EXPECT_GT (pixelsDrawnIn (both, { stripLeft - 1, 0, 300 - stripLeft + 1, 30 }), 0);
}

TEST_F (PresetLook, ShortcutTextIsRightAlignedBeforeTheMargin)
{
    const juce::Rectangle<int> row { 0, 0, 400, 30 };

    const auto shortcut = drawnBounds (drawRow (row, row, false, true, false, false, false, {}, "Ctrl+S"));
    EXPECT_LE (shortcut.getRight(), 380 + 1);
    EXPECT_GE (shortcut.getRight(), 370);

    auto font = PresetLookAndFeel::makePresetFont();
    font.setHeight (22.5f);
    font.setHorizontalScale (0.95f);
    EXPECT_NEAR (shortcut.getWidth(), font.getStringWidthFloat ("Ctrl+S"), 4.0f);

    EXPECT_TRUE (drawnBounds (drawRow (row, row, false, true, false, false, false, {}, {})).isEmpty());
}
} // namespace
