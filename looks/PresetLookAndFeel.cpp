#include "PresetLookAndFeel.h"

#include "EmbeddedResources.h"

namespace
{
// Width of the column on the left of a menu row that holds the tick or the icon.
constexpr int iconColumnWidth = 60;
// Gap between an icon and the row's text.
constexpr int iconGap = 30;
// Room kept free between the text and the row's right edge (or its sub-menu arrow).
constexpr int textRightMargin = 20;
} // namespace

PresetLookAndFeel::PresetLookAndFeel()
{
    setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    // Not painted by drawPopupMenuBackground; being opaque it makes the menu windows opaque, and
    // the framework uses it for the scroll-arrow fades of a menu taller than the screen.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colours::grey);
}

PresetLookAndFeel::~PresetLookAndFeel() = default;

juce::Font PresetLookAndFeel::makePresetFont()
{
    const auto resource = EmbeddedResources::get ("presetMenuFont");
    juce::Font font (juce::Typeface::createSystemTypefaceFor (resource.data, (size_t) resource.size));
    font.setHeight (presetFontHeight);
    return font;
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return makePresetFont();
}

void PresetLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colours::darkgrey);
    g.fillRoundedRectangle (juce::Rectangle<int> (0, 0, width, height).toFloat(), cornerSize);
}

void PresetLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                           bool isSeparator, bool isActive, bool isHighlighted,
                                           bool isTicked, bool hasSubMenu, const juce::String& text,
                                           const juce::String& shortcutKeyText,
                                           const juce::Drawable* icon, const juce::Colour*)
{
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        r.removeFromTop (juce::roundToInt ((float) r.getHeight() * 0.5f - 0.5f));

        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (0.3f));
        g.fillRoundedRectangle (r.removeFromTop (1).toFloat(), 1.0f);
        return;
    }

    // Rows the user cannot pick look like ordinary rows; the item's own colour is not used.
    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (area.toFloat(), cornerSize);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (juce::Colours::antiquewhite);
    }

    const auto font = makePresetFont();
    g.setFont (font);

    auto r = area;
    const auto iconArea = r.removeFromLeft (iconColumnWidth).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea,
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                          0.55f);
        r.removeFromLeft (iconGap);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea, true));
    }

    if (hasSubMenu)
    {
        const auto arrowSize = getPopupMenuFont().getAscent();
        const auto x = (float) r.removeFromRight ((int) arrowSize).getX();
        const auto centreY = (float) r.getCentreY();

        juce::Path arrow;
        arrow.startNewSubPath (x, centreY - arrowSize * 0.35f);
        arrow.lineTo (x + arrowSize * 0.35f, centreY);
        arrow.lineTo (x, centreY + arrowSize * 0.35f);

        g.strokePath (arrow, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    r.removeFromRight (textRightMargin);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1, 0.0f);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font;
        shortcutFont.setHeight (shortcutFont.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, r.toFloat(), juce::Justification::centredRight, true);
    }
}
