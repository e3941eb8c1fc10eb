#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class GuipluginAudioProcessor;

// The preset store: the preset folder under the user's Documents, the preset file extension, the
// list of preset files the preset box fills, and saving. Owned by the processor; used on the
// message thread (and by the processor's constructor on the thread that builds it).
class ProcessorPresetManager
{
public:
    ProcessorPresetManager (GuipluginAudioProcessor& processor,
                            juce::AudioProcessorValueTreeState& valueTreeState,
                            const juce::File& presetFolder);

    // Writes the current state to file, asking the user for a file first when it is empty. A
    // cancelled dialog writes nothing and leaves the preset's name and modified mark as they were.
    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file);

    // The folder every processor uses: Documents/Fenwardine/Presets/Zembrik.
    static juce::File defaultPresetFolder();

    GuipluginAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Identifier presetModifiedId { "Preset_Has_Been_Modified" };
    juce::Identifier currentPresetId { "Current_Selected_Preset" };
    juce::Array<juce::File> presetPaths;
    juce::File presetFolder;
    juce::String presetExtension { ".rcp" };

    // Asks the user where to save; returns the empty file when cancelled. Replaceable so the
    // save path can be exercised without a dialog.
    std::function<juce::File()> chooseSaveFile;

private:
    juce::File askForSaveFile() const;
};
