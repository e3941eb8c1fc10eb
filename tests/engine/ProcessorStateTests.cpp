/*
 * Tests the plugin processor's behaviour toward a host: its fifteen parameters and their ranges,
 * constant host answers, and accepted bus layouts. They also cover state save and restore,
 * including odd, mutated and hostile blobs, and how the preset manager writes files. The fixture
 * points HOME at a fresh temporary folder before each test builds a processor. The preset manager
 * therefore writes into that folder, and the folder is removed afterwards. Helpers read parameters
 * in real units, set them through their normalised form and capture state blobs for byte-wise
 * comparison.
 */
#include "PluginProcessor.h"
#include "ProcessorPresetManager.h"
#include "StateBlobReader.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// Each test gets its own HOME, so the preset folder starts out missing. Processors live on the
// heap, as hosts keep them: the forty models inside one are a few megabytes.
class ProcessorTest : public ::testing::Test
{
protected:
    // This runs before any test constructs a processor, so the preset folder under the new HOME
    // does not exist yet when the first instance looks for it.
    void SetUp() override
    {
        home = juce::File::createTempFile ("home");
        home.createDirectory();
        // The old HOME is kept so TearDown can put it back for later tests in the same process.
        previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    // The folder the preset manager is expected to use; one test checks the manager's own
    // presetFolder against it.
    juce::File presetFolder() const { return home.getChildFile ("Documents/Fenwardine/Presets/Zembrik"); }

    static juce::MemoryBlock stateOf (GuipluginAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Reads the store's raw value, which is in the parameter's own units, not 0 to 1.
    static float raw (GuipluginAudioProcessor& p, const char* id)
    {
        return p.valueTreeState->getRawParameterValue (id)->load();
    }

    // Goes through the host path: the real value is mapped into 0 to 1 by the parameter's own
    // range, then set with host notification, so listeners on the state tree see the change.
    static void set (GuipluginAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.valueTreeState->getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    static juce::MemoryBlock fileBytes (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    juce::File home;
    juce::String previousHome;
};

// One expected parameter. start, end and interval are only checked for non-switch rows; switches
// are checked as bool parameters instead.
struct ParameterRow
{
    const char* id;
    const char* name;
    float start, end, interval, defaultValue;
    bool isSwitch;
};

// Row i must match parameter i in the processor's list; the tests index both by position.
const ParameterRow parameterTable[] = {
    { "driveKnob", "Drive", 0.1f, 1.5f, 0.0001f, 0.3f, false },
    { "outputKnob", "Output Knob", 0.0f, 0.7889f, 0.0001f, 0.5545f, false },
    { "intrimKnob", "Input Adj", -12.0f, 12.0f, 0.1f, 0.0f, false },
    { "outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.1f, 0.0f, false },
    { "drymixKnob", "Dry Mix", 0.0f, 100.0f, 0.001f, 100.0f, false },
    { "lpKnob", "Low Pass", 2000.0f, 20000.0f, 0.1f, 20000.0f, false },
    { "hpKnob", "High Pass", 20.0f, 500.0f, 0.1f, 20.0f, false },
    { "LFKnob", "Low Shelf", 0.08f, 2.0f, 0.001f, 1.0f, false },
    { "HFKnob", "High Shelf", 0.08f, 2.0f, 0.001f, 1.0f, false },
    { "ultraButton", "Ultra Mode", 0, 1, 1, 1, true },
    { "powerButton", "Power Switch", 0, 1, 1, 0, true },
    { "AgainButton", "AutoGain", 0, 1, 1, 0, true },
    { "BiasButton", "Bias Switch", 0, 1, 1, 1, true },
    { "FastSlowButton", "Speed Switch", 0, 1, 1, 1, true },
    { "TrackButton", "2 TRACK", 0, 1, 1, 1, true },
};
} // namespace

TEST_F (ProcessorTest, ReportsTheFifteenParametersInOrder)
{
    auto processorHolder = std::make_unique<GuipluginAudioProcessor>();
    auto& processor = *processorHolder;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 15);

    for (int i = 0; i < 15; ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), row.id);
        EXPECT_EQ (withId->getName (100), row.name);
        // The expected label is the parameter ID itself, not a unit string.
        EXPECT_EQ (withId->getLabel(), row.id);
        EXPECT_EQ (withId->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // The store keeps the default as it reads back from its normalised form.
        EXPECT_FLOAT_EQ (raw (processor, row.id), row.defaultValue);

        if (row.isSwitch)
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (withId), nullptr);
        else
        {
            const auto& range = withId->getNormalisableRange();
            EXPECT_EQ (range.start, row.start);
            EXPECT_EQ (range.end, row.end);
            EXPECT_EQ (range.interval, row.interval);
            // Skew 1 means every range is linear.
            EXPECT_EQ (range.skew, 1.0f);
        }
    }

    // The framework's default text follows the interval's decimals.
    EXPECT_EQ (parameters[0]->getCurrentValueAsText(), "0.3000");
    // With interval 0.1 the Low Pass default shows one decimal; with 0.0001 the Drive default
    // shows four.
    EXPECT_EQ (parameters[5]->getCurrentValueAsText(), "20000.0");
}

TEST_F (ProcessorTest, ConstantAnswersToTheHost)
{
    auto processorHolder = std::make_unique<GuipluginAudioProcessor>();
    auto& processor = *processorHolder;
    EXPECT_EQ (processor.getName(), "Zembrik");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Indices outside the single program also give an empty name.
    for (const int index : { 0, 1, -1 })
        EXPECT_EQ (processor.getProgramName (index), "");
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    // Two in and two out come from the default stereo buses.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

TEST_F (ProcessorTest, AcceptsMonoAndStereoWithMatchingInputOnly)
{
    auto processorHolder = std::make_unique<GuipluginAudioProcessor>();
    auto& processor = *processorHolder;
    using Set = juce::AudioChannelSet;

    // hasInput false models a layout with no input bus at all, which must be refused.
    struct Case
    {
        Set in, out;
        bool hasInput, supported;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true, true },
        { Set::stereo(), Set::stereo(), true, true },
        { Set::stereo(), Set::mono(), true, false },
        { Set::mono(), Set::stereo(), true, false },
        { {}, Set::stereo(), false, false },
        { Set::stereo(), Set::disabled(), true, false },
        { Set::createLCR(), Set::createLCR(), true, false },
        { Set::quadraphonic(), Set::quadraphonic(), true, false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // When hasInput is false, the in field is ignored and inputBuses stays empty.
        if (c.hasInput)
            layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST_F (ProcessorTest, StateRoundTripsIntoAnotherInstance)
{
    auto sourceHolder = std::make_unique<GuipluginAudioProcessor>();
    auto& source = *sourceHolder;
    // Every value is inside its range and differs from its default, so an unrestored parameter
    // would show up; switches are flipped away from their defaults.
    const std::pair<const char*, float> changes[] = { { "driveKnob", 1.2345f }, { "intrimKnob", -3.5f }, { "lpKnob", 8000.5f },
                                                      { "LFKnob", 0.5f }, { "ultraButton", 0.0f }, { "TrackButton", 0.0f },
                                                      { "AgainButton", 1.0f } };
    for (const auto& [id, value] : changes)
        set (source, id, value);
    // A plain tree property with no parameter behind it must also travel in the blob.
    source.valueTreeState->state.setProperty ("Current_Selected_Preset", "Warm", nullptr);
    const auto blob = stateOf (source);

    auto destinationHolder = std::make_unique<GuipluginAudioProcessor>();

    auto& destination = *destinationHolder;
    destination.setStateInformation (blob.getData(), (int) blob.getSize());
    for (const auto& row : parameterTable)
        EXPECT_FLOAT_EQ (raw (destination, row.id), raw (source, row.id)) << row.id;
    EXPECT_EQ (destination.valueTreeState->state["Current_Selected_Preset"].toString(), "Warm");

    // The destination block is replaced, not appended to.
    juce::MemoryBlock larger (blob.getSize() * 3, true);
    destination.getStateInformation (larger);
    // The result matches a freshly made blob, so the three-times-larger zeroed block was resized
    // rather than kept or extended.
    EXPECT_EQ (larger, stateOf (destination));
}

TEST_F (ProcessorTest, RestoringOddTreesFollowsTheStore)
{
    auto processorHolder = std::make_unique<GuipluginAudioProcessor>();
    auto& processor = *processorHolder;
    set (processor, "hpKnob", 250.0f);
    set (processor, "driveKnob", 0.9f);

    // Another root type is accepted; a missing child keeps its value, a child without a value
    // takes the default.
    juce::ValueTree tree ("SomethingElse");
    // A PARAM child with an id but no value; the store resets driveKnob to its 0.3 default rather
    // than keeping the 0.9 set above.
    juce::ValueTree drive ("PARAM");
    drive.setProperty ("id", "driveKnob", nullptr);
    tree.appendChild (drive, nullptr);
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    processor.setStateInformation (stream.getData(), (int) stream.getDataSize());

    EXPECT_EQ (processor.valueTreeState->state.getType().toString(), "SomethingElse");
    // hpKnob has no child in the tree, so its 250 survives the restore.
    EXPECT_FLOAT_EQ (raw (processor, "hpKnob"), 250.0f);
    EXPECT_FLOAT_EQ (raw (processor, "driveKnob"), 0.3f);

    // Empty and invalid blobs change nothing.
    const auto before = stateOf (processor);
    processor.setStateInformation (nullptr, 0);
    const char emptyType[] = { 0, 0, 0 };
    processor.setStateInformation (emptyType, 3);
    // Comparing whole blobs covers every parameter and property at once.
    EXPECT_EQ (stateOf (processor), before);
}

TEST_F (ProcessorTest, MutatedBlobsRestoreExactlyOrChangeNothing)
{
    auto processorHolder = std::make_unique<GuipluginAudioProcessor>();
    auto& processor = *processorHolder;
    set (processor, "drymixKnob", 42.0f);
    const auto valid = stateOf (processor);
    const auto* validBytes = static_cast<const juce::uint8*> (valid.getData());

    // The fixed seed makes all 4000 cases repeat identically on every run.
    std::mt19937 rng (1234);
    int accepted = 0, rejected = 0;

    for (int i = 0; i < 4000; ++i)
    {
        std::vector<juce::uint8> blob (validBytes, validBytes + valid.getSize());
        // Each case applies one to four mutations of five kinds, chosen at random.
        const int mutations = 1 + (int) (rng() % 4);
        for (int m = 0; m < mutations; ++m)
        {
            const auto at = (size_t) (rng() % blob.size());
            switch (rng() % 5)
            {
                case 0: blob[at] ^= (juce::uint8) (1u << (rng() % 8)); break;
                case 1: blob[at] = (juce::uint8) rng(); break;
                // Truncation keeps at least one byte, so the later modulo by blob.size() never
                // divides by zero.
                case 2: blob.resize (std::max<size_t> (1, at)); break;                  // truncate
                case 3: blob.insert (blob.begin() + (long) at, (juce::uint8) rng()); break;
                default: // a huge count where a compressed int may sit
                    blob.insert (blob.begin() + (long) at, { 4, 0xff, 0xff, 0xff, 0x7f });
                    break;
            }
        }

        // A blob that leaves the state byte-identical counts as rejected, even if it decoded to
        // the same tree.
        const auto before = stateOf (processor);
        processor.setStateInformation (blob.data(), (int) blob.size());
        const auto after = stateOf (processor);

        if (after == before)
        {
            ++rejected;
            continue;
        }

        // Accepted: the state is the tree the blob holds: its type, its properties, and every
        // parameter value it carries (as the parameter snaps it to its range).
        ++accepted;
        // Any blob the processor accepted must also pass the separate blob reader's
        // well-formedness check.
        ASSERT_TRUE (StateBlobReader::isWellFormed (blob.data(), blob.size())) << "case " << i;
        const auto expected = juce::ValueTree::readFromData (blob.data(), blob.size());
        const auto& state = processor.valueTreeState->state;
        ASSERT_EQ (state.getType(), expected.getType()) << "case " << i;
        for (int p = 0; p < expected.getNumProperties(); ++p)
            ASSERT_EQ (state[expected.getPropertyName (p)], expected[expected.getPropertyName (p)]) << "case " << i;

        for (const auto& child : expected)
        {
            auto* parameter = processor.valueTreeState->getParameter (child["id"].toString());
            const auto& value = child["value"];
            // Skipped children: those whose id names no parameter, whose value is not numeric, or
            // that are not the first child with that id. For repeated ids, the first child is the
            // one held to the check.
            if (parameter == nullptr || ! (value.isDouble() || value.isInt()) || child != expected.getChildWithProperty ("id", child["id"]))
                continue;
            const auto v = (float) (double) value;
            if (! std::isfinite (v))
                continue;
            // The expected value is the carried one after a round trip through the parameter's
            // normalised range. For example, a drymixKnob value of 250 would read back as the 100
            // end of its range.
            ASSERT_FLOAT_EQ (raw (processor, child["id"].toString().toRawUTF8()),
                             parameter->convertFrom0to1 (parameter->convertTo0to1 (v))) << "case " << i;
        }
        // Resets to the valid blob's state, so every case is judged against the same starting
        // point.
        processor.setStateInformation (valid.getData(), (int) valid.getSize());
    }

    // Both outcomes must occur; otherwise the mutations exercised only one path.
    EXPECT_GT (accepted, 0);
    EXPECT_GT (rejected, 0);
}

TEST_F (ProcessorTest, HostileCountsAreRejectedWithoutWork)
{
    auto processorHolder = std::make_unique<GuipluginAudioProcessor>();
    auto& processor = *processorHolder;
    const auto before = stateOf (processor);

    // Each blob is short; the counts it claims cannot be met by the bytes present, so a restore
    // must fail without allocating or looping for them.
    const std::vector<std::vector<juce::uint8>> blobs {
        { 'Z', 0, 4, 0xff, 0xff, 0xff, 0x7f },             // 2^31 - 1 properties, none there
        { 'Z', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f },          // 2^31 - 1 children
        { 'Z', 0, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f },  // a 2 GB property value
        { 'Z', 0, 0x84, 1, 0, 0, 0 },                      // negative property count
        { 'Z', 0, 1, 'p', 0, 0 },                          // truncated before the child count
    };
    for (const auto& blob : blobs)
    {
        processor.setStateInformation (blob.data(), (int) blob.size());
        EXPECT_EQ (stateOf (processor), before);
    }

    // Nesting deeper than any state has.
    juce::MemoryOutputStream deep;
    // 100000 repeated records. The restore must refuse the blob without changing state.
    for (int i = 0; i < 100000; ++i)
        deep << "T" << (juce::uint8) 0 << (juce::uint8) 0 << (juce::uint8) 1 << (juce::uint8) 1;
    processor.setStateInformation (deep.getData(), (int) deep.getDataSize());
    EXPECT_EQ (stateOf (processor), before);
}

TEST_F (ProcessorTest, FirstInstanceWritesTheDefaultPresetOnce)
{
    const auto defaultPreset = presetFolder().getChildFile ("Default.rcp");
    {
        auto firstHolder = std::make_unique<GuipluginAudioProcessor>();
        auto& first = *firstHolder;
        // Constructing the first processor in an empty HOME is enough to create Default.rcp.
        ASSERT_TRUE (defaultPreset.existsAsFile());
        EXPECT_EQ (first.presetManager->presetFolder, presetFolder());
        EXPECT_EQ (first.valueTreeState->state["Current_Selected_Preset"].toString(), "Default");
        EXPECT_FALSE ((bool) first.valueTreeState->state["Preset_Has_Been_Modified"]);
    }

    // A later instance leaves an existing Default.rcp alone, whatever it holds; loading it
    // restores what it holds.
    {
        auto otherHolder = std::make_unique<GuipluginAudioProcessor>();
        auto& other = *otherHolder;
        set (other, "driveKnob", 1.0f);
        // Overwrites Default.rcp with a state whose drive is 1.0, so it differs from a fresh
        // default file.
        other.presetManager->savePresetInternal (nullptr, defaultPreset);
    }
    const auto saved = fileBytes (defaultPreset);

    auto laterHolder = std::make_unique<GuipluginAudioProcessor>();

    auto& later = *laterHolder;
    // The later instance leaves the existing file byte-for-byte unchanged.
    EXPECT_EQ (fileBytes (defaultPreset), saved);
    // It also starts from parameter defaults rather than loading Default.rcp.
    EXPECT_FLOAT_EQ (raw (later, "driveKnob"), 0.3f);
    later.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (raw (later, "driveKnob"), 1.0f);
    // The preset name is restored from inside the blob.
    EXPECT_EQ (later.valueTreeState->state["Current_Selected_Preset"].toString(), "Default");
}

TEST_F (ProcessorTest, AFolderNamedLikeTheDefaultPresetIsLeftAlone)
{
    // A directory occupies the file name the processor would write, before any processor exists.
    presetFolder().getChildFile ("Default.rcp").createDirectory();
    const auto processor = std::make_unique<GuipluginAudioProcessor>();
    EXPECT_TRUE (presetFolder().getChildFile ("Default.rcp").isDirectory());
    // The processor neither replaces the directory nor writes anything inside it.
    EXPECT_EQ (presetFolder().getChildFile ("Default.rcp").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (ProcessorTest, SavingWritesExactlyOneBlobUnderItsName)
{
    auto processorHolder = std::make_unique<GuipluginAudioProcessor>();
    auto& processor = *processorHolder;
    auto& manager = *processor.presetManager;
    const auto preset = presetFolder().getChildFile ("Bright Tape.rcp");

    // Like the preset box, a listener marks the state modified when a parameter value reaches
    // the tree. A save right after a knob change must still store "unmodified".
    struct MarksModified : juce::ValueTree::Listener
    {
        // Only changes to a property named value set the flag, as a parameter update does.
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
        {
            if (property.toString() == "value")
                tree.getRoot().setProperty ("Preset_Has_Been_Modified", true, nullptr);
        }
    } marker;
    processor.valueTreeState->state.addListener (&marker);

    // Overwriting a longer file leaves none of its old bytes behind.
    preset.replaceWithData (std::vector<char> (100000, 'x').data(), 100000);
    set (processor, "HFKnob", 1.7f);
    manager.savePresetInternal (nullptr, preset);
    processor.valueTreeState->state.removeListener (&marker);

    // The file holds exactly the current state blob, with nothing before or after it.
    EXPECT_EQ (fileBytes (preset), stateOf (processor));
    const auto saved = fileBytes (preset);
    // The stored blob says unmodified even though the marker set the flag when HFKnob changed just
    // before the save.
    EXPECT_FALSE ((bool) juce::ValueTree::readFromData (saved.getData(), saved.getSize())["Preset_Has_Been_Modified"]);
    EXPECT_EQ (processor.valueTreeState->state["Current_Selected_Preset"].toString(), "Bright Tape");
    EXPECT_FALSE ((bool) processor.valueTreeState->state["Preset_Has_Been_Modified"]);

    // A renamed copy reports the name it was saved under.
    const auto copy = presetFolder().getChildFile ("Renamed.rcp");
    ASSERT_TRUE (preset.copyFileTo (copy));
    auto otherHolder = std::make_unique<GuipluginAudioProcessor>();
    auto& other = *otherHolder;
    const auto data = fileBytes (copy);
    other.setStateInformation (data.getData(), (int) data.getSize());
    // The name comes from the blob's contents, not from the file it was loaded from.
    EXPECT_EQ (other.valueTreeState->state["Current_Selected_Preset"].toString(), "Bright Tape");
}

TEST_F (ProcessorTest, SavingThroughTheDialog)
{
    auto processorHolder = std::make_unique<GuipluginAudioProcessor>();
    auto& processor = *processorHolder;
    auto& manager = *processor.presetManager;
    const auto filesBefore = presetFolder().getNumberOfChildFiles (juce::File::findFiles);

    // A preset that was loaded and then changed.
    processor.valueTreeState->state.setProperty ("Current_Selected_Preset", "Bright Tape", nullptr);
    processor.valueTreeState->state.setProperty ("Preset_Has_Been_Modified", true, nullptr);

    // Both listeners count every property change. One is passed to the save as excluded and must
    // hear nothing; the other must hear the save's changes.
    struct Excluded : juce::ValueTree::Listener
    {
        int changes = 0;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
    } excluded, told;
    processor.valueTreeState->state.addListener (&excluded);
    processor.valueTreeState->state.addListener (&told);

    // Cancelled: nothing is written and the state keeps its name and its modified mark.
    manager.chooseSaveFile = [] { return juce::File(); };
    manager.savePresetInternal (&excluded, {});
    EXPECT_EQ (presetFolder().getNumberOfChildFiles (juce::File::findFiles), filesBefore);
    EXPECT_EQ (processor.valueTreeState->state["Current_Selected_Preset"].toString(), "Bright Tape");
    EXPECT_TRUE ((bool) processor.valueTreeState->state["Preset_Has_Been_Modified"]);
    // On cancel, no property of the tree changes at all.
    EXPECT_EQ (told.changes, 0);

    // Chosen: written under the chosen name.
    const auto chosen = presetFolder().getChildFile ("Chosen.rcp");
    manager.chooseSaveFile = [chosen] { return chosen; };
    manager.savePresetInternal (&excluded, {});
    EXPECT_TRUE (chosen.existsAsFile());
    // The new name is the chosen file's name without its extension.
    EXPECT_EQ (processor.valueTreeState->state["Current_Selected_Preset"].toString(), "Chosen");

    EXPECT_EQ (excluded.changes, 0);
    EXPECT_GT (told.changes, 0);
    processor.valueTreeState->state.removeListener (&excluded);
    processor.valueTreeState->state.removeListener (&told);
}
