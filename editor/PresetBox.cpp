#include "PresetBox.h"

#include "PluginProcessor.h"
#include "ProcessorPresetManager.h"

#include <filesystem>
#include <system_error>

namespace
{
// Full paths compared character by character after upper-casing both characters.
struct PathOrderIgnoringCase
{
    static int compareElements (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
    }
};

// The folder's path with every link resolved; the path as it stands when that fails.
juce::String realPath (const juce::File& folder)
{
    std::error_code error;
    const auto path = std::filesystem::canonical (std::filesystem::u8path (folder.getFullPathName().toStdString()), error);
    return error ? folder.getFullPathName() : juce::String (juce::CharPointer_UTF8 (path.u8string().c_str()));
}
} // namespace

PresetBox::PresetBox (ProcessorPresetManager& manager)
    : juce::ComboBox (juce::String()),
      presetManager (manager),
      presetFolder (manager.presetFolder),
      presetExtension (manager.presetExtension)
{
    setTextWhenNothingSelected ("No Preset Selected");
    setTextWhenNoChoicesAvailable ("No Presets In Directory");

    onChange = [this] { onPresetSelected(); };
    chooseLoadFile = [this] { return askForLoadFile(); };

    updateValueRefs();
    presetManager.valueTreeState.state.addListener (this);
    refreshMenu();
}

PresetBox::~PresetBox()
{
    presetManager.valueTreeState.state.removeListener (this);
}

void PresetBox::updateValueRefs()
{
    auto& state = presetManager.valueTreeState.state;
    currentPresetValue.referTo (state.getPropertyAsValue (presetManager.currentPresetId, nullptr, true));
    presetModifiedValue.referTo (state.getPropertyAsValue (presetManager.presetModifiedId, nullptr, true));
}

void PresetBox::refreshMenu()
{
    presetManager.presetPaths.clear();
    clear (juce::sendNotificationAsync);
    populateMenu (*getRootMenu(), presetFolder);
    nextItemId = 1;

    setText (currentPresetValue.toString(), juce::dontSendNotification);

    if ((bool) presetModifiedValue.getValue())
    {
        const int index = getSelectedItemIndex();
        const auto name = index >= 0 ? getItemText (index) : juce::String();
        setText (name + "*", juce::dontSendNotification);
    }
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
{
    juce::StringArray foldersOnPath { realPath (folder) };
    int foldersLeft = maxFoldersListed;
    populateMenu (menu, folder, foldersOnPath, foldersLeft);
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder, juce::StringArray& foldersOnPath,
                              int& foldersLeft)
{
    const bool mayEnterSubFolders = foldersOnPath.size() <= maxFolderDepth;

    juce::Array<juce::File> presets;
    PathOrderIgnoringCase order;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::yes))
    {
        const auto file = entry.getFile();

        // The extension test comes first: a folder named like a preset is listed as one.
        if (file.hasFileExtension (presetExtension))
        {
            presets.addSorted (order, file);
        }
        else if (file.isDirectory() && mayEnterSubFolders && foldersLeft > 0)
        {
            // A link back to a folder that is already open would nest the menu without end.
            const auto subFolderPath = realPath (file);
            if (foldersOnPath.contains (subFolderPath))
                continue;

            --foldersLeft;
            juce::PopupMenu subMenu;
            foldersOnPath.add (subFolderPath);
            populateMenu (subMenu, file, foldersOnPath, foldersLeft);
            foldersOnPath.remove (foldersOnPath.size() - 1);
            menu.addSubMenu (file.getFileNameWithoutExtension(), subMenu, true);
        }
    }

    for (const auto& preset : presets)
    {
        menu.addItem (nextItemId++, preset.getFileNameWithoutExtension(), true, false);
        presetManager.presetPaths.add (preset);
    }
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (loadingPreset)
        return;

    if (property == presetManager.currentPresetId || property == presetManager.presetModifiedId)
        return;

    auto& state = presetManager.valueTreeState.state;
    if (! (bool) state.getProperty (presetManager.presetModifiedId))
        state.getPropertyAsValue (presetManager.presetModifiedId, nullptr, true).setValue (true);
}

void PresetBox::onPresetSelected()
{
    const juce::ScopedValueSetter<bool> loading (loadingPreset, true);

    const int index = getSelectedItemIndex();
    if (index == -1)
        return;

    auto file = index < presetManager.presetPaths.size() ? presetManager.presetPaths.getReference (index)
                                                         : juce::File();

    if (file.getFullPathName().isEmpty() || ! file.exists())
    {
        const auto chosen = chooseLoadFile ? chooseLoadFile() : juce::File();
        if (chosen.getFullPathName().isNotEmpty())
            file = chosen;
    }

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return;

    // A folder that carries the preset extension opens but yields nothing while reporting a
    // length: stop at the first read that brings no bytes.
    juce::MemoryBlock block;
    while (! stream.isExhausted() && stream.readIntoMemoryBlock (block) > 0)
    {
    }

    presetManager.processor.setStateInformation (block.getData(), (int) block.getSize());
    updateValueRefs();
}

juce::File PresetBox::askForLoadFile() const
{
#if JUCE_MODAL_LOOPS_PERMITTED
    juce::FileChooser chooser ("Choose preset...",
                               presetManager.presetFolder,
                               "*" + presetManager.presetExtension,
                               true,
                               false,
                               nullptr);

    const int dialogFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    if (chooser.showDialog (dialogFlags, nullptr))
        return chooser.getResult();
#endif
    return {};
}
