// A damaged preset file loaded through the preset box: a value that is NaN or infinite (as a
// double or as text) leaves that parameter as it was and the audio finite.

#include "PluginProcessor.h"
#include "PresetBox.h"
#include "ProcessorPresetManager.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using testhelpers::allFinite;
using testhelpers::badValues;
using testhelpers::makeProcessor;
using testhelpers::moveFromDefault;
using testhelpers::noise;
using testhelpers::parameterIds;
using testhelpers::prepare;
using testhelpers::raw;

// Sixteen blocks of noise through the processor; true when every sample that comes out is finite.
bool renderStaysFinite (GuipluginAudioProcessor& p)
{
    juce::MidiBuffer midi;
    for (unsigned k = 0; k < 16; ++k)
    {
        auto block = noise (2, 256, 0.5f, 3 + k);
        p.processBlock (block, midi);
        if (! allFinite (block))
            return false;
    }
    return true;
}
} // namespace

TEST (DamagedPreset, ANonFiniteValueInAPresetFileKeepsTheCurrentValue)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                            .getNonexistentChildFile ("zembrik-damaged-presets", {}, false);
    ASSERT_TRUE (folder.createDirectory());

    for (const char* id : parameterIds)
    {
        SCOPED_TRACE (id);
        auto processor = makeProcessor();
        auto& p = *processor;
        p.presetManager->presetFolder = folder;
        moveFromDefault (p, id);
        prepare (p, 48000.0, 256);

        // One damaged file per bad value: the blob of the current state with the value replaced
        // and the drive moved (so the test sees that the rest of the file is loaded).
        const auto bad = badValues();
        const float drive = juce::String (id) == "driveKnob" ? raw (p, "driveKnob") : 1.234f;
        for (size_t k = 0; k < bad.size(); ++k)
        {
            juce::MemoryBlock good;
            p.getStateInformation (good);
            auto tree = juce::ValueTree::readFromData (good.getData(), good.getSize());
            tree.getChildWithProperty ("id", id).setProperty ("value", bad[k].value, nullptr);
            if (juce::String (id) != "driveKnob")
                tree.getChildWithProperty ("id", "driveKnob").setProperty ("value", drive, nullptr);
            tree.setProperty ("Current_Selected_Preset", "Damaged " + juce::String ((int) k), nullptr);
            juce::FileOutputStream out (folder.getChildFile ("Damaged " + juce::String ((int) k) + ".rcp"));
            out.setPosition (0);
            out.truncate();
            tree.writeToStream (out);
        }

        PresetBox box (*p.presetManager);
        ASSERT_EQ (box.getNumItems(), (int) bad.size());

        for (size_t k = 0; k < bad.size(); ++k)
        {
            SCOPED_TRACE (bad[k].name);
            std::vector<float> before;
            for (const char* other : parameterIds)
                before.push_back (raw (p, other));

            box.setSelectedItemIndex ((int) k, juce::sendNotificationSync);
            EXPECT_EQ (p.valueTreeState->state["Current_Selected_Preset"].toString(), "Damaged " + juce::String ((int) k));
            for (size_t i = 0; i < std::size (parameterIds); ++i)
                if (juce::String (parameterIds[i]) != "driveKnob" || juce::String (id) == "driveKnob")
                {
                    EXPECT_EQ (raw (p, parameterIds[i]), before[i]) << parameterIds[i];
                }
            EXPECT_NEAR (raw (p, "driveKnob"), drive, 1.0e-4f);
            EXPECT_TRUE (renderStaysFinite (p));
        }
    }

    folder.deleteRecursively();
}
