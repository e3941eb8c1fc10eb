#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ProcessorPresetManager;

// The editor's preset selector: a combo box listing the preset files of the preset folder, each
// sub-folder as a sub-menu (sub-menus first, then the folder's own presets sorted by path). Picking
// an entry loads that file into the processor. It shows the current preset's name, with "*" when
// the state was modified at the last rebuild, and marks the state modified on every other change of
// the processor's state tree. Owned by the editor; message thread only.
class PresetBox : public juce::ComboBox,
                  public juce::ValueTree::Listener
{
public:
    explicit PresetBox (ProcessorPresetManager& manager);
    ~PresetBox() override;

    // Any property change in the state tree, other than the two preset properties and other than
    // during a load, sets "Preset_Has_Been_Modified" to true.
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    // Binds the two values to the preset properties of the tree the store holds now.
    void updateValueRefs();

    // Rebuilds the list from the folder tree and shows the current preset (with "*" when modified).
    // Clearing posts an asynchronous change, so a box that had a selection reloads what is selected
    // once the message arrives.
    void refreshMenu();

    // Adds folder's sub-folders as sub-menus (listing order) and then its presets (sorted by full
    // path, ignoring case), numbering the items from nextItemId and appending their files to the
    // store's presetPaths in menu order. Links are followed, but a sub-folder that is a folder
    // already open above it (a link back up the tree) is left out, and so is anything nested more
    // than maxFolderDepth levels below folder. At most maxFoldersListed sub-folders are entered in
    // all: links that fan out (several links to one folder, at every level, or a link to "/") would
    // otherwise make the walk grow without practical bound. They are entered a level at a time, so
    // when the budget runs out, it is the deepest levels that are cut short, wherever a fan-out sits
    // in the listing.
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

    static constexpr int maxFolderDepth = 16;
    static constexpr int maxFoldersListed = 512;

    ProcessorPresetManager& presetManager;
    bool loadingPreset = false;
    int nextItemId = 1;
    juce::File presetFolder;
    juce::String presetExtension;
    juce::Value presetModifiedValue;
    juce::Value currentPresetValue;

    // Asks the user for a preset to open when the picked entry's file is gone; returns the empty
    // file when cancelled. Replaceable so a load can be exercised without a dialog.
    std::function<juce::File()> chooseLoadFile;

private:
    void onPresetSelected();
    juce::File askForLoadFile() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
