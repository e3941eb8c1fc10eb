#include "ProcessorPresetManager.h"

#include "PluginProcessor.h"

ProcessorPresetManager::ProcessorPresetManager (GuipluginAudioProcessor& owner,
                                                juce::AudioProcessorValueTreeState& store,
                                                const juce::File& folder)
    : processor (owner), valueTreeState (store), presetFolder (folder)
{
    chooseSaveFile = [this] { return askForSaveFile(); };

    // Only the preset folder is created; the Documents folder's permissions are left alone.
    if (! presetFolder.exists())
        presetFolder.createDirectory();

    valueTreeState.state.setProperty (currentPresetId, "Default", nullptr);
    valueTreeState.state.setProperty (presetModifiedId, false, nullptr);

    const auto defaultPreset = presetFolder.getChildFile ("Default" + presetExtension);
    if (! defaultPreset.existsAsFile() && ! defaultPreset.isDirectory())
        savePresetInternal (nullptr, defaultPreset);
}

juce::File ProcessorPresetManager::defaultPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Fenwardine/Presets/Zembrik/");
}

juce::File ProcessorPresetManager::askForSaveFile() const
{
#if JUCE_MODAL_LOOPS_PERMITTED
    juce::FileChooser chooser ("Choose output file location...",
                               presetFolder.getNonexistentChildFile ("New Preset", presetExtension, true),
                               "*" + presetExtension,
                               true,
                               false,
                               nullptr);

    const int flags = juce::FileBrowserComponent::saveMode
                    | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting;

    if (chooser.showDialog (flags, nullptr))
        return chooser.getResult();
#endif
    return {};
}

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file)
{
    if (file.getFullPathName().isEmpty())
        file = chooseSaveFile ? chooseSaveFile() : juce::File();

    // Parameter values the store has not yet copied into the tree go in now, so that their
    // arrival cannot mark the preset modified after it is named and marked unmodified below, and
    // so that after a cancelled dialog the modified mark is already up to date.
    valueTreeState.copyState();

    // Nothing was saved: the preset keeps its name and its modified mark.
    if (file.getFullPathName().isEmpty())
        return;

    // The framework's file stream appends to an existing file: start from an empty one.
    if (file.existsAsFile())
        file.deleteFile();

    auto& state = valueTreeState.state;
    state.setPropertyExcludingListener (listenerToExclude, currentPresetId, file.getFileNameWithoutExtension(), nullptr);
    state.setPropertyExcludingListener (listenerToExclude, presetModifiedId, false, nullptr);

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    juce::FileOutputStream stream (file, 16384);
    if (stream.openedOk() && blob.getSize() > 0)
        stream.write (blob.getData(), blob.getSize());
}
