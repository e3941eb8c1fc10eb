#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <stdexcept>

// Loads a built Zembrik plug-in binary (VST3 or LV2) through JUCE's plug-in hosting and drives it
// as a host does: prepare with the rate and largest block, blocks never longer than that, state
// saved and restored as the host-side blob. Runs on the message thread (the program's main thread).
class PluginHost
{
public:
    enum class Format
    {
        vst3,
        lv2
    };

    struct Error : std::runtime_error
    {
        explicit Error (const juce::String& message) : std::runtime_error (message.toStdString()) {}
    };

    // pluginPath: the .vst3 bundle, or for LV2 the .lv2 bundle (its folder is searched).
    PluginHost (Format format, const juce::File& pluginPath, double sampleRate, int blockSize, int numChannels);
    ~PluginHost();

    juce::AudioPluginInstance& instance() { return *plugin; }

    // Finds a parameter by the plug-in's ID ("driveKnob"), as the host identifies it.
    juce::AudioProcessorParameter& parameter (const juce::String& id);

    // Sets a parameter from a value in its own units (e.g. 8000 for a cutoff in Hz, 0 or 1 for a
    // switch); throws Error for a value outside the parameter's range or not a number.
    void setParameter (const juce::String& id, const juce::String& value);

    // Sets every parameter that a preset file (.rcp) names.
    void applyPreset (const juce::File& presetFile);

    // Host-side state, kept in a small XML session file under "jucePluginState".
    void saveSession (const juce::File& file);
    void loadSession (const juce::File& file);

    // Processes buffer in place, in blocks of at most the prepared size. Returns the seconds spent.
    double render (juce::AudioBuffer<float>& buffer);

    static juce::String parameterIdFor (Format format, const juce::String& pluginParameterId);
    static juce::File defaultPluginPath (Format format);
    static juce::String formatName (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }

private:
    Format format;
    double sampleRate;
    int blockSize;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
