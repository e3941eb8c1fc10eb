// The plug-in window built headless on a real processor: layout on the design canvas and its
// scaling, the window-size setting, the bindings of knobs and switches, the preset box and its
// buttons on a temporary preset folder, the film-strip meters and the bitmap buttons.

#include "FilmStripComponent.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "PresetBox.h"
#include "ProcessorPresetManager.h"
#include "Retrotogglebutton.h"
#include "RiredOdoveruSimpleButton.h"

#include "EmbeddedResources.h"

#include "GuiEnvironment.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

namespace juce
{
// The framework's own single step of the message loop (Linux): dispatches one pending message, or
// returns false at once when there is none.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);

template <typename Type>
void PrintTo (const Rectangle<Type>& r, std::ostream* os)
{
    *os << r.toString();
}

inline void PrintTo (const File& f, std::ostream* os)
{
    *os << f.getFullPathName();
}
} // namespace juce

namespace
{
[[maybe_unused]] auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment);

void pumpMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Ends the test binary with a message when its scope is still open after the given time. For a
// wait that cannot be bounded from inside: the message queue dispatches, within one call, every
// message it holds, so a message that keeps posting another makes pumpMessages endless.
class Watchdog
{
public:
    Watchdog (int milliseconds, std::string message)
        : thread ([this, milliseconds, text = std::move (message)] {
              std::unique_lock lock (mutex);
              if (! closed.wait_for (lock, std::chrono::milliseconds (milliseconds), [this] { return scopeClosed; }))
              {
                  std::fprintf (stderr, "%s\n", text.c_str());
                  std::fflush (stderr);
                  std::_Exit (1);
              }
          })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard lock (mutex);
            scopeClosed = true;
        }
        closed.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable closed;
    bool scopeClosed = false;
    std::thread thread; // last: it starts once the rest is built
};

// Runs the message loop (timers included) until the condition holds or a second has passed.
template <typename Condition>
bool pumpUntil (Condition condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 1000;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        pumpMessages();
        juce::Thread::sleep (2);
    }
    return true;
}

// Runs the message loop for a while, for things that must not happen.
void pumpFor (int milliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        pumpMessages();
        juce::Thread::sleep (2);
    }
}

// Sets an environment variable (or unsets it, for a null value) until the end of the scope.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* variableName, const char* value) : name (variableName)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        assign (value);
    }

    ~ScopedEnvironmentVariable() { assign (previous ? previous->c_str() : nullptr); }

private:
    void assign (const char* value) const
    {
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    const char* name;
    std::optional<std::string> previous;
};

// A new folder inside the test run's temporary HOME.
juce::File freshFolder (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}

using testhelpers::parameterIds;
using testhelpers::raw;
using testhelpers::set;

juce::Image blankCanvas (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

// A two-frame (or n-frame) strip whose frame k is filled with colours[k]; `extraRows` transparent
// rows below the last frame.
juce::Image colourStrip (const std::vector<juce::Colour>& colours, int width, int frameHeight, int extraRows = 0)
{
    auto image = blankCanvas (width, (int) colours.size() * frameHeight + extraRows);
    juce::Graphics g (image);
    for (size_t k = 0; k < colours.size(); ++k)
    {
        g.setColour (colours[k]);
        g.fillRect (0, (int) k * frameHeight, width, frameHeight);
    }
    return image;
}

juce::Image embeddedImage (const char* name)
{
    const auto resource = EmbeddedResources::get (name);
    return juce::ImageCache::getFromMemory (resource.data, resource.size);
}

// An editor whose OK/Cancel questions wait here for the test to answer them.
class QuestionedEditor : public GuipluginAudioProcessorEditor
{
public:
    using GuipluginAudioProcessorEditor::GuipluginAudioProcessorEditor;

    int asked = 0;
    juce::MessageBoxOptions options;
    std::function<void (int)> answer;

protected:
    void showOkCancelBox (const juce::MessageBoxOptions& question, std::function<void (int)> onAnswer) override
    {
        ++asked;
        options = question;
        answer = std::move (onAnswer);
    }
};

// A processor whose preset folder is a fresh temporary folder, and an editor on it whose settings
// file lives in another fresh folder (both copies: nothing is written under /var).
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settingsFolder = freshFolder ("zembrik-settings");
        GuipluginAudioProcessorEditor::settingsOptionsSource = [folder = settingsFolder] {
            auto options = GuipluginAudioProcessorEditor::settingsFileOptions();
            options.folderName = folder.getFullPathName();
            return options;
        };

        processor = std::make_unique<GuipluginAudioProcessor>();
        presetFolder = freshFolder ("zembrik-presets");
        processor->presetManager->presetFolder = presetFolder;
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        pumpMessages();
        GuipluginAudioProcessorEditor::settingsOptionsSource = &GuipluginAudioProcessorEditor::settingsFileOptions;
        settingsFolder.deleteRecursively();
        presetFolder.deleteRecursively();
    }

    template <typename Editor = GuipluginAudioProcessorEditor>
    Editor& openEditor()
    {
        auto opened = std::make_unique<Editor> (*processor);
        auto& e = *opened;
        editor = std::move (opened);
        return e;
    }

    juce::File settingsFile() const { return settingsFolder.getChildFile ("Zembrik.settings"); }

    double storedRatio() const
    {
        juce::PropertiesFile file (settingsFile(), GuipluginAudioProcessorEditor::settingsFileOptions());
        return file.getDoubleValue ("sizeRatio", -1.0);
    }

    void storeRatio (const juce::var& ratio)
    {
        juce::PropertiesFile file (settingsFile(), GuipluginAudioProcessorEditor::settingsFileOptions());
        file.setValue ("sizeRatio", ratio);
        ASSERT_TRUE (file.save());
    }

    juce::Rectangle<int> openAndCloseEditor()
    {
        const auto bounds = openEditor().getLocalBounds();
        editor.reset();
        return bounds;
    }

    template <typename Type = juce::Component>
    Type& child (const juce::String& name)
    {
        for (auto* c : editor->getChildren())
            if (c->getName() == name)
                if (auto* typed = dynamic_cast<Type*> (c))
                    return *typed;

        ADD_FAILURE() << "no child " << name;
        throw std::runtime_error ("missing child");
    }

    PresetBox& presetBox()
    {
        for (auto* c : editor->getChildren())
            if (auto* box = dynamic_cast<PresetBox*> (c))
                return *box;

        throw std::runtime_error ("no preset box");
    }

    juce::Slider& slider (const char* id) { return child<juce::Slider> (id); }

    juce::ValueTree& state() { return processor->valueTreeState->state; }
    juce::String currentPreset() { return state().getProperty ("Current_Selected_Preset").toString(); }
    bool presetModified() { return (bool) state().getProperty ("Preset_Has_Been_Modified"); }

    // A preset file holding the current state with drive at `drive`, saved under `file`'s name.
    // The store's tree is brought up to date around the save, as its timer would do, so no
    // parameter write is left pending for later.
    void writePreset (const juce::File& file, float drive)
    {
        const float before = raw (*processor, "driveKnob");
        set (*processor, "driveKnob", drive);
        processor->valueTreeState->copyState();
        file.getParentDirectory().createDirectory();
        processor->presetManager->savePresetInternal (nullptr, file);
        set (*processor, "driveKnob", before);
        processor->valueTreeState->copyState();
    }

    void click (const juce::String& buttonName)
    {
        child<juce::Button> (buttonName).triggerClick();
        pumpMessages();
    }

    juce::File settingsFolder, presetFolder;
    std::unique_ptr<GuipluginAudioProcessor> processor;
    std::unique_ptr<GuipluginAudioProcessorEditor> editor;
};

struct DesignRect
{
    const char* name;
    juce::Rectangle<int> bounds;
};

// The design rectangles in the order the editor stacks its children, bottom first; "" is the
// preset box, which has no name.
const DesignRect designLayout[] = {
    { "driveKnob", { 624, 745, 221, 238 } },
    { "LFKnob", { 990, 811, 95, 84 } },
    { "HFKnob", { 1094, 807, 94, 87 } },
    { "intrimKnob", { 1297, 27, 50, 50 } },
    { "outtrimKnob", { 1368, 27, 50, 50 } },
    { "drymixKnob", { 1439, 27, 50, 50 } },
    { "lpKnob", { 240, 32, 45, 45 } },
    { "hpKnob", { 168, 32, 45, 45 } },
    { "", { 625, 10, 400, 81 } },
    { "Save Button", { 1190, 31, 46, 93 } },
    { "Delete Button", { 1234, 31, 46, 93 } },
    { "Previous Preset Button", { 1068, 30, 46, 93 } },
    { "Next Preset Button", { 1110, 30, 46, 93 } },
    { "FastSlowButton", { 1216, 801, 171, 87 } },
    { "BiasButton", { 422, 787, 80, 106 } },
    { "TrackButton", { 1400, 801, 171, 87 } },
    { "AgainButton", { 888, 801, 96, 99 } },
    { "ultraButton", { 1223, 946, 58, 55 } },
    { "powerButton", { 263, 906, 81, 81 } },
    { "valveMeter", { 735, 160, 302, 438 } },
    { "ladderMeter", { 1052, 197, 71, 364 } },
};
} // namespace

//==============================================================================
// Window, layout and window-size setting

TEST_F (EditorTest, ProcessorCreatesThisEditor)
{
    std::unique_ptr<juce::AudioProcessorEditor> created (processor->createEditor());
    EXPECT_NE (dynamic_cast<GuipluginAudioProcessorEditor*> (created.get()), nullptr);
}

TEST_F (EditorTest, ChildrenKeepTheirDesignRectanglesUnderOneScaleInStackingOrder)
{
    auto& e = openEditor();
    e.setVisible (true);
    ASSERT_EQ (e.getWidth(), 975);
    ASSERT_EQ (e.getHeight(), 578);
    const float r = 975.0f / 1772.0f;

    std::vector<juce::Component*> laidOut;
    for (auto* c : e.getChildren())
        if (c->isVisible() && dynamic_cast<juce::ResizableCornerComponent*> (c) == nullptr)
            laidOut.push_back (c);

    ASSERT_EQ (laidOut.size(), std::size (designLayout));
    for (size_t i = 0; i < laidOut.size(); ++i)
    {
        SCOPED_TRACE (designLayout[i].name);
        EXPECT_EQ (laidOut[i]->getName(), designLayout[i].name);
        EXPECT_EQ (laidOut[i]->getBounds(), designLayout[i].bounds);
        EXPECT_EQ (laidOut[i]->getTransform(), juce::AffineTransform::scale (r));
    }
    EXPECT_NE (dynamic_cast<PresetBox*> (laidOut[8]), nullptr);

    // The resize corner: the framework's 18 x 18 handle, on top of everything.
    auto* corner = dynamic_cast<juce::ResizableCornerComponent*> (e.getChildren().getLast());
    ASSERT_NE (corner, nullptr);
    EXPECT_TRUE (corner->isAlwaysOnTop());
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (975 - 18, 578 - 18, 18, 18));

    // Overlapping preset buttons: the one added later takes the mouse.
    EXPECT_EQ (e.getComponentAt (juce::Point<float> (1235.0f * r, 60.0f * r)), &child ("Delete Button"));
    EXPECT_EQ (e.getComponentAt (juce::Point<float> (1111.0f * r, 60.0f * r)), &child ("Next Preset Button"));
}

TEST_F (EditorTest, PresetButtonsTakeTheMouseOnlyOverTheirIconsAtEverySize)
{
    // Below each icon the panel prints "PRESET" (under the step arrows) and "STORE" (under save and
    // delete); a click there must reach no button.
    const char* const buttons[] = { "Save Button", "Delete Button", "Previous Preset Button", "Next Preset Button" };
    auto& e = openEditor();
    e.setVisible (true);

    for (const int width : { 443, 975, 1772 })
    {
        e.setSize (width, juce::roundToInt (width * 1050.0 / 1772.0));
        const float r = (float) width / 1772.0f;
        for (const char* name : buttons)
        {
            SCOPED_TRACE (juce::String (name) + " at " + juce::String (width));
            auto& button = child (name);
            ASSERT_EQ (button.getHeight(), 93) << "keeps its design rectangle";
            const auto at = [&] (int designY)
            {
                const auto centre = (float) button.getBounds().getCentreX();
                return e.getComponentAt (juce::Point<float> (centre * r, ((float) button.getY() + (float) designY + 0.5f) * r));
            };

            for (const int y : { 2, 23, 44 })
                EXPECT_EQ (at (y), &button) << "icon row " << y;
            for (const int y : { 48, 60, 75, 91 })
                EXPECT_EQ (at (y), &e) << "label row " << y;
        }
    }
}

TEST_F (EditorTest, StoredRatioSetsTheOpeningSizeWithinTheDragLimits)
{
    struct Case
    {
        juce::var stored; // void: nothing stored
        int width, height;
    };
    const Case cases[] = {
        { {}, 975, 578 }, // 0.55: 974.6 x 577.5, rounded
        { 0.5, 886, 525 },
        { (double) (974.0f / 1772.0f), 974, 577 }, // as older versions stored it: 1772 × r = 973.999997
        { 1.2, 1772, 1050 }, // held to the drag limits
        { 20, 1772, 1050 },
        { 0.1, 443, 262 },
        { 0.0, 443, 262 },
        { -3, 443, 262 },
        { "0.75", 1329, 788 },
        { "", 975, 578 }, // no number: the default
        { "abc", 975, 578 },
        { "0.5px", 975, 578 },
        { "nan", 975, 578 },
        { "inf", 975, 578 },
        { "-inf", 975, 578 },
        { "1e400", 975, 578 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored.toString());
        settingsFile().deleteFile();
        if (! c.stored.isVoid())
            storeRatio (c.stored);

        EXPECT_EQ (openAndCloseEditor(), juce::Rectangle<int> (c.width, c.height));

        // The constructor's own resize stores the width it opened at.
        EXPECT_NEAR (storedRatio() * 1772.0, c.width, 1.0e-9);
    }

    // At 0.5 the drive knob is shown at half its design rectangle.
    storeRatio (0.5);
    openEditor();
    const auto& drive = slider ("driveKnob");
    EXPECT_EQ (drive.getBounds().toFloat().transformedBy (drive.getTransform()),
               juce::Rectangle<float> (312.0f, 372.5f, 110.5f, 119.0f));
}

TEST_F (EditorTest, ReopeningGivesTheSameSizeEveryTime)
{
    // Stored ratios, as written by this and by older versions, and by hand.
    for (const double stored : { -1.0, 0.55, (double) (974.0f / 1772.0f), (double) (548.0f / 1772.0f), 1.0 / 3.0, 0.61803398875, 0.9999 })
    {
        SCOPED_TRACE (stored);
        settingsFile().deleteFile();
        if (stored > 0.0)
            storeRatio (stored);

        const auto first = openAndCloseEditor();
        for (int opening = 0; opening < 12; ++opening)
            ASSERT_EQ (openAndCloseEditor(), first) << "opening " << opening;
    }

    // Whatever width the window is given, the next opening comes back at it.
    openEditor();
    for (int width = 443; width <= 1772; width += 7)
    {
        editor->setSize (width, juce::roundToInt (width * 1050.0 / 1772.0));
        editor.reset();
        ASSERT_EQ (openEditor().getWidth(), width);
    }
}

TEST_F (EditorTest, ResizingRescalesAndIsStoredWhenTheWindowCloses)
{
    auto& e = openEditor();
    e.setSize (1329, 787);
    for (const auto& d : designLayout)
    {
        auto& c = child (d.name);
        EXPECT_EQ (c.getBounds(), d.bounds) << d.name;
        EXPECT_EQ (c.getTransform(), juce::AffineTransform::scale (1329.0f / 1772.0f)) << d.name;
    }

    // Closed well within the 3 s save delay: the last ratio is still written.
    editor.reset();
    EXPECT_NEAR (storedRatio(), 1329.0 / 1772.0, 1.0e-14);
    EXPECT_EQ (openEditor().getWidth(), 1329);
}

TEST_F (EditorTest, DragLimitsKeepTheAspectRatioBetweenAQuarterAndFullDesignSize)
{
    auto& e = openEditor();
    auto* limits = e.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_DOUBLE_EQ (limits->getFixedAspectRatio(), 1772.0 / 1050.0);
    EXPECT_EQ (limits->getMinimumWidth(), 443);
    EXPECT_EQ (limits->getMinimumHeight(), 262);
    EXPECT_EQ (limits->getMaximumWidth(), 1772);
    EXPECT_EQ (limits->getMaximumHeight(), 1050);
    EXPECT_TRUE (e.isResizable());

    for (const auto& request : { juce::Rectangle<int> (0, 0, 5000, 4000), juce::Rectangle<int> (0, 0, 100, 60) })
    {
        limits->setBoundsForComponent (&e, request, false, false, true, true);
        EXPECT_GE (e.getWidth(), 443);
        EXPECT_LE (e.getWidth(), 1772);
        EXPECT_NEAR ((double) e.getWidth() / e.getHeight(), 1772.0 / 1050.0, 0.01);
    }
}

TEST_F (EditorTest, WithoutAWritableSettingsFileTheWindowOpensAtTheDefault)
{
    // A regular file where the settings folder should be: neither copy can be created.
    const auto blocker = settingsFolder.getChildFile ("blocker");
    ASSERT_TRUE (blocker.create());
    GuipluginAudioProcessorEditor::settingsOptionsSource = [blocker] {
        auto options = GuipluginAudioProcessorEditor::settingsFileOptions();
        options.folderName = blocker.getChildFile ("sub").getFullPathName();
        return options;
    };

    auto& e = openEditor();
    EXPECT_EQ (e.getWidth(), 975);
    e.setSize (886, 525);
    editor.reset();
    EXPECT_TRUE (blocker.existsAsFile());
    EXPECT_EQ (blocker.getSize(), 0);
}

TEST (EditorSettings, SettingsFileOptionsAndWhereTheyPutTheFile)
{
    auto options = GuipluginAudioProcessorEditor::settingsFileOptions();
    EXPECT_EQ (options.applicationName, "Zembrik");
    EXPECT_EQ (options.filenameSuffix, "settings");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_TRUE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);

#if JUCE_LINUX || JUCE_BSD
    // Only locations are computed here: nothing is opened or written. The user's and the all-users
    // copy are one file in the user's configuration folder, never under /var.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_EQ (home.getFullPathName(), juce::String (std::getenv ("HOME"))) << "the test run's own HOME";
    const auto elsewhere = home.getChildFile ("elsewhere").getFullPathName();
    const auto inHome = home.getChildFile (".config/Zembrik/Zembrik.settings");

    const struct
    {
        const char* configHome; // null: not set
        juce::File file;
    } cases[] = {
        { nullptr, inHome },
        { "", inHome },
        { "relative/config", inHome }, // not an absolute path: ignored
        { elsewhere.toRawUTF8(), juce::File (elsewhere).getChildFile ("Zembrik/Zembrik.settings") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.configHome == nullptr ? "unset" : c.configHome);
        const ScopedEnvironmentVariable configHome ("XDG_CONFIG_HOME", c.configHome);
        options = GuipluginAudioProcessorEditor::settingsFileOptions();
        for (const bool allUsers : { true, false })
        {
            options.commonToAllUsers = allUsers;
            EXPECT_EQ (options.getDefaultFile(), c.file);
        }
    }
#else
    EXPECT_TRUE (options.folderName.isEmpty());
#endif
}

#if JUCE_LINUX || JUCE_BSD
TEST_F (EditorTest, OnLinuxAndTheBsdsTheSizeIsKeptInTheUsersConfigurationFolder)
{
    GuipluginAudioProcessorEditor::settingsOptionsSource = &GuipluginAudioProcessorEditor::settingsFileOptions;
    const auto configHome = freshFolder ("zembrik-config");
    const ScopedEnvironmentVariable variable ("XDG_CONFIG_HOME", configHome.getFullPathName().toRawUTF8());
    const auto file = configHome.getChildFile ("Zembrik/Zembrik.settings");
    ASSERT_EQ (GuipluginAudioProcessorEditor::settingsFileOptions().getDefaultFile(), file) << "writes nowhere else";

    openEditor().setSize (886, 525);
    editor.reset();

    ASSERT_TRUE (file.existsAsFile());
    EXPECT_DOUBLE_EQ (juce::PropertiesFile (file, GuipluginAudioProcessorEditor::settingsFileOptions()).getDoubleValue ("sizeRatio"), 0.5);
    EXPECT_FALSE (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".Zembrik").exists());
    EXPECT_EQ (openAndCloseEditor().getWidth(), 886);
    configHome.deleteRecursively();
}
#endif

TEST_F (EditorTest, PaintedPanelMatchesTheArtwork)
{
    // At design size with the default state and the meters at frame 40, the window shows what
    // docs/panel.png composites from the same bitmaps; only the preset box's text is drawn by
    // another renderer there.
    processor->meterLevel.store (40.0f / 64.0f);
    auto& e = openEditor();
    e.setSize (1772, 1050);
    const auto shot = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);

    if (const char* path = std::getenv ("ZEMBRIK_EDITOR_SNAPSHOT"))
    {
        const juce::File file { juce::String (path) };
        juce::FileOutputStream out (file);
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (shot, out);
    }

    const auto art = juce::ImageFileFormat::loadFrom (juce::File (ZEMBRIK_SOURCE_DIR).getChildFile ("docs/panel.png"));
    ASSERT_EQ (art.getBounds(), shot.getBounds());

    const juce::Rectangle<int> presetText { 625, 10, 400, 81 };
    const juce::Rectangle<int> corner { 1772 - 18, 1050 - 18, 18, 18 };
    double totalDifference = 0.0;
    int pixels = 0, farOff = 0;
    for (int y = 0; y < 1050; ++y)
        for (int x = 0; x < 1772; ++x)
        {
            if (presetText.contains (x, y) || corner.contains (x, y))
                continue;
            const auto a = shot.getPixelAt (x, y), b = art.getPixelAt (x, y);
            const int d = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                        + std::abs (a.getBlue() - b.getBlue());
            totalDifference += d;
            farOff += d > 48 ? 1 : 0;
            ++pixels;
        }

    // The small knobs' stretched frames are resampled a little differently (about 50 pixels
    // off by more than 48 levels today); leaving out even the smallest control (a step arrow)
    // puts 250 pixels that far off.
    EXPECT_LT (totalDifference / pixels, 0.25);
    EXPECT_LT (farOff, 150);
}

//==============================================================================
// Knobs, switches and their bindings

TEST_F (EditorTest, KnobsAreBoundBothWaysWithTheirLooksAndSuffixes)
{
    struct Case
    {
        const char* id;
        const char* suffix;
        float defaultValue, probe;
        const std::type_info& look;
    };
    const Case cases[] = {
        { "driveKnob", "", 0.3f, 1.2f, typeid (CustomLookAndFeel2A) },
        { "LFKnob", "", 1.0f, 0.5f, typeid (CustomLookAndFeel2B) },
        { "HFKnob", "", 1.0f, 1.7f, typeid (CustomLookAndFeel2C) },
        { "intrimKnob", " dB", 0.0f, -6.5f, typeid (CustomLookAndFeelBI) },
        { "outtrimKnob", " dB", 0.0f, 3.2f, typeid (CustomLookAndFeelBI) },
        { "drymixKnob", " %", 100.0f, 42.0f, typeid (CustomLookAndFeelKn) },
        { "lpKnob", " Hz", 20000.0f, 5000.0f, typeid (CustomLookAndFeelREV) },
        { "hpKnob", " Hz", 20.0f, 120.0f, typeid (CustomLookAndFeelKn) },
    };

    openEditor();
    const float outputBefore = raw (*processor, "outputKnob");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& s = slider (c.id);
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (s.getTextValueSuffix(), c.suffix);
        EXPECT_EQ (typeid (s.getLookAndFeel()), c.look);
        EXPECT_NEAR (s.getValue(), c.defaultValue, 1.0e-6);
        EXPECT_NEAR (s.getDoubleClickReturnValue(), c.defaultValue, 1.0e-4);

        s.setValue (c.probe, juce::sendNotificationSync);
        EXPECT_NEAR (raw (*processor, c.id), c.probe, 1.0e-3);

        set (*processor, c.id, c.defaultValue);
        EXPECT_NEAR (s.getValue(), c.defaultValue, 1.0e-3);
    }

    EXPECT_EQ (raw (*processor, "outputKnob"), outputBefore);
}

TEST_F (EditorTest, OpeningRunsTheHandlersOfTheSwitchesThatAreOff)
{
    // Defaults: auto gain and power off, the other four on.
    processor->modelFadeCounter.store (0);
    openEditor();
    EXPECT_EQ (processor->modelFadeCounter.load(), 3);
    EXPECT_FALSE (child<Retrotogglebutton> ("AgainButton").getToggleState());
    EXPECT_FALSE (child<Retrotogglebutton> ("powerButton").getToggleState());
    EXPECT_TRUE (child<Retrotogglebutton> ("ultraButton").getToggleState());
    editor.reset();

    for (const char* id : { "AgainButton", "powerButton" })
        set (*processor, id, 1.0f);
    processor->modelFadeCounter.store (7);
    openEditor();
    EXPECT_EQ (processor->modelFadeCounter.load(), 7);
}

TEST_F (EditorTest, EverySwitchChangeStoresThreeAndClicksWriteOneGesture)
{
    struct GestureCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
        int begins = 0, changes = 0, ends = 0;
    } gestures;

    openEditor();
    processor->addListener (&gestures);

    for (const char* id : { "FastSlowButton", "BiasButton", "TrackButton", "AgainButton", "ultraButton", "powerButton" })
    {
        SCOPED_TRACE (id);
        auto& toggle = child<Retrotogglebutton> (id);
        const bool before = raw (*processor, id) >= 0.5f;

        // A click flips the parameter in one gesture, then the handler stores 3.
        processor->modelFadeCounter.store (9);
        gestures = {};
        click (id);
        EXPECT_EQ (raw (*processor, id) >= 0.5f, ! before);
        EXPECT_EQ (toggle.getToggleState(), ! before);
        EXPECT_EQ (processor->modelFadeCounter.load(), 3);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.changes, 1);
        EXPECT_EQ (gestures.ends, 1);

        // A change from elsewhere on the message thread reaches the switch and its handler at once.
        processor->modelFadeCounter.store (0);
        set (*processor, id, before ? 1.0f : 0.0f);
        EXPECT_EQ (toggle.getToggleState(), before);
        EXPECT_EQ (processor->modelFadeCounter.load(), 3);

        // Setting the state it already has runs nothing.
        processor->modelFadeCounter.store (0);
        set (*processor, id, before ? 1.0f : 0.0f);
        EXPECT_EQ (processor->modelFadeCounter.load(), 0);
    }

    processor->removeListener (&gestures);
}

TEST_F (EditorTest, ANonFiniteValueFromTheHostLeavesEveryControlOnItsParameter)
{
    // The value is ignored: each control ends where its parameter stays, whether the host sends it
    // on the message thread (the controls hear the bad value first, then the value put back) or on
    // its render thread (they hear of both later, and only the value put back counts).
    openEditor();
    pumpMessages();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (const bool fromRenderThread : { false, true })
        for (const char* id : parameterIds)
        {
            if (juce::String (id) == "outputKnob") // no control in the window
                continue;

            SCOPED_TRACE (juce::String (id) + (fromRenderThread ? ", render thread" : ", message thread"));
            auto* parameter = processor->valueTreeState->getParameter (id);
            const float value = parameter->getValue();
            processor->modelFadeCounter.store (0);

            {
                const Watchdog watchdog (5000, "FAILED: " + std::string (id) + " was sent NaN, and 5 s later the message loop was "
                                               "still busy: its control and the parameter keep passing the bad value on");
                if (fromRenderThread)
                    std::thread ([parameter, nan] { parameter->setValueNotifyingHost (nan); }).join();
                else
                    parameter->setValueNotifyingHost (nan);
                pumpMessages();
            }

            EXPECT_EQ (parameter->getValue(), value);
            if (auto* knob = dynamic_cast<juce::Slider*> (&child (id)))
            {
                EXPECT_NEAR (knob->getValue(), raw (*processor, id), 1.0e-4);
            }
            else
            {
                EXPECT_EQ (child<Retrotogglebutton> (id).getToggleState(), raw (*processor, id) != 0.0f);
                if (fromRenderThread)
                {
                    EXPECT_EQ (processor->modelFadeCounter.load(), 0) << "the switch never changed";
                }
            }
        }
}

//==============================================================================
// Preset box

namespace
{
struct MenuEntry
{
    juce::String text;
    int id;
    int depth;
    bool operator== (const MenuEntry& o) const { return text == o.text && id == o.id && depth == o.depth; }
};

std::ostream& operator<< (std::ostream& os, const MenuEntry& e) { return os << e.text << "#" << e.id << "@" << e.depth; }

void collect (const juce::PopupMenu& menu, int depth, std::vector<MenuEntry>& out)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back ({ item.text, item.itemID, depth });
        if (item.subMenu != nullptr)
            collect (*item.subMenu, depth + 1, out);
    }
}

std::vector<MenuEntry> menuOf (PresetBox& box)
{
    std::vector<MenuEntry> entries;
    collect (*box.getRootMenu(), 0, entries);
    return entries;
}

// Folders L0, L1, ... inside `outside`, each holding a preset and (all but the last) three links
// a, b and c to the next: no loop, but 3^(levels - 1) paths through them.
void makeFanOut (const juce::File& outside, int levels)
{
    for (int level = 0; level < levels; ++level)
    {
        const auto folder = outside.getChildFile ("L" + juce::String (level));
        ASSERT_TRUE (folder.getChildFile ("P.rcp").create());
        if (level + 1 == levels)
            continue;

        for (const char* link : { "a", "b", "c" })
            ASSERT_TRUE (juce::File::createSymbolicLink (folder.getChildFile (link),
                                                         outside.getChildFile ("L" + juce::String (level + 1)).getFullPathName(), false));
    }
}

// The menu's items, depth first, are numbered 1, 2, ... and are the files of presetPaths in that
// order, each as deep in the menu as its file is below the preset folder.
void expectItemsFollowThePaths (PresetBox& box, const juce::File& presetFolder)
{
    const auto& paths = box.presetManager.presetPaths;
    int items = 0, subMenus = 0;
    for (const auto& entry : menuOf (box))
    {
        if (entry.id == 0)
        {
            ++subMenus;
            continue;
        }

        ASSERT_EQ (entry.id, ++items) << entry;
        ASSERT_LE (items, paths.size());
        const auto& file = paths.getReference (items - 1);
        EXPECT_EQ (entry.text, file.getFileNameWithoutExtension());
        EXPECT_EQ (entry.depth, file.getRelativePathFrom (presetFolder).retainCharacters ("/").length()) << file.getFullPathName();
    }
    EXPECT_EQ (items, paths.size());
    EXPECT_LE (subMenus, PresetBox::maxFoldersListed);
}
} // namespace

TEST_F (EditorTest, PresetBoxListsSubFoldersFirstThenSortedPresets)
{
    for (const char* name : { "beta.rcp", "Alpha.rcp", "GAMMA.RCP", "delta.txt", "Preset 2.rcp", "Preset 10.rcp",
                              "My.Preset.rcp", ".tape.rcp", "Zeta/z1.rcp", "Zeta/Inner/deep.rcp", "Old.Ones/o.rcp" })
        ASSERT_TRUE (presetFolder.getChildFile (name).create());
    ASSERT_TRUE (presetFolder.getChildFile ("Empty").createDirectory());
    ASSERT_TRUE (presetFolder.getChildFile (".cache").createDirectory());

    openEditor();
    auto& box = presetBox();

    // Sub-folders come in the order the file system lists them.
    std::vector<juce::String> folders;
    for (const auto& entry : juce::RangedDirectoryIterator (presetFolder, false, "*", juce::File::findDirectories))
        folders.push_back (entry.getFile().getFileNameWithoutExtension());

    std::vector<MenuEntry> expected;
    int id = 1;
    std::vector<juce::String> expectedPaths;
    for (const auto& folder : folders)
    {
        expected.push_back ({ folder, 0, 0 });
        if (folder == "Zeta")
        {
            expected.push_back ({ "Inner", 0, 1 });
            expected.push_back ({ "deep", id++, 2 });
            expected.push_back ({ "z1", id++, 1 });
            expectedPaths.push_back ("Zeta/Inner/deep.rcp");
            expectedPaths.push_back ("Zeta/z1.rcp");
        }
        else if (folder == "Old")
        {
            expected.push_back ({ "o", id++, 1 });
            expectedPaths.push_back ("Old.Ones/o.rcp");
        }
    }
    for (const char* name : { ".tape", "Alpha", "beta", "GAMMA", "My.Preset", "Preset 10", "Preset 2" })
        expected.push_back ({ name, id++, 0 });
    for (const char* path : { ".tape.rcp", "Alpha.rcp", "beta.rcp", "GAMMA.RCP", "My.Preset.rcp", "Preset 10.rcp", "Preset 2.rcp" })
        expectedPaths.push_back (path);

    EXPECT_EQ (menuOf (box), expected);

    const auto& paths = processor->presetManager->presetPaths;
    ASSERT_EQ ((size_t) paths.size(), expectedPaths.size());
    ASSERT_EQ (box.getNumItems(), paths.size());
    for (int i = 0; i < paths.size(); ++i)
    {
        EXPECT_EQ (paths[i], presetFolder.getChildFile (expectedPaths[(size_t) i]));
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), paths[i].getFileNameWithoutExtension());
    }

    EXPECT_EQ (box.getName(), "");
    EXPECT_EQ (box.getTextWhenNothingSelected(), "No Preset Selected");
    EXPECT_EQ (box.getTextWhenNoChoicesAvailable(), "No Presets In Directory");
}

TEST_F (EditorTest, LinksAreFollowedButLoopsAreLeftOut)
{
    // Two links back into the preset folder (one from a sub-folder, one to "." beside the presets)
    // and a link out to a folder whose own link leads back in again.
    const auto outside = freshFolder ("zembrik-linked");
    for (const char* name : { "A.rcp", "Sub/B.rcp" })
        ASSERT_TRUE (presetFolder.getChildFile (name).create());
    ASSERT_TRUE (outside.getChildFile ("C.rcp").create());
    ASSERT_TRUE (juce::File::createSymbolicLink (presetFolder.getChildFile ("Sub/Back"), presetFolder.getFullPathName(), false));
    ASSERT_TRUE (juce::File::createSymbolicLink (presetFolder.getChildFile ("Self"), ".", false));
    ASSERT_TRUE (juce::File::createSymbolicLink (presetFolder.getChildFile ("Linked"), outside.getFullPathName(), false));
    ASSERT_TRUE (juce::File::createSymbolicLink (outside.getChildFile ("Home"), presetFolder.getFullPathName(), false));

    openEditor();
    auto entries = menuOf (presetBox());
    std::sort (entries.begin(), entries.end(), [] (const MenuEntry& a, const MenuEntry& b) { return a.text < b.text; });
    const std::vector<std::pair<juce::String, int>> expected { { "A", 0 }, { "B", 1 }, { "C", 1 }, { "Linked", 0 }, { "Sub", 0 } };
    ASSERT_EQ (entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (entries[i].text, expected[i].first);
        EXPECT_EQ (entries[i].depth, expected[i].second) << entries[i].text;
    }

    auto paths = processor->presetManager->presetPaths;
    paths.sort();
    const juce::Array<juce::File> files { presetFolder.getChildFile ("A.rcp"), presetFolder.getChildFile ("Linked/C.rcp"),
                                          presetFolder.getChildFile ("Sub/B.rcp") };
    EXPECT_EQ (paths, files);
    outside.deleteRecursively();
}

TEST_F (EditorTest, SubFoldersAreListedSixteenLevelsDeep)
{
    // A preset at every level of a folder chain twenty levels deep.
    auto folder = presetFolder;
    for (int depth = 0; depth <= 20; ++depth)
    {
        ASSERT_TRUE (folder.getChildFile ("P" + juce::String (depth) + ".rcp").create());
        folder = folder.getChildFile ("D" + juce::String (depth + 1));
    }

    openEditor();
    int deepest = 0;
    for (const auto& entry : menuOf (presetBox()))
        deepest = std::max (deepest, entry.depth);
    EXPECT_EQ (deepest, 16);
    ASSERT_EQ (processor->presetManager->presetPaths.size(), 17);
    EXPECT_EQ (processor->presetManager->presetPaths[0].getFileName(), "P16.rcp");
}

TEST_F (EditorTest, LinksThatFanOutStopAtAFolderBudget)
{
    // Twelve folders outside the preset folder, each holding a preset and three links to the next:
    // no loop, but 3^12 paths through them, which a walk without a budget would never finish.
    const auto outside = freshFolder ("zembrik-fan");
    constexpr int levels = 12;
    ASSERT_NO_FATAL_FAILURE (makeFanOut (outside, levels));
    ASSERT_TRUE (juce::File::createSymbolicLink (presetFolder.getChildFile ("Fan"), outside.getChildFile ("L0").getFullPathName(), false));

    openEditor();
    // One preset per folder entered: the preset folder's own sub-folder and at most the budget.
    const auto listed = processor->presetManager->presetPaths.size();
    EXPECT_GE (listed, levels);
    EXPECT_LE (listed, PresetBox::maxFoldersListed);
    expectItemsFollowThePaths (presetBox(), presetFolder);
    outside.deleteRecursively();
}

TEST_F (EditorTest, AFanOutEarlyInTheListingLeavesTheFoldersAfterItListed)
{
    // Six ordinary folders, each with a preset and a sub-folder holding another. The one listed
    // first also holds three links into a fan-out deep enough to take the whole budget alone.
    const auto outside = freshFolder ("zembrik-fan");
    ASSERT_NO_FATAL_FAILURE (makeFanOut (outside, 12));
    const juce::StringArray presets { "P.rcp", "Inner/Q.rcp" };
    for (int k = 0; k < 6; ++k)
        for (const auto& preset : presets)
            ASSERT_TRUE (presetFolder.getChildFile ("D" + juce::String (k)).getChildFile (preset).create());

    const auto first = juce::RangedDirectoryIterator (presetFolder, false, "*", juce::File::findDirectories)->getFile();
    for (const char* link : { "a", "b", "c" })
        ASSERT_TRUE (juce::File::createSymbolicLink (first.getChildFile (link), outside.getChildFile ("L0").getFullPathName(), false));

    openEditor();
    const auto& paths = processor->presetManager->presetPaths;
    for (int k = 0; k < 6; ++k)
        for (const auto& preset : presets)
        {
            const auto file = presetFolder.getChildFile ("D" + juce::String (k)).getChildFile (preset);
            EXPECT_TRUE (paths.contains (file)) << file.getFullPathName();
        }
    EXPECT_GT (paths.size(), 100) << "the fan-out is still listed as far as the budget goes";
    expectItemsFollowThePaths (presetBox(), presetFolder);
    outside.deleteRecursively();
}

TEST_F (EditorTest, RefreshShowsTheCurrentPresetWithAStarWhenModified)
{
    for (const char* name : { "Warm.rcp", "Cold.rcp" })
        ASSERT_TRUE (presetFolder.getChildFile (name).create());

    struct Case
    {
        const char* current;
        bool modified;
        const char* shown;
        int selectedIndex;
    };
    const Case cases[] = {
        { "Warm", false, "Warm", 1 },
        { "Warm", true, "Warm*", -1 },
        { "Gone", false, "Gone", -1 },
        { "Gone", true, "*", -1 },
        { "", false, "", -1 },
    };

    openEditor();
    auto& box = presetBox();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.current + juce::String (c.modified ? " modified" : ""));
        state().setProperty ("Current_Selected_Preset", c.current, nullptr);
        state().setProperty ("Preset_Has_Been_Modified", c.modified, nullptr);
        box.refreshMenu();
        EXPECT_EQ (box.getText(), c.shown);
        EXPECT_EQ (box.getSelectedItemIndex(), c.selectedIndex);
    }
}

TEST_F (EditorTest, PickingAPresetLoadsItAndOnlyOtherChangesMarkTheStateModified)
{
    writePreset (presetFolder.getChildFile ("Warm.rcp"), 1.1f);
    writePreset (presetFolder.getChildFile ("Cold.rcp"), 0.2f);
    state().setProperty ("Current_Selected_Preset", "Default", nullptr);
    state().setProperty ("Preset_Has_Been_Modified", false, nullptr);

    openEditor();
    auto& box = presetBox();
    pumpFor (150);
    EXPECT_NEAR (raw (*processor, "driveKnob"), 0.3f, 1.0e-6) << "opening loads nothing";
    EXPECT_FALSE (presetModified());

    // Pick "Warm" (index 1): the file's state comes in, with its own name and flag.
    box.setSelectedId (2, juce::sendNotificationAsync);
    pumpMessages();
    EXPECT_NEAR (raw (*processor, "driveKnob"), 1.1f, 1.0e-4);
    EXPECT_NEAR (slider ("driveKnob").getValue(), 1.1, 1.0e-4);
    EXPECT_EQ (currentPreset(), "Warm");
    EXPECT_FALSE (box.loadingPreset);
    EXPECT_EQ (box.currentPresetValue.toString(), "Warm") << "values follow the new tree";

    // The parameter store catching up with the loaded values does not count as a change.
    pumpFor (250);
    EXPECT_FALSE (presetModified());

    // Writing the preset properties does not mark the state modified; a parameter change does.
    state().setProperty ("Current_Selected_Preset", "Warm", nullptr);
    EXPECT_FALSE (presetModified());
    slider ("hpKnob").setValue (200.0, juce::sendNotificationSync);
    EXPECT_TRUE (pumpUntil ([this] { return presetModified(); }));
    EXPECT_TRUE ((bool) box.presetModifiedValue.getValue());

    // Picking the item that is already selected and shown loads nothing.
    set (*processor, "driveKnob", 0.7f);
    box.setSelectedId (2, juce::sendNotificationAsync);
    pumpMessages();
    EXPECT_NEAR (raw (*processor, "driveKnob"), 0.7f, 1.0e-4);

    // Once refreshed, the box shows the star; picking Warm again then reloads it.
    box.refreshMenu();
    pumpMessages();
    EXPECT_EQ (box.getText(), "Warm*");
    box.setSelectedId (2, juce::sendNotificationAsync);
    pumpMessages();
    EXPECT_NEAR (raw (*processor, "driveKnob"), 1.1f, 1.0e-4);
    EXPECT_FALSE (presetModified());

    // A property written while a load runs (here by another listener as the store takes the new
    // tree) does not count as a change.
    struct WriterDuringLoad : juce::ValueTree::Listener
    {
        void valueTreeRedirected (juce::ValueTree& tree) override { tree.setProperty ("Probe", true, nullptr); }
    } writer;
    state().addListener (&writer);
    box.setSelectedId (1, juce::sendNotificationAsync);
    pumpMessages();
    state().removeListener (&writer);
    EXPECT_EQ (currentPreset(), "Cold");
    EXPECT_TRUE ((bool) state().getProperty ("Probe"));
    EXPECT_FALSE (presetModified());
}

TEST_F (EditorTest, PickingAVanishedPresetAsksForAFile)
{
    writePreset (presetFolder.getChildFile ("Gone.rcp"), 1.3f);
    const auto elsewhere = freshFolder ("zembrik-elsewhere").getChildFile ("Other.rcp");
    writePreset (elsewhere, 0.9f);

    openEditor();
    auto& box = presetBox();
    int asked = 0;
    juce::File answer;
    box.chooseLoadFile = [&] {
        ++asked;
        EXPECT_TRUE (box.loadingPreset);
        return answer;
    };
    ASSERT_TRUE (presetFolder.getChildFile ("Gone.rcp").deleteFile());

    const int goneId = box.getItemId (processor->presetManager->presetPaths.indexOf (presetFolder.getChildFile ("Gone.rcp")));
    box.setSelectedId (goneId, juce::sendNotificationAsync);
    pumpMessages();
    EXPECT_EQ (asked, 1);
    EXPECT_NEAR (raw (*processor, "driveKnob"), 0.3f, 1.0e-6) << "cancelled: nothing loaded";

    box.setSelectedId (0, juce::dontSendNotification);
    answer = elsewhere;
    box.setSelectedId (goneId, juce::sendNotificationAsync);
    pumpMessages();
    EXPECT_EQ (asked, 2);
    EXPECT_NEAR (raw (*processor, "driveKnob"), 0.9f, 1.0e-4);
    EXPECT_EQ (currentPreset(), "Other");
    elsewhere.getParentDirectory().deleteRecursively();
}

TEST_F (EditorTest, AFolderNamedLikeAPresetIsListedAndLoadsNothing)
{
    ASSERT_TRUE (presetFolder.getChildFile ("Odd.rcp").createDirectory());
    openEditor();
    auto& box = presetBox();
    ASSERT_EQ (box.getNumItems(), 1);
    EXPECT_EQ (box.getItemText (0), "Odd");

    const auto before = state().createCopy();
    box.setSelectedId (1, juce::sendNotificationAsync);
    pumpMessages();
    EXPECT_TRUE (state().isEquivalentTo (before));
}

//==============================================================================
// Preset buttons

TEST_F (EditorTest, SaveWritesThePresetRefreshesAndReloadsItOnce)
{
    auto& questioned = openEditor<QuestionedEditor>();
    auto& box = presetBox();
    auto& manager = *processor->presetManager;
    const auto target = presetFolder.getChildFile ("Mine.rcp");
    manager.chooseSaveFile = [target] { return target; };

    set (*processor, "driveKnob", 0.8f);
    ASSERT_TRUE (pumpUntil ([this] { return presetModified(); }));
    child<juce::Button> ("Save Button").onClick();
    ASSERT_TRUE (target.existsAsFile());
    EXPECT_EQ (currentPreset(), "Mine");
    EXPECT_FALSE (presetModified());
    EXPECT_EQ (box.getText(), "Mine");
    EXPECT_EQ (box.getSelectedId(), manager.presetPaths.indexOf (target) + 1);

    // Saving while the box showed a name posted a change: one message later the file just
    // written is read once more.
    set (*processor, "driveKnob", 0.5f);
    pumpMessages();
    EXPECT_NEAR (raw (*processor, "driveKnob"), 0.8f, 1.0e-4);

    // Saving while the box shows no name (as after a delete) posts nothing: no reload follows.
    click ("Delete Button");
    ASSERT_EQ (questioned.asked, 1);
    questioned.answer (1);
    pumpMessages();
    ASSERT_EQ (box.getText(), "");
    const auto second = presetFolder.getChildFile ("Second.rcp");
    manager.chooseSaveFile = [second] { return second; };
    child<juce::Button> ("Save Button").onClick();
    EXPECT_EQ (box.getText(), "Second");
    set (*processor, "driveKnob", 0.5f);
    pumpMessages();
    EXPECT_NEAR (raw (*processor, "driveKnob"), 0.5f, 1.0e-4);

    // A cancelled dialog writes nothing and leaves the name and the modified mark (which the
    // unsaved change sets); the box is still refreshed, and no reload takes the change back.
    manager.chooseSaveFile = [] { return juce::File(); };
    ASSERT_TRUE (presetFolder.getChildFile ("Late.rcp").create());
    set (*processor, "driveKnob", 0.7f);
    click ("Save Button");
    EXPECT_EQ (presetFolder.getNumberOfChildFiles (juce::File::findFiles), 2); // Late and Second
    EXPECT_EQ (currentPreset(), "Second");
    EXPECT_TRUE (presetModified());
    EXPECT_EQ (box.getText(), "Second*");
    EXPECT_EQ (box.getNumItems(), 2);
    pumpFor (50);
    EXPECT_NEAR (raw (*processor, "driveKnob"), 0.7f, 1.0e-4);
}

TEST_F (EditorTest, DeleteAsksFirstAndRemovesTheSelectedFileOnlyOnOK)
{
    for (const char* name : { "A.rcp", "B.rcp" })
        writePreset (presetFolder.getChildFile (name), 1.0f);
    auto& question = openEditor<QuestionedEditor>();
    auto& box = presetBox();

    set (*processor, "lpKnob", 6000.0f);
    state().setProperty ("Current_Selected_Preset", "B", nullptr);
    box.setSelectedId (2, juce::dontSendNotification); // B, without loading it

    click ("Delete Button");
    ASSERT_EQ (question.asked, 1);
    EXPECT_EQ (question.options.getTitle(), "Delete Preset");
    EXPECT_TRUE (question.options.getMessage().contains ("\"B\"")) << question.options.getMessage();
    EXPECT_EQ (question.options.getNumButtons(), 2);
    EXPECT_EQ (question.options.getButtonText (0), "Delete");
    EXPECT_EQ (question.options.getButtonText (1), "Cancel");
    EXPECT_EQ (question.options.getAssociatedComponent(), editor.get());
    EXPECT_TRUE (presetFolder.getChildFile ("B.rcp").exists()) << "nothing is deleted before the answer";

    // Cancel, or the box closed unanswered: nothing changes.
    question.answer (0);
    pumpMessages();
    EXPECT_TRUE (presetFolder.getChildFile ("B.rcp").exists());
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (currentPreset(), "B");

    // OK: the file goes, the box is refreshed with nothing selected and no preset named.
    click ("Delete Button");
    ASSERT_EQ (question.asked, 2);
    question.answer (1);
    EXPECT_FALSE (presetFolder.getChildFile ("B.rcp").exists());
    EXPECT_TRUE (presetFolder.getChildFile ("A.rcp").exists());
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_EQ (box.getNumItems(), 1);
    EXPECT_EQ (currentPreset(), "");
    EXPECT_FALSE (presetModified());
    pumpMessages();
    EXPECT_NEAR (raw (*processor, "lpKnob"), 6000.0f, 0.5f) << "parameters keep their values";

    // Nothing selected, or a name shown with the star: nothing to ask about.
    click ("Delete Button");
    state().setProperty ("Current_Selected_Preset", "A", nullptr);
    state().setProperty ("Preset_Has_Been_Modified", true, nullptr);
    box.refreshMenu();
    ASSERT_EQ (box.getText(), "A*");
    click ("Delete Button");
    EXPECT_EQ (question.asked, 2);
    EXPECT_EQ (box.getText(), "A*") << "not refreshed";

    // An answer that comes after the window has closed deletes nothing.
    box.setSelectedId (1, juce::dontSendNotification);
    click ("Delete Button");
    ASSERT_EQ (question.asked, 3);
    const auto lateAnswer = std::move (question.answer);
    editor.reset();
    lateAnswer (1);
    EXPECT_TRUE (presetFolder.getChildFile ("A.rcp").exists());
}

TEST_F (EditorTest, PreviousAndNextStepThroughTheMenuAndWrap)
{
    // Menu order: the sub-folder's preset first (index 0), then A and B.
    writePreset (presetFolder.getChildFile ("Sub/S.rcp"), 0.4f);
    writePreset (presetFolder.getChildFile ("A.rcp"), 0.6f);
    writePreset (presetFolder.getChildFile ("B.rcp"), 0.9f);
    openEditor();
    auto& box = presetBox();
    ASSERT_EQ (box.getItemText (0), "S");

    struct Case
    {
        int selectedIndex; // -1: nothing selected
        const char* button;
        int expectedIndex;
        float drive;
    };
    const Case cases[] = {
        { 2, "Next Preset Button", 0, 0.4f },
        { 0, "Previous Preset Button", 2, 0.9f },
        { -1, "Next Preset Button", 0, 0.4f },
        { -1, "Previous Preset Button", 2, 0.9f },
        { 0, "Next Preset Button", 1, 0.6f },
        { 1, "Previous Preset Button", 0, 0.4f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.button) + " from " + juce::String (c.selectedIndex));
        box.setSelectedId (c.selectedIndex < 0 ? 0 : box.getItemId (c.selectedIndex), juce::dontSendNotification);
        set (*processor, "driveKnob", 1.5f);
        click (c.button);
        EXPECT_EQ (box.getSelectedItemIndex(), c.expectedIndex);
        EXPECT_NEAR (raw (*processor, "driveKnob"), c.drive, 1.0e-4);
    }

    // While the box shows a star, the index is -1: next goes to the first item.
    state().setProperty ("Preset_Has_Been_Modified", true, nullptr);
    box.refreshMenu();
    pumpMessages();
    click ("Next Preset Button");
    EXPECT_EQ (box.getSelectedItemIndex(), 0);
}

TEST_F (EditorTest, StepButtonsOnOneOrNoItems)
{
    openEditor();
    auto& box = presetBox();

    // An empty box: nothing to select.
    for (const char* button : { "Next Preset Button", "Previous Preset Button" })
    {
        click (button);
        EXPECT_EQ (box.getSelectedId(), 0);
    }

    // One item, selected and shown by its own name: stepping changes and loads nothing.
    writePreset (presetFolder.getChildFile ("Only.rcp"), 1.2f);
    box.refreshMenu();
    box.setSelectedId (1, juce::dontSendNotification);
    pumpMessages();
    set (*processor, "driveKnob", 0.5f);
    for (const char* button : { "Next Preset Button", "Previous Preset Button" })
    {
        click (button);
        EXPECT_EQ (box.getSelectedId(), 1);
        EXPECT_NEAR (raw (*processor, "driveKnob"), 0.5f, 1.0e-4);
    }
}

//==============================================================================
// Film-strip meter

TEST (FilmStripMeter, LevelPicksTheFrame)
{
    const struct
    {
        float level;
        int frame;
    } cases[] = {
        { 0.0f, 0 }, { -0.5f, 0 }, { 0.015624f, 0 }, { 0.015625f, 1 }, { 0.5f, 32 }, { 0.99f, 63 }, { 1.0f, 63 },
        { 7.0f, 63 }, { std::numeric_limits<float>::infinity(), 63 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
        { 1.0e30f, 63 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (FilmStripComponent::frameForLevel (c.level, 64), c.frame) << c.level;
}

TEST (FilmStripMeter, DrawsTheChosenFrameStretchedAndNothingWithoutAStrip)
{
    std::atomic<float> level { 0.0f };
    const std::vector<juce::Colour> colours { juce::Colours::red, juce::Colours::green, juce::Colours::blue };
    FilmStripComponent meter (level, 1.0f);
    meter.setBounds (0, 0, 10, 25);

    EXPECT_FALSE (meter.isTimerRunning());
    auto snapshot = meter.createComponentSnapshot (meter.getLocalBounds());
    EXPECT_EQ (snapshot.getPixelAt (5, 12).getAlpha(), 0) << "no strip: nothing drawn";

    // Frames of 3 rows and 2 leftover rows (never shown) below the last frame.
    meter.setFilmStrip (colourStrip (colours, 4, 3, 2), colours.size());
    EXPECT_TRUE (meter.isTimerRunning());
    EXPECT_EQ (meter.getTimerInterval(), 33);

    for (const auto& [value, colour] : { std::pair { 0.0f, juce::Colours::red }, std::pair { 0.5f, juce::Colours::green },
                                         std::pair { 2.0f, juce::Colours::blue } })
    {
        level.store (value);
        snapshot = meter.createComponentSnapshot (meter.getLocalBounds());
        // Inner pixels only: the stretched frame's outermost pixels blend with its surroundings.
        for (const auto& at : { juce::Point { 2, 2 }, juce::Point { 7, 22 }, juce::Point { 5, 12 } })
            EXPECT_EQ (snapshot.getPixelAt (at.x, at.y), colour) << value << " at " << at.toString();
    }

    FilmStripComponent faint (level, 0.5f);
    faint.setBounds (0, 0, 4, 3);
    faint.setFilmStrip (colourStrip (colours, 4, 3), colours.size());
    EXPECT_NEAR (faint.createComponentSnapshot (faint.getLocalBounds()).getPixelAt (1, 1).getAlpha(), 128, 2);
}

TEST_F (EditorTest, MetersShowTheProcessorLevelInTheirWindows)
{
    openEditor();
    const struct
    {
        const char* name;
        const char* strip;
        int frameHeight;
    } meters[] = { { "valveMeter", "valveMeterStrip", 438 }, { "ladderMeter", "ladderMeterStrip", 364 } };

    for (const float level : { 0.0f, 0.5f, 1.0f })
    {
        processor->meterLevel.store (level);
        const int frame = FilmStripComponent::frameForLevel (level, 64);
        for (const auto& m : meters)
        {
            SCOPED_TRACE (juce::String (m.name) + " at " + juce::String (level));
            auto& meter = child<FilmStripComponent> (m.name);
            EXPECT_TRUE (meter.isTimerRunning());
            const auto strip = embeddedImage (m.strip);
            const auto shot = meter.createComponentSnapshot (meter.getLocalBounds());
            ASSERT_EQ (shot.getHeight(), m.frameHeight);
            int mismatches = 0;
            for (int y = 0; y < shot.getHeight(); y += 3)
                for (int x = 0; x < shot.getWidth(); x += 3)
                    mismatches += shot.getPixelAt (x, y) != strip.getPixelAt (x, frame * m.frameHeight + y) ? 1 : 0;
            EXPECT_EQ (mismatches, 0);
        }
    }
}

//==============================================================================
// Bitmap buttons

TEST (BitmapButtons, ToggleShowsTheTopFrameExactlyWhileOn)
{
    Retrotogglebutton toggle ("t");
    toggle.setBounds (0, 0, 8, 10);
    EXPECT_EQ (toggle.createComponentSnapshot (toggle.getLocalBounds()).getPixelAt (4, 5).getAlpha(), 0);

    // Odd height: frames of 2 rows; the last row (white) is never shown.
    toggle.buttonImage = colourStrip ({ juce::Colours::red, juce::Colours::blue }, 3, 2, 1);
    toggle.buttonImage.setPixelAt (1, 4, juce::Colours::white);

    for (const bool on : { true, false })
    {
        toggle.setToggleState (on, juce::dontSendNotification);
        for (const auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            toggle.setState (state);
            const auto shot = toggle.createComponentSnapshot (toggle.getLocalBounds());
            for (const auto& at : { juce::Point { 1, 1 }, juce::Point { 6, 8 }, juce::Point { 4, 5 } })
                EXPECT_EQ (shot.getPixelAt (at.x, at.y), on ? juce::Colours::red : juce::Colours::blue) << on << " " << state;
        }
    }
}

TEST (BitmapButtons, PushButtonShowsTheBottomFrameInItsUpperHalfWhileHeld)
{
    RiredOdoveruSimpleButton button ("p");
    button.setBounds (0, 0, 46, 93);
    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };

    button.triggerClick();
    pumpMessages();
    EXPECT_EQ (clicks, 1) << "no image: still clickable";
    EXPECT_FALSE (button.getToggleState());

    // Only the upper half, where the frame is drawn, is part of the button.
    for (const auto& [x, y, inside] : { std::tuple { 0, 0, true }, std::tuple { 45, 45, true }, std::tuple { 20, 46, false },
                                        std::tuple { 20, 92, false }, std::tuple { 46, 10, false } })
        EXPECT_EQ (button.hitTest (x, y), inside) << x << ", " << y;

    button.buttonImage = colourStrip ({ juce::Colours::red, juce::Colours::blue }, 60, 60);
    for (const auto& [state, colour] : { std::pair { juce::Button::buttonNormal, juce::Colours::red },
                                         std::pair { juce::Button::buttonOver, juce::Colours::red },
                                         std::pair { juce::Button::buttonDown, juce::Colours::blue } })
    {
        button.setState (state);
        const auto shot = button.createComponentSnapshot (button.getLocalBounds());
        EXPECT_EQ (shot.getPixelAt (1, 1), colour);
        EXPECT_EQ (shot.getPixelAt (44, 44), colour);
        EXPECT_EQ (shot.getPixelAt (20, 46).getAlpha(), 0) << "rows 46 to 92 stay empty";
        EXPECT_EQ (shot.getPixelAt (20, 92).getAlpha(), 0);
    }
}

TEST_F (EditorTest, ButtonsCarryTheirBitmapsAndCursor)
{
    openEditor();
    const std::pair<const char*, const char*> images[] = {
        { "FastSlowButton", "fastSlowSwitchImage" }, { "BiasButton", "biasSwitchImage" },
        { "TrackButton", "trackSwitchImage" },       { "AgainButton", "againSwitchImage" },
        { "ultraButton", "ultraSwitchImage" },       { "powerButton", "powerLampImage" },
        { "Save Button", "saveIconImage" },          { "Delete Button", "deleteIconImage" },
        { "Previous Preset Button", "previousIconImage" }, { "Next Preset Button", "nextIconImage" },
    };
    for (const auto& [name, resource] : images)
    {
        SCOPED_TRACE (name);
        auto& c = child (name);
        const auto expected = embeddedImage (resource);
        ASSERT_TRUE (expected.isValid());
        if (auto* toggle = dynamic_cast<Retrotogglebutton*> (&c))
            EXPECT_EQ (toggle->buttonImage, expected);
        else
        {
            auto& push = dynamic_cast<RiredOdoveruSimpleButton&> (c);
            EXPECT_EQ (push.buttonImage, expected);
            EXPECT_EQ (push.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
        }
    }
}
