#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Look of the preset box and of the pop-up menu it opens: no fill or outline on the box, a flat
// dark grey menu, text in the embedded preset font at height 30. Owned by the editor, which sets it
// on the preset box only; constructed, drawn and destroyed on the message thread.
class PresetLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetLookAndFeel();
    ~PresetLookAndFeel() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;

    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                            bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    juce::Font getComboBoxFont (juce::ComboBox&) override;

    // A new font on a new typeface made from the embedded preset font, height 30.
    static juce::Font makePresetFont();

    static constexpr float presetFontHeight = 30.0f;

private:
    // Corner radius of the menu background and of the highlighted row: square corners.
    float cornerSize = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLookAndFeel)
};
