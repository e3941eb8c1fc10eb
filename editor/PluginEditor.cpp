#include "PluginEditor.h"

#include "EmbeddedResources.h"
#include "PluginProcessor.h"
#include "ProcessorPresetManager.h"

#include <cmath>
#include <iterator>
#include <utility>

namespace
{
const juce::Identifier sizeRatioKey { "sizeRatio" };

constexpr size_t meterFrameCount = 64;

// The smallest window a drag of the resize corner leaves: a quarter of the design size.
constexpr int minimumWidth = 443;
constexpr int minimumHeight = 262;

// The smallest and largest size ratios the drag limits allow; a stored ratio is held to them too.
constexpr double minimumSizeRatio = (double) minimumWidth / GuipluginAudioProcessorEditor::designWidth;
constexpr double maximumSizeRatio = 1.0;

// The ratio a new window opens at: the stored one held to the drag limits, or the default when
// there is no settings file or it holds no number (missing, text, infinite or not a number).
double openingSizeRatio (const juce::PropertiesFile* settings)
{
    if (settings == nullptr)
        return GuipluginAudioProcessorEditor::defaultSizeRatio;

    const auto text = settings->getValue (sizeRatioKey).trim();
    auto unread = text.getCharPointer();
    const double stored = juce::CharacterFunctions::readDoubleValue (unread);

    if (text.isEmpty() || ! unread.isEmpty() || ! std::isfinite (stored))
        return GuipluginAudioProcessorEditor::defaultSizeRatio;

    return juce::jlimit (minimumSizeRatio, maximumSizeRatio, stored);
}

#if JUCE_LINUX || JUCE_BSD
// The user's configuration folder: $XDG_CONFIG_HOME when it holds an absolute path, else ~/.config.
juce::File userConfigurationFolder()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (juce::File::isAbsolutePath (configHome))
        return juce::File (configHome);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}
#endif

// An embedded PNG decoded through the framework's image cache; a null image when it is missing.
juce::Image loadImage (const char* resourceName)
{
    const auto resource = EmbeddedResources::get (resourceName);
    if (! resource.exists())
        return {};

    return juce::ImageCache::getFromMemory (resource.data, resource.size);
}
} // namespace

std::function<juce::PropertiesFile::Options()> GuipluginAudioProcessorEditor::settingsOptionsSource =
    &GuipluginAudioProcessorEditor::settingsFileOptions;

juce::PropertiesFile::Options GuipluginAudioProcessorEditor::settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Zembrik";
    options.filenameSuffix = "settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

#if JUCE_LINUX || JUCE_BSD
    // An absolute folder name stands for both the user's and the all-users copy.
    options.folderName = userConfigurationFolder().getChildFile (options.applicationName).getFullPathName();
#endif

    return options;
}

GuipluginAudioProcessorEditor::GuipluginAudioProcessorEditor (GuipluginAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      background (loadImage ("backgroundImage")),
      audioProcessor (owner),
      presetBox (*owner.presetManager),
      valveMeter (owner.meterLevel, 1.0f),
      ladderMeter (owner.meterLevel, 1.0f)
{
    createKnobs();

    addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&presetLookAndFeel);
    createPresetControls();

    createSwitches();
    createAttachments();
    createMeters();
    restoreWindowSize();
}

GuipluginAudioProcessorEditor::~GuipluginAudioProcessorEditor()
{
    // A question still open goes with the window, unanswered.
    delete okCancelBox.getComponent();

    // The preset box is declared before its look and would otherwise outlive it.
    presetBox.setLookAndFeel (nullptr);
}

void GuipluginAudioProcessorEditor::createKnobs()
{
    struct Knob
    {
        std::unique_ptr<juce::Slider>& slider;
        const char* parameterId;
        juce::LookAndFeel& look;
        const char* popupSuffix; // null: no value popup
    };

    const Knob knobs[] = {
        { driveSlider, "driveKnob", lookAndFeel2A, nullptr },
        { lfSlider, "LFKnob", lookAndFeel2B, nullptr },
        { hfSlider, "HFKnob", lookAndFeel2C, nullptr },
        { intrimSlider, "intrimKnob", lookAndFeelBI, " dB" },
        { outtrimSlider, "outtrimKnob", lookAndFeelBI, " dB" },
        { drymixSlider, "drymixKnob", lookAndFeelKn, " %" },
        { lpSlider, "lpKnob", lookAndFeelREV, " Hz" },
        { hpSlider, "hpKnob", lookAndFeelKn, " Hz" },
    };

    for (const auto& knob : knobs)
    {
        knob.slider = std::make_unique<juce::Slider> (knob.parameterId);
        auto& slider = *knob.slider;
        addAndMakeVisible (slider);
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setLookAndFeel (&knob.look);

        if (knob.popupSuffix != nullptr)
        {
            slider.setPopupDisplayEnabled (true, false, this);
            slider.setTextValueSuffix (knob.popupSuffix);
        }
    }
}

void GuipluginAudioProcessorEditor::createPresetControls()
{
    const std::pair<RiredOdoveruSimpleButton*, const char*> buttons[] = {
        { &saveButton, "saveIconImage" },
        { &deleteButton, "deleteIconImage" },
        { &previousPresetButton, "previousIconImage" },
        { &nextPresetButton, "nextIconImage" },
    };
    const std::function<void()> handlers[] = {
        [this] { onSavePresetClicked(); },
        [this] { onDeletePresetClicked(); },
        [this] { onPreviousPresetClicked(); },
        [this] { onNextPresetClicked(); },
    };

    for (size_t i = 0; i < std::size (buttons); ++i)
    {
        auto& button = *buttons[i].first;
        button.buttonImage = loadImage (buttons[i].second);
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button.onClick = handlers[i];
        addAndMakeVisible (button);
    }
}

void GuipluginAudioProcessorEditor::createSwitches()
{
    // Each switch starts on and gets its handler before its attachment exists, so the attachment's
    // first update runs the handler of every switch whose parameter is off.
    const std::pair<Retrotogglebutton*, const char*> switches[] = {
        { &fastSlowToggle, "fastSlowSwitchImage" },
        { &biasToggle, "biasSwitchImage" },
        { &trackToggle, "trackSwitchImage" },
        { &againToggle, "againSwitchImage" },
        { &ultraToggle, "ultraSwitchImage" },
        { &powerToggle, "powerLampImage" },
    };
    const std::function<void()> handlers[] = {
        [this] { onFastSlowClicked(); },
        [this] { onBiasClicked(); },
        [this] { onTrackClicked(); },
        [this] { onAgainClicked(); },
        [this] { onUltraClicked(); },
        [this] { onPowerClicked(); },
    };

    for (size_t i = 0; i < std::size (switches); ++i)
    {
        auto& toggle = *switches[i].first;
        toggle.buttonImage = loadImage (switches[i].second);
        toggle.setToggleState (true, juce::dontSendNotification);
        addAndMakeVisible (toggle);
        toggle.onClick = handlers[i];
    }
}

void GuipluginAudioProcessorEditor::createAttachments()
{
    auto& store = *audioProcessor.valueTreeState;

    fastSlowAttachment = std::make_unique<ButtonAttachment> (store, "FastSlowButton", fastSlowToggle);
    biasAttachment = std::make_unique<ButtonAttachment> (store, "BiasButton", biasToggle);
    trackAttachment = std::make_unique<ButtonAttachment> (store, "TrackButton", trackToggle);
    againAttachment = std::make_unique<ButtonAttachment> (store, "AgainButton", againToggle);
    powerAttachment = std::make_unique<ButtonAttachment> (store, "powerButton", powerToggle);
    ultraAttachment = std::make_unique<ButtonAttachment> (store, "ultraButton", ultraToggle);

    lfAttachment = std::make_unique<SliderAttachment> (store, "LFKnob", *lfSlider);
    hfAttachment = std::make_unique<SliderAttachment> (store, "HFKnob", *hfSlider);
    driveAttachment = std::make_unique<SliderAttachment> (store, "driveKnob", *driveSlider);
    intrimAttachment = std::make_unique<SliderAttachment> (store, "intrimKnob", *intrimSlider);
    outtrimAttachment = std::make_unique<SliderAttachment> (store, "outtrimKnob", *outtrimSlider);
    drymixAttachment = std::make_unique<SliderAttachment> (store, "drymixKnob", *drymixSlider);
    lpAttachment = std::make_unique<SliderAttachment> (store, "lpKnob", *lpSlider);
    hpAttachment = std::make_unique<SliderAttachment> (store, "hpKnob", *hpSlider);
}

void GuipluginAudioProcessorEditor::createMeters()
{
    // Both meters show the left channel's level in the windows the panel draws for them; they sit
    // above everything else but the resize corner and take no clicks.
    valveMeter.setName ("valveMeter");
    ladderMeter.setName ("ladderMeter");
    valveMeter.setFilmStrip (loadImage ("valveMeterStrip"), meterFrameCount);
    ladderMeter.setFilmStrip (loadImage ("ladderMeterStrip"), meterFrameCount);

    for (auto* meter : { &valveMeter, &ladderMeter })
    {
        meter->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*meter);
    }
}

void GuipluginAudioProcessorEditor::restoreWindowSize()
{
    appProperties.setStorageParameters (settingsOptionsSource ? settingsOptionsSource() : settingsFileOptions());

    // The drag limits and aspect ratio go straight to the constrainer: the base's setResizeLimits
    // would resize (and store a ratio) before the stored one is read.
    auto* sizeLimits = getConstrainer();
    sizeLimits->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    sizeLimits->setSizeLimits (minimumWidth, minimumHeight, designWidth, designHeight);

    const double ratio = openingSizeRatio (appProperties.getCommonSettings (true));

    // Rounded, so that the ratio resized() stores gives the same size back at the next opening.
    setResizable (true, true);
    setSize (juce::roundToInt (designWidth * ratio), juce::roundToInt (designHeight * ratio));
}

void GuipluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.drawImage (background, 0, 0, getWidth(), getHeight(), 0, 0, designWidth, designHeight);
}

void GuipluginAudioProcessorEditor::resized()
{
    const float ratio = (float) getWidth() / (float) designWidth;

    if (auto* settings = appProperties.getCommonSettings (true))
        settings->setValue (sizeRatioKey, (double) getWidth() / designWidth);

    // Every child keeps its design rectangle as its bounds and is shown through the scale.
    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] = {
        { driveSlider.get(), { 624, 745, 221, 238 } },
        { lfSlider.get(), { 990, 811, 95, 84 } },
        { hfSlider.get(), { 1094, 807, 94, 87 } },
        { intrimSlider.get(), { 1297, 27, 50, 50 } },
        { outtrimSlider.get(), { 1368, 27, 50, 50 } },
        { drymixSlider.get(), { 1439, 27, 50, 50 } },
        { lpSlider.get(), { 240, 32, 45, 45 } },
        { hpSlider.get(), { 168, 32, 45, 45 } },
        { &biasToggle, { 422, 787, 80, 106 } },
        { &fastSlowToggle, { 1216, 801, 171, 87 } },
        { &trackToggle, { 1400, 801, 171, 87 } },
        { &againToggle, { 888, 801, 96, 99 } },
        { &presetBox, { 625, 10, 400, 81 } },
        { &saveButton, { 1190, 31, 46, 93 } },
        { &deleteButton, { 1234, 31, 46, 93 } },
        { &previousPresetButton, { 1068, 30, 46, 93 } },
        { &nextPresetButton, { 1110, 30, 46, 93 } },
        { &powerToggle, { 263, 906, 81, 81 } },
        { &ultraToggle, { 1223, 946, 58, 55 } },
        { &valveMeter, { 735, 160, 302, 438 } },
        { &ladderMeter, { 1052, 197, 71, 364 } },
    };

    const auto scale = juce::AffineTransform::scale (ratio);
    for (const auto& [child, bounds] : layout)
    {
        child->setBounds (bounds);
        child->setTransform (scale);
    }
}

void GuipluginAudioProcessorEditor::storeSwitchFade()
{
    // Restarts the processed signal's fade-in at its last three steps.
    audioProcessor.modelFadeCounter.store (3);
}

void GuipluginAudioProcessorEditor::onFastSlowClicked() { storeSwitchFade(); }
void GuipluginAudioProcessorEditor::onBiasClicked() { storeSwitchFade(); }
void GuipluginAudioProcessorEditor::onTrackClicked() { storeSwitchFade(); }
void GuipluginAudioProcessorEditor::onAgainClicked() { storeSwitchFade(); }
void GuipluginAudioProcessorEditor::onUltraClicked() { storeSwitchFade(); }
void GuipluginAudioProcessorEditor::onPowerClicked() { storeSwitchFade(); }

void GuipluginAudioProcessorEditor::onSavePresetClicked()
{
    presetBox.presetManager.savePresetInternal (&presetBox, juce::File());
    presetBox.refreshMenu();
}

void GuipluginAudioProcessorEditor::onDeletePresetClicked()
{
    const auto& paths = presetBox.presetManager.presetPaths;
    const int index = presetBox.getSelectedItemIndex();
    const auto file = juce::isPositiveAndBelow (index, paths.size()) ? paths[index] : juce::File();

    if (! file.existsAsFile())
        return;

    const auto question = juce::MessageBoxOptions()
                              .withIconType (juce::MessageBoxIconType::QuestionIcon)
                              .withTitle ("Delete Preset")
                              .withMessage ("Delete the preset \"" + file.getFileNameWithoutExtension()
                                            + "\"? This cannot be undone.")
                              .withButton ("Delete")
                              .withButton ("Cancel")
                              .withAssociatedComponent (this);

    // The answer may come after the window has closed.
    showOkCancelBox (question, [editor = juce::Component::SafePointer<GuipluginAudioProcessorEditor> (this), file] (int answer)
    {
        if (answer == 1 && editor != nullptr)
            editor->deletePreset (file);
    });
}

void GuipluginAudioProcessorEditor::deletePreset (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    file.deleteFile();

    presetBox.presetModifiedValue = false;
    presetBox.currentPresetValue = juce::String();
    presetBox.refreshMenu();
    presetBox.setSelectedId (0, juce::sendNotificationSync);
}

void GuipluginAudioProcessorEditor::showOkCancelBox (const juce::MessageBoxOptions& options,
                                                     std::function<void (int)> onAnswer)
{
    // One question at a time: a box still open is dismissed, which answers it with 0.
    delete okCancelBox.getComponent();

    // Built as the framework's own OK/Cancel box is (first button 1 and the return key, second 0
    // and the escape key), but held here so that it can be closed with the window.
    auto* box = getLookAndFeel().createAlertWindow (options.getTitle(), options.getMessage(),
                                                    options.getButtonText (0), options.getButtonText (1), {},
                                                    options.getIconType(), 2, options.getAssociatedComponent());
    okCancelBox = box;
    box->enterModalState (true, juce::ModalCallbackFunction::create (std::move (onAnswer)), true);
}

void GuipluginAudioProcessorEditor::onPreviousPresetClicked()
{
    int index = presetBox.getSelectedItemIndex();
    if (index <= 0)
        index = presetBox.getNumItems();

    // getItemId gives 0 when there is no such item, which selects nothing.
    presetBox.setSelectedId (presetBox.getItemId (index - 1), juce::sendNotificationAsync);
}

void GuipluginAudioProcessorEditor::onNextPresetClicked()
{
    const int count = presetBox.getNumItems();
    if (count == 0)
    {
        presetBox.setSelectedId (0, juce::sendNotificationAsync);
        return;
    }

    const int index = (presetBox.getSelectedItemIndex() + 1) % count;
    presetBox.setSelectedId (presetBox.getItemId (index), juce::sendNotificationAsync);
}
