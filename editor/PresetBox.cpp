#include "PresetBox.h"

#include "PluginProcessor.h"
#include "ProcessorPresetManager.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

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

// A folder the menu lists: its presets, sorted, and the sub-folders entered from it, in listing
// order, as indices into the list of all folders.
struct ListedFolder
{
    juce::File folder;
    juce::String realPath;
    int parent; // -1 for the preset folder
    int depth;
    juce::Array<juce::File> presets;
    std::vector<int> subFolders;
};

bool isOpenAbove (const std::vector<ListedFolder>& folders, int index, const juce::String& path)
{
    for (; index >= 0; index = folders[(size_t) index].parent)
        if (folders[(size_t) index].realPath == path)
            return true;

    return false;
}

// Reads root (the list's first folder) and the sub-folders below it a level at a time: every
// folder of one level is entered before any of the next, so the budget runs out deep down first.
std::vector<ListedFolder> listFolders (const juce::File& root, const juce::String& presetExtension)
{
    std::vector<ListedFolder> folders { { root, realPath (root), -1, 0, {}, {} } };
    int foldersLeft = PresetBox::maxFoldersListed;
    PathOrderIgnoringCase order;

    // The list grows behind the folder being read.
    for (size_t index = 0; index < folders.size(); ++index)
    {
        const auto folder = folders[index].folder;
        const int depth = folders[index].depth;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::yes))
        {
            const auto file = entry.getFile();

            // The extension test comes first: a folder named like a preset is listed as one.
            if (file.hasFileExtension (presetExtension))
            {
                folders[index].presets.addSorted (order, file);
            }
            else if (file.isDirectory() && depth < PresetBox::maxFolderDepth && foldersLeft > 0)
            {
                // A link back to a folder that is already open would nest the menu without end.
                auto subFolderPath = realPath (file);
                if (isOpenAbove (folders, (int) index, subFolderPath))
                    continue;

                --foldersLeft;
                folders[index].subFolders.push_back ((int) folders.size());
                folders.push_back ({ file, std::move (subFolderPath), (int) index, depth + 1, {}, {} });
            }
        }
    }

    return folders;
}

// Adds the listed folder's sub-menus and then its presets, depth first, numbering the items from
// nextItemId and appending their files to paths.
void addToMenu (juce::PopupMenu& menu, const std::vector<ListedFolder>& folders, int index, int& nextItemId,
                juce::Array<juce::File>& paths)
{
    const auto& listed = folders[(size_t) index];

    for (const int subFolder : listed.subFolders)
    {
        juce::PopupMenu subMenu;
        addToMenu (subMenu, folders, subFolder, nextItemId, paths);
        menu.addSubMenu (folders[(size_t) subFolder].folder.getFileNameWithoutExtension(), subMenu, true);
    }

    for (const auto& preset : listed.presets)
    {
        menu.addItem (nextItemId++, preset.getFileNameWithoutExtension(), true, false);
        paths.add (preset);
    }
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
    addToMenu (menu, listFolders (folder, presetExtension), 0, nextItemId, presetManager.presetPaths);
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
