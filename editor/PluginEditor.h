#pragma once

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
#include "FilmStripComponent.h"
#include "PresetBox.h"
#include "PresetLookAndFeel.h"
#include "Retrotogglebutton.h"
#include "RiredOdoveruSimpleButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class GuipluginAudioProcessor;

// The plug-in window: the bitmap front panel laid out on the 1772 x 1050 design canvas and shown
// through one uniform scale (window width / 1772). It owns the knobs, switches, preset box, preset
// buttons and meters, the looks that draw them, and the window-size setting ("sizeRatio" in
// Zembrik.settings). Created by the processor's createEditor and deleted by the host's wrapper, both
// on the message thread; everything here runs on the message thread.
//
// Member order is teardown order: looks before the controls that use them, each attachment after
// its control, the settings holder last (so it is destroyed, and saved, first).
class GuipluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit GuipluginAudioProcessorEditor (GuipluginAudioProcessor& owner);
    ~GuipluginAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int designWidth = 1772;
    static constexpr int designHeight = 1050;
    static constexpr double defaultSizeRatio = 0.55;

    // The options of the window-size setting's file: "Zembrik.settings", shared by all users when
    // that copy can be written, else the user's own. On Linux and the BSDs both copies are the one
    // file in the user's configuration folder ($XDG_CONFIG_HOME/Zembrik, by default
    // ~/.config/Zembrik): there the framework's all-users folder is /var, which only root can write.
    static juce::PropertiesFile::Options settingsFileOptions();

    // Where each new editor takes those options from; tests point it into their own folder.
    static std::function<juce::PropertiesFile::Options()> settingsOptionsSource;

protected:
    // Shows the asynchronous two-button box that the options describe and later calls back with 1
    // for the first button, or 0 for the second or when the box goes away unanswered. Tests
    // override it to give the answer without a window.
    virtual void showOkCancelBox (const juce::MessageBoxOptions& options, std::function<void (int)> onAnswer);

private:
    void createKnobs();
    void createPresetControls();
    void createSwitches();
    void createAttachments();
    void createMeters();
    void restoreWindowSize();

    void onFastSlowClicked();
    void onBiasClicked();
    void onTrackClicked();
    void onAgainClicked();
    void onUltraClicked();
    void onPowerClicked();
    void storeSwitchFade();

    void onSavePresetClicked();
    void onDeletePresetClicked();
    void onPreviousPresetClicked();
    void onNextPresetClicked();
    void deletePreset (const juce::File& preset);

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    juce::Image background;
    GuipluginAudioProcessor& audioProcessor;
    PresetBox presetBox;

    CustomLookAndFeel2A lookAndFeel2A;
    CustomLookAndFeel2B lookAndFeel2B;
    CustomLookAndFeel2C lookAndFeel2C;
    CustomLookAndFeel2D lookAndFeel2D; // 2D to 2G: the family's fixed-size knobs, on no control
    CustomLookAndFeel2E lookAndFeel2E;
    CustomLookAndFeel2F lookAndFeel2F;
    CustomLookAndFeel2G lookAndFeel2G;
    CustomLookAndFeelBI lookAndFeelBI;
    CustomLookAndFeelREV lookAndFeelREV;
    CustomLookAndFeelKn lookAndFeelKn;
    PresetLookAndFeel presetLookAndFeel;

    Retrotogglebutton fastSlowToggle { "FastSlowButton" };
    Retrotogglebutton trackToggle { "TrackButton" };
    Retrotogglebutton biasToggle { "BiasButton" };
    Retrotogglebutton againToggle { "AgainButton" };

    RiredOdoveruSimpleButton saveButton { "Save Button" };
    RiredOdoveruSimpleButton deleteButton { "Delete Button" };
    RiredOdoveruSimpleButton previousPresetButton { "Previous Preset Button" };
    RiredOdoveruSimpleButton nextPresetButton { "Next Preset Button" };

    Retrotogglebutton powerToggle { "powerButton" };
    Retrotogglebutton ultraToggle { "ultraButton" };

    std::unique_ptr<juce::Slider> lpSlider, hpSlider, driveSlider, lfSlider, hfSlider,
                                  intrimSlider, outtrimSlider, drymixSlider;

    std::unique_ptr<ButtonAttachment> powerAttachment, ultraAttachment, fastSlowAttachment,
                                      biasAttachment, trackAttachment, againAttachment;

    std::unique_ptr<SliderAttachment> driveAttachment, lfAttachment, hfAttachment, intrimAttachment,
                                      outtrimAttachment, drymixAttachment, lpAttachment, hpAttachment;

    FilmStripComponent valveMeter;
    FilmStripComponent ladderMeter;

    // The open question box, if any; closed with the window.
    juce::Component::SafePointer<juce::AlertWindow> okCancelBox;

    juce::ApplicationProperties appProperties;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessorEditor)
};
